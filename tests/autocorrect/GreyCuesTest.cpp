// The grey estimate's rule and one of its cues on hand-made evidence: how
// Combine weighs the two readings' cues, and when a white clipped in one
// channel is trusted as the light's.
#include "correct/grey/Combine.h"
#include "correct/grey/Cues.h"

#include <gtest/gtest.h>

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
    const Case cases[] = {
        {"a lamp's white, flat, over darks that lean alike", {255.0, 212.0, 120.0}, 0.3, warmDarks, true},
        {"the same white clipped in blue instead of red", {120.0, 212.0, 255.0}, 0.3, {20.0, 34.0, 40.0}, true},
        {"no channel clipped: the one-surface cue's", {240.0, 200.0, 110.0}, 0.3, warmDarks, false},
        {"two channels clipped say nothing of their ratio", {255.0, 252.0, 120.0}, 0.3, warmDarks, false},
        {"blue under half the green: a yellow petal, no lamp", {255.0, 212.0, 85.0}, 0.3, warmDarks, false},
        {"purple darks under a yellow glow: a sunset", {255.0, 212.0, 120.0}, 0.3, {30.0, 20.0, 40.0}, false},
        {"brightest cells that vary: sunlit petals", {255.0, 212.0, 120.0}, 3.0, warmDarks, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Evidence e;
        e.white = c.white;
        e.whitePatch = Chromaticity(c.white);
        e.surfaceAngle = c.surfaceAngle;
        e.veil.colour = c.veil;
        const Cue cue = ClippedWhite(e);
        if (c.trusted)
            EXPECT_GT(cue.trust, 0.9);
        else
            EXPECT_EQ(cue.trust, 0.0);
        EXPECT_EQ(cue.estimate, e.whitePatch);
    }
}

} // namespace
} // namespace autocorrect::grey
