#include "correct/Smoothing.h"

#include "correct/RecordFields.h"

#include <array>
#include <cmath>
#include <map>
#include <optional>

namespace autocorrect {

namespace {

// A walk over a measurement's fields in which every group takes its places,
// whether the frame has it or not: live while the fields are the frame's
// own and averaged (the group's when holds).
class Walk : public fields::Ignore {
public:
    template <typename Value, typename Fields, typename When>
    void Maybe(const char*, std::optional<Value>& value, Fields fields, unsigned int, When when)
    {
        const bool outer = live_;
        live_ = outer && value && when(*value);
        if (value) {
            fields(*value);
        } else {
            Value none {};
            fields(none);
        }
        live_ = outer;
    }

protected:
    bool live_ = true;
};

// The weighted sums of the fields that smoothing averages (fields::kMean),
// by their place in the list.
class Sums : public Walk {
public:
    void Frame(double weight)
    {
        weight_ = weight;
        at_ = 0;
    }
    template <typename Number> void Real(const char*, Number& value, double, double, unsigned int tags = 0)
    {
        Take(double(value), tags);
    }
    template <std::size_t N>
    void Reals(const char*, std::array<double, N>& values, double, double, unsigned int tags = 0)
    {
        for (const double value : values)
            Take(value, tags);
    }
    // The mean of the field at place at; none where no frame had it.
    std::optional<double> Mean(std::size_t at) const
    {
        if (at >= sums_.size() || !(sums_[at][1] > 0.0))
            return std::nullopt;
        return sums_[at][0] / sums_[at][1];
    }

private:
    void Take(double value, unsigned int tags)
    {
        if (!(tags & fields::kMean))
            return;
        if (at_ == sums_.size())
            sums_.push_back({0.0, 0.0});
        if (live_) {
            sums_[at_][0] += weight_ * value;
            sums_[at_][1] += weight_;
        }
        ++at_;
    }

    std::vector<std::array<double, 2>> sums_; // weighted sum, weight
    double weight_ = 0.0;
    std::size_t at_ = 0;
};

// Sets each averaged field of the middle frame's measurement to its mean,
// where the middle frame has it (and averages it) and some frame had it.
class Means : public Walk {
public:
    explicit Means(const Sums& sums)
        : sums_(sums)
    {
    }
    template <typename Number> void Real(const char*, Number& value, double, double, unsigned int tags = 0)
    {
        if (const std::optional<double> mean = Next(tags))
            value = static_cast<Number>(*mean);
    }
    template <std::size_t N>
    void Reals(const char*, std::array<double, N>& values, double, double, unsigned int tags = 0)
    {
        for (double& value : values)
            if (const std::optional<double> mean = Next(tags))
                value = *mean;
    }

private:
    std::optional<double> Next(unsigned int tags)
    {
        if (!(tags & fields::kMean))
            return std::nullopt;
        const std::size_t at = at_++;
        return live_ ? sums_.Mean(at) : std::nullopt;
    }

    const Sums& sums_;
    std::size_t at_ = 0;
};

} // namespace

std::vector<double> WindowWeights(std::size_t size)
{
    std::vector<double> weights(size, 1.0);
    if (size >= 3 && size % 2 == 1) {
        weights.front() = 0.5;
        weights.back() = 0.5;
    }
    return weights;
}

std::vector<double> SmoothingWeights(unsigned int radius)
{
    return WindowWeights(2 * std::size_t {radius} + 1);
}

Measurement SmoothMeasurement(
    const std::vector<std::pair<const Measurement*, double>>& window, const Measurement& middle)
{
    // The plain means, from the field list.
    const PictureKind kind;
    const CorrectionOptions options;
    Sums sums;
    for (const auto& [m, weight] : window) {
        sums.Frame(weight);
        // Read only: the lists take their records to write too.
        fields::MeasurementFields(sums, const_cast<Measurement&>(*m), kind, options);
    }
    Measurement smoothed = middle;
    Means means(sums);
    fields::MeasurementFields(means, smoothed, kind, options);

    // The means of their own: the levels to a part of a level, the
    // content's points rounded, the grey as the trusted greys'
    // chromaticity.
    std::map<std::string, std::array<double, 3>> sums3; // first, second, weight
    std::array<double, 3> greySum {};
    double greyWeight = 0.0;
    double levelSum = 0.0;
    double trustSum = 0.0;
    const auto averagedGrey
        = [](const Measurement& m) { return m.grey && m.grey->source == "estimated" && m.grey->pixels > 0; };
    std::array<double, 4> contentSum {}; // black, white, median, weight
    for (const auto& [m, weight] : window) {
        if (m->content && m->content->pair.first < m->content->pair.second) {
            contentSum[0] += weight * m->content->pair.first;
            contentSum[1] += weight * m->content->pair.second;
            contentSum[2] += weight * m->content->median;
            contentSum[3] += weight;
        }
        for (const auto& [plane, range] : m->levels) {
            if (range.first >= range.second)
                continue; // nothing measured
            auto& sum = sums3[plane];
            sum[0] += weight * range.first;
            sum[1] += weight * range.second;
            sum[2] += weight;
        }
        if (averagedGrey(*m)) {
            // Each frame's grey counts as far as the frame trusts it: a frame
            // that leaves its colour alone reports the near-greys' colour,
            // which says nothing of the light, and must not steer where the
            // others send their grey (towards neutral, never past it).
            const double trusted = weight * m->grey->strength;
            const double level = m->grey->mean[0] + m->grey->mean[1] + m->grey->mean[2];
            for (std::size_t c = 0; c < 3; ++c)
                greySum[c] += level > 0.0 ? trusted * m->grey->mean[c] / level : 0.0;
            levelSum += weight * level;
            trustSum += trusted;
            greyWeight += weight;
        }
    }
    smoothed.levelsFraction.clear();
    for (auto& [plane, range] : smoothed.levels) {
        const auto sum = sums3.find(plane);
        if (range.first < range.second && sum != sums3.end()) {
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
    // The chromaticity of the trusted greys at the window's mean level; with
    // no trust anywhere the middle frame's own colour (left alone).
    if (averagedGrey(middle) && greyWeight > 0.0 && trustSum > 0.0)
        for (std::size_t c = 0; c < 3; ++c)
            smoothed.grey->mean[c] = greySum[c] / trustSum * levelSum / greyWeight;
    return smoothed;
}

} // namespace autocorrect
