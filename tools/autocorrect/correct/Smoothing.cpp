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
    double colourSum = 0.0;
    double colourWeight = 0.0;
    std::array<double, 3> highlightSum {};
    std::array<double, 3> greySum {};
    double strengthSum = 0.0;
    double mixingSum = 0.0;
    double greyWeight = 0.0;
    double levelSum = 0.0;
    double trustSum = 0.0;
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
        if (m->colourBack) {
            colourSum += weight * *m->colourBack;
            colourWeight += weight;
        }
        if (averagedGrey(*m)) {
            // Each frame's grey counts as far as the frame trusts it: a frame
            // that leaves its colour alone reports the near-greys' colour,
            // which says nothing of the light, and must not steer where the
            // others send their grey (towards neutral, never past it).
            const double trusted = weight * m->grey->strength;
            const double level = m->grey->mean[0] + m->grey->mean[1] + m->grey->mean[2];
            for (std::size_t c = 0; c < 3; ++c) {
                greySum[c] += level > 0.0 ? trusted * m->grey->mean[c] / level : 0.0;
                highlightSum[c] += weight * m->grey->highlights[c];
            }
            levelSum += weight * level;
            trustSum += trusted;
            strengthSum += weight * m->grey->strength;
            mixingSum += weight * m->grey->mixing;
            greyWeight += weight;
        }
    }
    Measurement smoothed = middle;
    smoothed.levelsFraction.clear();
    for (auto& [plane, range] : smoothed.levels) {
        const auto sum = sums.find(plane);
        if (range.first < range.second && sum != sums.end()) {
            const double black = sum->second[0] / sum->second[2];
            const double white = sum->second[1] / sum->second[2];
            range = {static_cast<unsigned int>(std::lround(black)), static_cast<unsigned int>(std::lround(white))};
            smoothed.levelsFraction.emplace_back(
                plane, std::array<double, 2> {black - double(range.first), white - double(range.second)});
        }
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
    if (middle.colourBack && colourWeight > 0.0)
        smoothed.colourBack = colourSum / colourWeight;
    if (averagedGrey(middle) && greyWeight > 0.0) {
        // The chromaticity of the trusted greys at the window's mean level;
        // with no trust anywhere the middle frame's own colour (left alone).
        if (trustSum > 0.0)
            for (std::size_t c = 0; c < 3; ++c)
                smoothed.grey->mean[c] = greySum[c] / trustSum * levelSum / greyWeight;
        for (std::size_t c = 0; c < 3; ++c)
            smoothed.grey->highlights[c] = highlightSum[c] / greyWeight;
        smoothed.grey->strength = strengthSum / greyWeight;
        smoothed.grey->mixing = mixingSum / greyWeight;
    }
    return smoothed;
}

} // namespace autocorrect
