#include "correct/Alpha.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace autocorrect {

const Plane* AlphaOf(const Frame& frame)
{
    if (frame.extra.empty())
        return nullptr;
    const Plane& alpha = frame.extra[0];
    if (alpha.width != frame.width || alpha.height != frame.height || alpha.samples.empty())
        return nullptr;
    return &alpha;
}

Plane AlphaRows(const Plane& alpha, const std::vector<unsigned int>& rows)
{
    Plane out(alpha.width, static_cast<unsigned int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::copy_n(alpha.Row(rows[i]), alpha.width, out.Row(static_cast<unsigned int>(i)));
    return out;
}

Plane ChromaWeights(const Plane& alpha, const std::vector<unsigned int>& chromaRows, unsigned int chromaWidth,
    unsigned int xStep, unsigned int yStep)
{
    Plane out(chromaWidth, static_cast<unsigned int>(chromaRows.size()));
    for (std::size_t i = 0; i < chromaRows.size(); ++i) {
        const unsigned int top = chromaRows[i] * yStep;
        const unsigned int bottom = std::min(top + yStep, alpha.height);
        std::uint8_t* row = out.Row(static_cast<unsigned int>(i));
        for (unsigned int cx = 0; cx < chromaWidth; ++cx) {
            const unsigned int left = cx * xStep;
            const unsigned int right = std::min(left + xStep, alpha.width);
            unsigned int sum = 0;
            unsigned int pixels = 0;
            for (unsigned int y = top; y < bottom; ++y)
                for (unsigned int x = left; x < right; ++x) {
                    sum += alpha.At(x, y);
                    ++pixels;
                }
            row[cx] = pixels ? static_cast<std::uint8_t>((sum + pixels / 2) / pixels) : 0;
        }
    }
    return out;
}

unsigned int WeightShift(std::uint64_t samples)
{
    unsigned int shift = 0;
    const std::uint64_t limit = std::numeric_limits<unsigned int>::max();
    while (samples * (255u >> shift) > limit)
        ++shift;
    return shift;
}

Vornak::Proc::Histogram WeightedHistogram(const Plane& samples, const Plane& weights, unsigned int& count)
{
    const unsigned int shift = WeightShift(samples.samples.size());
    Vornak::Proc::Histogram histogram {};
    std::uint64_t total = 0;
    const std::size_t n = std::min(samples.samples.size(), weights.samples.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned int weight = weights.samples[i] >> shift;
        histogram[samples.samples[i]] += weight;
        total += weight;
    }
    count = static_cast<unsigned int>(total);
    return histogram;
}

} // namespace autocorrect
