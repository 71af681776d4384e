// The stream of decisions inside the plugin: which frames smoothing looks
// back over, when a jump in time drops them, and where a scene starts.
#include "FrameStream.h"
#include "Fixtures.h"

#include "correct/Correction.h"
#include "correct/Smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace autocorrect::frei0r {
namespace {

using test::Damaged;
using test::Flicker;
using test::OtherShot;

StreamSettings LookBack(unsigned int frames, double threshold = 0.15)
{
    StreamSettings settings;
    settings.lookBack = frames;
    settings.sceneThreshold = threshold;
    return settings;
}

// The levels decided on, by plane.
std::vector<SampleRange> Used(const Decisions& decisions)
{
    std::vector<SampleRange> used;
    for (const PlaneLevels& levels : decisions.levels)
        used.push_back(levels.used);
    return used;
}

std::vector<SampleRange> Own(const Decisions& decisions)
{
    std::vector<SampleRange> own;
    for (const PlaneLevels& levels : decisions.levels)
        own.push_back(levels.own);
    return own;
}

TEST(WindowWeights, EvenWindowsWeighEachFrameOnceOddOnesHalveTheEnds)
{
    struct Case {
        std::size_t size;
        std::vector<double> weights;
    };
    const Case cases[] = {
        {1, {1}},
        {2, {1, 1}},
        {3, {0.5, 1, 0.5}},
        {4, {1, 1, 1, 1}},
        {5, {0.5, 1, 1, 1, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(WindowWeights(c.size), c.weights);
        // Both phases of a frame-to-frame flicker weigh the same.
        double even = 0, odd = 0;
        for (std::size_t i = 0; i < c.size; ++i)
            (i % 2 ? odd : even) += c.weights[i];
        if (c.size > 1) {
            EXPECT_EQ(even, odd);
        }
    }
}

TEST(FrameStream, TimeFollowsAtTheIntervalOfTheFirstTwoFramesInAnyUnit)
{
    struct Case {
        std::string label;
        std::vector<double> times;
        std::vector<bool> continued; // of each frame
    };
    const Case cases[] = {
        {"seconds at 25 fps", {0.0, 0.04, 0.08, 0.12}, {false, true, true, true}},
        {"milliseconds at 25 fps", {1000, 1040, 1080, 1120}, {false, true, true, true}},
        {"NTSC in milliseconds", {0, 33.367, 66.733, 100.1}, {false, true, true, true}},
        {"a frame skipped", {0.0, 0.04, 0.12, 0.16}, {false, true, false, true}},
        {"back in time", {0.4, 0.44, 0.08, 0.12}, {false, true, false, true}},
        {"the same frame again", {0.0, 0.04, 0.04, 0.08}, {false, true, false, true}},
        {"the first interval backwards", {0.4, 0.0, 0.04}, {false, false, true}},
        // The interval is learnt again after a jump (another clip, another
        // rate or unit).
        {"another interval after a jump", {0.0, 0.04, 0.08, 10.0, 10.02, 10.04},
            {false, true, true, false, true, true}},
        {"another unit after a jump", {0.0, 0.04, 0.08, 5000, 5040, 5080}, {false, true, true, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameStream stream(LookBack(3));
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            stream.Next(c.times[i], Damaged());
            EXPECT_EQ(stream.Continued(), c.continued[i]) << "frame " << i;
        }
    }
}

TEST(FrameStream, SmoothingAveragesAZigZagOnceTheWindowIsFull)
{
    const Frame bright = Flicker(Damaged(), 1.15, 6);
    const Frame dark = Flicker(Damaged(), 0.85, -6);
    const Decisions ownBright = Measure(bright, CorrectionOptions {});
    const Decisions ownDark = Measure(dark, CorrectionOptions {});
    ASSERT_FALSE(ownBright.levels.empty());
    ASSERT_NE(Own(ownBright), Own(ownDark)) << "the fixture does not flicker";
    ASSERT_TRUE(ownBright.grey && ownDark.grey);
    for (const unsigned int lookBack : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("look back " + std::to_string(lookBack));
        FrameStream stream(LookBack(lookBack));
        for (unsigned int k = 0; k < lookBack + 4; ++k) {
            const bool isBright = k % 2 == 0;
            const Decisions decisions = stream.Next(k * 0.04, isBright ? bright : dark);
            ASSERT_TRUE(stream.Continued() || k == 0);
            if (k < lookBack)
                continue;
            SCOPED_TRACE("frame " + std::to_string(k));
            // Each point the mean of the two phases, rounded.
            ASSERT_EQ(decisions.levels.size(), ownBright.levels.size());
            for (std::size_t p = 0; p < decisions.levels.size(); ++p) {
                const SampleRange a = ownBright.levels[p].own;
                const SampleRange b = ownDark.levels[p].own;
                const SampleRange mean {static_cast<unsigned int>(std::lround((a.first + b.first) / 2.0)),
                    static_cast<unsigned int>(std::lround((a.second + b.second) / 2.0))};
                EXPECT_EQ(decisions.levels[p].used, mean) << decisions.levels[p].plane;
            }
            // The grey: the two phases' colours weighed by their trust, at
            // their mean level.
            ASSERT_TRUE(decisions.grey);
            const GreyEstimate& gb = *ownBright.grey;
            const GreyEstimate& gd = *ownDark.grey;
            ASSERT_GT(gb.strength + gd.strength, 0.0);
            const double lb = gb.mean[0] + gb.mean[1] + gb.mean[2];
            const double ld = gd.mean[0] + gd.mean[1] + gd.mean[2];
            for (std::size_t c = 0; c < 3; ++c) {
                const double colour
                    = (gb.strength * gb.mean[c] / lb + gd.strength * gd.mean[c] / ld) / (gb.strength + gd.strength);
                EXPECT_NEAR(decisions.grey->mean[c], colour * (lb + ld) / 2, 1e-9);
            }
        }
    }
}

TEST(FrameStream, ACutStartsTheWindowAgainAndAFlashDoesNot)
{
    // Four frames of one shot (a slight flicker), then another shot.
    std::vector<Frame> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(Flicker(Damaged(), 1.0 + 0.05 * (i % 2), 3 * i));
    for (int i = 0; i < 4; ++i)
        frames.push_back(Flicker(OtherShot(), 1.0 - 0.05 * (i % 2), -2 * i));
    const std::size_t cut = 4;
    struct Case {
        std::string label;
        double threshold;
        bool reset; // the other shot corrected as if it started the stream
    };
    const Case cases[] = {{"cut found", 0.15, true}, {"no cut at a threshold of 1", 1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameStream stream(LookBack(3, c.threshold));
        FrameStream fresh(LookBack(3, c.threshold));
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const Decisions decisions = stream.Next(k * 0.04, frames[k]);
            if (k < cut)
                continue;
            const Decisions alone = fresh.Next(k * 0.04, frames[k]);
            if (k >= cut + 3)
                break; // the window no longer reaches the first shot
            SCOPED_TRACE("frame " + std::to_string(k));
            if (c.reset)
                EXPECT_EQ(Used(decisions), Used(alone));
            else
                EXPECT_NE(Used(decisions), Used(alone));
        }
    }
}

// After a seek the frames are corrected as if the stream started there:
// nothing of the frames before it steers the window or the scene cuts, not
// even a cut that falls within the look-back of the frames after it.
TEST(FrameStream, AfterASeekTheStreamIsCorrectedAsIfItStartedThere)
{
    // After the seek: two frames of the shot, then a cut to another.
    const std::vector<Frame> after = {Flicker(Damaged(), 1.0, 0), Flicker(Damaged(), 1.05, 3), OtherShot(),
        Flicker(OtherShot(), 0.95, -2), Flicker(OtherShot(), 1.05, 2)};
    struct Case {
        std::string label;
        void (*seek)(FrameStream&);
        double start; // the time of the first frame after the seek
    };
    const Case cases[] = {
        {"a jump forward", [](FrameStream&) {}, 10.0},
        {"a jump back", [](FrameStream&) {}, 0.04},
        {"the same frame shown again", [](FrameStream&) {}, 0.16},
        {"dropped by the host", [](FrameStream& s) { s.Drop(); }, 0.20},
        {"settings changed and back",
            [](FrameStream& s) {
                StreamSettings settings = s.Settings();
                settings.corrections.levels = LevelsMode::Off;
                s.Configure(settings);
                settings.corrections.levels = LevelsMode::Content;
                s.Configure(settings);
            },
            0.20},
    };
    for (const unsigned int lookBack : {2u, 3u, 4u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label + ", look back " + std::to_string(lookBack));
            FrameStream stream(LookBack(lookBack));
            // Five frames of a shot played before the seek, the last at 0.16.
            for (int k = 0; k < 5; ++k)
                stream.Next(k * 0.04, Flicker(OtherShot(), 1.0 + 0.04 * (k % 2), 2 * k));
            c.seek(stream);
            FrameStream fresh(LookBack(lookBack));
            for (std::size_t k = 0; k < after.size(); ++k) {
                SCOPED_TRACE("frame " + std::to_string(k) + " after the seek");
                const double time = c.start + 0.04 * double(k);
                const Decisions decisions = stream.Next(time, after[k]);
                const Decisions alone = fresh.Next(time, after[k]);
                EXPECT_EQ(stream.Continued(), k > 0);
                EXPECT_EQ(Used(decisions), Used(alone));
                EXPECT_EQ(decisions.planeTables, alone.planeTables);
                ASSERT_EQ(decisions.grey.has_value(), alone.grey.has_value());
                if (decisions.grey) {
                    EXPECT_EQ(decisions.grey->mean, alone.grey->mean);
                }
            }
        }
    }
}

TEST(FrameStream, AOneFrameFlashIsCorrectedAloneAndTheShotGoesOnAcrossIt)
{
    const std::vector<Frame> frames = {Flicker(Damaged(), 1.0, 0), Flicker(Damaged(), 1.05, 2),
        Flicker(Damaged(), 0.95, -2), OtherShot(), Flicker(Damaged(), 1.05, 4), Flicker(Damaged(), 1.0, -3)};
    FrameStream stream(LookBack(3));
    std::vector<Decisions> decided;
    for (std::size_t k = 0; k < frames.size(); ++k)
        decided.push_back(stream.Next(k * 0.04, frames[k]));
    // The flash (frame 3): its own measurement, as a new scene for now.
    EXPECT_EQ(Used(decided[3]), Own(decided[3]));
    // The frames after it: smoothed over the shot before the flash (the
    // window reaches back past it), not started afresh.
    FrameStream fresh(LookBack(3));
    fresh.Next(4 * 0.04, frames[4]);
    const Decisions alone = fresh.Next(5 * 0.04, frames[5]);
    EXPECT_NE(Used(decided[5]), Used(alone));
    EXPECT_NE(Used(decided[4]), Own(decided[4]));
}

TEST(FrameStream, OnlyAStrengthChangeKeepsTheFramesBefore)
{
    struct Case {
        std::string label;
        void (*change)(StreamSettings&);
        bool kept;
    };
    const Case cases[] = {
        {"strength", [](StreamSettings& s) { s.corrections.strength = 0.5; }, true},
        {"nothing", [](StreamSettings&) {}, true},
        {"levels off", [](StreamSettings& s) { s.corrections.levels = LevelsMode::Off; }, false},
        {"saturation off", [](StreamSettings& s) { s.corrections.saturation = SaturationMode::Off; }, false},
        {"white balance off", [](StreamSettings& s) { s.corrections.whiteBalance = false; }, false},
        {"method", [](StreamSettings& s) { s.corrections.channelGains = false; }, false},
        {"look back", [](StreamSettings& s) { s.lookBack = 4; }, false},
        {"scene threshold", [](StreamSettings& s) { s.sceneThreshold = 0.3; }, false},
        // Every option that the measurements depend on.
        {"levels quantiles",
            [](StreamSettings& s) {
                s.corrections.quantiles = {1.0f, 1.0f};
            },
            false},
        {"levels planes", [](StreamSettings& s) { s.corrections.levelsPlanes = LevelsPlanes::All; }, false},
        {"range", [](StreamSettings& s) { s.corrections.range = RangeChoice::Limited; }, false},
        {"a gain given", [](StreamSettings& s) { s.corrections.gain = 1.3; }, false},
        {"adaptation",
            [](StreamSettings& s) { s.corrections.method = Vornak::Proc::SettingsEffectAutoWhiteBalance::Bradford; },
            false},
        {"a grey given", [](StreamSettings& s) { s.corrections.grey = GreyMode::Given; }, false},
        {"the grey's colour",
            [](StreamSettings& s) {
                s.corrections.greyColor = {120, 128, 136};
            },
            false},
        {"the grey's pixel across", [](StreamSettings& s) { s.corrections.greyX = 5; }, false},
        {"the grey's pixel down", [](StreamSettings& s) { s.corrections.greyY = 5; }, false},
        {"matrix", [](StreamSettings& s) { s.corrections.matrix = MatrixChoice::Bt601; }, false},
        {"gain cap", [](StreamSettings& s) { s.corrections.maxGain = 1.5; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameStream stream(LookBack(3));
        stream.Next(0.0, Damaged());
        stream.Next(0.04, Damaged());
        StreamSettings settings = stream.Settings();
        c.change(settings);
        stream.Configure(settings);
        stream.Next(0.08, Damaged());
        EXPECT_EQ(stream.Continued(), c.kept);
        EXPECT_EQ(stream.Kept(), c.kept ? 3u : 1u);
    }
}

} // namespace
} // namespace autocorrect::frei0r
