/*
 * Measures how far the chroma of a frame reaches from neutral, and turns a measured or given gain
 * into the tables that apply it. ChromaReach works on histograms alone; DecideSaturation takes a
 * finished measurement, records estimate, gain and reason in the decisions, and builds tables only
 * if the gain differs from 1. A decision without tables therefore means the chroma stays as it is.
 */
#include "Saturation.h"

#include <cmath>
#include <cstdlib>

namespace autocorrect {

std::optional<unsigned int> ChromaReach(const Vornak::Proc::Histogram& u, const Vornak::Proc::Histogram& v,
                                        unsigned int count)
{
    // One sample in 16384 may be an outlier: 65536 samples give a tail of 4, so the fifth sample
    // from an end sets the limit. Below 16384 samples the tail is 0 and the outermost sample
    // counts.
    const unsigned int tail = count >> 14;
    const auto low = [tail](const Vornak::Proc::Histogram& h) -> std::optional<int> {
        unsigned int sum = 0;
        for (int k = 0; k < 256; ++k)
            if ((sum += h[static_cast<std::size_t>(k)]) > tail)
                return k;
        return std::nullopt;
    };
    const auto high = [tail](const Vornak::Proc::Histogram& h) -> std::optional<int> {
        unsigned int sum = 0;
        for (int k = 255; k >= 0; --k)
            if ((sum += h[static_cast<std::size_t>(k)]) > tail)
                return k;
        return std::nullopt;
    };
    const auto lu = low(u), lv = low(v), hu = high(u), hv = high(v);
    if (!lu || !lv || !hu || !hv)
        return std::nullopt;
    const int lowest = std::min(*lu, *lv);
    const int highest = std::max(*hu, *hv);
    // The farther side decides, over both planes together: levels from 100 to 140 reach 28 below
    // neutral 128 and 12 above, giving 28.
    return static_cast<unsigned int>(std::max(std::abs(lowest - 128), std::abs(highest - 128)));
}

void DecideSaturation(const Measurement& measured, const CorrectionOptions& options, bool smoothed, Decisions& d)
{
    if (options.saturation == SaturationMode::Off || !d.kind.chroma)
        return;
    if (options.saturation == SaturationMode::Fixed) {
        d.estimatedGain = options.gain;
        d.saturationReason = "given gain";
    } else if (measured.gain) {
        d.estimatedGain = measured.gain;
        d.saturationReason = smoothed               ? "smoothed over neighbouring frames"
                             : measured.reach ? "estimated from the chroma reach"
                                              : "no chroma to measure";
    } else {
        d.saturationReason = "no chroma to measure";
        return;
    }
    // Strength scales the distance from a gain of 1: an estimate of 1.4 at strength 0.5 gives 1.2,
    // and strength 0 gives exactly 1, which ends below without tables.
    d.gain = 1.0 + options.strength * (*d.estimatedGain - 1.0);
    // At a gain of 1 the tables change no pair inside the legal chroma range:
    // nothing to apply.
    if (d.gain == 1.0)
        return;
    auto tables = std::make_shared_for_overwrite<UVTables>();
    Vornak::Proc::PrepareUVTransTables(d.gain, tables->u, tables->v); // writes every entry
    d.uv = std::move(tables);
}

} // namespace autocorrect
