// The command line: every option, its default and its checks.
#pragma once

#include "report/Pictures.h"
#include "run/Pipeline.h"

#include <optional>
#include <string>
#include <vector>

namespace autocorrect {

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIllegal = 3;

struct Settings {
    std::string input;
    std::string output; // empty: analysis only (the decisions printed, nothing written)
    // Batches (-o DIR FILE...): every file corrected into outputDir under its
    // own name, jobs at once.
    std::vector<std::string> inputs;
    std::string outputDir;
    unsigned int jobs = 1; // 0: DefaultJobs (run/MemoryBudget.h)
    bool overwrite = false;
    std::optional<FileFormat> format; // --format: the output format, whatever the name says
    PipelineOptions pipeline;
    std::string stats; // - for standard error
    std::string demo;
    std::vector<std::string> exports;
    std::uint64_t exportFrame = 0;
    unsigned int lutSize = 33;
    std::string report;
    std::string preview;
    PreviewLayout previewLayout = PreviewLayout::Split;
    std::string contactSheet; // batches: each file's first frame before and after
    bool compareMethods = false;
    bool checkLegal = false;
    bool keepPartial = false;
    bool quiet = false;
    bool verbose = false;

    // A frame is captured for the side outputs.
    bool Captures() const { return !exports.empty() || !report.empty() || !preview.empty() || compareMethods; }
};

// The format an output name asks for: --format, else the name's extension
// (.png, .jpg, .jpeg, .y4m), else (no extension, or "-") the input's (none).
// Throws UsageError for an extension the tool does not write.
std::optional<FileFormat> OutputFormatFor(const std::string& name, const std::optional<FileFormat>& format);

// Parses the command line into settings. Returns the exit status when the
// process ends here (help, version: 0; bad usage: 2, with the message
// printed), nullopt to go on.
std::optional<int> ParseCommandLine(int argc, char** argv, Settings& settings);

} // namespace autocorrect
