#include "CommandLine.h"

#include "base/Printable.h"
#include "correct/Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#ifndef AUTOCORRECT_VERSION
#define AUTOCORRECT_VERSION "0"
#endif

namespace autocorrect {

namespace {

// Refuses NaN and the infinities, which CLI11's ranges let through.
const CLI::Validator kFinite(
    [](std::string& text) {
        double value = 0;
        return CLI::detail::lexical_cast(text, value) && std::isfinite(value) ? std::string()
                                                                              : "expected a finite number, got " + text;
    },
    "FINITE");

// A whole number of digits only that fits in 64 bits: CLI11 would read "-1"
// into an unsigned option as its largest value, and a number beyond 2^64 - 1
// as 2^64 - 1.
std::optional<std::uint64_t> WholeNumber(const std::string& text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

const CLI::Validator kWholeNumber(
    [](std::string& text) {
        return WholeNumber(text)
            ? std::string()
            : "expected a whole number from 0 to " + std::to_string(~std::uint64_t {0}) + ", got " + text;
    },
    "N");

// A decimal number as written by hand: digits with an optional sign, point
// and exponent, nothing around them. CLI11 (strtod) would also take " 0.5",
// hexadecimal "0x10" and "inf".
const CLI::Validator kDecimal(
    [](std::string& text) {
        std::size_t i = 0;
        const auto digits = [&] {
            const std::size_t from = i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i;
            return i - from;
        };
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t mantissa = digits();
        if (i < text.size() && text[i] == '.') {
            ++i;
            mantissa += digits();
        }
        bool valid = mantissa > 0;
        if (valid && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;
            valid = digits() > 0;
        }
        return valid && i == text.size() ? std::string() : "expected a decimal number, got '" + text + "'";
    },
    "NUMBER");

// Short options that take no value and may be run together (-qv).
constexpr const char* kShortFlags = "qv";

// 0 (no cap) or a stretch of 1 to 100: below 1 a cap would lower the
// contrast of every picture.
const CLI::Validator kMaxGain(
    [](std::string& text) {
        double value = 0;
        return CLI::detail::lexical_cast(text, value) && (value == 0.0 || (value >= 1.0 && value <= 100.0))
            ? std::string()
            : "expected 0 or a number from 1 to 100, got " + text;
    },
    "0|1..100");

template <typename Enum>
CLI::Option* AddChoice(CLI::App& app, const std::string& name, Enum& value, const std::map<std::string, Enum>& choices,
    const std::string& defaultName, const std::string& help)
{
    // The names only, in any case: CLI11's transformers would also take the
    // enumerators' numbers (--range 2) and list them in the help.
    std::string shown;
    for (const auto& choice : choices)
        shown += (shown.empty() ? "" : "|") + choice.first;
    const CLI::Validator names(
        [choices, shown](std::string& text) {
            std::string lower = text;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            const auto found = choices.find(lower);
            if (found == choices.end())
                return text + " is none of " + shown;
            text = std::to_string(static_cast<long long>(found->second));
            return std::string();
        },
        "");
    return app.add_option(name, value, help)->transform(names)->type_name(shown)->default_str(defaultName);
}

} // namespace

std::optional<FileFormat> OutputFormatFor(const std::string& name, const std::optional<FileFormat>& format)
{
    if (format)
        return format;
    if (name == "-")
        return std::nullopt;
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return std::nullopt; // no extension (a leading dot names a hidden file)
    if (const std::optional<FileFormat> known = FormatFromName(name))
        return known;
    std::string writes;
    for (const char* extension : {"png", "jpg", "jpeg", "y4m"})
        if (FormatFromName(std::string("x.") + extension))
            writes += std::string(writes.empty() ? "" : ", ") + "." + extension;
    throw UsageError {PrintablePath(name) + ": unknown output extension (the tool writes " + writes
        + "; --format names the format whatever the name)"};
}

namespace {

// What the options are read into before they are checked and turned into
// settings: the texts of the options with a grammar of their own.
struct Texts {
    std::vector<std::string> files; // INPUT [OUTPUT], or a batch's FILEs
    std::string format;
    std::string frames;
    std::string levels = LevelsText(CorrectionOptions {});
    std::string saturation = "auto";
    std::string whiteBalance = "gains";
    std::string grey = "auto";
};

// Which files, how they are written, and a batch's jobs.
void AddFileOptions(CLI::App& app, Settings& settings, Texts& texts)
{
    PipelineOptions& pipeline = settings.pipeline;
    app.add_option("INPUT [OUTPUT]", texts.files,
        "INPUT OUTPUT: one file (- for standard input / output; the output's extension picks its format, else the "
        "input's); INPUT alone: print the decisions, write nothing; -o DIR FILE...: a batch");
    app.add_option("-o,--output-dir", settings.outputDir,
        "Correct every FILE into DIR under its own name (and format, unless --format)");
    settings.jobs = 0;
    app.add_option("--jobs", settings.jobs,
           "Files corrected at once in a batch; default: as many as the memory available holds, at most 4 and the "
           "cores")
        ->check(kWholeNumber & CLI::Range(1u, 256u));
    app.add_flag("--overwrite", settings.overwrite, "Let a batch replace outputs that exist");
    app.add_option("--format", texts.format, "Output format, whatever the output's name says: png | jpeg | y4m")
        ->check(CLI::IsMember({"png", "jpeg", "jpg", "y4m"}, CLI::ignore_case));
    app.add_option("--quality", pipeline.writer.quality,
           "JPEG output quality, 1 to 100; default: a JPEG input's own (estimated from its quantisation tables), "
           "else 92")
        ->check(kWholeNumber & CLI::Range(1, 100));
    app.add_flag("--drop-alpha", pipeline.writer.dropAlpha,
        "Write a picture with alpha to a format that cannot hold it (JPEG; Y4M above 8 bits), dropping the alpha; "
        "without it, refused");
    app.add_flag("--first-frame", pipeline.limits.firstFrame,
        "Correct an animated PNG's first picture alone (the still that viewers without animation show), writing "
        "it without the animation; without it, an animated PNG is refused");
    app.add_option("--png-level", pipeline.writer.pngLevel,
           "PNG compression, 0 to 9: 1 (the default) is fast and, with its row filters, small; from 4 up every "
           "filter is tried")
        ->capture_default_str()
        ->check(kWholeNumber & CLI::Range(0, 9));
    app.add_option("--frames", texts.frames,
        "FIRST:COUNT: correct frames FIRST .. FIRST+COUNT-1 only (with --smooth, reading the frames around them, so "
        "that slices joined give the output of one run)");
}

// What is corrected and how.
void AddCorrectionOptions(CLI::App& app, CorrectionOptions& corrections, Texts& texts)
{
    app.add_option("--levels", texts.levels,
           "content (the content's own black and white points, with the rules for flat, keyed and spanning "
           "scenes; with --levels-planes=all, each plane's quantiles:0.5,0.5) | off | range (the darkest and "
           "brightest samples) | quantiles[:LOW,HIGH] (percent ignored at each end, 0.5 each by default)")
        ->capture_default_str();
    AddChoice(app, "--levels-planes", corrections.levelsPlanes,
        {{"luma", LevelsPlanes::Luma}, {"all", LevelsPlanes::All}}, "luma",
        "luma: one curve (Y, or R'G'B' alike; no hue shift); all: every plane against its own legal range");
    AddChoice(app, "--range", corrections.range,
        {{"auto", RangeChoice::Auto}, {"limited", RangeChoice::Limited}, {"full", RangeChoice::Full}}, "auto",
        "auto | limited | full; auto: limited for Y4M unless XCOLORRANGE=FULL, full for PNG and JPEG");
    app.add_option("--saturation", texts.saturation, "off | auto | GAIN (0 to 4)")->capture_default_str();
    app.add_option("--white-balance", texts.whiteBalance,
           "off | gains (R', G' and B' scaled, the grey taken where cat02 takes it) | cat02 | von-kries | bradford | "
           "sharp | cmccat2000 (the adaptation's matrix, which also mixes the channels)")
        ->check(
            CLI::IsMember({"off", "gains", "cat02", "von-kries", "bradford", "sharp", "cmccat2000"}, CLI::ignore_case))
        ->capture_default_str();
    app.add_option("--grey", texts.grey,
           "auto (estimated from the brightest surfaces, the near-greys, shades of grey and grey edge; left alone "
           "where they disagree) | R,G,B (1 to 255) | @X,Y (colour at a pixel)")
        ->capture_default_str();
    AddChoice(app, "--matrix", corrections.matrix,
        {{"auto", MatrixChoice::Auto}, {"601", MatrixChoice::Bt601}, {"709", MatrixChoice::Bt709}}, "auto",
        "Y'CbCr coefficients: auto (709 from 720 lines, else 601) | 601 | 709");
}

// Limits, threads and time: how the frames go through.
void AddRunOptions(CLI::App& app, Settings& settings)
{
    PipelineOptions& pipeline = settings.pipeline;
    CorrectionOptions& corrections = pipeline.corrections;
    app.add_option("--max-pixels", pipeline.limits.maxPixels, "Refuse frames of more pixels, before allocating them")
        ->capture_default_str()
        ->check(kWholeNumber & CLI::Range(std::uint64_t {1}, std::uint64_t {1} << 40));
    app.add_option(
        "--stats", settings.stats, "Write the per-frame decisions as JSON lines to FILE (- for standard error)");
    pipeline.threads = std::max(1u, std::thread::hardware_concurrency());
    app.add_option("--threads", pipeline.threads, "Frames measured and corrected in parallel; default: the cores")
        ->capture_default_str()
        ->check(kWholeNumber & CLI::Range(1u, 256u));
    app.add_option("--smooth", pipeline.smooth,
           "Smooth black/white points, saturation gain and grey over +-N frames, never across a scene cut")
        ->capture_default_str()
        ->check(kWholeNumber & CLI::Range(0u, 1000u));
    app.add_option("--scene-threshold", pipeline.sceneThreshold,
           "Change of structure or colour between frames (0..1) above which a new scene starts; higher finds "
           "fewer cuts")
        ->capture_default_str()
        ->check(kDecimal & kFinite & CLI::Range(0.0, 1.0));
    app.add_option("--strength", corrections.strength, "How much of the corrections to apply, 0..1")
        ->capture_default_str()
        ->check(kDecimal & kFinite & CLI::Range(0.0, 1.0));
    app.add_option("--max-gain", corrections.maxGain,
           "Largest levels stretch, 1 to 100 (e.g. 2: at most twice the contrast); 0: no cap")
        ->capture_default_str()
        ->check(kDecimal & kFinite & kMaxGain);
    app.add_flag("--check-legal", settings.checkLegal,
        "Exit with 3 when an output frame of limited-range video has samples outside the legal range");
}

// The outputs for looking at a correction rather than using it, and the
// console.
void AddLookingOptions(CLI::App& app, Settings& settings)
{
    app.add_option("--export", settings.exports,
           "Write the correction of one frame: FILE.cube (3D LUT for R'G'B' pictures; on video an approximation, "
           "decoded with ffmpeg's scale=in_color_matrix=bt709:in_range=tv:out_range=pc (the video's matrix and range) "
           "and clipping colours the correction moves outside R'G'B') or FILE.json (tables, gain, matrix); repeatable")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--export-frame", settings.exportFrame,
           "The frame that --export, --report, --preview and --compare-methods use")
        ->capture_default_str()
        ->check(kWholeNumber);
    app.add_option("--lut-size", settings.lutSize, "Entries per side of the .cube LUT")
        ->capture_default_str()
        ->check(kWholeNumber & CLI::Range(2u, 129u));
    app.add_option("--report", settings.report,
        "Write the frame's report to FILE.png: histograms before, after the white balance and after (legal range, "
        "black and white points), the curves applied, the grey, matrix, gain and every reason");
    app.add_option("--preview", settings.preview, "Write a before/after picture to FILE.png, its sides labelled");
    AddChoice(app, "--preview-layout", settings.previewLayout,
        {{"split", PreviewLayout::Split}, {"side", PreviewLayout::Side}}, "split",
        "split: the picture's left half before, its right half after; side: the two side by side");
    app.add_option("--contact-sheet", settings.contactSheet,
        "Write FILE.png with each file's first frame before and after, small and named (batches)");
    app.add_flag("--compare-methods", settings.compareMethods,
        "Print the gains' and the five adaptation methods' matrices for the grey found, with the share each would "
        "clip");
    app.add_flag("--md5", settings.pipeline.md5, "Print the MD5 of each output frame's pixels");
    app.add_flag("--keep-partial", settings.keepPartial,
        "When the input ends in a bad frame, keep the output file with the good frames before it (default: "
        "no output file)");
    app.add_flag("-q,--quiet", settings.quiet, "No progress display");
    app.add_flag("-v,--verbose", settings.verbose, "Show the library's warnings and errors, and call stacks");
    app.add_option("--demo", settings.demo,
        "Render the built-in scene, correct it into DIR (before, after, preview and report PNGs) and print "
        "the decisions");
}

// Arguments that CLI11 would misread: "--name=" with nothing after it (it
// would take the next argument as the value) and a short option glued to a
// value (-out.jpg read as -o ut.jpg). The message, if one is bad.
std::optional<std::string> MisreadArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            break;
        if (argument.size() > 3 && argument.compare(0, 2, "--") == 0 && argument.back() == '=')
            return argument.substr(0, argument.size() - 1) + ": empty value";
        if (argument.size() > 2 && argument[0] == '-' && argument[1] != '-'
            && argument.find_first_not_of(kShortFlags, 1) != std::string::npos)
            return PrintablePath(argument)
                + ": not an option; -o takes DIR as the next argument, and a file whose name starts with - is "
                  "written ./"
                + PrintablePath(argument);
    }
    return std::nullopt;
}

// The texts with a grammar of their own turned into settings. Throws
// UsageError.
void ReadTexts(const Texts& texts, Settings& settings)
{
    PipelineOptions& pipeline = settings.pipeline;
    CorrectionOptions& corrections = pipeline.corrections;
    ParseLevels(texts.levels, corrections);
    ParseSaturation(texts.saturation, corrections);
    ParseGrey(texts.grey, corrections);
    using Methods = Vornak::Proc::SettingsEffectAutoWhiteBalance;
    const std::map<std::string, Method> methods = {{"cat02", Methods::Cat02}, {"von-kries", Methods::VonKries},
        {"bradford", Methods::Bradford}, {"sharp", Methods::Sharp}, {"cmccat2000", Methods::Cmccat2000}};
    const std::string whiteBalance = CLI::detail::to_lower(texts.whiteBalance);
    corrections.whiteBalance = whiteBalance != "off";
    corrections.channelGains = whiteBalance == "gains";
    if (corrections.whiteBalance && !corrections.channelGains)
        corrections.method = methods.at(whiteBalance);
    if (!corrections.whiteBalance && corrections.grey != GreyMode::Auto)
        throw UsageError {"--grey has no effect with --white-balance=off"};
    if (!texts.format.empty())
        settings.format = FormatFromName("x." + CLI::detail::to_lower(texts.format));
    if (!texts.frames.empty()) {
        const std::string& frames = texts.frames;
        const std::size_t colon = frames.find(':');
        const std::optional<std::uint64_t> first = WholeNumber(frames.substr(0, colon));
        const std::optional<std::uint64_t> count
            = WholeNumber(colon == std::string::npos ? "" : frames.substr(colon + 1));
        if (!first || !count || *count == 0)
            throw UsageError {"--frames=" + frames + ": expected FIRST:COUNT, whole numbers below 2^64, COUNT from 1"};
        // Frame numbers are 64-bit: the end of the range must be one.
        if (*count > ~std::uint64_t {0} - *first)
            throw UsageError {"--frames=" + frames + ": FIRST + COUNT must stay below 2^64"};
        pipeline.firstFrame = *first;
        pipeline.frameCount = *count;
    }
}

// The files given: the demo, a batch or one file, and what each allows.
// Throws UsageError.
void ReadFiles(const Texts& texts, Settings& settings)
{
    const std::vector<std::string>& files = texts.files;
    if (!settings.demo.empty()) {
        if (!files.empty() || !settings.outputDir.empty())
            throw UsageError {"--demo takes no INPUT, OUTPUT or -o"};
        return;
    }
    if (!settings.contactSheet.empty() && settings.outputDir.empty())
        throw UsageError {"--contact-sheet is for batches (-o DIR FILE...); --preview draws one file"};
    if (!settings.outputDir.empty()) {
        if (files.empty())
            throw UsageError {"-o DIR needs the FILEs to correct"};
        if (settings.Captures())
            throw UsageError {"--export, --report, --preview and --compare-methods take one input, not a batch"};
        if (!texts.frames.empty())
            throw UsageError {"--frames takes one input, not a batch"};
        settings.inputs = files;
        return;
    }
    if (files.size() > 2)
        throw UsageError {"expected INPUT [OUTPUT] (or -o DIR FILE... for a batch)"};
    if (!files.empty())
        settings.input = files[0];
    if (files.size() == 2)
        settings.output = files[1];
    for (const std::string& file : settings.exports) {
        const std::size_t dot = file.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
        if (extension != ".cube" && extension != ".json")
            throw UsageError {"--export=" + file + ": expected a .cube or .json file name"};
    }
    if (settings.input.empty())
        throw UsageError {"INPUT is required"};
    if (!settings.output.empty())
        OutputFormatFor(settings.output, settings.format);
    if (settings.Captures())
        settings.pipeline.captureFrame = settings.exportFrame;
}

} // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, Settings& settings)
{
    CLI::App app {"Automatic levels, saturation and white balance for PNG and JPEG images and Y4M video.\n"
                  "Corrections run in this order: white balance, levels, saturation.",
        "autocorrect"};
    app.set_version_flag("--version", std::string("autocorrect ") + AUTOCORRECT_VERSION);
    app.get_formatter()->column_width(34);
    Texts texts;
    AddFileOptions(app, settings, texts);
    AddCorrectionOptions(app, settings.pipeline.corrections, texts);
    AddRunOptions(app, settings);
    AddLookingOptions(app, settings);

    const auto usage = [](const std::string& message) {
        std::fprintf(stderr, "autocorrect: %s (see --help)\n", message.c_str());
        return kExitUsage;
    };
    if (const std::optional<std::string> misread = MisreadArgument(argc, argv))
        return usage(*misread);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    }
    try {
        ReadTexts(texts, settings);
        ReadFiles(texts, settings);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    return std::nullopt;
}

} // namespace autocorrect
