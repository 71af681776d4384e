// autocorrect: automatic levels, saturation and white balance for PNG images
// and Y4M video, through the processing library.
#include "DemoScene.h"
#include "Export.h"
#include "Options.h"
#include "OutputFile.h"
#include "Pipeline.h"
#include "Report.h"

#include <proc/effects/shared/ProcExceptions.h>

#include <CLI/CLI.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <glog/logging.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef AUTOCORRECT_VERSION
#define AUTOCORRECT_VERSION "0"
#endif

namespace {

using namespace autocorrect;

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIllegal = 3;

// Frames, speed and time left on a terminal.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()), last_(start_) {}

    void Update(const FrameReport& report)
    {
        if (!enabled_)
            return;
        const auto now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(250) && !(report.total && report.index + 1 == *report.total))
            return;
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double done = double(report.index + 1);
        const double fps = elapsed > 0 ? done / elapsed : 0.0;
        if (report.total && *report.total > 0) {
            const double remaining = fps > 0 ? (double(*report.total) - done) / fps : 0.0;
            std::fprintf(stderr, "\rframe %.0f/%llu  %.1f fps  %.0f s elapsed, %.0f s left   ", done,
                         static_cast<unsigned long long>(*report.total), fps, elapsed, remaining < 0 ? 0 : remaining);
        } else {
            std::fprintf(stderr, "\rframe %.0f  %.1f fps  %.0f s elapsed   ", done, fps, elapsed);
        }
        shown_ = true;
    }

    void Finish()
    {
        if (shown_)
            std::fputc('\n', stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point last_;
    bool shown_ = false;
};

int Fail(const std::string& subject, const std::string& message, int code)
{
    std::fprintf(stderr, "autocorrect: %s%s%s\n", subject.c_str(), subject.empty() ? "" : ": ", message.c_str());
    return code;
}

void WritePng(const std::string& path, const Frame& frame)
{
    OutputFile output(path);
    StreamInfo info;
    info.format = FileFormat::Png;
    info.png.srgbIntent = 0;
    OpenPngWriter(output.GetSink(), info)->WriteFrame(frame);
    output.Commit();
}

int RunDemo(const std::string& directory, const CorrectionOptions& options)
{
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
        return Fail(directory, std::strerror(errno), kExitBadInput);
    const Frame scene = RenderDemoScene(960, 540);
    const Frame before = DamageDemoScene(scene);
    Frame after = before;
    const Decisions decisions = CorrectFrame(after, options);
    try {
        WritePng(directory + "/original.png", scene);
        WritePng(directory + "/before.png", before);
        WritePng(directory + "/after.png", after);
        WritePng(directory + "/preview.png", Preview(before, after));
        WritePng(directory + "/report.png", ReportPicture(before, after, decisions));
    } catch (const FormatError& e) {
        return Fail("", e.message, kExitBadInput);
    }
    std::printf("demo scene: 960x540, faded, colour-cast and dull\n%s", DecisionsText(decisions).c_str());
    std::printf("mean absolute difference from the undamaged scene: before %.2f, after %.2f\n",
                MeanAbsoluteDifference(before, scene), MeanAbsoluteDifference(after, scene));
    std::printf("wrote before.png (damaged), after.png (corrected), original.png, preview.png and report.png to %s\n",
                directory.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Automatic levels, saturation and white balance for PNG images and Y4M video.\n"
                 "Corrections run in this order: white balance, levels, saturation.",
                 "autocorrect"};
    app.set_version_flag("--version", std::string("autocorrect ") + AUTOCORRECT_VERSION);
    app.get_formatter()->column_width(34);

    std::string input;
    std::string output;
    std::string levels = "quantiles:0.5,0.5";
    std::string levelsPlanes = "luma";
    std::string range = "auto";
    std::string saturation = "auto";
    std::string whiteBalance = "cat02";
    std::string grey = "auto";
    std::string matrix = "auto";
    std::uint64_t maxPixels = ReaderLimits{}.maxPixels;
    std::string stats;
    std::string demo;
    unsigned int threads = std::max(1u, std::thread::hardware_concurrency());
    unsigned int smooth = 0;
    double sceneThreshold = PipelineOptions{}.sceneThreshold;
    double strength = 1.0;
    double maxGain = 0.0;
    bool checkLegal = false;
    std::vector<std::string> exports;
    std::uint64_t exportFrame = 0;
    unsigned int lutSize = 33;
    std::string reportFile;
    std::string preview;
    bool compareMethods = false;
    bool md5 = false;
    bool quiet = false;
    bool verbose = false;

    app.add_option("INPUT", input, "Input PNG or Y4M file, - for standard input");
    app.add_option("OUTPUT", output,
                   "Output file, - for standard output; its extension (.png, .y4m) picks the format, else the input's");
    app.add_option("--levels", levels, "off | range | quantiles[:LOW,HIGH] (percent ignored at each end)")
        ->capture_default_str();
    app.add_option("--levels-planes", levelsPlanes,
                   "luma: stretch Y only (no hue shift); all: every plane against its own legal range")
        ->capture_default_str();
    app.add_option("--range", range, "auto | limited | full; auto: limited for Y4M unless XCOLORRANGE=FULL, full for PNG")
        ->capture_default_str();
    app.add_option("--saturation", saturation, "off | auto | GAIN (0 to 4)")->capture_default_str();
    app.add_option("--white-balance", whiteBalance, "off | cat02 | von-kries | bradford | sharp | cmccat2000")
        ->capture_default_str();
    app.add_option("--grey", grey,
                   "auto (grey-world mean without clipped and near-black pixels) | R,G,B | @X,Y (colour at a pixel)")
        ->capture_default_str();
    app.add_option("--matrix", matrix, "Y'CbCr coefficients: auto (709 from 720 lines, else 601) | 601 | 709")
        ->capture_default_str();
    app.add_option("--max-pixels", maxPixels, "Refuse frames of more pixels, before allocating them")
        ->capture_default_str();
    app.add_option("--stats", stats, "Write the per-frame decisions as JSON lines to FILE (- for standard error)");
    app.add_option("--threads", threads, "Frames corrected in parallel (written in order); default: the cores")
        ->capture_default_str()
        ->check(CLI::Range(1u, 256u));
    app.add_option("--smooth", smooth,
                   "Smooth black/white points, saturation gain and grey over +-N frames, never across a scene cut")
        ->capture_default_str()
        ->check(CLI::Range(0u, 1000u));
    app.add_option("--scene-threshold", sceneThreshold,
                   "Histogram change (0..1; luma 1/4, each chroma plane 3/8) that starts a new scene")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--strength", strength, "How much of the corrections to apply, 0..1")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--max-gain", maxGain, "Largest levels stretch (e.g. 2: at most twice the contrast); 0: no cap")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 100.0));
    app.add_flag("--check-legal", checkLegal,
                 "Exit with 3 when an output frame of limited-range video has samples outside the legal range");
    app.add_option("--export", exports,
                   "Write the correction of one frame: FILE.cube (3D LUT) or FILE.json (tables, gain, matrix); repeatable")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--export-frame", exportFrame, "The frame that --export, --report, --preview and --compare-methods use")
        ->capture_default_str();
    app.add_option("--lut-size", lutSize, "Entries per side of the .cube LUT")->capture_default_str()->check(
        CLI::Range(2u, 129u));
    app.add_option("--report", reportFile, "Draw histograms before/after, stretch curves and the matrix to FILE.png");
    app.add_option("--preview", preview, "Write a split before/after picture to FILE.png");
    app.add_flag("--compare-methods", compareMethods,
                 "Print the five adaptation methods' matrices for the grey found, with the share each would clip");
    app.add_flag("--md5", md5, "Print the MD5 of each output frame's pixels");
    app.add_flag("-q,--quiet", quiet, "No progress display");
    app.add_flag("-v,--verbose", verbose, "Show the library's warnings and errors");
    app.add_option("--demo", demo, "Render the built-in scene to DIR/before.png and DIR/after.png and print the decisions");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return Fail("", std::string(e.what()) + " (see --help)", kExitUsage);
    }

    google::InitGoogleLogging("autocorrect");
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = verbose ? google::GLOG_WARNING : google::GLOG_FATAL;

    PipelineOptions pipeline;
    pipeline.limits.maxPixels = maxPixels;
    pipeline.md5 = md5;
    pipeline.threads = threads;
    pipeline.smooth = smooth;
    pipeline.sceneThreshold = sceneThreshold;
    pipeline.corrections.strength = strength;
    pipeline.corrections.maxGain = maxGain;
    try {
        ParseLevels(levels, pipeline.corrections);
        ParseLevelsPlanes(levelsPlanes, pipeline.corrections);
        ParseRange(range, pipeline.corrections);
        ParseSaturation(saturation, pipeline.corrections);
        ParseWhiteBalance(whiteBalance, pipeline.corrections);
        ParseGrey(grey, pipeline.corrections);
        ParseMatrix(matrix, pipeline.corrections);
    } catch (const UsageError& e) {
        return Fail("", e.message, kExitUsage);
    }

    if (!demo.empty())
        return RunDemo(demo, pipeline.corrections);
    for (const std::string& file : exports) {
        const std::size_t dot = file.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
        if (extension != ".cube" && extension != ".json")
            return Fail("", "--export=" + file + ": expected a .cube or .json file name", kExitUsage);
    }
    if (input.empty() || output.empty())
        return Fail("", "INPUT and OUTPUT are required (see --help)", kExitUsage);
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

    std::FILE* statsFile = nullptr;
    if (!stats.empty()) {
        statsFile = stats == "-" ? stderr : std::fopen(stats.c_str(), "w");
        if (!statsFile)
            return Fail(stats, std::strerror(errno), kExitBadInput);
    }
    std::FILE* md5File = output == "-" ? stderr : stdout;
    const std::string inputName = input == "-" ? "standard input" : input;

    // The side outputs of one frame, written once the frame is corrected.
    std::string sideError;
    bool captured = false;
    if (!exports.empty() || !reportFile.empty() || !preview.empty() || compareMethods) {
        pipeline.captureFrame = exportFrame;
        pipeline.onCapture = [&](const Frame& before, const Frame& after, const Decisions& decisions) {
            captured = true;
            try {
                for (const std::string& file : exports) {
                    const bool cube = file.size() > 5 && file.compare(file.size() - 5, 5, ".cube") == 0;
                    const std::string text = cube ? CubeLut(decisions, pipeline.corrections, before.model, lutSize)
                                                  : CorrectionJson(decisions);
                    OutputFile out(file);
                    out.GetSink().Write(text.data(), text.size());
                    out.Commit();
                }
                if (!preview.empty())
                    WritePng(preview, Preview(before, after));
                if (!reportFile.empty())
                    WritePng(reportFile, ReportPicture(before, after, decisions));
                if (compareMethods)
                    std::fprintf(output == "-" ? stderr : stdout, "%s", CompareMethods(before, decisions).c_str());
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

    Progress progress(!quiet && isatty(STDERR_FILENO));
    int status = 0;
    try {
        Reader reader(source);
        const PipelineResult result = RunPipeline(reader, target->GetSink(), pipeline, [&](const FrameReport& report) {
            if (statsFile)
                std::fprintf(statsFile, "%s\n", FrameJson(report).c_str());
            if (md5)
                std::fprintf(md5File, "frame %llu md5 %s\n", static_cast<unsigned long long>(report.index),
                             report.md5.c_str());
            progress.Update(report);
        });
        if (!sideError.empty())
            throw FormatError{sideError};
        target->Commit();
        progress.Finish();
        if (pipeline.captureFrame && !captured)
            std::fprintf(stderr, "autocorrect: %s has no frame %llu to export\n", inputName.c_str(),
                         static_cast<unsigned long long>(exportFrame));
        if (result.truncatedToOneFrame)
            std::fprintf(stderr, "autocorrect: %s holds one picture: wrote the first frame only\n", output.c_str());
        if (checkLegal && result.illegalOutput) {
            std::fprintf(stderr, "autocorrect: %s: output has samples outside the legal range\n", output.c_str());
            status = kExitIllegal;
        }
    } catch (const FormatError& e) {
        progress.Finish();
        status = Fail(inputName, e.message, kExitBadInput);
    } catch (const Vornak::Proc::EffectException& e) {
        progress.Finish();
        status = Fail(inputName, boost::diagnostic_information(e), kExitBadInput);
    } catch (const std::bad_alloc&) {
        progress.Finish();
        status = Fail(inputName, "out of memory", kExitBadInput);
    }
    if (statsFile && statsFile != stderr)
        std::fclose(statsFile);
    return status;
}
