// Temporal smoothing of the measurements: each frame is corrected with the
// weighted mean of what the frames of its scene within a window measured.
#pragma once

#include "correct/Decisions.h"

#include <utility>
#include <vector>

namespace autocorrect {

// The weight of each offset -radius..radius of a window: 1, and a half at
// the two ends, so that a flicker alternating from frame to frame averages
// out exactly (a window of 2 * radius + 1 frames holds radius + 1 of one
// phase and radius of the other; with half ends both weigh radius).
std::vector<double> SmoothingWeights(unsigned int radius);

// The weighted mean of the measurements of a window (the frames of the
// middle one's scene, with their weights), in the shape of middle: a black
// or white point, a gain or an estimated grey is averaged only where the
// middle frame has one, over the frames that have one. Greys given on the
// command line or read at a pixel are not averaged. A black or white point
// is kept as the whole point nearest the mean and the part of a level
// beyond it (levelsFraction).
Measurement SmoothMeasurement(
    const std::vector<std::pair<const Measurement*, double>>& window, const Measurement& middle);

} // namespace autocorrect
