#include "correct/Smoothing.h"

#include <array>
#include <cmath>
#include <map>

namespace autocorrect {

std::vector<double> SmoothingWeights(unsigned int radius)
{
    std::vector<double> weights(2 * std::size_t {radius} + 1, 1.0);
    if (radius > 0) {
        weights.front() = 0.5;
        weights.back() = 0.5;
    }
    return weights;
}

Measurement SmoothMeasurement(
    const std::vector<std::pair<const Measurement*, double>>& window, const Measurement& middle)
{
    std::map<std::string, std::array<double, 3>> sums; // first, second, weight
    double gainSum = 0.0;
    double gainWeight = 0.0;
    std::array<double, 3> greySum {};
    double strengthSum = 0.0;
    double mixingSum = 0.0;
    double greyWeight = 0.0;
    const auto averagedGrey
        = [](const Measurement& m) { return m.grey && m.grey->source == "estimated" && m.grey->pixels > 0; };
    std::array<double, 4> contentSum {}; // black, white, median, weight
    ChannelEndsMeasure endsSum;
    double endsWeight = 0.0;
    for (const auto& [m, weight] : window) {
        if (m->content && m->content->pair.first < m->content->pair.second) {
            contentSum[0] += weight * m->content->pair.first;
            contentSum[1] += weight * m->content->pair.second;
            contentSum[2] += weight * m->content->median;
            contentSum[3] += weight;
        }
        if (m->channelEnds) {
            for (std::size_t c = 0; c < 3; ++c) {
                endsSum.black[c] += weight * m->channelEnds->black[c];
                endsSum.white[c] += weight * m->channelEnds->white[c];
                endsSum.darkSurface[c] += weight * m->channelEnds->darkSurface[c];
            }
            endsWeight += weight;
        }
        for (const auto& [plane, range] : m->levels) {
            if (range.first >= range.second)
                continue; // nothing measured
            auto& sum = sums[plane];
            sum[0] += weight * range.first;
            sum[1] += weight * range.second;
            sum[2] += weight;
        }
        if (m->gain) {
            gainSum += weight * *m->gain;
            gainWeight += weight;
        }
        if (averagedGrey(*m)) {
            for (std::size_t c = 0; c < 3; ++c)
                greySum[c] += weight * m->grey->mean[c];
            strengthSum += weight * m->grey->strength;
            mixingSum += weight * m->grey->mixing;
            greyWeight += weight;
        }
    }
    Measurement smoothed = middle;
    for (auto& [plane, range] : smoothed.levels) {
        const auto sum = sums.find(plane);
        if (range.first < range.second && sum != sums.end())
            range = {static_cast<unsigned int>(std::lround(sum->second[0] / sum->second[2])),
                static_cast<unsigned int>(std::lround(sum->second[1] / sum->second[2]))};
    }
    if (smoothed.content && smoothed.content->pair.first < smoothed.content->pair.second && contentSum[3] > 0.0) {
        smoothed.content->pair = {static_cast<unsigned int>(std::lround(contentSum[0] / contentSum[3])),
            static_cast<unsigned int>(std::lround(contentSum[1] / contentSum[3]))};
        smoothed.content->median = static_cast<unsigned int>(std::lround(contentSum[2] / contentSum[3]));
    }
    if (smoothed.channelEnds && endsWeight > 0.0)
        for (std::size_t c = 0; c < 3; ++c) {
            smoothed.channelEnds->black[c] = endsSum.black[c] / endsWeight;
            smoothed.channelEnds->white[c] = endsSum.white[c] / endsWeight;
            smoothed.channelEnds->darkSurface[c] = endsSum.darkSurface[c] / endsWeight;
        }
    if (middle.gain && gainWeight > 0.0)
        smoothed.gain = gainSum / gainWeight;
    if (averagedGrey(middle) && greyWeight > 0.0) {
        for (std::size_t c = 0; c < 3; ++c)
            smoothed.grey->mean[c] = greySum[c] / greyWeight;
        smoothed.grey->strength = strengthSum / greyWeight;
        smoothed.grey->mixing = mixingSum / greyWeight;
    }
    return smoothed;
}

} // namespace autocorrect
