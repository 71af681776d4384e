#include "CommandLine.h"

#include "base/Printable.h"
#include "correct/OptionTable.h"
#include "run/Threads.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>

#ifndef AUTOCORRECT_VERSION
#define AUTOCORRECT_VERSION "0"
#endif

namespace autocorrect {

namespace {

// Short options that take no value and may be run together (-qv).
constexpr const char* kShortFlags = "qv";

// The options whose values the tool reads itself, once CLI11 has found
// them: every value goes through the one grammar (correct/Options.h), so
// that a bad one gives one sentence ("--jobs=0: expected a whole number from
// 1 to 256"), as the in-memory options do.
class Values {
public:
    // A correction option of the table.
    void AddTable(CLI::App& app, const OptionSpec& spec)
    {
        std::string* text = Text();
        CLI::Option* option = app.add_option(std::string("--") + spec.name, *text,
                                     OptionHelp(spec) + " (default: " + DefaultText(spec) + ")")
                                  ->type_name(OptionValues(spec));
        readers_.push_back([option, text, &spec](Settings&, CorrectionSettings& corrections) {
            if (option->count() > 0)
                SetOption(spec, corrections, *text);
        });
    }

    // A whole number from low to high into target; shown is its default in
    // the help, if any.
    template <typename T>
    void AddWhole(CLI::App& app, const std::string& flags, T& target, std::uint64_t low, std::uint64_t high,
        const std::string& help, const std::string& shown = "")
    {
        std::string* text = Text();
        CLI::Option* option = app.add_option(flags, *text, help + (shown.empty() ? "" : " (default: " + shown + ")"))
                                  ->type_name(WholeRange(low, high));
        const std::string name = LongName(flags);
        readers_.push_back([option, text, &target, low, high, name](Settings&, CorrectionSettings&) {
            if (option->count() == 0)
                return;
            const std::optional<std::uint64_t> value = WholeNumber(*text);
            if (!value || *value < low || *value > high)
                BadValue(name, *text, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            target = static_cast<T>(*value);
        });
    }

    // One of names (in any case) into target.
    template <typename Enum>
    void AddNames(CLI::App& app, const std::string& flags, Enum& target,
        const std::vector<std::pair<std::string, Enum>>& names, const std::string& help)
    {
        std::string* text = Text();
        std::string shown;
        std::vector<std::string> listed;
        for (const auto& name : names) {
            shown += (shown.empty() ? "" : "|") + name.first;
            listed.push_back(name.first);
        }
        CLI::Option* option = app.add_option(flags, *text, help)->type_name(shown);
        const std::string name = LongName(flags);
        readers_.push_back([option, text, &target, names, listed, name](Settings&, CorrectionSettings&) {
            if (option->count() == 0)
                return;
            const std::string lower = CLI::detail::to_lower(*text);
            for (const auto& [choice, value] : names)
                if (choice == lower) {
                    target = value;
                    return;
                }
            BadValue(name, *text, Listed(listed, "or"));
        });
    }

    // Reads every value given. Throws UsageError.
    void Read(Settings& settings, CorrectionSettings& corrections) const
    {
        for (const auto& read : readers_)
            read(settings, corrections);
    }

private:
    std::string* Text() { return &texts_.emplace_back(); }
    // "N 1..256"; a power of two from 2^32 up as one ("N 1..2^40"), no
    // range where every number is taken.
    static std::string WholeRange(std::uint64_t low, std::uint64_t high)
    {
        if (low == 0 && high == ~std::uint64_t {0})
            return "N";
        for (int bits = 32; bits < 64; ++bits)
            if (high == std::uint64_t {1} << bits)
                return "N " + std::to_string(low) + "..2^" + std::to_string(bits);
        return "N " + std::to_string(low) + ".." + std::to_string(high);
    }
    static std::string LongName(const std::string& flags)
    {
        const std::size_t dashes = flags.rfind("--");
        return dashes == std::string::npos ? flags : flags.substr(dashes + 2);
    }

    std::deque<std::string> texts_; // where CLI11 puts each value's text
    std::vector<std::function<void(Settings&, CorrectionSettings&)>> readers_;
};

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
};

// Which files, how they are written, and a batch's jobs.
void AddFileOptions(CLI::App& app, Values& values, Settings& settings, Texts& texts)
{
    PipelineOptions& pipeline = settings.pipeline;
    app.add_option("INPUT [OUTPUT]", texts.files,
           "INPUT OUTPUT: one file (- for standard input / output; the output's extension picks its format, else "
           "the input's); INPUT alone: print the decisions, write nothing; -o DIR FILE...: a batch")
        ->type_name("FILE");
    app.add_option("-o,--output-dir", settings.outputDir,
           "Correct every FILE into DIR (made if missing) under its own name (and format, unless --format)")
        ->type_name("DIR");
    settings.jobs = 0;
    values.AddWhole(app, "--jobs", settings.jobs, 1, kMostThreads,
        "Files corrected at once in a batch; default: as many as the memory available holds, at most 4 and the "
        "cores");
    app.add_flag("--overwrite", settings.overwrite, "Let a batch replace outputs that exist");
    values.AddNames<std::string>(app, "--format", texts.format,
        {{"png", "png"}, {"jpeg", "jpeg"}, {"jpg", "jpg"}, {"y4m", "y4m"}},
        "Output format, whatever the output's name says");
    values.AddWhole(app, "--quality", pipeline.writer.quality, 1, 100,
        "JPEG output quality; default: a JPEG input's own (estimated from its quantisation tables), else 92");
    app.add_flag("--drop-alpha", pipeline.writer.dropAlpha,
        "Write a picture with alpha to a format that cannot hold it (JPEG; Y4M above 8 bits), dropping the alpha; "
        "without it, refused");
    app.add_flag("--first-frame", pipeline.limits.firstFrame,
        "Correct an animated PNG's first picture alone (the still that viewers without animation show), writing "
        "it without the animation; without it, an animated PNG is refused");
    values.AddWhole(app, "--png-level", pipeline.writer.pngLevel, 0, 9,
        "PNG compression: 1 is fast and, with its row filters, small; from 4 up every filter is tried",
        std::to_string(pipeline.writer.pngLevel));
    app.add_option("--frames", texts.frames,
           "Correct frames FIRST .. FIRST+COUNT-1 only (with --smooth, reading the frames around them, so that "
           "slices joined give the output of one run)")
        ->type_name("FIRST:COUNT");
}

// What is corrected and how: the option table's.
void AddCorrectionOptions(CLI::App& app, Values& values)
{
    for (const OptionSpec& spec : OptionTable())
        if (spec.frontEnds & kCommandLine)
            values.AddTable(app, spec);
}

// Limits, threads and checks: how the frames go through.
void AddRunOptions(CLI::App& app, Values& values, Settings& settings)
{
    PipelineOptions& pipeline = settings.pipeline;
    values.AddWhole(app, "--max-pixels", pipeline.limits.maxPixels, 1, std::uint64_t {1} << 40,
        "Refuse frames of more pixels, before allocating them", std::to_string(pipeline.limits.maxPixels));
    app.add_option(
           "--stats", settings.stats, "Write the per-frame decisions as JSON lines to FILE (- for standard error)")
        ->type_name("FILE");
    pipeline.threads = std::max(1u, std::thread::hardware_concurrency());
    values.AddWhole(app, "--threads", pipeline.threads, 1, kMostThreads,
        "Frames measured and corrected in parallel (the output is the same for any number); default: the cores");
    app.add_flag("--check-legal", settings.checkLegal,
        "Exit with 3 when an output frame of limited-range video has samples outside the legal range");
}

// The outputs for looking at a correction rather than using it, and the
// console.
void AddLookingOptions(CLI::App& app, Values& values, Settings& settings)
{
    app.add_option("--export", settings.exports,
           "Write the correction of one frame: FILE.cube (3D LUT for R'G'B' pictures; on video an approximation, "
           "decoded with ffmpeg's scale=in_color_matrix=bt709:in_range=tv:out_range=pc (the video's matrix and range) "
           "and clipping colours the correction moves outside R'G'B') or FILE.json (tables, gain, matrix); repeatable")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    values.AddWhole(app, "--export-frame", settings.exportFrame, 0, ~std::uint64_t {0},
        "The frame that --export, --report, --preview and --compare-methods use", std::to_string(settings.exportFrame));
    values.AddWhole(app, "--lut-size", settings.lutSize, 2, 129, "Entries per side of the .cube LUT",
        std::to_string(settings.lutSize));
    app.add_option("--report", settings.report,
           "Write the frame's report to FILE.png: histograms before, after the white balance and after (legal range, "
           "black and white points), the curves applied, the grey, matrix, gain and every reason")
        ->type_name("FILE");
    app.add_option("--preview", settings.preview, "Write a before/after picture to FILE.png, its sides labelled")
        ->type_name("FILE");
    values.AddNames(app, "--preview-layout", settings.previewLayout,
        {{"split", PreviewLayout::Split}, {"side", PreviewLayout::Side}},
        "split: the picture's left half before, its right half after; side: the two side by side (default: split)");
    app.add_option("--contact-sheet", settings.contactSheet,
           "Write FILE.png with each file's first frame before and after, small and named (batches)")
        ->type_name("FILE");
    app.add_flag("--compare-methods", settings.compareMethods,
        "Print the gains' and the five adaptation methods' matrices for the grey found, with the share each would "
        "clip");
    app.add_flag("--md5", settings.pipeline.md5, "Print the MD5 of each output frame's pixels");
    app.add_flag("--keep-partial", settings.keepPartial,
        "When the input ends in a bad frame, keep the output file with the good frames before it (default: "
        "no output file)");
    app.add_flag("-q,--quiet", settings.quiet,
        "Print only what was asked for (the decisions of an INPUT alone, --md5, --compare-methods), warnings and "
        "errors: no progress, no line per file");
    app.add_flag("-v,--verbose", settings.verbose, "Show the library's warnings and errors, and call stacks");
    app.add_option("--demo", settings.demo,
           "Render the built-in scene, correct it into DIR (before, after, preview and report PNGs) and print "
           "the decisions")
        ->type_name("DIR");
}

// Arguments that CLI11 would misread: "--name=" with nothing after it (it
// would take the next argument as the value) and a short option glued to a
// value (-out.jpg read as -o ut.jpg). The message, if one is bad.
std::optional<std::string> MisreadArgument(int argc, char** argv, const CLI::App& app)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--")
            break;
        if (argument.size() > 3 && argument.compare(0, 2, "--") == 0 && argument.back() == '=')
            return argument.substr(0, argument.size() - 1) + ": empty value";
        if (argument.size() > 2 && argument[0] == '-' && argument[1] != '-'
            && argument.find_first_not_of(kShortFlags, 1) != std::string::npos) {
            // -version, -help, -strength=0.5: a long option with one dash,
            // as ffmpeg and ImageMagick write theirs.
            const std::string name = argument.substr(1, argument.find('=') - 1);
            for (const CLI::Option* option : app.get_options())
                for (const std::string& known : option->get_lnames())
                    if (known == name)
                        return PrintablePath(argument) + ": not an option; did you mean -" + PrintablePath(argument)
                            + "?";
            return PrintablePath(argument)
                + ": not an option; -o takes DIR as the next argument, and a file whose name starts with - is "
                  "written ./"
                + PrintablePath(argument);
        }
    }
    return std::nullopt;
}

// CLI11's own words for what it finds wrong, in the tool's: one sentence
// naming the option.
std::string ParseMessage(const CLI::ParseError& error, const CLI::App& app)
{
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty() && extras.front().size() > 1 && extras.front()[0] == '-')
            return PrintablePath(extras.front()) + ": unknown option";
        return what;
    }
    const std::size_t colon = what.find(": ");
    const std::string name = colon == std::string::npos ? what : what.substr(0, colon);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        if (what.find(" missing") != std::string::npos)
            return name + ": needs a value";
        if (what.find("At Most") != std::string::npos)
            return name + ": given more than once";
    }
    return what;
}

// The texts with a grammar of their own turned into settings. Throws
// UsageError.
void ReadTexts(const Values& values, const Texts& texts, Settings& settings)
{
    PipelineOptions& pipeline = settings.pipeline;
    CorrectionSettings corrections;
    corrections.corrections = pipeline.corrections;
    corrections.smooth = pipeline.smooth;
    corrections.sceneThreshold = pipeline.sceneThreshold;
    values.Read(settings, corrections);
    CheckSettings(corrections);
    pipeline.corrections = corrections.corrections;
    pipeline.smooth = corrections.smooth;
    pipeline.sceneThreshold = corrections.sceneThreshold;
    if (!texts.format.empty())
        settings.format = FormatFromName("x." + texts.format);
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
        // Found before the batch runs, not after it.
        if (!settings.contactSheet.empty() && files.size() > ContactSheetLimit())
            throw UsageError {"--contact-sheet holds up to " + std::to_string(ContactSheetLimit())
                + " pictures, and the batch has " + std::to_string(files.size())
                + " files (give it fewer, or make the sheets of separate batches)"};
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
    Values values;
    Texts texts;
    AddFileOptions(app, values, settings, texts);
    AddCorrectionOptions(app, values);
    AddRunOptions(app, values, settings);
    AddLookingOptions(app, values, settings);

    const auto usage = [](const std::string& message) {
        std::fprintf(stderr, "autocorrect: %s (see --help)\n", message.c_str());
        return kExitUsage;
    };
    if (const std::optional<std::string> misread = MisreadArgument(argc, argv, app))
        return usage(*misread);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage(ParseMessage(e, app));
    }
    try {
        ReadTexts(values, texts, settings);
        ReadFiles(texts, settings);
    } catch (const UsageError& e) {
        return usage(e.message);
    }
    return std::nullopt;
}

} // namespace autocorrect
