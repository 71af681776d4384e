// autocorrect: automatic levels, saturation and white balance for PNG and
// JPEG pictures and Y4M video, through the processing library. This file only wires the
// parts together: the command line, the outputs, the input, the pipeline.
#include "CommandLine.h"
#include "Demo.h"
#include "base/Printable.h"
#include "correct/Options.h"
#include "correct/WhiteBalance.h"
#include "io/OutputFile.h"
#include "io/Signals.h"
#include "report/Cube.h"
#include "report/Pictures.h"
#include "report/Stats.h"
#include "run/MemoryBudget.h"
#include "run/Progress.h"
#include "run/Threads.h"
#include "run/Uncaught.h"

#include <Vornak/Exception.h>
#include <proc/effects/shared/ProcExceptions.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <glog/logging.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace autocorrect;

// Returns the code it is given, so a caller can report and leave in one statement. An empty
// subject drops its separator as well: Fail("", "no input", code) prints "autocorrect: no input".
int Fail(const std::string& subject, const std::string& message, int code)
{
    std::fprintf(stderr, "autocorrect: %s%s%s\n", subject.c_str(), subject.empty() ? "" : ": ", message.c_str());
    return code;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first, because the unsigned subtraction would wrap for a text
    // shorter than the suffix. "a.cube" with ".cube" compares from position 6 - 5 = 1.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Writes the whole content and commits at once, so an output can go through here only once.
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
    // The writer is a temporary that ends with this statement, so it is gone before the commit
    // below.
    OpenPngWriter(out.GetSink(), info)->WriteFrame(picture);
    out.Commit();
}

// Every output of the run, planned (checked against the input and each
// other) before anything is read.
struct Outputs {
    // Null when no output was named; Run then only analyses.
    std::unique_ptr<OutputFile> main;
    std::unique_ptr<OutputFile> stats;
    std::unique_ptr<OutputFile> report;
    std::unique_ptr<OutputFile> preview;
    // In the order of settings.exports, so the same index finds the name and its file.
    std::vector<std::unique_ptr<OutputFile>> exports;
};

// A file of a batch: where its --stats lines go (one output for the whole
// batch, written by several files at once) and, when the batch makes a
// contact sheet, the file's entry in it.
struct BatchFile {
    OutputFile* stats = nullptr;
    std::mutex* statsMutex = nullptr;
    ContactEntry* contact = nullptr;
    bool quiet = false; // -q: no line per file
};

// What one run ended with: its exit status and the first frame's decisions
// in a line (a batch prints it after the file's name); written: the output
// was written (a side output may still have failed).
struct RunResult {
    int status = 0;
    std::string summary;
    bool written = false;
};

// The side outputs that failed, a line each. A side output never costs the
// main one: they are told once the main output is written, and the run ends
// with exit 1 (as a converter that could not write one of its outputs).
using SideFailures = std::vector<std::string>;

// Writes one side output (display names it); a failure is kept in failures
// instead of ending the run.
template <typename Write> void WriteSide(SideFailures& failures, const std::string& display, const Write& write)
{
    try {
        write();
    } catch (const OutputError& e) {
        failures.push_back(e.message); // names the output
    } catch (const FormatError& e) {
        failures.push_back(display + ": " + e.message);
    } catch (const std::bad_alloc&) {
        failures.push_back(display + ": out of memory");
    }
}

RunResult Refused(int status)
{
    RunResult result;
    result.status = status;
    return result;
}

// Plans every request at once (each compared with the input and with the
// others) and hands each planned output to its place; a request without one
// is only checked (the standard output that stdio writes). Throws
// OutputError.
void PlanInto(
    const std::string& input, const std::vector<std::pair<OutputRequest, std::unique_ptr<OutputFile>*>>& wanted)
{
    std::vector<OutputRequest> requests;
    for (const auto& request : wanted)
        requests.push_back(request.first);
    std::vector<std::unique_ptr<OutputFile>> planned = PlanOutputs(input, requests);
    for (std::size_t i = 0; i < planned.size(); ++i)
        if (wanted[i].second)
            *wanted[i].second = std::move(planned[i]);
}

Outputs PlanAll(const Settings& settings, bool ownStats)
{
    Outputs outputs;
    std::vector<std::pair<OutputRequest, std::unique_ptr<OutputFile>*>> wanted;
    // A batch's file without --overwrite: a file of that name, even one made
    // meanwhile by another run, is never replaced.
    const bool keepExisting = !settings.outputDir.empty() && !settings.overwrite;
    if (!settings.output.empty())
        wanted.push_back({{settings.output, "output", true, Dash::StandardOutput, keepExisting}, &outputs.main});
    if (settings.output != "-" && (settings.pipeline.md5 || settings.compareMethods))
        wanted.push_back({{"-", "--md5 and --compare-methods text", false, Dash::StandardOutput}, nullptr});
    if (ownStats && !settings.stats.empty())
        wanted.push_back({{settings.stats, "--stats output", false, Dash::StandardError}, &outputs.stats});
    if (!settings.report.empty())
        wanted.push_back({{settings.report, "--report picture", true, Dash::StandardOutput}, &outputs.report});
    if (!settings.preview.empty())
        wanted.push_back({{settings.preview, "--preview picture", true, Dash::StandardOutput}, &outputs.preview});
    outputs.exports.resize(settings.exports.size());
    for (std::size_t i = 0; i < settings.exports.size(); ++i)
        wanted.push_back({{settings.exports[i], "--export file", false, Dash::StandardOutput}, &outputs.exports[i]});
    PlanInto(settings.input, wanted);
    return outputs;
}

// The side outputs of the captured frame: exports, preview, report, the
// --compare-methods text and a batch's contact sheet entry, each on its own:
// one that fails is kept in failures, and the others are still written.
void WriteSideOutputs(const Settings& settings, Outputs& outputs, const std::string& inputName, std::FILE* textOut,
    ContactEntry* contact, const Frame& before, const Frame& after, const Decisions& decisions, SideFailures& failures)
{
    const YCbCrCoding& coding = decisions.kind.coding;
    if (contact)
        WriteSide(failures, inputName + " (its --contact-sheet pictures)", [&] {
            contact->before = ContactThumbnail(before, coding);
            contact->after = ContactThumbnail(after, coding);
            contact->coding = coding;
        });
    for (std::size_t i = 0; i < settings.exports.size(); ++i)
        WriteSide(failures, outputs.exports[i]->Target().display, [&] {
            WriteText(*outputs.exports[i],
                EndsWith(settings.exports[i], ".cube") ? CubeLut(decisions, settings.lutSize)
                                                       : CorrectionJson(decisions));
        });
    if (outputs.preview)
        WriteSide(failures, outputs.preview->Target().display,
            [&] { WritePng(*outputs.preview, Preview(before, after, coding, settings.previewLayout)); });
    if (outputs.report)
        WriteSide(failures, outputs.report->Target().display, [&] {
            WritePng(*outputs.report,
                ReportPicture(before, after, decisions,
                    (settings.input == "-" ? inputName : "\u201c" + inputName + "\u201d") + ", frame "
                        + std::to_string(settings.exportFrame)));
        });
    if (settings.compareMethods)
        WriteSide(failures, "--compare-methods",
            [&] { std::fprintf(textOut, "%s", CompareMethods(before, decisions).c_str()); });
}

// The frames' reports as they come, in order: each frame's --stats line,
// the decisions printed when only looking, the --md5 lines and progress.
class FrameReports {
public:
    // A --stats output that fails is a side output's failure (in failures;
    // a batch's, whose output is shared, is told when the batch commits it):
    // the frames go on without it.
    FrameReports(const Settings& settings, const BatchFile* batch, OutputFile* stats, const std::string& inputName,
        SideFailures* failures)
        : analysing_(settings.output.empty() && !batch)
        , md5_(settings.pipeline.md5)
        , textOut_(settings.output == "-" ? stderr : stdout)
        , stats_(stats)
        , statsMutex_(batch ? batch->statsMutex : nullptr)
        , inputName_(inputName)
        , progress_(!settings.quiet && isatty(STDERR_FILENO))
        , failures_(failures)
    {
    }

    void operator()(const FrameReport& report)
    {
        if (stats_) {
            const std::string line = FrameStatsLine(report, inputName_) + "\n";
            std::unique_lock<std::mutex> lock;
            if (statsMutex_)
                lock = std::unique_lock<std::mutex>(*statsMutex_);
            try {
                stats_->GetSink().Write(line.data(), line.size());
            } catch (const OutputError& e) {
                if (failures_)
                    failures_->push_back(e.message);
                stats_ = nullptr;
                statsFailed_ = true;
            }
        }
        if (firstDecisions_.empty())
            firstDecisions_ = DecisionsSummary(*report.decisions);
        counts_.Add(report);
        if (analysing_)
            std::printf("%s%s",
                report.total == std::optional<std::uint64_t>(1)
                    ? ""
                    : ("frame " + std::to_string(report.index) + "\n").c_str(),
                DecisionsText(*report.decisions).c_str());
        if (md5_)
            std::fprintf(
                textOut_, "frame %llu md5 %s\n", static_cast<unsigned long long>(report.index), report.md5.c_str());
        written_ = report.index + 1;
        progress_.Update(report.index, report.total);
    }

    void Finish() { progress_.Finish(); }
    std::uint64_t Written() const { return written_; }
    bool StatsFailed() const { return statsFailed_; }
    // What was done, in one line: a picture's decisions, a video's counts.
    std::string Summary(bool cutsFound) const
    {
        return counts_.frames > 1 ? counts_.Summary(cutsFound) : firstDecisions_;
    }

private:
    bool analysing_;
    bool md5_;
    std::FILE* textOut_;
    OutputFile* stats_;
    std::mutex* statsMutex_;
    const std::string& inputName_;
    Progress progress_;
    std::string firstDecisions_;
    StreamCounts counts_;
    std::uint64_t written_ = 0;
    SideFailures* failures_;
    bool statsFailed_ = false;
};

// The main output, then the --stats output (unless it failed already),
// whose failure is a side output's.
void CommitAll(Outputs& outputs, const FrameReports& reports, SideFailures& failures)
{
    if (outputs.main)
        outputs.main->Commit();
    if (outputs.stats && !reports.StatsFailed())
        WriteSide(failures, outputs.stats->Target().display, [&] { outputs.stats->Commit(); });
}

// The exit status of an error that ended the run, its message printed;
// an error of another kind is thrown again.
int FailureStatus(std::exception_ptr error, const std::string& inputName, bool verbose)
{
    try {
        std::rethrow_exception(error);
    } catch (const OutputError& e) {
        return Fail("", e.message, kExitBadInput);
    } catch (const FormatError& e) {
        return Fail(inputName, e.message, kExitBadInput);
    } catch (const Vornak::Proc::EffectException& e) {
        const std::string* description = boost::get_error_info<Vornak::ErrorDescription>(e);
        const int status = Fail(inputName, description ? *description : "processing failed", kExitBadInput);
        if (verbose)
            std::fprintf(stderr, "%s", boost::diagnostic_information(e).c_str());
        return status;
    } catch (const std::bad_alloc&) {
        return Fail(inputName, "out of memory", kExitBadInput);
    }
}

// One input: corrected into its output, or (no output) measured and its
// decisions printed. A batch's file (batch) shares the batch's --stats
// output, may fill a contact sheet entry and leaves its line to the batch.
RunResult Run(Settings& settings, const BatchFile* batch = nullptr)
{
    const std::string& input = settings.input;
    PipelineOptions& pipeline = settings.pipeline;
    Outputs outputs;
    try {
        outputs = PlanAll(settings, batch == nullptr);
        if (!settings.output.empty())
            pipeline.outputFormat = OutputFormatFor(settings.output, settings.format);
    } catch (const OutputError& e) {
        return Refused(Fail("", e.message, e.conflict ? kExitUsage : kExitBadInput));
    } catch (const UsageError& e) {
        return Refused(Fail("", e.message, kExitUsage));
    }
    // A report, preview or export without an output: the frames are
    // corrected as for one, into nothing.
    pipeline.write = !settings.output.empty() || settings.Captures();

    const int inputFd = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0)
        return Refused(Fail(PrintablePath(input), std::strerror(errno), kExitBadInput));
    FileSource source(inputFd, input != "-");
    const std::string inputName = input == "-" ? "standard input" : PrintablePath(input);
    pipeline.legalShares = !settings.stats.empty() || settings.checkLegal;
    // The scene cuts, for --stats and for the line that counts them.
    pipeline.sceneReports = !settings.stats.empty() || (batch ? !batch->quiet : !settings.quiet);
    pipeline.onWarning = [&inputName](const std::string& message) {
        std::fprintf(stderr, "autocorrect: %s: %s\n", inputName.c_str(), message.c_str());
    };

    // The side outputs of one frame, written once it is corrected.
    ContactEntry* contact = batch ? batch->contact : nullptr;
    std::FILE* textOut = settings.output == "-" ? stderr : stdout;
    bool captured = false;
    SideFailures failures;
    if (contact)
        pipeline.captureFrame = 0;
    if (pipeline.captureFrame) {
        pipeline.onCapture = [&](const Frame& before, const Frame& after, const Decisions& decisions) {
            captured = true;
            WriteSideOutputs(settings, outputs, inputName, textOut, contact, before, after, decisions, failures);
        };
    }

    FrameReports reports(
        settings, batch, batch ? batch->stats : outputs.stats.get(), inputName, batch ? nullptr : &failures);
    RunResult result;
    try {
        Reader reader(source);
        PipelineResult ran;
        try {
            DiscardSink nowhere;
            ran = RunPipeline(reader, outputs.main ? outputs.main->GetSink() : nowhere, pipeline, std::ref(reports));
        } catch (const OutputError&) {
            throw;
        } catch (const FormatError&) {
            // The input ended in a bad frame after good ones: a pipe has them
            // all; a file keeps them only when asked to.
            reports.Finish();
            if (settings.keepPartial && reports.Written() > 0 && outputs.main)
                CommitAll(outputs, reports, failures);
            throw;
        }
        reports.Finish();
        if (pipeline.captureFrame && !captured)
            failures.push_back(inputName + ": has no frame " + std::to_string(settings.exportFrame)
                + " for --export, --report, --preview or --compare-methods (it holds " + std::to_string(ran.frames)
                + ")");
        CommitAll(outputs, reports, failures);
        result.written = outputs.main != nullptr;
        result.summary = reports.Summary(pipeline.smooth > 0 || pipeline.sceneReports);
        if (!batch && outputs.main && !settings.quiet)
            // As a batch's line for each file, on standard error: standard
            // output may be the picture, or a pipe.
            std::fprintf(stderr, "%s -> %s: %s\n", inputName.c_str(), outputs.main->Target().display.c_str(),
                result.summary.c_str());
        if (ran.truncatedToOneFrame)
            std::fprintf(stderr, "autocorrect: %s holds one picture: wrote the first frame only\n",
                PrintablePath(settings.output).c_str());
        if (settings.checkLegal && ran.illegalOutput) {
            std::fprintf(stderr, "autocorrect: %s: output has samples outside the legal range\n",
                PrintablePath(settings.output).c_str());
            result.status = kExitIllegal;
        }
        for (const std::string& failure : failures)
            result.status = Fail("", failure, kExitBadInput);
    } catch (...) {
        // The run's own errors end it with a message; anything else (a
        // thread that could not be started) goes on to the caller.
        reports.Finish();
        result.status = FailureStatus(std::current_exception(), inputName, settings.verbose);
        for (const std::string& failure : failures)
            Fail("", failure, kExitBadInput);
    }
    return result;
}

// The output of a batch's file: DIR/NAME, with the extension of --format.
std::string BatchOutput(const Settings& settings, const std::string& input)
{
    std::string name = std::filesystem::path(input).filename().string();
    if (settings.format) {
        // Only the last extension goes, and a leading dot is part of the name: "a.b.png" becomes
        // "a.b.jpg", while ".x" becomes ".x.jpg".
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0)
            name.erase(dot);
        name += *settings.format == FileFormat::Png ? ".png" : (*settings.format == FileFormat::Y4m ? ".y4m" : ".jpg");
    }
    return (std::filesystem::path(settings.outputDir) / name).string();
}

// The files of a batch by identity (as the outputs' plans compare them):
// each input's, and each output's.
struct BatchFiles {
    std::map<FileIdentity, std::size_t> inputs;
    std::map<FileIdentity, std::size_t> outputs;
};

// Two files of a batch that would be written to one output (a/x.png and
// b/x.png, or x.png and x.jpg with --format), or an output that is another
// file of the batch: the files run at the same time, so one result would be
// lost or an input replaced while it is read. Found before anything runs,
// by the files' identities (a hard link or a symlink is the file it names).
std::optional<std::string> BatchCollision(const Settings& settings, BatchFiles& files)
{
    for (std::size_t i = 0; i < settings.inputs.size(); ++i)
        if (const FileIdentity input = IdentityOfPath(settings.inputs[i]); input.Exclusive())
            files.inputs.emplace(input, i);
    for (std::size_t i = 0; i < settings.inputs.size(); ++i) {
        const std::string output = BatchOutput(settings, settings.inputs[i]);
        const FileIdentity identity = IdentityOfPath(output);
        if (!identity.Exclusive())
            continue;
        const auto [at, added] = files.outputs.emplace(identity, i);
        if (!added)
            return PrintablePath(output) + " would be written from both " + PrintablePath(settings.inputs[at->second])
                + " and " + PrintablePath(settings.inputs[i]) + " (give them separate batches)";
        const auto input = files.inputs.find(identity);
        if (input != files.inputs.end() && input->second == i)
            return PrintablePath(output) + " would overwrite its input (give another -o DIR)";
        if (input != files.inputs.end())
            return PrintablePath(output) + " from " + PrintablePath(settings.inputs[i])
                + " would replace the batch's input " + PrintablePath(settings.inputs[input->second])
                + " (give them separate batches)";
    }
    return std::nullopt;
}

// A batch's own output (--stats, --contact-sheet) that is one of its files'
// inputs or outputs: written at the end, it would replace a corrected
// picture, or an input.
std::optional<std::string> SideCollision(const Settings& settings, const OutputFile& side, const BatchFiles& files)
{
    const FileIdentity identity = IdentityOf(side.Target());
    if (!identity.Exclusive())
        return std::nullopt;
    const std::string what = side.Target().display + ": the " + side.Target().role;
    if (const auto input = files.inputs.find(identity); input != files.inputs.end())
        return what + " would overwrite the batch's input " + PrintablePath(settings.inputs[input->second]);
    if (const auto output = files.outputs.find(identity); output != files.outputs.end())
        return what + " is the same file as the output of " + PrintablePath(settings.inputs[output->second]);
    return std::nullopt;
}

// -o DIR FILE...: every file into DIR, --jobs at once, one line each; a bad
// file is reported and the batch goes on.
// A batch's folder, made when missing: its last part only (its parent must
// exist, so that a typing mistake in the path makes no tree of folders).
// Returns the failure's status.
std::optional<int> MakeOutputDir(const std::string& dir)
{
    std::error_code error;
    if (std::filesystem::is_directory(dir, error))
        return std::nullopt;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir, error)))
        return Fail(PrintablePath(dir), "is not a directory", kExitBadInput);
    if (!std::filesystem::create_directory(dir, error) || error)
        return Fail(PrintablePath(dir), "cannot create the directory: " + error.message(), kExitBadInput);
    return std::nullopt;
}

// The memory budget of one of jobs runs at once: its share of what is
// Usable of the memory available when it is asked for.
std::function<std::optional<std::uint64_t>()> MemoryShare(unsigned int jobs)
{
    return [jobs]() -> std::optional<std::uint64_t> {
        const std::optional<std::uint64_t> available = AvailableMemory();
        if (!available)
            return std::nullopt;
        return Usable(*available) / std::max(1u, jobs);
    };
}

// The files a batch corrects at once: --jobs, else as many as the memory
// available holds for the largest of the first files; never more than the
// files.
unsigned int BatchJobs(const Settings& settings, std::optional<std::uint64_t> available)
{
    unsigned int jobs = settings.jobs;
    if (jobs == 0) {
        std::uint64_t peak = 0;
        for (std::size_t i = 0; i < settings.inputs.size() && i < 64; ++i)
            peak = std::max(
                peak, EstimatePeakBytes(settings.inputs[i], std::max(1u, settings.pipeline.threads / kMaxDefaultJobs)));
        jobs = DefaultJobs(peak, available, std::max(1u, std::thread::hardware_concurrency()), settings.inputs.size());
    }
    return static_cast<unsigned int>(std::min<std::size_t>(jobs, settings.inputs.size()));
}

// The files still to do, and the jobs at work on them. A job that cannot
// get the threads a file needs (a process limit) gives the file back and
// ends, so that the others have them; the last job tries again a while,
// then its failure is the batch's.
class BatchQueue {
public:
    explicit BatchQueue(std::size_t files)
        : files_(files)
    {
    }

    void Started(unsigned int jobs)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        active_ = jobs;
    }

    // The next file to do; false when none is left (the job ends).
    bool Take(std::size_t& i)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!retry_.empty()) {
            i = retry_.front();
            retry_.pop_front();
            return true;
        }
        if (next_ < files_) {
            i = next_++;
            return true;
        }
        --active_;
        return false;
    }

    // File i could not get its threads. True: another job takes it and this
    // one ends; false: this is the last job, and it takes the file again
    // next, after a moment (the places of the jobs that ended are free a
    // moment after they end).
    bool HandOver(std::size_t i)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (active_ > 1) {
                retry_.push_back(i);
                --active_;
                return true;
            }
            retry_.push_front(i);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return false;
    }

    // No file is started any more.
    void Stop()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        next_ = files_;
        retry_.clear();
    }

private:
    std::mutex mutex_;
    const std::size_t files_;
    std::size_t next_ = 0;
    std::deque<std::size_t> retry_;
    unsigned int active_ = 0;
};

// How a batch's file ended: corrected, corrected but a side output (its
// contact sheet pictures) failed, or failed.
enum class FileOutcome { Done, SideFailed, Failed };

// One file of a batch into the batch's folder: its line printed once its
// output is written, the message of each failure printed. each holds the
// batch's settings for every file without the list of files, whose copy for
// each file made the time per file grow with the batch (docs/benchmarks.md,
// "Batches of many files").
FileOutcome CorrectBatchFile(
    const Settings& each, const std::string& input, const BatchFile& batch, std::mutex& printMutex)
{
    Settings file = each;
    file.input = input;
    file.output = BatchOutput(each, file.input);
    // Found early where it can be (no work done for nothing); a file that
    // appears later is found when the output is given its name.
    std::error_code missing;
    RunResult result;
    if (!each.overwrite && std::filesystem::exists(std::filesystem::symlink_status(file.output, missing)))
        result.status = Fail(PrintablePath(file.output), kExistsMessage, kExitBadInput);
    else
        result = Run(file, &batch);
    if (!result.written)
        return FileOutcome::Failed;
    if (batch.quiet)
        return result.status == kExitBadInput ? FileOutcome::SideFailed : FileOutcome::Done;
    const std::lock_guard<std::mutex> lock(printMutex);
    std::printf("%s -> %s: %s\n", PrintablePath(file.input).c_str(), PrintablePath(file.output).c_str(),
        result.summary.c_str());
    std::fflush(stdout);
    return result.status == kExitBadInput ? FileOutcome::SideFailed : FileOutcome::Done;
}

int RunBatch(const Settings& settings)
{
    // One message for the batch, not one per file.
    if (const std::optional<int> failed = MakeOutputDir(settings.outputDir))
        return *failed;
    BatchFiles files;
    if (const std::optional<std::string> collision = BatchCollision(settings, files))
        return Fail("", *collision, kExitUsage);
    // The batch's own outputs, planned together (compared with each other),
    // then compared with every file's input and output.
    std::unique_ptr<OutputFile> stats;
    std::unique_ptr<OutputFile> sheet;
    std::vector<std::pair<OutputRequest, std::unique_ptr<OutputFile>*>> wanted;
    if (!settings.stats.empty())
        wanted.push_back({{settings.stats, "--stats output", false, Dash::StandardError}, &stats});
    if (!settings.contactSheet.empty())
        wanted.push_back({{settings.contactSheet, "--contact-sheet picture", true, Dash::StandardOutput}, &sheet});
    try {
        PlanInto(settings.inputs.front() == "-" ? "" : settings.inputs.front(), wanted);
    } catch (const OutputError& e) {
        return Fail("", e.message, e.conflict ? kExitUsage : kExitBadInput);
    }
    for (const OutputFile* side : {stats.get(), sheet.get()})
        if (side)
            if (const std::optional<std::string> collision = SideCollision(settings, *side, files))
                return Fail("", *collision, kExitUsage);

    std::vector<ContactEntry> contacts(settings.inputs.size());
    for (std::size_t i = 0; i < settings.inputs.size(); ++i)
        contacts[i].name = PrintablePath(settings.inputs[i]);
    std::mutex statsMutex;
    std::mutex printMutex;
    std::atomic<std::size_t> failed {0};
    std::atomic<std::size_t> sideFailed {0};
    const std::optional<std::uint64_t> available = AvailableMemory();
    const unsigned int jobs = BatchJobs(settings, available);
    Settings each = settings;
    each.inputs.clear();
    each.quiet = true;
    each.pipeline.threads = std::max(1u, settings.pipeline.threads / jobs);
    // A smoothing window fits its job's share of the memory there is.
    each.pipeline.memoryBudget = MemoryShare(jobs);
    BatchQueue queue(settings.inputs.size());
    constexpr int kThreadAttempts = 100;
    // What no file's own handling catches ends the batch: no new file is
    // started, and the exception reaches main's handler.
    RunOnThreads(
        jobs,
        [&] {
            int attempts = 0;
            for (std::size_t i = 0; queue.Take(i);) {
                try {
                    const BatchFile batch {stats.get(), &statsMutex, sheet ? &contacts[i] : nullptr, settings.quiet};
                    const FileOutcome outcome = CorrectBatchFile(each, settings.inputs[i], batch, printMutex);
                    failed += outcome == FileOutcome::Failed;
                    sideFailed += outcome == FileOutcome::SideFailed;
                    attempts = 0;
                } catch (const std::system_error& e) {
                    if (e.code() == std::errc::resource_unavailable_try_again && ++attempts < kThreadAttempts) {
                        if (queue.HandOver(i))
                            return;
                        continue;
                    }
                    queue.Stop();
                    throw;
                } catch (...) {
                    queue.Stop();
                    throw;
                }
            }
        },
        [&](unsigned int made) { queue.Started(made); });
    // The batch's side outputs, each on its own.
    SideFailures failures;
    if (stats)
        WriteSide(failures, stats->Target().display, [&] { stats->Commit(); });
    if (sheet)
        WriteSide(failures, sheet->Target().display, [&] { WritePng(*sheet, ContactSheet(contacts)); });
    for (const std::string& failure : failures)
        Fail("", failure, kExitBadInput);
    if (failed > 0) {
        std::fprintf(stderr, "autocorrect: %zu of %zu files failed\n", failed.load(), settings.inputs.size());
        return kExitBadInput;
    }
    return failures.empty() && sideFailed == 0 ? 0 : kExitBadInput;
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
    if (!settings.outputDir.empty())
        return RunBatch(settings);
    settings.pipeline.memoryBudget = MemoryShare(1);
    return Run(settings).status;
}

} // namespace

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // Every frame allocates and frees the same few planes of megabytes. By
    // default each of them is a fresh mapping, faulted in and zeroed page by
    // page; kept in the heap instead, the freed memory is reused as it is, at
    // the same peak (docs/benchmarks.md, "glibc's mappings of large
    // planes").
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    ReserveStandardDescriptors();
    InstallSignalCleanup();
    int status = kExitBadInput;
    // Whatever nobody handled: one line and exit 1, never std::terminate.
    try {
        status = Main(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "autocorrect: %s\n", UncaughtMessage(std::current_exception()).c_str());
    }
    // Everything written to standard output must have arrived.
    std::string error;
    if (!FinishStandardStreams(error)) {
        std::fprintf(stderr, "autocorrect: %s\n", error.c_str());
        if (status == 0)
            status = kExitBadInput;
    }
    return status;
}
