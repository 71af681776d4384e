#include "Pipeline.h"

#include <thread>

namespace autocorrect {

namespace {

void WriteFrame(FrameWriter& writer, const Frame& frame, const Decisions& decisions, const PipelineOptions& options,
                PipelineResult& result, const std::optional<std::uint64_t>& total,
                const std::function<void(const FrameReport&)>& onFrame)
{
    FrameReport report;
    report.index = result.frames;
    report.total = total;
    report.decisions = &decisions;
    if (options.md5) {
        Md5 digest;
        writer.WriteFrame(frame, &digest);
        report.md5 = digest.HexDigest();
    } else {
        writer.WriteFrame(frame);
    }
    ++result.frames;
    if (onFrame)
        onFrame(report);
}

} // namespace

PipelineResult RunPipeline(Reader& input, Sink& output, const PipelineOptions& options,
                           const std::function<void(const FrameReport&)>& onFrame)
{
    std::unique_ptr<FrameReader> reader = OpenReader(input, options.limits);
    PipelineResult result;
    result.input = reader->Info();
    const FileFormat format = options.outputFormat.value_or(reader->Info().format);
    std::unique_ptr<FrameWriter> writer = OpenWriter(format, output, reader->Info());
    const std::optional<std::uint64_t> total = reader->FrameCountHint();
    const std::size_t batch = std::max(1u, options.threads);

    std::vector<Frame> frames(batch);
    std::vector<Decisions> decisions(batch);
    for (bool more = true; more;) {
        // Read a batch, correct it in parallel, write it in order.
        std::size_t count = 0;
        while (count < batch && (more = reader->ReadFrame(frames[count])))
            ++count;
        if (count == 0)
            break;
        if (count == 1) {
            decisions[0] = CorrectFrame(frames[0], options.corrections);
        } else {
            std::vector<std::exception_ptr> failures(count);
            std::vector<std::thread> workers;
            for (std::size_t i = 0; i < count; ++i)
                workers.emplace_back([&, i] {
                    try {
                        decisions[i] = CorrectFrame(frames[i], options.corrections);
                    } catch (...) {
                        failures[i] = std::current_exception();
                    }
                });
            for (std::thread& worker : workers)
                worker.join();
            for (const std::exception_ptr& failure : failures)
                if (failure)
                    std::rethrow_exception(failure);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!writer->AcceptsMoreFrames()) {
                result.truncatedToOneFrame = true;
                more = false;
                break;
            }
            WriteFrame(*writer, frames[i], decisions[i], options, result, total, onFrame);
        }
    }
    writer->Finish();
    output.Flush();
    return result;
}

} // namespace autocorrect
