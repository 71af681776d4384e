// The default rules of the corrections on generated scenes, each a case of a
// table: a cast comes back grey, a scene's own colour stays, the levels come
// from the content and leave a night a night, a faded picture gets colour
// back, a corrected picture is left as it is, and a cut-out's transparent
// area steers nothing.
#include "Harness.h"

#include "base/ColorMath.h"
#include "correct/ContentLevels.h"
#include "correct/Correction.h"
#include "correct/Unseen.h"
#include "scene/DemoScene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

namespace autocorrect::testing {
namespace {

using Rgb = std::array<double, 3>;

// Deterministic per-pixel noise in -1..1.
double Noise(unsigned int x, unsigned int y, unsigned int seed = 0)
{
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFF) / 32767.5 - 1.0;
}

// A picture drawn pixel by pixel, with a grain of +-3 levels.
Frame Draw(unsigned int width, unsigned int height, const std::function<Rgb(unsigned int, unsigned int)>& pixel)
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = width;
    frame.height = height;
    frame.planes.assign(3, Plane(width, height));
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            const double grain = 3.0 * Noise(x, y);
            for (std::size_t k = 0; k < 3; ++k)
                frame.planes[k].At(x, y) = RoundToByte(c[k] + grain);
        }
    return frame;
}

// Where the grey card of GreyCardScene lies, and its patches.
constexpr unsigned int kCardTop = 110;
constexpr unsigned int kCardBottom = 150;
constexpr unsigned int kCardLeft = 20;
constexpr unsigned int kPatchWidth = 30;
constexpr unsigned int kPatches = 6;

// A street-like scene: a blue sky, a green verge, a red car with black
// tyres, a pale grey van (the brightest surface, that no cast below clips),
// and a grey card from dark to light grey.
Frame GreyCardScene()
{
    return Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (y >= kCardTop && y < kCardBottom && x >= kCardLeft && x < kCardLeft + kPatches * kPatchWidth) {
            const double level = 30.0 + 34.0 * ((x - kCardLeft) / kPatchWidth);
            return {level, level, level};
        }
        if (x >= 240 && x < 300 && y >= 60 && y < 100)
            return {212, 212, 212};
        if (x >= 230 && x < 290 && y >= 150 && y < 165)
            return {8, 8, 8};
        if (x >= 220 && x < 300 && y >= 110 && y < 150)
            return {180, 40, 35};
        if (y < 60)
            return {90.0 + y, 130.0 + y, 210.0};
        return {70 + 0.2 * x, 120 + 0.1 * x, 50};
    });
}

// A lawn close up: greens of every shade, lit blades yellow-green; no grey,
// no white.
Frame Lawn()
{
    return Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        const double blade = 0.5 + 0.5 * std::sin(x * 0.9 + 3.0 * Noise(x / 7, 0, 1));
        const double light = 0.4 + 0.6 * blade * (0.6 + 0.4 * Noise(x / 5, y / 9, 2));
        return {40 + 120 * light, 90 + 140 * light, 20 + 40 * light};
    });
}

// Channel gains of R', G' and B' (a white balance set for the wrong light),
// clamped.
Frame Cast(Frame frame, const Rgb& gains)
{
    for (std::size_t c = 0; c < 3; ++c)
        for (std::uint8_t& v : frame.planes[c].samples)
            v = RoundToByte(v * gains[c]);
    return frame;
}

// The samples mapped onto low..high: contrast lost around a lifted black.
Frame Fade(Frame frame, double low, double high, double saturation = 1.0)
{
    const LumaWeights w = WeightsOf(YCbCrStandard::Bt709);
    for (std::size_t i = 0; i < frame.planes[0].samples.size(); ++i) {
        Rgb c = {
            double(frame.planes[0].samples[i]), double(frame.planes[1].samples[i]), double(frame.planes[2].samples[i])};
        const double luma = w.kr * c[0] + w.kg * c[1] + w.kb * c[2];
        for (std::size_t k = 0; k < 3; ++k) {
            const double v = luma + saturation * (c[k] - luma);
            frame.planes[k].samples[i] = RoundToByte(low + v * (high - low) / 255.0);
        }
    }
    return frame;
}

Frame Corrected(const Frame& frame, const CorrectionOptions& options = {})
{
    Frame out = frame;
    Apply(out, Measure(frame, options));
    return out;
}

// The mean colour of a rectangle.
Rgb MeanOf(const Frame& frame, unsigned int x0, unsigned int y0, unsigned int x1, unsigned int y1)
{
    Rgb sum {};
    for (unsigned int y = y0; y < y1; ++y)
        for (unsigned int x = x0; x < x1; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += frame.planes[c].At(x, y);
    for (double& v : sum)
        v /= double(x1 - x0) * double(y1 - y0);
    return sum;
}

// Largest minus smallest channel: 0 for a neutral grey.
double Chroma(const Rgb& c)
{
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// The largest chroma over the grey card's patches (their middles).
double CardChroma(const Frame& frame)
{
    double worst = 0.0;
    for (unsigned int p = 0; p < kPatches; ++p) {
        const unsigned int left = kCardLeft + p * kPatchWidth + 8;
        worst = std::max(worst, Chroma(MeanOf(frame, left, kCardTop + 8, left + kPatchWidth - 16, kCardBottom - 8)));
    }
    return worst;
}

double MeanLuma(const Frame& frame)
{
    const LumaWeights w = WeightsOf(YCbCrStandard::Bt709);
    double sum = 0.0;
    for (std::size_t i = 0; i < frame.planes[0].samples.size(); ++i)
        sum += w.kr * frame.planes[0].samples[i] + w.kg * frame.planes[1].samples[i]
            + w.kb * frame.planes[2].samples[i];
    return sum / double(frame.planes[0].samples.size());
}

// Distance of the mean chromaticity from neutral.
double ColourfulnessOf(const Frame& frame)
{
    const Rgb mean = MeanOf(frame, 0, 0, frame.width, frame.height);
    const double sum = mean[0] + mean[1] + mean[2];
    double d = 0.0;
    for (const double v : mean)
        d += (v / sum - 1.0 / 3) * (v / sum - 1.0 / 3);
    return std::sqrt(d);
}

// Grey walls from dark to light and a white window: grey all over.
Frame GreyRoom()
{
    return Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (x >= 250 && x < 300 && y >= 20 && y < 70)
            return {235, 235, 235};
        const double level = 60.0 + 0.5 * x;
        return {level, level, level};
    });
}

// The rectangle [x0, x1) x [y0, y1) of a frame painted in one colour, with
// a grain of 3 levels (the noise of seed), the same in every channel.
Frame Painted(Frame frame, unsigned int x0, unsigned int y0, unsigned int x1, unsigned int y1, const Rgb& colour,
    unsigned int seed)
{
    for (unsigned int y = y0; y < y1; ++y)
        for (unsigned int x = x0; x < x1; ++x) {
            const double grain = 3.0 * Noise(x, y, seed);
            for (std::size_t k = 0; k < 3; ++k)
                frame.planes[k].At(x, y) = RoundToByte(colour[k] + grain);
        }
    return frame;
}

// A dark hedge across a picture's foot (its last 30 rows), whose green is
// what its darkest samples of every channel show.
Frame WithDarkHedge(Frame frame)
{
    return Painted(frame, 0, 150, frame.width, 180, {14.0, 46.0, 16.0}, 5);
}

// A pale room, a green hedge at its foot and a window short of white, with
// black cables a pixel thin across it: its darkest surfaces are lifted, its
// blacks lie in the cables alone.
Frame CabledRoom()
{
    return Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (y % 16 == 3)
            return {4, 4, 4};
        if (x >= 250 && x < 300 && y >= 20 && y < 70)
            return {215, 215, 215};
        if (y >= 150)
            return {60, 110, 50};
        const double level = 70.0 + 0.4 * x;
        return {level, level, level};
    });
}

// A pale wooden floor with a grey card on it, nothing darker than 110: its
// grain darker and browner than its pale wood, the card's patches from 120
// to 210. It looks faded for want of dark surfaces.
Frame PaleWood()
{
    return Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (y >= kCardTop && y < kCardBottom && x >= kCardLeft && x < kCardLeft + kPatches * kPatchWidth) {
            const double level = 120.0 + 18.0 * ((x - kCardLeft) / kPatchWidth);
            return {level, level, level};
        }
        const double grain = 0.5 + 0.5 * std::sin(x * 0.35 + 2.0 * std::sin(y * 0.05));
        const double level = 110.0 + 95.0 * (0.3 + 0.7 * grain) * (0.6 + 0.4 * x / 320.0);
        const double t = (level - 110.0) / 95.0;
        return {level, level * (0.90 + 0.10 * t), level * (0.78 + 0.22 * t)};
    });
}

// Pale warm sand in the sun, with white shells and a few thin cracks of
// brown shadow (a fifth of a percent of the picture): each channel's black
// lies in the cracks, 12 and 6 levels apart as the sand's own colour sets
// them, and its darkest surface is the pale sand.
Frame PaleSand()
{
    return Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (x >= 250 && x < 270 && y >= 20 && y < 30)
            return {245, 245, 245};
        if (y % 45 == 20 && x >= 40 && x < 70)
            return {36, 30, 24};
        const double level = 170.0 + 55.0 * x / 319.0 + 6.0 * std::sin(y * 0.2);
        return {level + 12.0, level + 6.0, level};
    });
}

// A golden evening: the low sun's colour over everything, R' over G' over
// B' from the shadows to the highlights (too strong a colour for a light's
// cast), its shadows lifted towards it as far as a veil would lift them.
Frame GoldenEvening()
{
    return Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        const double v = 10.0 + 200.0 * (0.5 + 0.5 * std::sin(x * 0.05 + y * 0.03));
        return {v + 28.0, 0.8 * v + 14.0, 0.6 * v};
    });
}

// The street scene with its tyres flat black, without grain (as a rendered
// or heavily denoised picture has them).
Frame WithFlatTyres(Frame frame)
{
    for (unsigned int y = 150; y < 165; ++y)
        for (unsigned int x = 230; x < 290; ++x)
            for (Plane& plane : frame.planes)
                plane.At(x, y) = 8;
    return frame;
}

// The street scene with a patch of deep blue (a sign, a dusk sky seen
// through a gap) of about 1 % of the picture, whose red lies within the
// grain of black.
Frame WithDeepBlue(Frame frame)
{
    return Painted(frame, 8, 8, 32, 32, {3.0, 40.0, 150.0}, 4);
}

// The street scene with deep foliage along its foot (its last 15 rows,
// 8 % of the picture), whose red lies within the grain of black.
Frame WithDeepGreens(Frame frame)
{
    return Painted(frame, 0, 165, frame.width, 180, {3.0, 70.0, 30.0}, 6);
}

TEST(QualityRules, ACastOfTheLightComesBackGrey)
{
    struct Case {
        const char* label;
        Rgb gains;
        Frame scene;
        double left = 0.0; // the share of the card's chroma that may stay; 0: within a few levels of grey
    };
    // The casts of the quality benchmark's damages: wrong presets and
    // fluorescent light.
    const Case cases[] = {
        {"green fluorescent", {0.86, 1.06, 0.84}, GreyCardScene()},
        {"daylight preset under a lamp", {1.08, 1.0, 0.85}, GreyCardScene()},
        {"tungsten light", {1.16, 0.98, 0.7}, GreyCardScene()},
        {"tungsten preset in daylight", {0.75, 0.94, 1.16}, GreyCardScene()},
        {"magenta", {1.06, 0.84, 1.04}, GreyCardScene()},
        // The correction sends some of the blue's red a level or two below
        // black (fewer than 0.5 % of the samples, none by more than 5
        // levels): no reason to weaken it.
        {"tungsten light, deep blue in the picture", {1.16, 0.98, 0.7}, WithDeepBlue(GreyCardScene())},
        // The adaptation's mixing would send the red of a twelfth of the
        // picture to black, more than the clip check allows: channel gains
        // take its place, and the correction stays whole (gains alone send
        // no red below black).
        {"daylight preset under a lamp, deep foliage in the picture", {1.08, 1.0, 0.85},
            WithDeepGreens(GreyCardScene())},
        // Tungsten light (2850 K) in a daylight preset: about 20 degrees in
        // R'G'B', beyond what a white surface can show once its red clips.
        // The white van shows the light only short of the red its clip cut
        // off: the card keeps some of the cast.
        {"tungsten light in a daylight preset, the van's red clipped", {1.3, 0.9, 0.5}, GreyCardScene(), 0.2},
        // An old print under a lamp: its fade lifts the blacks to the
        // highlights' tint and takes 40 % of the colour.
        {"faded print under a lamp", {1.08, 1.0, 0.85}, Fade(GreyCardScene(), 36, 219, 0.6)},
        // Faded in part: read as it is and as a faded print, the picture
        // shows the lamp both ways.
        {"print faded in part under a lamp", {1.08, 1.0, 0.85}, Fade(GreyCardScene(), 16, 240, 0.8)},
        // Flat, not faded: the wood's brightest grain is one surface under
        // the light, and its darker grain does not contradict it. The colour
        // raised for its faded look raises what the correction leaves of the
        // cast with it: a tenth of the card's chroma.
        {"shade taken as daylight, a pale wooden floor", {0.87, 0.98, 1.08}, PaleWood(), 0.15},
        // Not faded: the cables reach black, however lifted the means of
        // the cells they cross.
        {"shade taken as daylight, thin black cables", {0.87, 0.98, 1.08}, CabledRoom()},
    };
    ASSERT_LT(CardChroma(GreyCardScene()), 2.0);
    // Corrected by gains of the channels (the default) and by the library's
    // adaptation matrix.
    for (const bool gains : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (gains ? ", gains" : ", cat02"));
            CorrectionOptions options;
            options.channelGains = gains;
            const Frame cast = Cast(c.scene, c.gains);
            const Decisions d = Measure(cast, options);
            EXPECT_TRUE(d.WhiteBalanced()) << d.whiteBalanceReason;
            ASSERT_TRUE(d.grey.has_value());
            EXPECT_GT(d.grey->strength, 0.9) << d.whiteBalanceReason;
            if (gains && d.matrix)
                for (std::size_t r = 0; r < 3; ++r)
                    for (std::size_t k = 0; k < 3; ++k)
                        if (k != r) {
                            EXPECT_EQ((*d.matrix)[r][k], 0.0) << "mixes channel " << k << " into " << r;
                        }
            const double before = CardChroma(cast);
            const double after = CardChroma(Corrected(cast, options));
            EXPECT_GT(before, 12.0);
            // Within a few levels of grey: the gains round and clip, and the
            // adaptation is no inverse of them.
            EXPECT_LT(after, c.left > 0.0 ? c.left * before : 4.0) << "before " << before;
        }
}

// A faded print of a grey room under a lamp, with a dark hedge at its foot:
// the hedge's green, not the lamp's tint, lies under the lifted blacks, so
// the veil does not vouch for the cast; the white window and the grey walls
// agree within a fraction of a degree, which the muted colours of a faded
// scene of its own colour do not come near.
// The street scene without its pale van and its grey card, with small white glints (2x2
// pixels, one in every 28x28: 0.5 % of the picture), as water or chrome
// gives: the glints are its brightest surfaces.
Frame GlintingStreet()
{
    Frame frame = Painted(Painted(GreyCardScene(), 240, 60, 300, 100, {70, 120, 50}, 9), kCardLeft, kCardTop,
        kCardLeft + kPatches * kPatchWidth, kCardBottom, {90, 125, 50}, 10);
    for (unsigned int y = 0; y + 1 < frame.height; y += 28)
        for (unsigned int x = 0; x + 1 < frame.width; x += 28)
            for (unsigned int d = 0; d < 4; ++d)
                for (Plane& p : frame.planes)
                    p.At(x + 8 + d % 2, y + 8 + d / 2) = 240;
    return frame;
}

TEST(QualityRules, SmallGlintsAreTheLightsWhite)
{
    // Glints are white under the light, so they show its cast in full: a
    // warm cast over a street with glints of half a percent is corrected
    // in full, as it is over a white van.
    struct Case {
        const char* label;
        Rgb gains;
    };
    const Case cases[] = {
        {"warm cast", {1.08, 1.0, 0.85}},
        {"cool cast", {0.87, 0.98, 1.08}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame cast = Cast(GlintingStreet(), c.gains);
        const Decisions d = Measure(cast, {});
        ASSERT_TRUE(d.grey.has_value());
        EXPECT_GT(d.grey->strength, 0.95) << d.whiteBalanceReason;
        const Frame out = Corrected(cast);
        EXPECT_LT(Chroma(MeanOf(out, 8, 8, 10, 10)), Chroma(MeanOf(cast, 8, 8, 10, 10)) / 3.0);
    }
}

TEST(QualityRules, AFaintCastIsCorrectedInProportion)
{
    // Between the residual tint that is left (a degree) and a cast that is
    // corrected in full (two), the correction grows with the cast: a faint
    // cast is corrected in part, never dropped for being weakly trusted,
    // and never pushed past neutral.
    const double casts[] = {0.03, 0.035, 0.04};
    CorrectionOptions balanceOnly;
    balanceOnly.levels = LevelsMode::Off;
    balanceOnly.saturation = SaturationMode::Off;
    double previous = 0.0;
    for (const double k : casts) {
        SCOPED_TRACE(k);
        const Frame cast = Cast(GreyRoom(), {1.0 + k, 1.0, 1.0 - k});
        const Decisions d = Measure(cast, {});
        ASSERT_TRUE(d.grey.has_value());
        EXPECT_TRUE(d.WhiteBalanced()) << d.whiteBalanceReason;
        EXPECT_GT(d.grey->strength, previous);
        previous = d.grey->strength;
        const Rgb before = MeanOf(cast, 20, 20, 240, 160);
        const Rgb after = MeanOf(Corrected(cast, balanceOnly), 20, 20, 240, 160);
        EXPECT_LT(after[0] - after[2], before[0] - before[2] - 0.5);
        EXPECT_GE(after[0] - after[2], -0.5);
    }
}

TEST(QualityRules, ACorrectionTooSmallToSeeIsNotMade)
{
    // A grey room that spans its range under casts that grow from what is
    // left alone to what is corrected: where the correction would move the
    // picture by less than rounding does on average, the picture is left
    // exactly as it is, and a record of the decisions says so too;
    // elsewhere the correction is made. The change is read on sampled
    // pixels: it is the whole picture's.
    const Frame room = Corrected(GreyRoom());
    unsigned int leftAlone = 0;
    unsigned int corrected = 0;
    for (int step = 0; step <= 12; ++step) {
        const double k = 0.034 + 0.001 * step;
        SCOPED_TRACE(k);
        const Frame cast = Cast(room, {1.0 + k, 1.0, 1.0 - k});
        const Decisions d = Measure(cast, {});
        const Frame out = Corrected(cast);
        const double moved = MeanAbsoluteDifference(out, cast);
        if (!d.measured.change) {
            EXPECT_EQ(moved, 0.0); // nothing decided
        } else if (!d.leftAloneReason.empty()) {
            ++leftAlone;
            EXPECT_LT(d.measured.change->mean, kRoundingChange);
            EXPECT_FALSE(d.WhiteBalanced());
            EXPECT_EQ(moved, 0.0);
        } else if (d.WhiteBalanced()) {
            ++corrected;
            EXPECT_GE(d.measured.change->mean, kRoundingChange);
            EXPECT_NEAR(d.measured.change->mean, moved, 0.05);
        }
        const Decisions again = Decide(d.kind, d.measured, d.measured, {}, false);
        EXPECT_EQ(again.WhiteBalanced(), d.WhiteBalanced());
        EXPECT_EQ(again.leftAloneReason, d.leftAloneReason);
    }
    EXPECT_GT(leftAlone, 0u);
    EXPECT_GT(corrected, 0u);
}

TEST(QualityRules, TheStatsSayWhetherACorrectionWasTooSmallToMake)
{
    // The same sweep of casts through the tool: each --stats line's
    // change.left_alone says whether the picture came back as it went in.
    const Frame room = Corrected(GreyRoom());
    const TempDir dir;
    std::map<bool, unsigned int> seen;
    for (int step = 0; step <= 12; ++step) {
        const double k = 0.034 + 0.001 * step;
        SCOPED_TRACE(k);
        const Frame cast = Cast(room, {1.0 + k, 1.0, 1.0 - k});
        WritePngFile(dir / "in.png", cast);
        const CommandResult run = Autocorrect("-q --stats=- " + Quote(dir / "in.png") + " " + Quote(dir / "out.png"));
        ASSERT_EQ(run.status, 0) << run.errors;
        const nlohmann::json line = nlohmann::json::parse(run.errors); // "-": standard error
        if (!line.contains("change"))
            continue; // nothing decided
        const bool unchanged = MeanAbsoluteDifference(ReadFile(dir / "out.png").frames.at(0), cast) == 0.0;
        EXPECT_EQ(line["change"]["left_alone"].get<bool>(), unchanged) << run.errors;
        EXPECT_EQ(line["change"]["why"].get<std::string>().empty(), !unchanged) << run.errors;
        ++seen[unchanged];
    }
    EXPECT_GT(seen[true], 0u);
    EXPECT_GT(seen[false], 0u);
}

TEST(QualityRules, APartialCorrectionOfAWarmGreyStaysWarmOrNeutral)
{
    // --strength blends the full correction with none in where the grey
    // goes: the walls of a warm-lit grey room go towards neutral by that
    // share, and never past it.
    const Rgb casts[] = {{1.08, 1.0, 0.85}, {1.16, 0.98, 0.7}};
    for (const Rgb& gains : casts)
        for (const double strength : {0.25, 0.5, 0.83, 1.0}) {
            SCOPED_TRACE(::testing::Message() << gains[0] << "/" << gains[2] << " at " << strength);
            CorrectionOptions options;
            options.strength = strength;
            options.levels = LevelsMode::Off;
            options.saturation = SaturationMode::Off;
            const Frame cast = Cast(GreyRoom(), gains);
            const Rgb before = MeanOf(cast, 20, 20, 240, 160);
            const Rgb after = MeanOf(Corrected(cast, options), 20, 20, 240, 160);
            EXPECT_GE(after[0], after[1] - 1.0);
            EXPECT_GE(after[1], after[2] - 1.0);
            EXPECT_LT(after[0] - after[2], (before[0] - before[2]) * (1.0 - 0.5 * strength) + 1.0);
        }
}

TEST(QualityRules, AFadedPictureWhoseCuesAgreeIsCorrected)
{
    const Frame cast = Cast(Fade(WithDarkHedge(GreyRoom()), 36, 219, 0.6), {1.08, 1.0, 0.85});
    const Decisions d = Measure(cast, {});
    ASSERT_TRUE(d.grey.has_value());
    EXPECT_LT(d.grey->agreement, 1.0);
    EXPECT_GT(d.grey->veilAngle, 5.0); // no vote from the veil
    // Weakened only as far as the hedge's veil contradicts the cues.
    EXPECT_GT(d.grey->strength, 0.75) << d.whiteBalanceReason;
    const double before = CardChroma(cast);
    EXPECT_LT(CardChroma(Corrected(cast)), before / 3.0);
}

TEST(QualityRules, AColourOfItsOwnStays)
{
    struct Case {
        const char* label;
        Frame frame;
    };
    // A warm scene with no white and no grey, whose colour no light gives.
    const Frame sunset = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        const double t = double(y) / 180.0;
        return {250 - 60 * t + 5 * Noise(x / 9, y / 9, 3), 150 - 100 * t, 60 - 30 * t + 0.05 * x};
    });
    // Yellow flowers in the sun, their red clipped like the white of a
    // tungsten-lit room, one surface as a white is: but their blue lies
    // under two fifths of their green, farther from it than any lamp takes
    // a white.
    const Frame flowers = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if ((x / 40 + y / 30) % 2 == 0) {
            const double petal = Noise(x / 3, y / 3, 6);
            return {270, 222 + 22 * petal, 70 + 20 * petal};
        }
        return {60 + 20 * Noise(x / 5, y / 5, 7), 110, 40};
    });
    // Beige walls from dark to light and a white window: the walls lean
    // about 4 degrees from grey, the window not at all.
    const Frame beige = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (x >= 250 && x < 300 && y >= 20 && y < 70)
            return {235, 235, 235};
        const double level = 60.0 + 0.5 * x;
        return {level * 1.05, level, level * 0.91};
    });
    const Case cases[] = {
        {"lawn", Lawn()},
        {"beige room with a white window", beige},
        {"yellow flowers in the sun", flowers},
        {"sunset", sunset},
        {"lawn under a dim light", Cast(Lawn(), {0.8, 0.8, 0.8})},
        {"faded sunset", Fade(sunset, 36, 219, 0.6)},
        // A tint of under a degree (about a level of difference between the
        // channels of a mid grey) is left: correcting it would only move a
        // corrected picture again.
        {"street with a residual tint", Cast(GreyCardScene(), {1.01, 1.0, 0.99})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Decisions d = Measure(c.frame, {});
        EXPECT_FALSE(d.WhiteBalanced()) << d.whiteBalanceReason;
        EXPECT_GT(ColourfulnessOf(Corrected(c.frame)), 0.95 * ColourfulnessOf(c.frame));
    }
}

// A veil over the shadows and mid-tones: veil[c] added to channel c at
// black, less and less up to none at white (a faded print's tinted base, a
// flare).
Frame Veiled(Frame frame, const Rgb& veil)
{
    for (std::size_t c = 0; c < 3; ++c)
        for (std::uint8_t& v : frame.planes[c].samples)
            v = RoundToByte(v + veil[c] * (1.0 - v / 255.0));
    return frame;
}

// Each channel's smallest sample, less the smallest channel's: how far the
// channels' blacks lie apart.
Rgb BlacksApart(const Frame& frame)
{
    Rgb lows {};
    for (std::size_t c = 0; c < 3; ++c)
        lows[c] = *std::min_element(frame.planes[c].samples.begin(), frame.planes[c].samples.end());
    const double lowest = std::min({lows[0], lows[1], lows[2]});
    for (double& v : lows)
        v -= lowest;
    return lows;
}

// Where the street scene's black tyres lie.
constexpr unsigned int kTyresLeft = 232;
constexpr unsigned int kTyresTop = 152;

// A faded picture under a cast, corrected once, is corrected: a second
// pass over it finds next to nothing left to do (under a level on
// average, as the quality benchmark counts it).
TEST(QualityRules, ACorrectedFadedPictureCorrectedAgainIsLeftAlone)
{
    struct Case {
        const char* label;
        Frame damaged;
    };
    const Rgb lamp = {1.08, 1.0, 0.85};
    const Case cases[] = {
        {"faded print under a lamp", Cast(Fade(GreyCardScene(), 36, 219, 0.6), lamp)},
        {"print faded in part under a lamp", Cast(Fade(GreyCardScene(), 16, 240, 0.8), lamp)},
        {"faded room with a dark hedge under a lamp", Cast(Fade(WithDarkHedge(GreyRoom()), 36, 219, 0.6), lamp)},
        {"street under a lamp behind a grey veil", Veiled(Cast(GreyCardScene(), lamp), {40.0, 40.0, 40.0})},
        // Blacks 41 levels apart, past the strongest veil's: each channel's
        // black set in full or left on the one curve, not lifted in part.
        {"street behind a strong warm veil", Veiled(GreyCardScene(), {42.0, 23.0, 0.0})},
        // A warm grade over a print faded to 50..225: its darkest surface
        // lifted past a dark surface's luma, under it once stretched, where
        // a second look reads it.
        // No near-greys: the white van alone, read as the stretch leaves it.
        {"lawn faded in part with a white van under a lamp",
            Cast(Fade(Painted(Lawn(), 240, 60, 300, 100, {212, 212, 212}, 4), 20, 235, 0.8), lamp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame once = Corrected(c.damaged);
        EXPECT_LT(Mad(Corrected(once), once), 1.0);
    }
}

// A picture that spans its range, whose channels' blacks lie a few levels
// apart (its shadows tinted by the sky or by warm earth), keeps them on the
// one curve: setting them one by one would only move a good picture.
TEST(QualityRules, ShadowsTintedByAFewLevelsKeepTheirColour)
{
    struct Case {
        const char* label;
        Frame frame;
    };
    // The street with black tyres and a white van: it spans its range.
    const Frame street
        = Painted(Painted(GreyCardScene(), 230, 150, 290, 165, {0, 0, 0}, 5), 240, 60, 300, 100, {250, 250, 250}, 6);
    const Case cases[] = {
        {"street with warm shadows", Veiled(street, {8, 4, 0})},
        {"street with cool shadows", Veiled(street, {0, 3, 9})},
        // Their red's black exactly 10 levels above their blue's: the most a
        // picture's own shadows are taken to be tinted.
        {"street with warm shadows at the limit", Veiled(street, {10, 5, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Decisions d = Measure(c.frame, {});
        EXPECT_EQ(d.channelEnds, "one curve") << d.channelEndsReason;
        EXPECT_LT(Mad(Corrected(c.frame), c.frame), 1.0);
    }
}

// A veil whose signs hold only in part (its lift between the strongest
// veil's 48 levels and 64, where a grade's or a scene's colour begins)
// leaves the one curve: a part of the lift, set, would be found again in
// part by a second look, and the whole would be a guess.
TEST(QualityRules, AVeilsSignsInPartLeaveTheOneCurve)
{
    struct Case {
        const char* label;
        Rgb veil;
    };
    const Case cases[] = {
        {"a warm veil 56 levels apart", {56, 28, 0}},
        {"a cool veil 56 levels apart", {0, 24, 56}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame veiled = Veiled(GreyCardScene(), c.veil);
        const Decisions d = Measure(veiled, {});
        EXPECT_EQ(d.channelEnds, "one curve") << d.channelEndsReason;
        EXPECT_NE(d.channelEndsReason.find("only in part"), std::string::npos) << d.channelEndsReason;
    }
}

TEST(QualityRules, EachChannelsBlackComesBackWhereAVeilPutThemApart)
{
    // Faded prints whose veil is warm or cool: their tyres, black in the
    // scene, come back black in every channel.
    struct Veil {
        const char* label;
        Frame frame;
    };
    const Veil veils[] = {
        {"faded print with a warm veil", Veiled(Fade(GreyCardScene(), 30, 225, 0.6), {30, 16, 0})},
        {"faded print with a cool veil", Veiled(Fade(GreyCardScene(), 30, 225, 0.6), {0, 10, 22})},
        {"print with a warm veil", Veiled(GreyCardScene(), {34, 20, 6})},
        // Its darkest surface one level throughout.
        {"faded print with a warm veil, its tyres without grain",
            Veiled(Fade(WithFlatTyres(GreyCardScene()), 30, 225, 0.6), {30, 16, 0})},
    };
    for (const Veil& c : veils) {
        SCOPED_TRACE(c.label);
        const Decisions d = Measure(c.frame, {});
        EXPECT_EQ(d.channelEnds, "each channel") << d.channelEndsReason;
        const Frame out = Corrected(c.frame);
        const Rgb tyres = MeanOf(out, kTyresLeft, kTyresTop, kTyresLeft + 50, kTyresTop + 10);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_LT(tyres[k], 14.0) << "channel " << k << " of " << tyres[0] << " " << tyres[1] << " " << tyres[2];
        EXPECT_LT(Chroma(tyres), 5.0);
    }
    // Scenes whose channels' blacks lie apart by their own colours keep
    // their colour and their ends: the curve is one for all channels.
    const Frame sunset = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        const double t = double(y) / 180.0;
        if (y >= 150)
            return {60 + 10 * Noise(x / 7, y / 5, 8), 30, 12}; // dark ground in its glow
        return {250 - 60 * t + 5 * Noise(x / 9, y / 9, 3), 150 - 100 * t, 60 - 30 * t + 0.05 * x};
    });
    struct Own {
        const char* label;
        Frame frame;
    };
    const Own own[] = {
        {"sunset over dark ground", sunset},
        {"lawn", Lawn()},
        {"lawn in the shade", Cast(Lawn(), {0.45, 0.45, 0.45})},
        {"street with a dark hedge, faded", Fade(WithDarkHedge(GreyCardScene()), 30, 225, 0.6)},
        {"pale wood", PaleWood()},
        // Its darkest surface is pale: the channels' differences there are
        // the sand's colour, not a veil over black.
        {"pale sand with thin brown cracks", PaleSand()},
        // Its whites lean as its blacks do: the scene's colour spans the range.
        {"golden evening", GoldenEvening()},
        // Its blacks lifted in red and blue over green, off every light's.
        {"street with a purple coat in the shade for its tyres",
            Painted(GreyCardScene(), 230, 150, 290, 165, {34, 8, 36}, 8)},
    };
    for (const Own& c : own) {
        SCOPED_TRACE(c.label);
        const Decisions d = Measure(c.frame, {});
        EXPECT_EQ(d.channelEnds, "one curve") << d.channelEndsReason;
        const Frame out = Corrected(c.frame);
        EXPECT_GT(ColourfulnessOf(out), 0.95 * ColourfulnessOf(c.frame));
        const Rgb before = BlacksApart(c.frame);
        const Rgb after = BlacksApart(out);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_GE(after[k], before[k] - 2.0) << "channel " << k;
    }
}

// The share of a channel's samples at 0.
double AtBlack(const Frame& frame, std::size_t channel)
{
    const auto& samples = frame.planes[channel].samples;
    return double(std::count(samples.begin(), samples.end(), std::uint8_t {0})) / double(samples.size());
}

TEST(QualityRules, TheBlackPointComesFromEveryChannel)
{
    // A faded street with a patch (4 % of the picture) whose darks lie in
    // one channel: the black point is the darkest channel's, so that the
    // stretch sends none of that channel's samples to 0 where none were.
    struct Case {
        const char* label;
        Rgb patch;
        std::size_t channel; // the patch's darkest channel
    };
    const Case cases[] = {
        {"yellow in the shade: its blue", {70, 60, 4}, 2},
        {"deep blue: its red", {4, 40, 150}, 0},
        {"magenta: its green", {120, 4, 110}, 1},
    };
    CorrectionOptions levelsOnly;
    levelsOnly.whiteBalance = false;
    levelsOnly.saturation = SaturationMode::Off;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame frame = Fade(Painted(GreyCardScene(), 20, 10, 100, 40, c.patch, 7), 30, 225);
        ASSERT_EQ(AtBlack(frame, c.channel), 0.0);
        const Frame out = Corrected(frame, levelsOnly);
        EXPECT_LT(AtBlack(out, c.channel), 1e-3);
        EXPECT_NE(out.planes[0].samples, frame.planes[0].samples); // stretched
    }
}

TEST(QualityRules, TheLevelsComeFromTheContent)
{
    // A faded scene with lamps at white, each smaller than the spot window
    // (2x2 pixels; the window is 3 at this width), together about a twentieth
    // of a percent of the picture.
    CorrectionOptions noBalance;
    noBalance.whiteBalance = false;
    const Frame faded = Fade(GreyCardScene(), 50, 200);
    Frame lit = faded;
    for (unsigned int k = 0; k < 8; ++k)
        for (unsigned int d = 0; d < 4; ++d)
            for (Plane& p : lit.planes)
                p.At(30 + 35 * k + d % 2, 20 + d / 2) = 255;
    // The faded scene's points are the scene's own, faded.
    const SampleRange scene = Measure(GreyCardScene(), noBalance).levels.at(0).used;
    const SampleRange content = Measure(faded, noBalance).levels.at(0).used;
    EXPECT_NEAR(double(content.first), 50 + scene.first * 150 / 255.0, 2.0);
    EXPECT_NEAR(double(content.second), 50 + scene.second * 150 / 255.0, 2.0);
    struct Case {
        const char* label;
        CorrectionOptions options;
        SampleRange expected; // the black and white points, within a level
    };
    CorrectionOptions given = noBalance;
    given.levels = LevelsMode::Quantiles;
    given.quantiles = {0.01f, 0.01f};
    const Case cases[] = {
        {"default: the content's points", noBalance, content},
        // Quantiles the user gives are honoured as given: the lamps count.
        {"quantiles given", given, {content.first, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Decisions d = Measure(lit, c.options);
        ASSERT_EQ(d.levels.size(), 1u);
        const SampleRange used = d.levels[0].used;
        EXPECT_NEAR(double(used.first), double(c.expected.first), 1.0);
        EXPECT_NEAR(double(used.second), double(c.expected.second), 1.0);
    }
    // The lamps change nothing else: the rest of the picture is corrected as
    // if they were not there.
    const Frame withLamps = Corrected(lit, noBalance);
    const Frame without = Corrected(faded, noBalance);
    std::size_t different = 0;
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < lit.planes[k].samples.size(); ++i)
            different += lit.planes[k].samples[i] == faded.planes[k].samples[i]
                && withLamps.planes[k].samples[i] != without.planes[k].samples[i];
    EXPECT_EQ(different, 0u);
    EXPECT_NE(without.planes[1].samples, faded.planes[1].samples);
}

TEST(QualityRules, KeyedAndFlatScenesAreStretchedLess)
{
    // A night: a dark sky and street with lamps reaching white, small enough
    // to be spots (2x2 pixels), so that the content's own white is the dim
    // street's.
    const Frame night = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if ((x % 40) < 2 && (y % 30) < 2 && y < 120)
            return {255, 240, 200};
        if (x >= 100 && x < 220 && y >= 70 && y < 150)
            return {40 + 0.4 * (x - 100), 36 + 0.35 * (x - 100), 34 + 0.3 * (x - 100)}; // a lit wall
        return {12 + 0.05 * y, 14 + 0.05 * y, 28 + 0.08 * y};
    });
    // Fog: pale, its whites white, its darkest object well above black.
    const Frame fog = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        const double v = 215 + 30 * std::sin(x * 0.02) + 10 * std::cos(y * 0.05);
        return {v, v, v + 4};
    });
    // Fog with a dark pier before it: the pier black, the fog, most of the
    // picture, a pale grey well short of white.
    const Frame pier = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (y > 120 && x > 60 && x < 260)
            return {3.0 + 0.1 * (y - 120), 3.0 + 0.1 * (y - 120), 4.0 + 0.1 * (y - 120)};
        const double v = 170 + 12 * std::sin(x * 0.02) + 6 * std::cos(y * 0.05);
        return {v, v, v + 2};
    });
    // A picture that reaches black and, in its glints, white (2x2 pixels:
    // spots), its surfaces short of white by 8 %: a stretch would only clip
    // the glints.
    const Frame glints = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if ((x % 40) == 20 && (y % 45) < 2)
            return {255, 255, 255};
        const double v = 3.0 + 230.0 * x / 319.0;
        return {v, 0.9 * v + 5 * std::sin(y * 0.1), 0.8 * v};
    });
    // A flat grey scene of normal key, its tones spread over its short range
    // as a picture's over the whole one: it has a fade's every sign, and is
    // stretched as one (a flat scene that piles its tones up at one end is
    // not: AHazeAndALowKeySceneAreNoFade).
    const Frame flat = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        const double v = 120 + 40 * std::sin(x * 0.02) + 10 * std::cos(y * 0.05);
        return {v, v, v + 4};
    });
    // The levels alone (the night's lamps and sky would be white-balanced).
    CorrectionOptions levelsOnly;
    levelsOnly.whiteBalance = false;
    levelsOnly.saturation = SaturationMode::Off;
    struct Case {
        const char* label;
        Frame frame;
        double darkest, brightest; // the change of the mean luma, in levels
    };
    const Case cases[] = {
        // Its blacks go to black; nothing brightens.
        {"night with lamps", night, -15.0, 1.0},
        // Left as it is.
        {"fog", fog, -1.0, 1.0},
        // The fog's grey is the scene's white: not brightened.
        {"fog with a dark pier", pier, -1.0, 1.0},
        {"spans its range but for glints", glints, -1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const double before = MeanLuma(c.frame);
        const double after = MeanLuma(Corrected(c.frame, levelsOnly));
        EXPECT_GT(after - before, c.darkest) << before << " -> " << after;
        EXPECT_LT(after - before, c.brightest) << before << " -> " << after;
    }
    const Decisions d = Measure(flat, levelsOnly);
    ASSERT_EQ(d.levels.size(), 1u);
    const SampleRange s = d.levels[0].stretch;
    EXPECT_TRUE(d.levels[0].stretched);
    EXPECT_LT(double(s.second - s.first), 256.0 / 2.0 - 1.0);
    // Its own points, with the level of headroom at each end.
    EXPECT_EQ(s.first + 1, d.levels[0].used.first);
    EXPECT_EQ(s.second - 1, d.levels[0].used.second);
}

TEST(QualityRules, AFadedPictureGetsColourBackNeverLess)
{
    struct Case {
        const char* label;
        Frame frame;
    };
    // A vivid scene (the library's estimate would lower its colour) and a
    // dull one, both faded with two thirds of their colour left.
    const Frame vivid = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        static const Rgb kColours[]
            = {{230, 30, 30}, {30, 200, 40}, {30, 60, 230}, {240, 220, 20}, {0, 0, 0}, {250, 250, 250}};
        return kColours[(x / 54 + 2 * (y / 90)) % 6];
    });
    const Case cases[] = {
        {"vivid", Fade(vivid, 40, 215, 0.66)},
        {"vivid, most of its colour left", Fade(vivid, 40, 215, 0.95)},
        {"street", Fade(GreyCardScene(), 40, 215, 0.66)},
        {"demo scene", DamageDemoScene(RenderDemoScene(320, 180))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Decisions d = Measure(c.frame, {});
        ASSERT_TRUE(d.measured.gain.has_value());
        EXPECT_GE(d.gain, 1.0) << "estimate " << *d.measured.gain;
        // The picture's colour grows beyond what the stretch gives.
        if (*d.measured.gain > 1.0) {
            EXPECT_GT(d.gain, 1.05);
        }
    }
    // A picture that spans its range keeps its colour: no gain, whether
    // vivid or dull. Only a fade tells a picture that lost its colour from
    // one whose colour is muted by nature (the library's estimate raises
    // both).
    const Frame dull = Fade(GreyCardScene(), 0, 255, 0.5);
    ASSERT_GT(Measure(Fade(GreyCardScene(), 40, 215, 0.5), {}).gain, 1.05);
    const Case spanning[] = {{"vivid", vivid}, {"dull", dull}};
    for (const Case& c : spanning) {
        SCOPED_TRACE(c.label);
        const Decisions d = Measure(c.frame, {});
        EXPECT_FALSE(d.Saturated()) << d.gain << ": " << d.saturationReason;
    }
}

TEST(QualityRules, ACorrectedPictureComesBackAsItIs)
{
    struct Case {
        const char* label;
        Frame frame;
    };
    const Case cases[] = {
        {"demo scene", DamageDemoScene(RenderDemoScene(320, 180))},
        {"green cast", Cast(GreyCardScene(), {0.86, 1.06, 0.84})},
        {"faded and warm", Cast(Fade(GreyCardScene(), 40, 215, 0.7), {1.08, 1.0, 0.85})},
        {"lawn", Lawn()},
        // A white van's cast of 13 degrees, past the one cue's strongest:
        // taken for the light's or the scene's own, not corrected in a part
        // that a second look would trust more.
        {"lawn with a white van under a strong yellow cast",
            Cast(Painted(Lawn(), 240, 60, 300, 100, {245, 245, 245}, 4), {1.0, 1.0, 0.58})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame once = Corrected(c.frame);
        const Frame twice = Corrected(once);
        EXPECT_LT(MeanAbsoluteDifference(once, twice), 1.0);
    }
    // The demo scene's grey card stays grey.
    const Frame scene = RenderDemoScene(320, 180);
    const Frame once = Corrected(DamageDemoScene(scene));
    const Frame twice = Corrected(once);
    for (unsigned int patch = 0; patch < 6; ++patch) {
        SCOPED_TRACE(patch);
        // The card: v 0.80..0.93, patches 0.07 wide from u 0.04 (DemoScene.cpp).
        const auto x0 = static_cast<unsigned int>((0.04 + 0.07 * patch + 0.015) * 320);
        const auto x1 = static_cast<unsigned int>((0.04 + 0.07 * (patch + 1) - 0.015) * 320);
        const unsigned int y0 = 148;
        const unsigned int y1 = 164;
        EXPECT_LE(Chroma(MeanOf(twice, x0, y0, x1, y1)), Chroma(MeanOf(once, x0, y0, x1, y1)) + 1.0);
    }
}

TEST(QualityRules, TransparentPixelsSteerNothing)
{
    // A cut-out: the street scene visible in the middle, transparent around
    // it (with a half-transparent border), the transparent area filled with
    // black, white or red.
    const Frame visible = Cast(Fade(GreyCardScene(), 30, 220), {1.06, 1.0, 0.88});
    Plane alpha(visible.width, visible.height, 0);
    for (unsigned int y = 30; y < 160; ++y)
        for (unsigned int x = 10; x < 310; ++x)
            alpha.At(x, y) = (y < 32 || x < 12) ? 128 : 255;
    struct Case {
        const char* label;
        Rgb fill;
    };
    const Case cases[] = {{"black", {0, 0, 0}}, {"white", {255, 255, 255}}, {"red", {255, 0, 0}}};
    std::optional<Frame> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Frame frame = visible;
        frame.extra = {alpha};
        for (std::size_t i = 0; i < alpha.samples.size(); ++i)
            if (alpha.samples[i] == 0)
                for (std::size_t k = 0; k < 3; ++k)
                    frame.planes[k].samples[i] = static_cast<std::uint8_t>(c.fill[k]);
        const Decisions d = Measure(frame, {});
        EXPECT_TRUE(d.WhiteBalanced());
        EXPECT_TRUE(d.levels.at(0).stretched);
        // What Measure decided is what a measurement decides.
        const Decisions again = Decide(d.kind, d.measured, d.measured, {}, false);
        EXPECT_EQ(again.planeTables, d.planeTables);
        EXPECT_EQ(again.matrix, d.matrix);
        EXPECT_EQ(again.gain, d.gain);
        Frame out = frame;
        Apply(out, d);
        if (!first) {
            first = out;
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t i = 0; i < alpha.samples.size(); ++i) {
                if (alpha.samples[i] != 0) {
                    ASSERT_EQ(out.planes[k].samples[i], first->planes[k].samples[i]) << "plane " << k << " at " << i;
                }
            }
        }
    }
    // The same frame without alpha, filled black, is corrected otherwise:
    // the fill counts there.
    Frame opaque = visible;
    for (std::size_t i = 0; i < alpha.samples.size(); ++i)
        if (alpha.samples[i] == 0)
            for (Plane& p : opaque.planes)
                p.samples[i] = 0;
    EXPECT_NE(Measure(opaque, {}).planeTables,
        Measure(
            [&] {
                Frame f = opaque;
                f.extra = {alpha};
                return f;
            }(),
            {})
            .planeTables);
}

// The street scene with a black tyre and a white sign of its own, so that
// it spans 0..255 in every channel (the grain clips at both ends): the ends
// a plain fade moves are known.
Frame FullRangeStreet()
{
    return Painted(Painted(GreyCardScene(), 230, 150, 290, 165, {0, 0, 0}, 11), 240, 20, 300, 50, {255, 255, 255}, 12);
}

TEST(QualityRules, APlainFadeIsUndoneInFull)
{
    // Every channel's ends moved together onto low..high, the colour with
    // the contrast (as a print or scan lifts and dims it, or contrast lowered
    // with the colour in Y'CbCr): the stretch undoes it to within a level on
    // average, also past the low-contrast cap of twice the contrast.
    struct Case {
        const char* label;
        double low, high;
    };
    const Case cases[] = {
        {"a print lifted to 30..220", 30, 220},
        {"contrast lowered to 0.7 about the middle", 38, 217},
        {"a fade to 70..185, past twice the contrast", 70, 185},
    };
    // The levels, with the white balance: the saturation's colour for a
    // fade is the rule of AFadedPictureGetsColourBackNeverLess.
    CorrectionOptions options;
    options.saturation = SaturationMode::Off;
    const Frame scene = FullRangeStreet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame faded = Fade(scene, c.low, c.high);
        const Decisions d = Measure(faded, options);
        ASSERT_FALSE(d.levels.empty());
        EXPECT_NEAR(double(d.levels[0].Black()), c.low, 2.0) << d.levels[0].reason;
        EXPECT_NEAR(double(d.levels[0].White()), c.high + 1.0, 2.0) << d.levels[0].reason;
        // Within a level on average, or half a level of the faded picture
        // where that is more: its rounding, and the level of headroom at each
        // end, come back stretched.
        const double gain = 255.0 / (c.high - c.low);
        EXPECT_LT(MeanAbsoluteDifference(Corrected(faded, options), scene), std::max(1.0, 0.6 * gain))
            << d.levels[0].reason;
    }
}

TEST(QualityRules, APlainChannelGainIsUndone)
{
    // R', G' and B' scaled by known gains (a white balance set for the wrong
    // light, applied to the coded values), a green one among them: every
    // surface carries the same channel ratios, highlights, mid-tones and
    // shadows alike, and the correction takes the grey card and the van back
    // to grey and the picture to within a few levels of the scene.
    const Rgb gains[] = {{0.85, 1.0, 0.87}, {1.0, 0.9, 0.75}, {0.88, 0.95, 1.0}};
    const Frame scene = GreyCardScene();
    for (const Rgb& g : gains) {
        SCOPED_TRACE(::testing::Message() << g[0] << " " << g[1] << " " << g[2]);
        const Frame cast = Cast(scene, g);
        const Frame out = Corrected(cast);
        EXPECT_LT(CardChroma(out), 3.0) << "before " << CardChroma(cast);
        EXPECT_LT(Chroma(MeanOf(out, 245, 65, 295, 95)), 3.0);
        // The ratios come back: each channel's mean over the card over the
        // green's, as in the scene.
        const Rgb before = MeanOf(scene, kCardLeft, kCardTop, kCardLeft + kPatches * kPatchWidth, kCardBottom);
        const Rgb after = MeanOf(out, kCardLeft, kCardTop, kCardLeft + kPatches * kPatchWidth, kCardBottom);
        for (std::size_t k : {0u, 2u})
            EXPECT_NEAR(after[k] / after[1], before[k] / before[1], 0.03) << "channel " << k;
    }
}

TEST(QualityRules, AHazeAndALowKeySceneAreNoFade)
{
    // Both ends in, as a fade leaves them, but the tones piled up at one end
    // of the short range: a hazy view whose distance is pale and whose near
    // ground never reaches black, and a dim low-key room whose lamp is out
    // of the picture. Neither is a fade undone in full: the stretch stays
    // within twice the contrast.
    const Frame haze = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (y > 150)
            return {95.0 + 0.1 * x, 100.0 + 0.1 * x, 96.0 + 0.1 * x}; // the near ground, darkest
        const double v = 175.0 + 12.0 * std::sin(x * 0.03) + 0.05 * y;
        return {v - 2.0, v, v + 3.0};
    });
    const Frame room = Draw(320, 180, [](unsigned int x, unsigned int y) -> Rgb {
        if (x >= 200 && x < 260 && y >= 40 && y < 100)
            return {150, 140, 125}; // a lit wall, the brightest surface
        const double v = 35.0 + 10.0 * std::sin(x * 0.05) + 0.05 * y;
        return {v + 4.0, v, v - 3.0};
    });
    struct Case {
        const char* label;
        Frame frame;
    };
    const Case cases[] = {{"haze", haze}, {"low-key room", room}};
    CorrectionOptions levelsOnly;
    levelsOnly.whiteBalance = false;
    levelsOnly.saturation = SaturationMode::Off;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Decisions d = Measure(c.frame, levelsOnly);
        ASSERT_EQ(d.levels.size(), 1u);
        EXPECT_GE(d.levels[0].White() - d.levels[0].Black(), 256.0 / 2.0 - 1.0) << d.levels[0].reason;
    }
}

TEST(QualityRules, ABrightCloseUpIsNotStretchedToWhite)
{
    // A close-up of pale fur with dark stripes: its blacks black, its tones
    // mostly light, the lightest 200 and nothing white in it. Its white is
    // the fur's own, and stays; the same fur dimmed into the lower half of
    // its range (an exposure error) is stretched to white.
    const auto fur = [](double light) {
        return Draw(320, 180, [light](unsigned int x, unsigned int y) -> Rgb {
            const double stripe = 0.5 + 0.5 * std::sin(x * 0.15 + 2.0 * std::sin(y * 0.04));
            const double v = stripe < 0.15 ? 150.0 * stripe : light * (0.35 + 0.65 * stripe);
            return {v, 0.95 * v, 0.88 * v};
        });
    };
    CorrectionOptions levelsOnly;
    levelsOnly.whiteBalance = false;
    levelsOnly.saturation = SaturationMode::Off;
    const Frame bright = fur(200.0);
    const Decisions d = Measure(bright, levelsOnly);
    ASSERT_EQ(d.levels.size(), 1u);
    EXPECT_EQ(d.levels[0].White(), 256.0) << d.levels[0].reason;
    EXPECT_LT(std::abs(MeanLuma(Corrected(bright, levelsOnly)) - MeanLuma(bright)), 3.0);
    // Dimmed by a curve that lowers the mid-tones most, as an under-exposure:
    // its median falls into the lower half of its range.
    Frame dim = bright;
    for (Plane& p : dim.planes)
        for (std::uint8_t& v : p.samples)
            v = RoundToByte(200.0 * std::pow(v / 200.0, 2.5) * 0.8);
    const Decisions dimmed = Measure(dim, levelsOnly);
    ASSERT_EQ(dimmed.levels.size(), 1u);
    EXPECT_TRUE(dimmed.levels[0].stretched);
    EXPECT_LT(dimmed.levels[0].White(), 200.0) << dimmed.levels[0].reason;
}

// The decisions of a picture measured so (R'G'B', full range): its content
// on black..white of the brightest channel, each channel's ends, its
// darkest surface, and near-greys of a grey estimate that leaves the
// colour alone.
Decisions DecideMeasured(const Rgb& black, const Rgb& white, const Rgb& darkSurface, const Rgb& greys)
{
    PictureKind kind;
    kind.model = ColorModel::Rgb;
    kind.chroma = true;
    kind.coding = {YCbCrStandard::Bt709, true};
    Measurement m;
    GreyEstimate grey;
    grey.source = "estimated";
    grey.strength = 0.0;
    grey.pixels = 1000;
    const double level = greys[0] + greys[1] + greys[2];
    grey.mean = greys;
    grey.greySurfaces = {greys[0] / level, greys[1] / level, greys[2] / level};
    m.grey = grey;
    ContentMeasure content;
    const auto low = static_cast<unsigned int>(std::min({black[0], black[1], black[2]}));
    const auto high = static_cast<unsigned int>(std::max({white[0], white[1], white[2]})) + 1;
    content.pair = {low, high};
    content.extremes = content.pair;
    content.median = (low + high) / 2;
    m.content = content;
    ChannelEndsMeasure ends;
    ends.black = black;
    ends.white = white;
    ends.darkSurface = darkSurface;
    m.channelEnds = ends;
    m.levels = {{"RGB", content.pair}};
    CorrectionOptions options;
    options.saturation = SaturationMode::Off;
    return Decide(kind, m, m, options, false);
}

TEST(QualityRules, EachChannelsEndsFollowAGradeAndNotAColourOfTheTones)
{
    // Channels' blacks 30 and 16 levels above blue's on the darkest surface,
    // their whites 23 and 11 above blue's (a warm grade: the whites lean by
    // three quarters of the lift): where the near-greys carry the grade's
    // tint (warm by about its half-way offsets), each channel's ends are set
    // on their own, the black of each onto black and its white onto white.
    const Rgb black = {30, 16, 0};
    const Rgb white = {255, 243, 232};
    const Rgb dark = {33, 19, 3};
    const Decisions graded = DecideMeasured(black, white, dark, {150, 137, 122});
    ASSERT_EQ(graded.channelEnds, "each channel") << graded.channelEndsReason;
    ASSERT_EQ(graded.levels.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(graded.levels[c].plane);
        // Each channel's points are its own ends (with the level of
        // headroom at each end of the common curve).
        EXPECT_NEAR(graded.levels[c].Black(), black[c] - 1.0, 1.0);
        EXPECT_NEAR(graded.levels[c].White(), white[c] + 1.0, 1.0);
    }
    // The same ends over near-greys that are grey (the mid-tones untouched,
    // a golden light on the ends only), or over near-greys that lean the
    // other way: each channel's ends would tint them, and the one curve
    // stays.
    for (const Rgb& greys : {Rgb {140, 140, 140}, Rgb {128, 136, 150}}) {
        SCOPED_TRACE(::testing::Message() << greys[0] << " " << greys[1] << " " << greys[2]);
        const Decisions d = DecideMeasured(black, white, dark, greys);
        EXPECT_NE(d.channelEnds, "each channel") << d.channelEndsReason;
        for (const PlaneLevels& l : d.levels)
            EXPECT_GE(l.White(), 256.0) << l.plane;
    }
    // The same grade over a print faded to 48..240: its darkest surface at a
    // luma of 75, where a surface may be pale by its own colour, but at 38
    // once the fade is stretched away, as a second look reads it: the grade
    // is undone on the first look.
    const Decisions faded = DecideMeasured({70, 60, 48}, {240, 232, 220}, {86, 74, 60}, {160, 150, 138});
    EXPECT_EQ(faded.channelEnds, "each channel") << faded.channelEndsReason;
    // Whites that lean twice as far as the blacks are lifted: a gain of the
    // channels or the scene's colour, the white balance's to judge.
    const Decisions gain = DecideMeasured(black, {255, 200, 160}, dark, {150, 120, 95});
    for (const PlaneLevels& l : gain.levels)
        EXPECT_GE(l.White(), 256.0) << l.plane << ": " << gain.channelEndsReason;
}

TEST(QualityRules, APlainFadeKeepsTheTintOfItsWhite)
{
    // A scene whose white is cream by a degree or two of its own (the
    // street's sign) and whose greys are grey, faded plainly (every channel
    // lifted and dimmed alike, its veil grey): the veil does not carry the
    // white's tint, so the fade vouches for no cast, and the white balance
    // leaves the faded picture as it leaves the scene.
    const Frame scene
        = Painted(Painted(GreyCardScene(), 230, 150, 290, 165, {0, 0, 0}, 11), 240, 20, 300, 50, {255, 248, 236}, 12);
    const Decisions clear = Measure(scene, {});
    ASSERT_FALSE(clear.WhiteBalanced()) << clear.whiteBalanceReason;
    for (const Rgb& ends : {Rgb {38, 217, 0}, Rgb {45, 210, 0}}) {
        SCOPED_TRACE(::testing::Message() << ends[0] << ".." << ends[1]);
        const Decisions d = Measure(Fade(scene, ends[0], ends[1]), {});
        ASSERT_TRUE(d.grey.has_value());
        EXPECT_LT(d.grey->strength, 0.1) << d.whiteBalanceReason;
    }
}

} // namespace
} // namespace autocorrect::testing
