// autocorrect: automatic levels, saturation and white balance for PNG images
// and Y4M video, through the processing library. This file only wires the
// parts together: the command line, the outputs, the input, the pipeline.
#include "CommandLine.h"
#include "Cube.h"
#include "Demo.h"
#include "OutputFile.h"
#include "Pictures.h"
#include "Printable.h"
#include "Progress.h"
#include "Signals.h"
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

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void WriteText(OutputFile& out, const std::string& text)
{
    out.GetSink().Write(text.data(), text.size());
    out.Commit();
}

void WritePng(OutputFile& out, const Frame& picture)
{
    StreamInfo info;
    info.format = FileFormat::Png;
    info.png.srgbIntent = 0;
    OpenPngWriter(out.GetSink(), info)->WriteFrame(picture);
    out.Commit();
}

// Every output of the run, planned (checked against the input and each
// other) before anything is read.
struct Outputs {
    std::unique_ptr<OutputFile> main;
    std::unique_ptr<OutputFile> stats;
    std::unique_ptr<OutputFile> report;
    std::unique_ptr<OutputFile> preview;
    std::vector<std::unique_ptr<OutputFile>> exports;
};

Outputs PlanAll(const Settings& settings)
{
    std::vector<OutputRequest> requests = {{settings.output, "output", true, Dash::StandardOutput}};
    const bool textToStdout = settings.output != "-" && (settings.pipeline.md5 || settings.compareMethods);
    if (textToStdout)
        requests.push_back({"-", "--md5 and --compare-methods text", false, Dash::StandardOutput});
    if (!settings.stats.empty())
        requests.push_back({settings.stats, "--stats output", false, Dash::StandardError});
    if (!settings.report.empty())
        requests.push_back({settings.report, "--report picture", true, Dash::StandardOutput});
    if (!settings.preview.empty())
        requests.push_back({settings.preview, "--preview picture", true, Dash::StandardOutput});
    for (const std::string& file : settings.exports)
        requests.push_back({file, "--export file", false, Dash::StandardOutput});
    std::vector<std::unique_ptr<OutputFile>> planned = PlanOutputs(settings.input, requests);
    Outputs outputs;
    std::size_t next = 0;
    outputs.main = std::move(planned[next++]);
    if (textToStdout)
        ++next; // written through stdio, checked at the end
    if (!settings.stats.empty())
        outputs.stats = std::move(planned[next++]);
    if (!settings.report.empty())
        outputs.report = std::move(planned[next++]);
    if (!settings.preview.empty())
        outputs.preview = std::move(planned[next++]);
    while (next < planned.size())
        outputs.exports.push_back(std::move(planned[next++]));
    return outputs;
}

int Run(Settings& settings)
{
    const std::string& input = settings.input;
    PipelineOptions& pipeline = settings.pipeline;
    Outputs outputs;
    try {
        outputs = PlanAll(settings);
    } catch (const OutputError& e) {
        return Fail("", e.message, e.conflict ? kExitUsage : kExitBadInput);
    }
    if (settings.output != "-") {
        if (const auto format = FormatFromName(settings.output))
            pipeline.outputFormat = *format;
    }

    const int inputFd = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0)
        return Fail(PrintablePath(input), std::strerror(errno), kExitBadInput);
    FileSource source(inputFd, input != "-");
    const std::string inputName = input == "-" ? "standard input" : PrintablePath(input);
    pipeline.legalShares = !settings.stats.empty() || settings.checkLegal;
    std::FILE* textOut = settings.output == "-" ? stderr : stdout;

    // The side outputs of one frame, written once it is corrected.
    bool captured = false;
    if (pipeline.captureFrame) {
        pipeline.onCapture = [&](const Frame& before, const Frame& after, const Decisions& decisions) {
            captured = true;
            for (std::size_t i = 0; i < settings.exports.size(); ++i)
                WriteText(*outputs.exports[i],
                    EndsWith(settings.exports[i], ".cube") ? CubeLut(decisions, settings.lutSize)
                                                           : CorrectionJson(decisions));
            if (outputs.preview)
                WritePng(*outputs.preview, Preview(before, after, decisions.kind.coding));
            if (outputs.report)
                WritePng(*outputs.report, ReportPicture(before, after, decisions));
            if (settings.compareMethods)
                std::fprintf(textOut, "%s", CompareMethods(before, decisions).c_str());
        };
    }

    Progress progress(!settings.quiet && isatty(STDERR_FILENO));
    std::uint64_t written = 0;
    int status = 0;
    try {
        Reader reader(source);
        PipelineResult result;
        try {
            result = RunPipeline(reader, outputs.main->GetSink(), pipeline, [&](const FrameReport& report) {
                if (outputs.stats) {
                    const std::string line = FrameStatsLine(report, inputName) + "\n";
                    outputs.stats->GetSink().Write(line.data(), line.size());
                }
                if (pipeline.md5)
                    std::fprintf(textOut, "frame %llu md5 %s\n", static_cast<unsigned long long>(report.index),
                        report.md5.c_str());
                written = report.index + 1;
                progress.Update(report.index, report.total);
            });
        } catch (const OutputError&) {
            throw;
        } catch (const FormatError&) {
            // The input ended in a bad frame after good ones: a pipe has them
            // all; a file keeps them only when asked to.
            progress.Finish();
            if (settings.keepPartial && written > 0) {
                outputs.main->Commit();
                if (outputs.stats)
                    outputs.stats->Commit();
            }
            throw;
        }
        progress.Finish();
        if (pipeline.captureFrame && !captured)
            return Fail(inputName,
                "has no frame " + std::to_string(settings.exportFrame)
                    + " for --export, --report, --preview "
                      "or --compare-methods (it holds "
                    + std::to_string(result.frames) + ")",
                kExitBadInput);
        outputs.main->Commit();
        if (outputs.stats)
            outputs.stats->Commit();
        if (result.truncatedToOneFrame)
            std::fprintf(stderr, "autocorrect: %s holds one picture: wrote the first frame only\n",
                PrintablePath(settings.output).c_str());
        if (settings.checkLegal && result.illegalOutput) {
            std::fprintf(stderr, "autocorrect: %s: output has samples outside the legal range\n",
                PrintablePath(settings.output).c_str());
            status = kExitIllegal;
        }
    } catch (const OutputError& e) {
        progress.Finish();
        status = Fail("", e.message, kExitBadInput);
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
    return status;
}

int Main(int argc, char** argv)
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

} // namespace

int main(int argc, char** argv)
{
    ReserveStandardDescriptors();
    InstallSignalCleanup();
    int status = Main(argc, argv);
    // Everything written to standard output must have arrived.
    std::string error;
    if (!FinishStandardStreams(error)) {
        std::fprintf(stderr, "autocorrect: %s\n", error.c_str());
        if (status == 0)
            status = kExitBadInput;
    }
    return status;
}
