// autocorrect: automatic levels, saturation and white balance for PNG images
// and Y4M video, through the processing library. This file only wires the
// parts together: the command line, the input, the pipeline, the outputs.
#include "CommandLine.h"
#include "Cube.h"
#include "Demo.h"
#include "OutputFile.h"
#include "Pictures.h"
#include "Progress.h"
#include "Stats.h"
#include "WhiteBalance.h"

#include <Vornak/Exception.h>
#include <proc/effects/shared/ProcExceptions.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <glog/logging.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace autocorrect;

int Fail(const std::string& subject, const std::string& message, int code)
{
    std::fprintf(stderr, "autocorrect: %s%s%s\n", subject.c_str(), subject.empty() ? "" : ": ", message.c_str());
    return code;
}

void WriteText(const std::string& path, const std::string& text)
{
    OutputFile out(path);
    out.GetSink().Write(text.data(), text.size());
    out.Commit();
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int Run(Settings& settings)
{
    const std::string& input = settings.input;
    const std::string& output = settings.output;
    PipelineOptions& pipeline = settings.pipeline;
    if (input != "-" && output != "-" && SameFile(input, output))
        return Fail(output, "output would overwrite the input", kExitUsage);
    if (output != "-") {
        if (const auto format = FormatFromName(output))
            pipeline.outputFormat = *format;
    }

    const int inputFd = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0)
        return Fail(input, std::strerror(errno), kExitBadInput);
    FileSource source(inputFd, input != "-");
    const std::string inputName = input == "-" ? "standard input" : input;

    pipeline.legalShares = !settings.stats.empty() || settings.checkLegal;
    std::FILE* statsFile = nullptr;
    if (!settings.stats.empty()) {
        statsFile = settings.stats == "-" ? stderr : std::fopen(settings.stats.c_str(), "w");
        if (!statsFile)
            return Fail(settings.stats, std::strerror(errno), kExitBadInput);
    }
    std::FILE* textOut = output == "-" ? stderr : stdout;

    // The side outputs of one frame, written once it is corrected.
    std::string sideError;
    bool captured = false;
    if (pipeline.captureFrame) {
        pipeline.onCapture = [&](const Frame& before, const Frame& after, const Decisions& decisions) {
            captured = true;
            try {
                for (const std::string& file : settings.exports)
                    WriteText(file, EndsWith(file, ".cube") ? CubeLut(decisions, settings.lutSize)
                                                            : CorrectionJson(decisions));
                if (!settings.preview.empty())
                    WritePicture(settings.preview, Preview(before, after, decisions.kind.coding));
                if (!settings.report.empty())
                    WritePicture(settings.report, ReportPicture(before, after, decisions));
                if (settings.compareMethods)
                    std::fprintf(textOut, "%s", CompareMethods(before, decisions).c_str());
            } catch (const FormatError& e) {
                sideError = e.message;
            }
        };
    }

    std::unique_ptr<OutputFile> target;
    try {
        target = std::make_unique<OutputFile>(output);
    } catch (const FormatError& e) {
        return Fail(output, e.message, kExitBadInput);
    }

    Progress progress(!settings.quiet && isatty(STDERR_FILENO));
    int status = 0;
    try {
        Reader reader(source);
        const PipelineResult result = RunPipeline(reader, target->GetSink(), pipeline, [&](const FrameReport& report) {
            if (statsFile)
                std::fprintf(statsFile, "%s\n", FrameStatsLine(report, inputName).c_str());
            if (pipeline.md5)
                std::fprintf(textOut, "frame %llu md5 %s\n", static_cast<unsigned long long>(report.index),
                             report.md5.c_str());
            progress.Update(report.index, report.total);
        });
        if (!sideError.empty())
            throw FormatError{sideError};
        target->Commit();
        progress.Finish();
        if (pipeline.captureFrame && !captured)
            std::fprintf(stderr, "autocorrect: %s has no frame %llu to export\n", inputName.c_str(),
                         static_cast<unsigned long long>(settings.exportFrame));
        if (result.truncatedToOneFrame)
            std::fprintf(stderr, "autocorrect: %s holds one picture: wrote the first frame only\n", output.c_str());
        if (settings.checkLegal && result.illegalOutput) {
            std::fprintf(stderr, "autocorrect: %s: output has samples outside the legal range\n", output.c_str());
            status = kExitIllegal;
        }
    } catch (const FormatError& e) {
        progress.Finish();
        status = Fail(inputName, e.message, kExitBadInput);
    } catch (const Vornak::Proc::EffectException& e) {
        progress.Finish();
        const std::string* description = boost::get_error_info<Vornak::ErrorDescription>(e);
        status = Fail(inputName, description ? *description : "processing failed", kExitBadInput);
        if (settings.verbose)
            std::fprintf(stderr, "%s", boost::diagnostic_information(e).c_str());
    } catch (const std::bad_alloc&) {
        progress.Finish();
        status = Fail(inputName, "out of memory", kExitBadInput);
    }
    if (statsFile && statsFile != stderr)
        std::fclose(statsFile);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (const std::optional<int> status = ParseCommandLine(argc, argv, settings))
        return *status;

    google::InitGoogleLogging("autocorrect");
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = settings.verbose ? google::GLOG_WARNING : google::GLOG_FATAL;

    if (!settings.demo.empty())
        return RunDemo(settings.demo, settings.pipeline.corrections);
    return Run(settings);
}
