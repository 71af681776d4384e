#include "correct/Saturation.h"

#include "base/ColorMath.h"
#include "base/Selection.h"
#include "correct/ContentLevels.h"
#include "correct/Levels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace autocorrect {

namespace {

// A faded picture's colour is raised until its chroma reaches kNeutralReach,
// as the library would leave a picture alone, but by half again at most: a
// fade that took more colour than a third is not told from a scene of muted
// colour, and chroma noise and compression blocks show beyond.
constexpr double kMostColourBack = 1.5;
// The raised colour pushes at most this share of the samples to 0 or 255.
constexpr double kSaturationClipShare = 1e-3;

} // namespace

std::optional<unsigned int> ChromaReach(
    const Vornak::Proc::Histogram& u, const Vornak::Proc::Histogram& v, unsigned int count)
{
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
    return static_cast<unsigned int>(std::max(std::abs(lowest - 128), std::abs(highest - 128)));
}

double SaturationLimit(const std::array<Plane, 3>& rgb, const Plane* weights, YCbCrStandard standard)
{
    const double limit = kMostColourBack;
    // A gain g of the chroma moves each channel c of a pixel of luma y to
    // y + g (c - y) (the saturation goes through Y'CbCr, whose chroma is
    // made of the differences from luma); c reaches 255 at g = (254.5 - y) /
    // (c - y) and 0 at g = (y - 0.5) / (y - c).
    const LumaWeights w = WeightsOf(standard);
    const std::size_t n = rgb[0].samples.size();
    std::size_t samples = 0;
    for (std::size_t i = 0; i < n; ++i)
        samples += !weights || weights->samples[i] != 0;
    samples *= 3;
    // Each sample's gain that clips it, where below limit.
    const auto eachGain = [&](const auto& sink) {
        for (std::size_t i = 0; i < n; ++i) {
            if (weights && weights->samples[i] == 0)
                continue;
            const double c[3] = {double(rgb[0].samples[i]), double(rgb[1].samples[i]), double(rgb[2].samples[i])};
            const double y = w.kr * c[0] + w.kg * c[1] + w.kb * c[2];
            for (const double v : c) {
                if (v >= 255.0 || v <= 0.0)
                    continue;
                const double g = v > y + 0.5 ? (254.5 - y) / (v - y) : (v < y - 0.5 ? (y - 0.5) / (y - v) : limit);
                if (g < limit)
                    sink(g);
            }
        }
    };
    const std::size_t allowed = static_cast<std::size_t>(double(samples) * kSaturationClipShare);
    const std::optional<double> gain = KthSmallest(eachGain, allowed);
    return gain ? std::max(1.0, *gain) : limit;
}

void DecideSaturation(const Measurement& measured, const CorrectionOptions& options, bool smoothed, Decisions& d)
{
    if (options.saturation == SaturationMode::Off || !d.kind.chroma)
        return;
    if (options.saturation == SaturationMode::Fixed) {
        d.estimatedGain = options.gain;
        d.saturationReason = "given gain";
    } else if (measured.gain) {
        // The library's estimate reads the reach of the chroma: 1.15 for a
        // dull picture down to 0.85 for a vivid one. Reach alone cannot tell
        // a picture that lost its colour from one whose colour is muted or
        // vivid by nature; a fade can, since what takes the colour (a veil,
        // age, a murky scan) takes the contrast with it. So the estimate
        // raises the colour of a faded picture as far as it looks faded, and
        // never lowers it: a faded sunset keeps the colour it has left, a
        // picture that spans its range keeps its own.
        const double fade = measured.content ? FadeOf(*measured.content, LumaLegal(d.kind.coding.fullRange)) : 0.0;
        double wanted = std::max(1.0, *measured.gain);
        if (measured.reach && *measured.reach > 0)
            wanted = std::max(wanted, std::min(kNeutralReach / double(*measured.reach), kMostColourBack));
        if (measured.saturationLimit)
            wanted = std::min(wanted, *measured.saturationLimit);
        d.estimatedGain = 1.0 + fade * (wanted - 1.0);
        if (smoothed)
            d.saturationReason = "smoothed over neighbouring frames";
        else if (!measured.reach)
            d.saturationReason = "no chroma to measure";
        else if (fade <= 0.0)
            d.saturationReason = "not faded: colour kept";
        else if (*measured.gain <= 1.0)
            d.saturationReason = "faded but already vivid: colour kept";
        else
            d.saturationReason = fade < 1.0 ? "partly faded: raised towards the estimate from the chroma reach"
                                            : "faded: estimated from the chroma reach";
    } else {
        d.saturationReason = "no chroma to measure";
        return;
    }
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
