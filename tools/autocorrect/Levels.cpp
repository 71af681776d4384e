#include "Levels.h"

#include <algorithm>
#include <cmath>

namespace autocorrect {

namespace Proc = Vornak::Proc;

namespace {

// Widens a pair about its centre so that stretching it onto target gains at
// most maxGain, keeping it inside target.
SampleRange CapGain(const SampleRange& pair, const SampleRange& target, double maxGain)
{
    if (maxGain <= 0.0 || pair.first >= pair.second || target.first >= target.second)
        return pair;
    const double width = double(pair.second - pair.first);
    const double least = double(target.second - target.first) / maxGain;
    if (width >= least)
        return pair;
    const double centre = (double(pair.first) + double(pair.second)) / 2.0;
    double low = std::floor(centre - least / 2.0);
    double high = low + std::ceil(least);
    if (low < target.first) {
        high += target.first - low;
        low = target.first;
    }
    if (high > target.second) {
        low = std::max(double(target.first), low - (high - target.second));
        high = target.second;
    }
    return {static_cast<unsigned int>(low), static_cast<unsigned int>(high)};
}

// The table mixed entry-wise with the identity.
void MixWithIdentity(kernels::Table& table, double strength)
{
    if (strength >= 1.0)
        return;
    for (std::size_t v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(std::lround(double(v) + strength * (double(table[v]) - double(v))));
}

// The library's table, with the entries outside the target range (which it
// leaves 0) sent to the nearer end instead: a sample below the black point
// goes to the bottom, one above the white point to the top, never to black.
// Limited-range video holds such samples (super-white highlights, the
// ignored 0.5 % tails).
kernels::Table StretchTable(const SampleRange& pair, const SampleRange& target)
{
    kernels::Table table = Proc::CreateNormalizationTables({pair}, target)[0];
    const std::size_t low = std::min<std::size_t>(target.first, 256);
    const std::size_t high = std::min<std::size_t>(target.second, 256);
    if (low < high) {
        std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(low), table[low]);
        std::fill(table.begin() + static_cast<std::ptrdiff_t>(high), table.end(), table[high - 1]);
    }
    return table;
}

// The library's chain on one pair: the legal-range check, the target range,
// whether stretching is worth it, the table.
PlaneLevels DecidePlane(const std::string& name, const SampleRange& own, const SampleRange& used,
                        const SampleRange& legal, const CorrectionOptions& options)
{
    PlaneLevels levels;
    levels.plane = name;
    levels.legal = legal;
    levels.own = own;
    levels.used = used;
    levels.stretch = used;
    const std::vector<SampleRange> pairs = {used};
    const bool valid = Proc::ValidQuantile(pairs, legal);
    if (used.first > used.second) {
        levels.reason = "no samples to measure";
        return levels;
    }
    levels.target = Proc::UpdateRange(legal, pairs);
    if (!Proc::RescaleNeeded(pairs, levels.target)) {
        levels.reason = "narrower than a fifth of the target range: left alone";
        return levels;
    }
    levels.stretch = CapGain(used, levels.target, options.maxGain);
    levels.table = StretchTable(levels.stretch, levels.target);
    MixWithIdentity(*levels.table, options.strength);
    levels.line = kernels::StretchLine(levels.stretch.first, levels.stretch.second, levels.target.first,
                                       levels.target.second, options.strength);
    levels.stretched = true;
    if (levels.stretch == levels.target)
        levels.reason = "already spans the target range";
    else
        levels.reason = valid ? "stretched onto the legal range" : "outside the legal range: stretched onto full range";
    return levels;
}

SampleRange Pair(const Measurement& measured, const std::string& plane)
{
    const SampleRange* pair = measured.Levels(plane);
    return pair ? *pair : SampleRange{256, 0};
}

// The chroma table that follows a luma stretch's contrast, as if one curve
// had stretched R', G' and B': no hue shifts, and a faded picture gets its
// colour back with its contrast.
kernels::Table FollowingChroma(const PlaneLevels& luma, bool fullRange, double strength)
{
    const double slope =
        double(luma.target.second - luma.target.first) / double(luma.stretch.second - luma.stretch.first);
    const SampleRange legal = ChromaLegal(fullRange);
    kernels::Table follow{};
    for (int v = 0; v < 256; ++v)
        follow[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(
            std::clamp<long>(std::lround(128.0 + (v - 128) * slope), long(legal.first), long(legal.second) - 1));
    MixWithIdentity(follow, strength);
    return follow;
}

void DecideYCbCr(const Measurement& own, const Measurement& used, const CorrectionOptions& options, Decisions& d)
{
    const bool full = d.kind.coding.fullRange;
    const std::vector<std::string> names = LevelsPlanesOf(d.kind, options);
    for (std::size_t p = 0; p < names.size(); ++p) {
        PlaneLevels levels = DecidePlane(names[p], Pair(own, names[p]), Pair(used, names[p]),
                                         p == 0 ? LumaLegal(full) : ChromaLegal(full), options);
        d.planeTables[p] = levels.table;
        d.planeLines[p] = levels.line;
        d.levels.push_back(std::move(levels));
    }
    const PlaneLevels& luma = d.levels.front();
    if (names.size() == 1 && d.kind.chroma && luma.stretched) {
        const kernels::Table follow = FollowingChroma(luma, full, options.strength);
        d.planeTables[1] = follow;
        d.planeTables[2] = follow;
        d.planeLines[1] = d.planeLines[2] = kernels::NeutralLine(
            double(luma.target.second - luma.target.first) / double(luma.stretch.second - luma.stretch.first),
            ChromaLegal(full).first, ChromaLegal(full).second, options.strength);
    }
}

void DecideRgb(const Measurement& own, const Measurement& used, const CorrectionOptions& options, Decisions& d)
{
    const SampleRange legal = LumaLegal(d.kind.coding.fullRange);
    static const char* const kChannels[] = {"R", "G", "B"};
    if (options.levelsPlanes == LevelsPlanes::All) {
        for (std::size_t p = 0; p < 3; ++p) {
            PlaneLevels levels = DecidePlane(kChannels[p], Pair(own, kChannels[p]), Pair(used, kChannels[p]), legal,
                                             options);
            d.planeTables[p] = levels.table;
            d.planeLines[p] = levels.line;
            d.levels.push_back(std::move(levels));
        }
        return;
    }
    // One curve for R', G' and B', so that no hue shifts.
    PlaneLevels levels = DecidePlane("RGB", Pair(own, "RGB"), Pair(used, "RGB"), legal, options);
    // Where the white balance found tinted greys, the channels' own black and
    // white points may pull away from the common ones as far as that
    // evidence goes: this removes what a 3x3 matrix cannot, a tint of the
    // blacks. Without grey surfaces the curve stays common.
    const double castEvidence = (d.WhiteBalanced() && d.grey) ? d.grey->strength : 0.0;
    if (!levels.table || castEvidence <= 0.0) {
        for (std::size_t p = 0; p < 3; ++p) {
            d.planeTables[p] = levels.table;
            d.planeLines[p] = levels.line;
        }
        d.levels.push_back(std::move(levels));
        return;
    }
    const auto blend = [castEvidence](unsigned int shared, unsigned int mine) {
        return static_cast<unsigned int>(std::lround(shared + castEvidence * (double(mine) - double(shared))));
    };
    for (std::size_t p = 0; p < 3; ++p) {
        PlaneLevels channel = levels;
        channel.plane = kChannels[p];
        channel.own = Pair(own, kChannels[p]);
        const SampleRange mine = Pair(used, kChannels[p]);
        channel.used = {blend(levels.stretch.first, mine.first), blend(levels.stretch.second, mine.second)};
        channel.stretch = channel.used;
        if (channel.used.first < channel.used.second) {
            channel.stretch = CapGain(channel.used, levels.target, options.maxGain);
            channel.table = StretchTable(channel.stretch, levels.target);
            MixWithIdentity(*channel.table, options.strength);
            channel.line = kernels::StretchLine(channel.stretch.first, channel.stretch.second, levels.target.first,
                                                levels.target.second, options.strength);
        } else {
            channel.table.reset();
            channel.line.reset();
            channel.stretched = false;
        }
        d.planeTables[p] = channel.table;
        d.planeLines[p] = channel.line;
        d.levels.push_back(std::move(channel));
    }
}

} // namespace

SampleRange LumaLegal(bool fullRange)
{
    return fullRange ? Proc::JPEG_RANGE : Proc::MPEG_I_RANGE;
}

SampleRange ChromaLegal(bool fullRange)
{
    return fullRange ? Proc::JPEG_RANGE : Proc::MPEG_UV_RANGE;
}

SampleRange MeasurePair(const std::vector<Proc::Histogram>& histograms, unsigned int count,
                        const CorrectionOptions& options)
{
    const std::vector<SampleRange> measured = options.levels == LevelsMode::Range
                                                  ? Proc::CalcRange(histograms)
                                                  : Proc::CalcQuantiles(histograms, count, options.quantiles);
    return {measured.front().first, measured.back().second};
}

std::vector<std::string> LevelsPlanesOf(const PictureKind& kind, const CorrectionOptions& options)
{
    if (kind.model == ColorModel::Rgb)
        return options.levelsPlanes == LevelsPlanes::All ? std::vector<std::string>{"R", "G", "B"}
                                                         : std::vector<std::string>{"RGB", "R", "G", "B"};
    if (kind.chroma && options.levelsPlanes == LevelsPlanes::All)
        return {"Y", "Cb", "Cr"};
    return {"Y"};
}

void DecideLevels(const Measurement& own, const Measurement& used, const CorrectionOptions& options, bool smoothed,
                  Decisions& d)
{
    if (options.levels == LevelsMode::Off)
        return;
    if (d.kind.model == ColorModel::Rgb)
        DecideRgb(own, used, options, d);
    else
        DecideYCbCr(own, used, options, d);
    if (smoothed)
        for (PlaneLevels& levels : d.levels)
            levels.reason += " (points smoothed over neighbouring frames)";
}

} // namespace autocorrect
