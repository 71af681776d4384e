// The k-th smallest of a stream of values, without keeping the stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace autocorrect {

// The k-th smallest (0-based) of the values that each(sink) passes to sink;
// nullopt when there are k or fewer. The same value as keeping them all and
// taking std::nth_element's, in a few hundred KiB whatever their number: a
// histogram of the values between the smallest and the largest finds the
// bin that holds the k-th, the next pass looks only at that bin's values,
// and once a bin holds few enough they are kept and selected. The smallest
// and the largest fall in the first and the last bin, so every pass leaves
// fewer values; a bin of equal values is the answer. each must pass the
// same values, in any order, on every call (a few calls; one per level).
// Keeping a vector of a 100-megapixel still's samples would take gigabytes.
template <class Each> std::optional<double> KthSmallest(const Each& each, std::size_t k)
{
    constexpr std::size_t kBins = 4096;
    constexpr std::size_t kFewEnough = std::size_t(1) << 16;
    struct Level {
        double low;
        double scale;
        std::size_t bin;
    };
    std::vector<Level> levels;
    const auto binOf = [](const Level& level, double v) {
        const double x = (v - level.low) * level.scale;
        return x <= 0.0 ? std::size_t(0) : std::min(kBins - 1, static_cast<std::size_t>(std::min(x, double(kBins))));
    };
    // A value is still in play when every level so far put it in its chosen
    // bin: the same test on every pass, whatever the rounding at the edges.
    const auto inPlay = [&levels, &binOf](double v) {
        for (const Level& level : levels)
            if (binOf(level, v) != level.bin)
                return false;
        return true;
    };

    std::size_t count = 0;
    double low = 0.0;
    double high = 0.0;
    each([&](double v) {
        low = count == 0 ? v : std::min(low, v);
        high = count == 0 ? v : std::max(high, v);
        ++count;
    });
    if (count <= k)
        return std::nullopt;
    std::vector<std::size_t> histogram(kBins);
    std::vector<double> lows(kBins);
    std::vector<double> highs(kBins);
    while (count > kFewEnough) {
        if (!(high > low))
            return low; // all equal
        Level level {low, double(kBins) / (high - low), 0};
        std::fill(histogram.begin(), histogram.end(), 0);
        each([&](double v) {
            if (!inPlay(v))
                return;
            const std::size_t bin = binOf(level, v);
            lows[bin] = histogram[bin] == 0 ? v : std::min(lows[bin], v);
            highs[bin] = histogram[bin] == 0 ? v : std::max(highs[bin], v);
            ++histogram[bin];
        });
        while (histogram[level.bin] <= k)
            k -= histogram[level.bin++];
        count = histogram[level.bin];
        low = lows[level.bin];
        high = highs[level.bin];
        levels.push_back(level);
    }
    std::vector<double> kept;
    kept.reserve(count);
    each([&](double v) {
        if (inPlay(v))
            kept.push_back(v);
    });
    std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(k), kept.end());
    return kept[k];
}

} // namespace autocorrect
