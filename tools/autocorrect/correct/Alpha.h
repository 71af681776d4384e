// The alpha plane as the weight of each pixel in the measurements: a pixel
// of alpha 0 takes no part in any of them, a partly transparent one counts
// in proportion to its alpha, so that what lies under a cut-out's
// transparent area does not steer the correction of its visible part.
#pragma once

#include "base/Frame.h"

#include <proc/effects/shared/AutoCorrections.h>

#include <cstdint>
#include <vector>

namespace autocorrect {

// The frame's alpha plane (PNG alpha, Y4M 444alpha: extra[0] at the
// frame's size), or null for an opaque frame.
const Plane* AlphaOf(const Frame& frame);

// The alpha of the given rows of a full-size alpha plane, as a plane of
// their own (the rows that the histograms sample).
Plane AlphaRows(const Plane& alpha, const std::vector<unsigned int>& rows);

// The weight of each chroma sample of the given chroma rows: the mean alpha
// of the pixels it covers (xStep by yStep of them, cut at the picture's
// edges).
Plane ChromaWeights(const Plane& alpha, const std::vector<unsigned int>& chromaRows, unsigned int chromaWidth,
    unsigned int xStep, unsigned int yStep);

// The shift that WeightedHistogram gives every weight of a plane of samples
// samples, so that their total stays within 32 bits.
unsigned int WeightShift(std::uint64_t samples);

// The histogram of samples, each counted by its weight (0..255) instead of
// once; count receives the total weight. Where the total could pass 32 bits
// every weight is shifted right by the same amount first. The quantiles and
// the saturation estimate of the library read it as they read a plain
// histogram with that count.
Vornak::Proc::Histogram WeightedHistogram(const Plane& samples, const Plane& weights, unsigned int& count);

} // namespace autocorrect
