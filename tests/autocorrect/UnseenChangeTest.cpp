// The gate that leaves a correction too small to see unmade: which frames it
// tries, how far a record moves a picture's samples (against the samples
// the record gives when applied), and what a record left alone applies.
#include "Harness.h"

#include "correct/ContentLevels.h"
#include "correct/Correction.h"
#include "correct/Unseen.h"
#include "scene/DemoScene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

namespace autocorrect::testing {
namespace {

// Only a picture's automatic corrections are tried: a video frame decides
// with its neighbours under --smooth, and a correction asked for by name (a
// grey given or read at a pixel, a gain, quantiles) is made as asked.
TEST(UnseenChange, OnlyAPicturesAutomaticCorrectionsAreTried)
{
    struct Case {
        const char* label;
        ColorModel model;
        std::function<void(CorrectionOptions&)> options;
        bool tried;
    };
    const Case cases[] = {
        {"a picture, the defaults", ColorModel::Rgb, [](CorrectionOptions&) {}, true},
        {"a grey picture", ColorModel::Grey, [](CorrectionOptions&) {}, true},
        {"a video frame", ColorModel::YCbCr, [](CorrectionOptions&) {}, false},
        {"levels off", ColorModel::Rgb, [](CorrectionOptions& o) { o.levels = LevelsMode::Off; }, true},
        {"white balance off", ColorModel::Rgb, [](CorrectionOptions& o) { o.whiteBalance = false; }, true},
        {"saturation off", ColorModel::Rgb, [](CorrectionOptions& o) { o.saturation = SaturationMode::Off; }, true},
        {"a grey given", ColorModel::Rgb, [](CorrectionOptions& o) { o.grey = GreyMode::Given; }, false},
        {"a grey read at a pixel", ColorModel::Rgb, [](CorrectionOptions& o) { o.grey = GreyMode::Pixel; }, false},
        {"a grey given, the white balance off", ColorModel::Rgb,
            [](CorrectionOptions& o) {
                o.grey = GreyMode::Given;
                o.whiteBalance = false;
            },
            true},
        {"a gain given", ColorModel::Rgb, [](CorrectionOptions& o) { o.saturation = SaturationMode::Fixed; }, false},
        {"quantiles given", ColorModel::Rgb, [](CorrectionOptions& o) { o.levels = LevelsMode::Quantiles; }, false},
        {"the darkest and brightest samples", ColorModel::Rgb,
            [](CorrectionOptions& o) { o.levels = LevelsMode::Range; }, false},
        {"every plane's own levels", ColorModel::Rgb, [](CorrectionOptions& o) { o.levelsPlanes = LevelsPlanes::All; },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CorrectionOptions options;
        c.options(options);
        PictureKind kind;
        kind.model = c.model;
        kind.chroma = c.model != ColorModel::Grey;
        EXPECT_EQ(TriesUnseen(kind, options), c.tried);
    }
}

// A faded street under a warm cast: every correction is decided (the white
// balance, a stretch, colour raised).
Frame FadedWarmScene(unsigned int width, unsigned int height)
{
    return DamageDemoScene(RenderDemoScene(width, height));
}

// The change a record makes, as applying it shows it: the mean of |change|
// over every sample of every plane, each weighed by its pixel's alpha (0..1;
// a transparent pixel does not count), and the largest.
ChangeMeasure AppliedChange(const Frame& frame, const Decisions& d)
{
    Frame after = frame;
    Apply(after, d);
    const Plane* alpha = frame.extra.empty() ? nullptr : &frame.extra[0];
    double moved = 0.0;
    double weight = 0.0;
    ChangeMeasure change;
    for (std::size_t p = 0; p < frame.planes.size(); ++p)
        for (std::size_t i = 0; i < frame.planes[p].samples.size(); ++i) {
            const double w = alpha ? alpha->samples[i] / 255.0 : 1.0;
            if (w == 0.0)
                continue;
            const int delta = std::abs(int(after.planes[p].samples[i]) - int(frame.planes[p].samples[i]));
            moved += w * delta;
            weight += w;
            change.largest = std::max(change.largest, double(delta));
        }
    change.mean = moved / weight;
    return change;
}

TEST(UnseenChange, TheChangeIsWhatTheRecordDoesToTheSamples)
{
    struct Case {
        const char* label;
        unsigned int width, height;
        std::function<std::uint8_t(unsigned int, unsigned int)> alpha; // none: opaque
        double within; // of the mean: 0 where every pixel is read
    };
    const Case cases[] = {
        {"opaque, every pixel read", 320, 180, nullptr, 0.0},
        {"its lower half transparent", 320, 180,
            [](unsigned int, unsigned int y) -> std::uint8_t { return y < 90 ? 255 : 0; }, 0.0},
        {"transparent at its top, half transparent below", 320, 180,
            [](unsigned int, unsigned int y) -> std::uint8_t { return y < 40 ? 0
                                                                   : y < 120 ? 128
                                                                             : 255; }, 0.0},
        {"alpha rising across", 320, 180,
            [](unsigned int x, unsigned int) { return static_cast<std::uint8_t>(x * 255 / 319); }, 0.0},
        // Of some 65,000 pixels, one in each block of 3 x 3: the mean within
        // a twentieth of a level of the whole picture's.
        {"a larger picture, read on a grid", 960, 540, nullptr, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Frame frame = FadedWarmScene(c.width, c.height);
        if (c.alpha) {
            Plane alpha(c.width, c.height);
            for (unsigned int y = 0; y < c.height; ++y)
                for (unsigned int x = 0; x < c.width; ++x)
                    alpha.At(x, y) = c.alpha(x, y);
            frame.extra = {alpha};
        }
        const Decisions d = Measure(frame, {});
        ASSERT_TRUE(d.leftAloneReason.empty());
        ASSERT_TRUE(d.WhiteBalanced() && d.Saturated() && d.levels.at(0).stretched);
        const std::optional<ChangeMeasure> measured = MeasureChange(frame, d);
        ASSERT_TRUE(measured.has_value());
        const ChangeMeasure applied = AppliedChange(frame, d);
        EXPECT_NEAR(measured->mean, applied.mean, c.within + 1e-9);
        if (c.within == 0.0) {
            EXPECT_EQ(measured->largest, applied.largest);
        } else {
            EXPECT_LE(measured->largest, applied.largest);
            EXPECT_GE(measured->largest, applied.largest - double(kUnseenLevels));
        }
        // The record keeps what was measured.
        ASSERT_TRUE(d.measured.change.has_value());
        EXPECT_EQ(d.measured.change->mean, measured->mean);
        EXPECT_EQ(d.measured.change->largest, measured->largest);
    }
}

// Under a quarter of a level on average and no sample moved by more than 5
// levels: every correction of the record is dropped, and applying it changes
// nothing; at either limit or beyond, the record stays as decided.
TEST(UnseenChange, ARecordLeftAloneAppliesNothing)
{
    const Frame frame = FadedWarmScene(320, 180);
    const Decisions decided = Measure(frame, {});
    ASSERT_TRUE(decided.WhiteBalanced() && decided.Saturated() && decided.levels.at(0).stretched);
    struct Case {
        double mean, largest;
        bool leftAlone;
    };
    const Case cases[] = {
        {0.0, 0.0, true},
        {0.24, 5.0, true},
        {0.1, 2.0, true},
        {0.25, 1.0, false},
        {0.1, 6.0, false},
        {0.01, 40.0, false},
        {3.0, 5.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mean " << c.mean << ", largest " << c.largest);
        Decisions d = decided;
        LeaveAloneIfUnseen({c.mean, c.largest}, d);
        Frame out = frame;
        Apply(out, d);
        EXPECT_EQ(MeanAbsoluteDifference(out, frame) == 0.0, c.leftAlone);
        EXPECT_EQ(LeavesAlone(d), c.leftAlone);
        EXPECT_EQ(d.leftAloneReason.empty(), !c.leftAlone);
        if (c.leftAlone) {
            EXPECT_FALSE(d.WhiteBalanced());
            EXPECT_FALSE(d.Saturated());
            for (const PlaneLevels& levels : d.levels) {
                EXPECT_FALSE(levels.stretched) << levels.plane;
                EXPECT_NE(levels.reason.find("not made"), std::string::npos) << levels.reason;
            }
            for (const auto& table : d.planeTables)
                EXPECT_FALSE(table.has_value());
            EXPECT_NE(d.whiteBalanceReason.find("not made"), std::string::npos) << d.whiteBalanceReason;
            EXPECT_NE(d.saturationReason.find("not made"), std::string::npos) << d.saturationReason;
        } else {
            EXPECT_EQ(d.planeTables, decided.planeTables);
            EXPECT_EQ(d.matrix, decided.matrix);
            EXPECT_EQ(d.gain, decided.gain);
        }
    }
}

} // namespace
} // namespace autocorrect::testing
