// Automatic levels: the library's chain from histograms to stretch tables,
// and the tool's rules on top of it (one curve for R'G'B', the chroma that
// follows the luma's contrast, the gain cap, the strength).
#pragma once

#include "correct/Decisions.h"

#include <vector>

namespace autocorrect {

// The legal range of luma and of chroma planes in a coding (the library's
// constants: limited 16..235 and 16..240, full 0..255).
SampleRange LumaLegal(bool fullRange);
SampleRange ChromaLegal(bool fullRange);

// The black and white points of histograms that all count count samples
// (the occupied range or the quantiles the options give): the low end from
// the first histogram, the high end from the last.
SampleRange MeasurePair(
    const std::vector<Vornak::Proc::Histogram>& histograms, unsigned int count, const CorrectionOptions& options);

// The planes whose black and white points Measure takes, by name, in order:
// Y'CbCr "Y" (and "Cb", "Cr" with --levels-planes=all); grey "Y"; R'G'B'
// "RGB" (darkest channel's low end, brightest's high end), "R", "G", "B".
std::vector<std::string> LevelsPlanesOf(const PictureKind& kind, const CorrectionOptions& options);

// The levels of a measurement: d.levels and d.planeTables, from the points
// of used (the frame's own, or smoothed over frames: smoothed), reporting
// those of own. Reads d.kind and, for R'G'B', the white balance already
// decided in d.
void DecideLevels(
    const Measurement& own, const Measurement& used, const CorrectionOptions& options, bool smoothed, Decisions& d);

} // namespace autocorrect
