// The one rule that weighs the grey estimate's cues (Cues.h).
#pragma once

#include "correct/grey/Cues.h"

#include <vector>

namespace autocorrect::grey {

// A combined trust under this is no correction: a twentieth of a cast up to
// kStrongestCast is under a degree.
constexpr double kWeakestTrust = 0.05;

// Each reading's most trusted cue (the first of equals), the clear one as
// ClearReading weighed it and the faded one by how faded the picture looks
// (fade): the trust their sum, at most 1, the estimate their weighed mean
// (a reading of no weight left out). A picture half faded whose two
// readings both vouch for the light is trusted in full. With no trust
// anywhere the estimate is the clear reading's first cue's, for the report.
Cue Combine(const std::vector<Cue>& clear, const std::vector<Cue>& faded, double fade);

} // namespace autocorrect::grey
