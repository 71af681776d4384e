// The decisions as JSON (--stats lines, --export=FILE.json) and as text
// (--demo).
#pragma once

#include "correct/Decisions.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace autocorrect {

struct FrameReport;

// What was measured and decided, with the reasons.
nlohmann::ordered_json DecisionsJson(const Decisions& decisions);
// One --stats line: the frame's decisions and what the pipeline adds
// (legal-range shares, the scene change); file names the input.
std::string FrameStatsLine(const FrameReport& report, const std::string& file);
// What is applied, to repeat it elsewhere: the table of each plane, the UV
// gain, the matrix and the coding.
std::string CorrectionJson(const Decisions& decisions);
// The decisions in a few lines for a person: what was done, in words a
// photographer reads, and why.
std::string DecisionsText(const Decisions& decisions);
// What was done, in one line (a batch's line per file).
std::string DecisionsSummary(const Decisions& decisions);

// What was done to a stream's frames, counted for its last line.
struct StreamCounts {
    std::uint64_t frames = 0;
    std::uint64_t cuts = 0;
    std::uint64_t whiteBalanced = 0;
    std::uint64_t levelsStretched = 0;
    std::uint64_t coloured = 0;

    void Add(const FrameReport& report);
    // "250 frames, 3 scene cuts: white balance corrected on 250, ...";
    // the cuts where they were looked for.
    std::string Summary(bool cutsFound) const;
};

} // namespace autocorrect
