// The grey estimate's rule and its cues on hand-made evidence and pictures:
// how Combine weighs the two readings' cues, when a white clipped in one
// channel is trusted as the light's, and how faded a picture looks.
#include "correct/grey/Clipping.h"
#include "correct/grey/Combine.h"
#include "correct/grey/Cues.h"

#include "correct/WhiteBalance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace autocorrect::grey {
namespace {

constexpr Rgb kWarm = {0.40, 0.33, 0.27};
constexpr Rgb kCool = {0.30, 0.33, 0.37};
constexpr Rgb kGreen = {0.32, 0.38, 0.30};

TEST(GreyCues, CombineWeighsTheTwoReadings)
{
    struct Case {
        const char* what;
        std::vector<Cue> clear;
        std::vector<Cue> faded;
        double fade;
        Rgb estimate;
        double trust;
    };
    const Case cases[] = {
        {"the most trusted clear cue", {{kWarm, 0.3}, {kCool, 0.8}}, {}, 0.0, kCool, 0.8},
        {"the first of equals", {{kWarm, 0.6}, {kCool, 0.6}}, {}, 0.0, kWarm, 0.6},
        {"a clear picture's faded cues count nothing", {{kWarm, 0.5}}, {{kCool, 1.0}}, 0.0, kWarm, 0.5},
        // The clear reading as ClearReading weighed it (a half-faded
        // picture's sure clear cue at 0.5), the faded one sure: trusted in
        // full, the estimate halfway.
        {"two readings that vouch add up", {{kWarm, 0.5}}, {{kCool, 1.0}}, 0.5, {0.35, 0.33, 0.32}, 1.0},
        {"trusts that add up past 1 are trusted in full", {{kWarm, 1.0}}, {{kCool, 1.0}}, 1.0, {0.35, 0.33, 0.32}, 1.0},
        // Weights 0.6 and 0.25 * 0.4 = 0.1.
        {"each reading by its weight", {{kWarm, 0.6}}, {{kCool, 0.4}}, 0.25,
            {(0.6 * 0.40 + 0.1 * 0.30) / 0.7, 0.33, (0.6 * 0.27 + 0.1 * 0.37) / 0.7}, 0.7},
        {"a trust too weak to act is none", {{kWarm, 0.04}}, {}, 0.0, kWarm, 0.0},
        {"no trust anywhere reports the first clear cue", {{kGreen, 0.0}, {kCool, 0.0}}, {{kWarm, 0.0}}, 0.5, kGreen,
            0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Cue combined = Combine(c.clear, c.faded, c.fade);
        EXPECT_NEAR(combined.trust, c.trust, 1e-12);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(combined.estimate[i], c.estimate[i], 1e-12) << "channel " << i;
    }
}

// A white under tungsten light in a daylight preset, its red clipped: its
// green and blue keep the light's ratio.
TEST(GreyCues, AWhiteClippedInOneChannelIsTrustedOnlyAsALight)
{
    struct Case {
        const char* what;
        Rgb white;
        double surfaceAngle; // degrees between the brightest cells and the white
        Rgb veil; // the darkest surfaces
        bool trusted;
    };
    const Rgb warmDarks = {40.0, 34.0, 20.0};
    // Each row is read in every order of its channels (the white clipped in
    // red, green or blue, its two others either way round): the rule is the
    // same for each channel.
    const Case cases[] = {
        {"a lamp's white, flat, over darks that lean alike", {255.0, 212.0, 120.0}, 0.3, warmDarks, true},
        {"the same white clipped in blue instead of red", {120.0, 212.0, 255.0}, 0.3, {20.0, 34.0, 40.0}, true},
        {"no channel clipped: the one-surface cue's", {240.0, 200.0, 110.0}, 0.3, warmDarks, false},
        {"two channels clipped say nothing of their ratio", {255.0, 252.0, 120.0}, 0.3, warmDarks, false},
        {"blue under half the green: a yellow petal, no lamp", {255.0, 212.0, 85.0}, 0.3, warmDarks, false},
        {"purple darks under a yellow glow: a sunset", {255.0, 212.0, 120.0}, 0.3, {30.0, 20.0, 40.0}, false},
        {"brightest cells that vary: sunlit petals", {255.0, 212.0, 120.0}, 3.0, warmDarks, false},
    };
    std::array<std::size_t, 3> order = {0, 1, 2};
    do {
        for (const Case& c : cases) {
            SCOPED_TRACE(
                std::string(c.what) + ", channels in the order " + "RGB"[order[0]] + "RGB"[order[1]] + "RGB"[order[2]]);
            Rgb white {};
            Rgb veil {};
            for (std::size_t k = 0; k < 3; ++k) {
                white[k] = c.white[order[k]];
                veil[k] = c.veil[order[k]];
            }
            Evidence e;
            e.white = white;
            e.whitePatch = Chromaticity(white);
            e.surfaceAngle = c.surfaceAngle;
            e.veil.colour = veil;
            const Cue cue = ClippedWhite(e);
            if (c.trusted)
                EXPECT_GT(cue.trust, 0.9);
            else
                EXPECT_EQ(cue.trust, 0.0);
            EXPECT_EQ(cue.estimate, e.whitePatch);
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// The agreement's estimate: the white patch and the near-greys, and shades
// of grey and grey edge each as far as it agrees with the two (in full
// within 2 degrees of their middle, not at all from 5).
TEST(GreyCues, TheAgreementIsTheMeanOfTheCuesThatSeeOneLight)
{
    const Rgb white = Chromaticity({250, 226, 190}); // a lamp's white
    const Rgb greys = Chromaticity({250, 224, 192}); // its near-greys, 0.4 degrees off
    const Rgb far = Chromaticity({190, 230, 250}); // a scene's colour, 20 degrees off
    const auto mean = [](const std::vector<Rgb>& votes) {
        Rgb sum {};
        for (const Rgb& v : votes)
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += v[c] / double(votes.size());
        return sum;
    };
    struct Case {
        const char* what;
        std::optional<Rgb> shades;
        std::optional<Rgb> edges;
        Rgb estimate;
    };
    const Case cases[] = {
        {"all four", white, greys, mean({white, greys, white, greys})},
        {"shades and edges on the white patch", white, white, mean({white, greys, white, white})},
        {"shades on the near-greys, edges far off", greys, far, mean({white, greys, greys})},
        {"both far off", far, far, mean({white, greys})},
        {"neither measured", std::nullopt, std::nullopt, mean({white, greys})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Evidence e;
        e.white = Rgb {250, 226, 190};
        e.whitePatch = white;
        e.whiteCast = Angle(white, kNeutral);
        e.surfaces = GreySurfaces {{250, 224, 192}, 1000.0, 1000.0};
        e.greySurfaces = greys;
        e.agreement = Angle(white, greys);
        e.enoughGreys = 1.0;
        e.shades = c.shades;
        e.edges = c.edges;
        const std::optional<Cue> cue = Agreement(e);
        ASSERT_TRUE(cue.has_value());
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(cue->estimate[k], c.estimate[k], 1e-12) << "channel " << k;
        EXPECT_GT(cue->trust, 0.9);
    }
}

// What a correction may clip: at most one sample in a thousand pushed
// beyond black or white by more than 5 levels (its detail lost), at most
// five in a thousand sent there at all; samples already at black or white
// are not clipped again.
TEST(GreyCues, AMatrixClipsTooMuchBeyondWhatItMayLose)
{
    const Matrix3 blueUp = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.2}}};
    const Matrix3 redMixed = {{{1.0, -0.5, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    struct Case {
        const char* what;
        const Matrix3& matrix;
        std::array<std::uint8_t, 3> pixel; // so many of 1000 pixels (3000 samples), the rest mid grey
        std::size_t count;
        bool clips;
    };
    const Case cases[] = {
        {"6 samples past white by more than 5 levels", blueUp, {100, 100, 220}, 6, true},
        {"3 samples past white by more than 5 levels", blueUp, {100, 100, 220}, 3, false},
        {"6 samples past black by more than 5 levels", redMixed, {2, 40, 100}, 6, true},
        {"3 samples past black by more than 5 levels", redMixed, {2, 40, 100}, 3, false},
        {"15 samples sent to white within 5 levels", blueUp, {100, 100, 214}, 15, false},
        {"16 samples sent to white within 5 levels", blueUp, {100, 100, 214}, 16, true},
        {"16 samples sent to black within 5 levels", redMixed, {8, 20, 100}, 16, true},
        {"samples at white already", blueUp, {100, 100, 255}, 100, false},
        {"samples at black already", redMixed, {0, 40, 100}, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::array<std::uint8_t, 3>> pixels(1000 - c.count, {120, 120, 120});
        pixels.resize(1000, c.pixel);
        EXPECT_EQ(ClipsTooMuch(c.matrix, pixels), c.clips);
    }
}

// The white balance gives way as far as it must not to clip, and no
// further: a tenth of the pixels bright enough that the full gain of their
// strongest channel passes white get the strength at which that gain takes
// them to white and no higher (1/1024 of it, the bisection's step); a
// correction that clips nothing keeps its strength.
TEST(GreyCues, TheStrengthGivesWayJustAsFarAsItMustNotToClip)
{
    constexpr Method kCat02 = Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02;
    GreyEstimate lamp;
    lamp.color = {255, 200, 150}; // a warm light: blue raised most
    lamp.strength = 1.0;
    lamp.mixing = 0.0; // gains alone
    const double blueGain = BalanceMatrix(lamp, 1.0, kCat02, nullptr)[2][2];
    ASSERT_GT(blueGain, 1.1);
    struct Case {
        const char* what;
        std::uint8_t bright; // the level of the bright tenth
        double strength; // as given way
    };
    const Case cases[] = {
        {"a bright tenth at 240", 240, (254.5 / 240.0 - 1.0) / (blueGain - 1.0)},
        {"a bright tenth at 230", 230, (254.5 / 230.0 - 1.0) / (blueGain - 1.0)},
        {"nothing the full gain takes to white", static_cast<std::uint8_t>(250.0 / blueGain), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::array<std::uint8_t, 3>> pixels(900, {100, 100, 100});
        pixels.resize(1000, {c.bright, c.bright, c.bright});
        GreyEstimate grey = lamp;
        LimitClipping(grey, kCat02, pixels);
        EXPECT_NEAR(grey.strength, c.strength, 1.0 / 1024.0);
        EXPECT_LE(grey.strength, c.strength + 1e-12);
        EXPECT_EQ(grey.clipLimited, c.strength < 1.0);
        EXPECT_EQ(grey.mixing, 0.0);
    }
}

// A picture of 1280 x 720 (cells of 8 x 8 pixels) drawn pixel by pixel, the
// same level in every channel.
Frame GreyPicture(const std::function<double(unsigned int, unsigned int)>& level)
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = 1280;
    frame.height = 720;
    frame.planes.assign(3, Plane(frame.width, frame.height));
    for (unsigned int y = 0; y < frame.height; ++y)
        for (unsigned int x = 0; x < frame.width; ++x)
            for (Plane& plane : frame.planes)
                plane.At(x, y) = static_cast<std::uint8_t>(std::lround(std::clamp(level(x, y), 0.0, 255.0)));
    return frame;
}

// How faded a picture looks is what its pixels show, not only its cells:
// a cell's mean lifts the blacks of thin dark lines (cables, branches,
// lettering) that the levels keep at black. A fade lifts the black and dims
// the white together: from 10 % of the range at both ends a picture looks
// faded in full, and where either end reaches black or white not at all.
TEST(GreyCues, APictureLooksNoMoreFadedThanItsPixels)
{
    // A ramp from 40 to 215 (each end 16 % of the range in), with lines two
    // pixels thin every 16 rows: the cells they cross stay lifted by more
    // than a tenth of the range.
    const auto ramp = [](unsigned int x, unsigned int) { return 40.0 + 175.0 * x / 1279.0; };
    struct Case {
        const char* label;
        std::function<double(unsigned int, unsigned int)> level;
        double fade; // as the pixels show it
    };
    const Case cases[] = {
        {"faded, nothing reaches black or white", ramp, 1.0},
        {"faded, thin black lines across it",
            [&](unsigned int x, unsigned int y) { return y % 16 / 2 == 3 ? 0.0 : ramp(x, y); }, 0.0},
        {"faded, thin white lines across it",
            [&](unsigned int x, unsigned int y) { return y % 16 / 2 == 3 ? 255.0 : ramp(x, y); }, 0.0},
        {"faded, thin black and white lines",
            [&](unsigned int x, unsigned int y) {
                return y % 32 / 2 == 3 ? 0.0 : y % 32 / 2 == 11 ? 255.0 : ramp(x, y);
            },
            0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame frame = GreyPicture(c.level);
        const Cells grid = CellsOf(frame, PixelReader(frame, frame.coding));
        const Veil veil = VeilOf(grid);
        EXPECT_NEAR(veil.fade, c.fade, 1e-9);
        // The cells alone look faded in full in every case.
        double low = 255.0;
        double high = 0.0;
        for (const Cell& cell : grid.cells) {
            low = std::min(low, cell.rgb[0]);
            high = std::max(high, cell.rgb[0]);
        }
        EXPECT_GT(low, 0.1 * 255.0);
        EXPECT_LT(high, 0.9 * 255.0);
    }
}

} // namespace
} // namespace autocorrect::grey
