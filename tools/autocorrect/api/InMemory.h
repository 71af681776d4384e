// One picture held in memory, corrected as the tool corrects a single
// picture: for hosts that have the pixels already (the Python module). The
// options are the tool's long options by name, checked as the command line
// checks them; the record of decisions can be turned into bytes and back
// (Measure's measurement and the options: Decide gives the same record).
#pragma once

#include "correct/Decisions.h"

#include <string>
#include <vector>

namespace autocorrect {

struct InMemoryOptions {
    CorrectionOptions corrections;
    // Threads applying one picture, in bands of rows (the output does not
    // depend on it).
    unsigned int threads = 1;
};

// The long options that SetOption takes, as the command line spells them
// ("strength", "white-balance", ...).
const std::vector<std::string>& InMemoryOptionNames();

// Sets one option by its long name (with '-' or '_' between words) from its
// value as it would be written on the command line. Throws UsageError
// ("--strength=2: expected ...") for an unknown name or a bad value.
void SetOption(InMemoryOptions& options, const std::string& name, const std::string& value);

// The checks of a whole set of options (as --grey with --white-balance=off).
// Throws UsageError.
void CheckOptions(const InMemoryOptions& options);

// Applies decisions to frame in place, in bands of rows on threads threads.
void ApplyInBands(Frame& frame, const Decisions& decisions, unsigned int threads);

// Measures frame, decides and applies the decisions in place. Throws what
// Measure throws.
Decisions CorrectInPlace(Frame& frame, const InMemoryOptions& options);

// The decisions as a --stats line holds them (JSON text, without the
// pipeline's own fields: file, frame, scene change).
std::string DecisionsStats(const Decisions& decisions);

// A record as bytes (its kind, its measurement and the options it was
// decided with), and back: RecordFromBytes decides again from them and gives
// the same record. Throws UsageError for bytes that are not such a record.
std::string RecordToBytes(const Decisions& decisions, const CorrectionOptions& options);
Decisions RecordFromBytes(const std::string& bytes, CorrectionOptions& options);

} // namespace autocorrect
