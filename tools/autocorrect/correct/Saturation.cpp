#include "correct/Saturation.h"

#include "base/ColorMath.h"
#include "base/Kernels.h"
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
    const LumaWeights lw = WeightsOf(standard);
    const double w[3] = {lw.kr, lw.kg, lw.kb};
    const std::size_t n = rgb[0].samples.size();
    const std::uint8_t* const alpha = weights ? weights->samples.data() : nullptr;
    std::size_t samples = 0;
    for (std::size_t i = 0; i < n; ++i)
        samples += !alpha || alpha[i] != 0;
    samples *= 3;
    const std::size_t k = static_cast<std::size_t>(double(samples) * kSaturationClipShare);
    // The k-th smallest of the gains below limit, in one pass: the smallest
    // k + 1 so far are kept, and once a block of more is gathered, the k + 1
    // smallest of them are found and a gain must now be below the largest
    // of those to count (k + 1 gains as small or smaller are kept).
    constexpr std::size_t kBlock = 4096;
    std::vector<double> kept((k + 1) + std::max(k + 1, 3 * kBlock) + 3 * kBlock);
    std::size_t size = 0;
    bool full = false; // k + 1 gains below `below` kept
    double below = limit;
    const auto select = [&] {
        const auto kth = kept.begin() + static_cast<std::ptrdiff_t>(k);
        std::nth_element(kept.begin(), kth, kept.begin() + static_cast<std::ptrdiff_t>(size));
        size = k + 1;
        below = *kth;
        full = true;
    };
    for (std::size_t first = 0; first < n; first += kBlock) {
        const std::size_t count = std::min(kBlock, n - first);
        size += kernels::ClippingGains(rgb[0].samples.data() + first, rgb[1].samples.data() + first,
            rgb[2].samples.data() + first, alpha ? alpha + first : nullptr, count, w, below, kept.data() + size);
        if (size + 3 * kBlock > kept.size())
            select();
    }
    if (size > k)
        select();
    return full ? std::max(1.0, below) : limit;
}

void DecideSaturation(const Measurement& measured, const CorrectionOptions& options, bool smoothed, Decisions& d)
{
    if (options.saturation == SaturationMode::Off || !d.kind.chroma)
        return;
    if (options.saturation == SaturationMode::Fixed) {
        d.estimatedGain = options.gain;
        d.saturationReason = "given gain";
    } else if (smoothed && measured.colourBack) {
        // The mean of the gains the window's frames decided on their own:
        // smoothing the reach and the fade that go into it would leave the
        // steps of the integer reach (a level in 64, 1.5 %).
        d.estimatedGain = *measured.colourBack;
        d.saturationReason = "smoothed over neighbouring frames";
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
