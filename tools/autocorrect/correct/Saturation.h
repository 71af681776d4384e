// Automatic saturation: the library's estimate from the chroma histograms,
// the gain chosen, and its UV tables.
#pragma once

#include "correct/Decisions.h"

#include <array>
#include <optional>

namespace autocorrect {

// The reach at which the library's saturation estimate gives 1 (the middle
// of its 48..80 band; LibraryCopiesTest holds the two together).
inline constexpr double kNeutralReach = 64.0;

// The d of the saturation estimate: how far the chroma reaches from neutral
// once tails of count >> 14 samples are ignored; nullopt for histograms that
// hold no more than the tails.
std::optional<unsigned int> ChromaReach(
    const Vornak::Proc::Histogram& u, const Vornak::Proc::Histogram& v, unsigned int count);

// The largest gain (at most the largest that a faded picture gets) by which
// the saturation can scale the chroma of these R'G'B' samples (luma weights
// of standard) while sending at most 0.1 % of the samples that are not at
// 0 or 255 there; samples of weight 0 (alpha) take no part.
double SaturationLimit(const std::array<Plane, 3>& rgb, const Plane* weights, YCbCrStandard standard);

// The saturation of a measurement: d.estimatedGain, d.gain, d.uv and the
// reason. smoothed: the estimate is a mean over neighbouring frames.
void DecideSaturation(const Measurement& measured, const CorrectionOptions& options, bool smoothed, Decisions& d);

} // namespace autocorrect
