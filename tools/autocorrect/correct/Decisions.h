// Everything a correction is, decided once per frame: what the frame said
// about itself (the measurement), and what is applied (tables, gain, matrix)
// in which Y'CbCr coding, with the reasons. Every consumer reads this record:
// the applier, smoothing, the exports, the pictures and the stats.
#pragma once

#include "base/Frame.h"
#include "base/Kernels.h"

#include <proc/effects/shared/AutoCorrections.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace autocorrect {

using SampleRange = std::pair<unsigned int, unsigned int>;
using Method = Vornak::Proc::SettingsEffectAutoWhiteBalance::ScalingMethod;
using Matrix3 = std::array<std::array<double, 3>, 3>;

// The adaptations by the names that the options and the reasons give them.
inline constexpr std::array<std::pair<const char*, Method>, 5> kMethodNames = {{
    {"cat02", Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02},
    {"von-kries", Vornak::Proc::SettingsEffectAutoWhiteBalance::VonKries},
    {"bradford", Vornak::Proc::SettingsEffectAutoWhiteBalance::Bradford},
    {"sharp", Vornak::Proc::SettingsEffectAutoWhiteBalance::Sharp},
    {"cmccat2000", Vornak::Proc::SettingsEffectAutoWhiteBalance::Cmccat2000},
}};

// How the black and white points are found: not at all, the occupied range,
// the quantiles given, or the content's own points with the rules of
// Levels.h (the default).
enum class LevelsMode { Off, Range, Quantiles, Content };
enum class LevelsPlanes { Luma, All };
enum class RangeChoice { Auto, Limited, Full };
enum class SaturationMode { Off, Auto, Fixed };
enum class GreyMode { Auto, Given, Pixel };
enum class MatrixChoice { Auto, Bt601, Bt709 };

struct CorrectionOptions {
    // The defaults of every option are written here only: the option table
    // (correct/OptionTable.h) shows them as the options' texts.
    LevelsMode levels = LevelsMode::Content;
    // Percent ignored at each end with Quantiles; also each plane's measure
    // of the content mode on every plane (--levels-planes=all), for which
    // the content's points, one pair for the picture, do not exist.
    std::pair<float, float> quantiles {0.5f, 0.5f};
    LevelsPlanes levelsPlanes = LevelsPlanes::Luma;
    RangeChoice range = RangeChoice::Auto;

    SaturationMode saturation = SaturationMode::Auto;
    double gain = 1.0;

    bool whiteBalance = true;
    // The white balance as gains of R', G' and B' (the default), or as the
    // method's adaptation matrix, which also mixes the channels. The gains
    // take the grey where the method's adaptation takes it.
    bool channelGains = true;
    Method method = Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02;
    GreyMode grey = GreyMode::Auto;
    std::array<std::uint8_t, 3> greyColor {128, 128, 128};
    unsigned int greyX = 0;
    unsigned int greyY = 0;

    MatrixChoice matrix = MatrixChoice::Auto;

    // 0..1: how much of each correction is applied (tables mixed entry-wise
    // with the identity, the matrix with the identity, the gain with 1).
    double strength = 1.0;
    // Largest levels stretch (target width over measured width); 0: the
    // default levels' own caps only.
    double maxGain = 0.0;

    // The content mode on one curve: the content's points and the rules of
    // Levels.h. Other measures are honoured as given.
    bool ContentLevels() const { return levels == LevelsMode::Content && levelsPlanes == LevelsPlanes::Luma; }
};

// The colour that should be neutral, and how sure the estimate is of it.
struct GreyEstimate {
    std::array<double, 3> mean {}; // mean R'G'B' of the pixels used
    std::array<std::uint8_t, 3> color {}; // the colour handed to the library
    std::uint64_t pixels = 0; // pixels that went into the mean
    double castOffset = 0.0; // chromaticity distance of the mean from neutral
    double spread = 0.0; // RMS distance of the pixels' chromaticities from their mean
    double strength = 1.0; // 1: correct fully; 0: leave alone
    std::string source; // "estimated" (the automatic estimate), "given", "pixel"
    // The automatic estimate's cues, as chromaticities (shares of R', G' and
    // B'; zero where a cue found nothing), and how they were weighed.
    std::array<double, 3> whitePatch {}; // the brightest surfaces
    std::array<double, 3> greySurfaces {}; // the grey world of the cells that can be grey
    std::array<double, 3> shadesOfGrey {}; // Minkowski p-norm of the channels
    std::array<double, 3> greyEdge {}; // Minkowski p-norm of the channels' derivatives
    double agreement = 0.0; // degrees between the white patch and the grey surfaces
    double castAngle = 0.0; // degrees between the estimate and neutral
    double surfaceAngle = 0.0; // degrees between the white patch and the brightest cells' colour
    double veilAngle = 90.0; // degrees between a faded picture's veil and its white patch
    // Each channel's brightest unclipped samples (at most 0.1 % above): the
    // matrix is scaled so as not to push them past white. Zero: not
    // measured.
    std::array<double, 3> highlights {};
    bool clipLimited = false; // the strength was lowered so as not to clip
    // How much of the adaptation's mixing of the channels is kept: 1 the
    // adaptation as it is, 0 its channel gains alone (BalanceMatrix).
    double mixing = 1.0;
    // The primaries the grey's R'G'B' are in, the picture's (its ICC
    // profile's); none: sRGB. BalanceMatrix hands the library the grey in
    // sRGB's primaries and brings its matrix back into these.
    std::shared_ptr<const RgbSpace> space;
};

// What the default levels take from the content (after the white balance):
// the black and white points of its surfaces, ignoring small bright spots,
// and the median of its luma.
struct ContentMeasure {
    SampleRange pair {256, 0};
    unsigned int median = 0;
    // The extremes of all samples, less stray ones (count >> 14 at each end).
    SampleRange extremes {256, 0};
};

// R'G'B' with the default levels: what tells whether each channel's black
// is its own or the picture's (Levels.cpp, ChannelEnds). Doubles, so that
// smoothing averages them without steps.
struct ChannelEndsMeasure {
    std::array<double, 3> black {}; // each channel's black point, as the content's
    std::array<double, 3> white {}; // each channel's white point, as the content's
    std::array<double, 3> darkSurface {}; // mean R'G'B' of the darkest pixels by luma (kDarkSurfaceShare)
};

// How far a picture's decided corrections move its samples, in 8-bit
// levels over every plane: on average and at most (Unseen.h).
struct ChangeMeasure {
    double mean = 0.0;
    double largest = 0.0;
};

// What a frame says about itself, measured once. Smoothing averages these
// over neighbouring frames before deciding.
struct Measurement {
    std::optional<GreyEstimate> grey; // the grey of the white balance
    // The content's points and key, measured for the default levels and for
    // the saturation (a fade lifts the black and dims the white).
    std::optional<ContentMeasure> content;
    std::optional<ChannelEndsMeasure> channelEnds;
    // Black and white points by plane name ("Y", "Cb", "Cr", "R", "G", "B",
    // and "RGB" for the common curve of R'G'B'), measured after the white
    // balance.
    std::vector<std::pair<std::string, SampleRange>> levels;
    // Smoothed over frames: how far the window's mean points lie beyond the
    // whole points in levels (-0.5 .. 0.5 of a level), by plane. The stretch
    // goes through the mean itself, so that its gain moves by a part of a
    // level as frames enter and leave the window, not by a whole level (0.5
    // to 0.8 % of a 130- to 200-level range). Empty for a frame on its own.
    std::vector<std::pair<std::string, std::array<double, 2>>> levelsFraction;
    std::optional<double> gain; // saturation estimate, after the levels
    // The saturation gain this frame decides on its own (before
    // --strength): what smoothing averages, so that the gain applied is the
    // window's mean whatever the reach and the fade of each frame.
    std::optional<double> colourBack;
    std::optional<unsigned int> reach; // the chroma reach d the estimate came from
    // R'G'B': the largest saturation gain that pushes at most 0.1 % of the
    // samples (after the levels) to 0 or 255.
    std::optional<double> saturationLimit;
    // A picture's corrections as decided, tried on its sampled pixels: a
    // change under the rounding of its samples is not made (Unseen.h).
    // None: not measured (video, options that ask for a given correction).
    std::optional<ChangeMeasure> change;

    const SampleRange* Levels(const std::string& plane) const
    {
        for (const auto& [name, range] : levels)
            if (name == plane)
                return &range;
        return nullptr;
    }
    std::array<double, 2> LevelsFraction(const std::string& plane) const
    {
        for (const auto& [name, fraction] : levelsFraction)
            if (name == plane)
                return fraction;
        return {0.0, 0.0};
    }
};

// The levels decided for one measured plane.
struct PlaneLevels {
    std::string plane;
    SampleRange own {256, 0}; // measured on this frame
    SampleRange used {256, 0}; // the pair decided on (smoothed or blended), before the gain cap
    SampleRange stretch {256, 0}; // the pair the table stretches (after the gain cap)
    // The stretch's ends beyond the whole points of stretch (smoothed
    // points, Measurement::levelsFraction): the table stretches
    // stretch + fraction.
    std::array<double, 2> fraction {0.0, 0.0};
    double Black() const { return double(stretch.first) + fraction[0]; }
    double White() const { return double(stretch.second) + fraction[1]; }
    bool Fractional() const { return fraction[0] != 0.0 || fraction[1] != 0.0; }
    SampleRange legal {0, 256};
    SampleRange target {0, 256};
    bool stretched = false;
    bool capped = false; // the gain cap (--max-gain, or the low-contrast scene's) widened the pair
    std::string reason;
    std::optional<Vornak::Proc::NormalizationTable> table; // after --strength
    std::optional<kernels::Line> line; // the table's straight line (after --strength), for deeper samples
};

// The UV tables of a gain (128 KiB), shared by the copies of a record.
struct UVTables {
    kernels::UVTable u;
    kernels::UVTable v;
};

// The kind of picture a record is made for.
struct PictureKind {
    ColorModel model = ColorModel::Rgb;
    bool chroma = true; // Y'CbCr with chroma planes, or R'G'B'
    YCbCrCoding coding; // the Y'CbCr coding the corrections work in
};

struct Decisions {
    PictureKind kind;
    Measurement measured; // what this frame said

    // White balance: the R'G'B' matrix, applied in the coding for Y'CbCr.
    std::optional<GreyEstimate> grey; // the grey used
    std::optional<Matrix3> matrix; // after --strength; none when not applied
    std::string whiteBalanceReason;

    // Levels, and the table that each of the frame's planes goes through
    // (Y, Cb, Cr or R, G, B; none: unchanged). For Y'CbCr in luma mode the
    // chroma planes follow the luma stretch's contrast.
    std::string levelsMode; // how the points were found, as --levels names it
    std::vector<PlaneLevels> levels;
    std::array<std::optional<kernels::Table>, 3> planeTables;
    // The straight lines planeTables were made from, for samples deeper than
    // 8 bits (none with a table: the table is interpolated).
    std::array<std::optional<kernels::Line>, 3> planeLines;
    // R'G'B' with the default levels: whether each channel's black is set
    // on its own ("each channel") or all three by the one curve ("one
    // curve"), 1 or 0 accordingly, and why.
    std::string channelEnds;
    double channelEndsTrust = 0.0;
    std::string channelEndsReason;

    // Saturation: the gain applied to (Cb, Cr) through the library's tables
    // (R'G'B' through its limited-range coding).
    std::optional<double> estimatedGain; // the gain chosen (estimated, smoothed or given), before --strength
    double gain = 1.0; // the gain applied
    std::shared_ptr<const UVTables> uv; // none: no saturation pass
    std::string saturationReason;

    // Why corrections that were decided are not made (Unseen.h); empty
    // when they are.
    std::string leftAloneReason;

    bool WhiteBalanced() const { return matrix.has_value(); }
    bool Saturated() const { return uv != nullptr; }
};

} // namespace autocorrect
