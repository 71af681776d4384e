// The fields of the records, each named once, in one list per record: the
// options (CorrectionOptions), the picture's kind, the grey estimate, the
// measures and the measurement. Each field says the range it takes, whether
// --stats shows it (kStats, under its name) and how smoothing treats it
// (kMean: the window's weighted mean; else the middle frame's own, or the
// mean that SmoothMeasurement makes of it itself). The lists drive the
// records' bytes (api/InMemory.cpp), SameMeasures, the measured part of a
// --stats line (report/Stats.cpp) and the plain means of SmoothMeasurement.
//
// A field added to a record is added here, once. The bytes are in the
// lists' order: a field is added after the others (with a new record
// kind), never between them.
//
// A list is a function template over a visitor Io that takes each field:
//   Word(name, value, tags)                   a value as it lies in memory
//   Flag(name, bool, tags)
//   Choice(name, enumerator, last, tags)      an enumerator up to last
//   Real(name, number, low, high, tags)       within [low, high]
//   Reals(name, array, low, high, tags)       each within [low, high]
//   Whole(name, number, most, tags)
//   Text(name, text, {names...}, tags)        one of names
//   Skip(bytes)                               bytes of no value
//   Maybe(name, optional, fields, tags, when) a value or group that may be
//                                             missing; smoothed where when
//                                             holds
//   ByPlane(values, fields)                   values by plane name
//   Check(condition, what)                    a rule across fields
// and says with kChecks whether its checks are wanted (they look at the
// options and the kind).
#pragma once

#include "correct/Decisions.h"
#include "correct/Levels.h"
#include "correct/OptionTable.h"
#include "correct/Unseen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace autocorrect::fields {

enum Tag : unsigned int {
    kStats = 1u << 0, // --stats shows it under its name
    kMean = 1u << 1, // smoothing takes the window's weighted mean
};

// A visitor that takes every field and does nothing: visitors derive from
// it and take what they need.
struct Ignore {
    static constexpr bool kChecks = false;
    template <typename T> void Word(const char*, T&, unsigned int = 0) { }
    void Flag(const char*, bool&, unsigned int = 0) { }
    template <typename Enum> void Choice(const char*, Enum&, Enum, unsigned int = 0) { }
    template <typename Number> void Real(const char*, Number&, double, double, unsigned int = 0) { }
    template <std::size_t N> void Reals(const char*, std::array<double, N>&, double, double, unsigned int = 0) { }
    template <typename Number> void Whole(const char*, Number&, Number, unsigned int = 0) { }
    void Text(const char*, std::string&, std::initializer_list<const char*>, unsigned int = 0) { }
    void Skip(std::size_t) { }
    template <typename Value, typename Fields, typename When>
    void Maybe(const char*, std::optional<Value>&, Fields, unsigned int, When)
    {
    }
    template <typename Value, typename Fields> void ByPlane(std::vector<std::pair<std::string, Value>>&, Fields) { }
    void Check(bool, const char*) { }
};

// Every value of an optional is smoothed where it is there.
constexpr auto kAlways = [](const auto&) { return true; };

// The largest level of a sample range's end: one past the last level.
constexpr unsigned int kLevelEnd = 256;
// Plane names of an R'G'B' record's levels.
constexpr std::initializer_list<const char*> kPlaneNames = {"RGB", "R", "G", "B"};

template <typename Io> void Range(Io& io, const char* name, SampleRange& range)
{
    io.Whole(name, range.first, kLevelEnd);
    io.Whole(name, range.second, kLevelEnd);
}

// An option's range, as the option table has it (0 too, below it, where it
// takes 0).
inline std::pair<double, double> OptionRange(const char* name)
{
    const OptionSpec& option = *FindOption(name);
    return {option.zeroToo ? 0.0 : option.low, option.high};
}

// The options, each field under the name of the option that sets it.
template <typename Io> void OptionFields(Io& io, CorrectionOptions& o)
{
    using Methods = Vornak::Proc::SettingsEffectAutoWhiteBalance;
    io.Choice("levels", o.levels, LevelsMode::Content);
    io.Real("levels", o.quantiles.first, 0.0, 100.0);
    io.Real("levels", o.quantiles.second, 0.0, 100.0);
    io.Choice("levels-planes", o.levelsPlanes, LevelsPlanes::All);
    io.Choice("range", o.range, RangeChoice::Full);
    io.Choice("saturation", o.saturation, SaturationMode::Fixed);
    io.Real("saturation", o.gain, 0.0, kMostSaturationGain);
    io.Flag("white-balance", o.whiteBalance);
    io.Flag("white-balance", o.channelGains);
    io.Choice("white-balance", o.method, Methods::Cmccat2000);
    io.Choice("grey", o.grey, GreyMode::Pixel);
    io.Word("grey", o.greyColor);
    io.Word("grey", o.greyX);
    io.Word("grey", o.greyY);
    io.Choice("matrix", o.matrix, MatrixChoice::Bt709);
    const auto strength = OptionRange("strength");
    io.Real("strength", o.strength, strength.first, strength.second);
    const auto maxGain = OptionRange("max-gain");
    io.Real("max-gain", o.maxGain, maxGain.first, maxGain.second);
    // As the command line takes them.
    io.Check(double(o.quantiles.first) + double(o.quantiles.second) < 100.0, "quantiles that sum to 100 or more");
    io.Check(o.maxGain == 0.0 || o.maxGain >= FindOption("max-gain")->low, "a gain cap between 0 and 1");
    io.Check(o.grey != GreyMode::Given || (o.greyColor[0] > 0 && o.greyColor[1] > 0 && o.greyColor[2] > 0),
        "a given grey with a channel at 0");
    io.Check(o.whiteBalance || o.grey == GreyMode::Auto, "a grey without the white balance");
}

// The kind of an R'G'B' picture in memory (the only kind a record is made
// for): full range unless the options said limited, the coding the options
// name.
template <typename Io> void KindFields(Io& io, PictureKind& kind, const CorrectionOptions& o)
{
    io.Choice("model", kind.model, ColorModel::Grey);
    io.Flag("chroma", kind.chroma);
    io.Choice("standard", kind.coding.standard, YCbCrStandard::Bt709);
    io.Flag("full range", kind.coding.fullRange);
    io.Skip(sizeof(YCbCrCoding) - sizeof(YCbCrStandard) - sizeof(bool));
    io.Check(kind.model == ColorModel::Rgb && kind.chroma, "a picture other than R'G'B'");
    io.Check(kind.coding.fullRange == (o.range != RangeChoice::Limited), "a range unlike the options'");
    io.Check(o.matrix == MatrixChoice::Auto
            || kind.coding.standard == (o.matrix == MatrixChoice::Bt601 ? YCbCrStandard::Bt601 : YCbCrStandard::Bt709),
        "a matrix unlike the options'");
}

// The grey estimate. Not its space: a record is of arrays, whose R'G'B' is
// sRGB. Its mean is smoothed as the trusted greys' chromaticity
// (SmoothMeasurement).
template <typename Io> void GreyFields(Io& io, GreyEstimate& g, const CorrectionOptions& o)
{
    io.Reals("mean", g.mean, 0.0, 3.0 * 255.0, kStats);
    io.Word("grey", g.color, kStats);
    io.Word("pixels", g.pixels, kStats);
    // Distances between chromaticities (shares of R', G' and B').
    io.Real("cast", g.castOffset, 0.0, 1.0, kStats);
    io.Real("spread", g.spread, 0.0, 1.0, kStats);
    io.Real("strength", g.strength, 0.0, 1.0, kStats | kMean);
    io.Text("grey_source", g.source, {"estimated", "given", "pixel"}, kStats);
    io.Reals("white_patch", g.whitePatch, 0.0, 1.0);
    io.Reals("grey_surfaces", g.greySurfaces, 0.0, 1.0);
    io.Reals("shades_of_grey", g.shadesOfGrey, 0.0, 1.0);
    io.Reals("grey_edge", g.greyEdge, 0.0, 1.0);
    io.Real("agreement", g.agreement, 0.0, 180.0);
    io.Real("cast_angle", g.castAngle, 0.0, 180.0);
    io.Real("surface_angle", g.surfaceAngle, 0.0, 180.0);
    io.Real("veil_angle", g.veilAngle, 0.0, 180.0);
    io.Reals("highlights", g.highlights, 0.0, 255.0, kMean);
    io.Flag("clip_limited", g.clipLimited);
    io.Real("mixing", g.mixing, 0.0, 1.0, kStats | kMean);
    if constexpr (Io::kChecks) {
        const char* source = o.grey == GreyMode::Auto ? "estimated" : o.grey == GreyMode::Given ? "given" : "pixel";
        io.Check(g.source == source, "a grey from another source than the options'");
        io.Check(o.grey != GreyMode::Given || g.color == o.greyColor, "a grey unlike the one given");
        io.Check(o.grey != GreyMode::Pixel || (g.color[0] > 0 && g.color[1] > 0 && g.color[2] > 0),
            "a pixel's grey with a channel at 0");
    }
}

// The content's points and key, smoothed as rounded means where they hold
// a range (SmoothMeasurement); the extremes the middle frame's own.
template <typename Io> void ContentFields(Io& io, ContentMeasure& c)
{
    Range(io, "pair", c.pair);
    io.Whole("median", c.median, 255u);
    Range(io, "extremes", c.extremes);
}

template <typename Io> void ChannelEndsFields(Io& io, ChannelEndsMeasure& e)
{
    io.Reals("black", e.black, 0.0, kLevelEnd, kStats | kMean);
    io.Reals("white", e.white, 0.0, kLevelEnd, kStats | kMean);
    io.Reals("dark_surface", e.darkSurface, 0.0, kLevelEnd, kStats | kMean);
}

template <typename Io> void ChangeFields(Io& io, ChangeMeasure& c)
{
    io.Real("mean", c.mean, 0.0, 255.0, kStats);
    io.Real("largest", c.largest, 0.0, 255.0, kStats);
}

// What Measure gives for an R'G'B' picture: a grey when the white balance is
// on, the content's measure when the levels or the automatic saturation
// are, the channels' ends for the default levels, the levels of the planes
// the options name, the saturation's measures for the automatic
// saturation. A measure may be missing (nothing to measure), never one of
// a correction that is off. A name "group.field" is shown in --stats as
// that field of that group. The levels are smoothed to a part of a level
// (SmoothMeasurement); first: a record of the first kind, which ends after
// them.
template <typename Io>
void MeasurementFields(Io& io, Measurement& m, const PictureKind& kind, const CorrectionOptions& o, bool first = false)
{
    // The greys estimated from pixels are averaged; a given one, or one
    // read at a pixel, is the frame's own.
    io.Maybe(
        "grey", m.grey, [&](GreyEstimate& g) { GreyFields(io, g, o); }, 0,
        [](const GreyEstimate& g) { return g.source == "estimated" && g.pixels > 0; });
    io.Check(m.grey.has_value() == o.whiteBalance, "a grey unlike the options'");
    io.Maybe(
        "content", m.content, [&](ContentMeasure& c) { ContentFields(io, c); }, 0, kAlways);
    const bool autoSaturation = o.saturation == SaturationMode::Auto;
    io.Check(!m.content || o.levels != LevelsMode::Off || autoSaturation, "a content measure for no correction");
    io.Maybe(
        "channel_ends", m.channelEnds, [&](ChannelEndsMeasure& e) { ChannelEndsFields(io, e); }, kStats, kAlways);
    io.Check(!m.channelEnds || o.ContentLevels(), "channels' ends for other levels");
    // The library's estimate: 0.85 for vivid chroma to 1.15 for dull.
    io.Maybe(
        "saturation.own_gain", m.gain, [&](double& gain) { io.Real("", gain, 0.85, 1.15, kMean); }, kStats, kAlways);
    // A faded picture's colour is raised by at most 1.5, never lowered.
    io.Maybe(
        "colour_back", m.colourBack, [&](double& gain) { io.Real("", gain, 1.0, 1.5, kMean); }, 0, kAlways);
    io.Maybe(
        "saturation.d", m.reach, [&](unsigned int& reach) { io.Whole("", reach, 128u); }, kStats, kAlways);
    io.Maybe(
        "saturation_limit", m.saturationLimit, [&](double& limit) { io.Real("", limit, 1.0, 1.5); }, 0, kAlways);
    io.Check(autoSaturation || (!m.gain && !m.colourBack && !m.reach && !m.saturationLimit),
        "a saturation measure without the automatic saturation");
    io.ByPlane(m.levels, [&](SampleRange& range) { Range(io, "levels", range); });
    if constexpr (Io::kChecks) {
        const std::vector<std::string> names
            = o.levels == LevelsMode::Off ? std::vector<std::string> {} : LevelsPlanesOf(kind, o);
        io.Check(m.levels.size() == names.size()
                && std::equal(names.begin(), names.end(), m.levels.begin(),
                    [](const auto& name, const auto& level) { return name == level.first; }),
            "levels of other planes than the options'");
    }
    if (first)
        return;
    io.ByPlane(
        m.levelsFraction, [&](std::array<double, 2>& fraction) { io.Reals("levels_fraction", fraction, -0.5, 0.5); });
    if constexpr (Io::kChecks)
        for (const auto& [plane, fraction] : m.levelsFraction)
            io.Check(m.Levels(plane) != nullptr, "a fraction of a plane without levels");
    io.Maybe(
        "change", m.change, [&](ChangeMeasure& c) { ChangeFields(io, c); }, kStats, kAlways);
    if constexpr (Io::kChecks)
        io.Check(!m.change || (TriesUnseen(kind, o) && m.change->mean <= m.change->largest),
            "a change the options do not measure");
}

// Each field's bytes under its name, in the list's order.
class FieldBytes : public Ignore {
public:
    template <typename T> void Word(const char* name, const T& value, unsigned int = 0)
    {
        fields_.emplace_back(name, std::string(reinterpret_cast<const char*>(&value), sizeof value));
    }
    void Flag(const char* name, const bool& value, unsigned int = 0) { Word(name, value); }
    template <typename Enum> void Choice(const char* name, const Enum& value, Enum, unsigned int = 0)
    {
        Word(name, value);
    }
    template <typename Number> void Real(const char* name, const Number& value, double, double, unsigned int = 0)
    {
        Word(name, value);
    }
    const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

} // namespace autocorrect::fields

namespace autocorrect {

// Whether the measurements made under a hold under b: every field of the
// options that an option of the measuring stage sets is the same (the
// strength, which only the decisions read, may differ).
inline bool SameMeasures(const CorrectionOptions& a, const CorrectionOptions& b)
{
    fields::FieldBytes first;
    fields::FieldBytes second;
    CorrectionOptions copyA = a;
    CorrectionOptions copyB = b;
    fields::OptionFields(first, copyA);
    fields::OptionFields(second, copyB);
    for (std::size_t i = 0; i < first.Fields().size(); ++i) {
        const auto& [name, bytes] = first.Fields()[i];
        if (FindOption(name)->stage == OptionStage::Measure && bytes != second.Fields()[i].second)
            return false;
    }
    return true;
}

} // namespace autocorrect
