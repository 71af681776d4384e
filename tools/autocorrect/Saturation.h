// Automatic saturation: the library's estimate from the chroma histograms,
// the gain chosen, and its UV tables.
#pragma once

#include "Decisions.h"

#include <optional>

namespace autocorrect {

// The d of the saturation estimate: how far the chroma reaches from neutral
// once tails of count >> 14 samples are ignored; nullopt for histograms that
// hold no more than the tails.
std::optional<unsigned int> ChromaReach(const Vornak::Proc::Histogram& u, const Vornak::Proc::Histogram& v,
                                        unsigned int count);

// The saturation of a measurement: d.estimatedGain, d.gain, d.uv and the
// reason. smoothed: the estimate is a mean over neighbouring frames.
void DecideSaturation(const Measurement& measured, const CorrectionOptions& options, bool smoothed, Decisions& d);

} // namespace autocorrect
