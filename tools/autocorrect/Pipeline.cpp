#include "Pipeline.h"

namespace autocorrect {

PipelineResult RunPipeline(Reader& input, Sink& output, const PipelineOptions& options,
                           const std::function<void(const FrameReport&)>& onFrame)
{
    std::unique_ptr<FrameReader> reader = OpenReader(input, options.limits);
    PipelineResult result;
    result.input = reader->Info();
    const FileFormat format = options.outputFormat.value_or(reader->Info().format);
    std::unique_ptr<FrameWriter> writer = OpenWriter(format, output, reader->Info());
    const std::optional<std::uint64_t> total = reader->FrameCountHint();

    Frame frame;
    while (reader->ReadFrame(frame)) {
        if (!writer->AcceptsMoreFrames()) {
            result.truncatedToOneFrame = true;
            break;
        }
        const Decisions decisions = CorrectFrame(frame, options.corrections);
        FrameReport report;
        report.index = result.frames;
        report.total = total;
        report.decisions = &decisions;
        if (options.md5) {
            Md5 digest;
            writer->WriteFrame(frame, &digest);
            report.md5 = digest.HexDigest();
        } else {
            writer->WriteFrame(frame);
        }
        ++result.frames;
        if (onFrame)
            onFrame(report);
    }
    writer->Finish();
    output.Flush();
    return result;
}

} // namespace autocorrect
