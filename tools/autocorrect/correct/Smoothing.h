// Temporal smoothing of the measurements: each frame is corrected with the
// weighted mean of what the frames of its scene within a window measured.
#pragma once

#include "correct/Decisions.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace autocorrect {

// The weights of a window of size frames: 1 each, and a half at the two
// ends when size is odd (3 and more), so that a flicker alternating from
// frame to frame averages out exactly (an odd window holds one phase once
// more than the other; with half ends both weigh the same).
std::vector<double> WindowWeights(std::size_t size);
// The weight of each offset -radius..radius of a window: WindowWeights of
// 2 * radius + 1 frames.
std::vector<double> SmoothingWeights(unsigned int radius);

// The weighted mean of the measurements of a window (the frames of the
// middle one's scene, with their weights), in the shape of middle: a black
// or white point, a gain or an estimated grey is averaged only where the
// middle frame has one, over the frames that have one; the fields averaged
// as plain means are those the field list marks (correct/RecordFields.h). Greys given on the
// command line or read at a pixel are not averaged. A black or white point
// is kept as the whole point nearest the mean and the part of a level
// beyond it (levelsFraction).
Measurement SmoothMeasurement(
    const std::vector<std::pair<const Measurement*, double>>& window, const Measurement& middle);

} // namespace autocorrect
