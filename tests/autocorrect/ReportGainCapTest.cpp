// The report says that the gain cap widened the black and white points only
// where it did: the content's points also move by a level of headroom at
// each end and keyed scenes keep one end, which no cap does.
#include "correct/Correction.h"
#include "correct/Options.h"
#include "report/Canvas.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <string>

namespace autocorrect {
namespace {

// A grey ramp across the picture from low to high (inclusive).
Frame Ramp(unsigned int low, unsigned int high)
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = 2 * (high - low + 1);
    frame.height = 64;
    frame.planes.assign(3, Plane(frame.width, frame.height));
    for (unsigned int y = 0; y < frame.height; ++y)
        for (unsigned int x = 0; x < frame.width; ++x)
            for (Plane& plane : frame.planes)
                plane.At(x, y) = static_cast<std::uint8_t>(low + x / 2);
    return frame;
}

std::string ReportText(const Frame& frame, const Decisions& decisions)
{
    Frame after = frame;
    Apply(after, decisions);
    RecordingPainter painter;
    DrawReport(painter, frame, after, decisions, "ramp");
    std::string all;
    for (const Drawn& d : painter.drawn)
        if (d.kind == Drawn::Kind::Text)
            all += d.text + "\n";
    return all;
}

TEST(ReportGainCap, WidenedByTheCapOnlyWhereTheCapBound)
{
    struct Case {
        const char* label;
        Frame frame;
        const char* levels;
        double maxGain;
        bool capped;
    };
    const Case cases[] = {
        // 40..200: a gain of 1.6, under the content's own cap of 2; the
        // points move by their headroom only.
        {"content, not capped", Ramp(40, 200), "content", 0.0, false},
        {"content, --max-gain 1.2", Ramp(40, 200), "content", 1.2, true},
        // 100..159: a gain above 4, capped at 4 as a fade (both ends in,
        // the tones spread over the short range).
        {"content, a flat scene", Ramp(100, 159), "content", 0.0, true},
        {"quantiles, not capped", Ramp(40, 200), "quantiles", 0.0, false},
        {"quantiles, --max-gain 1.2", Ramp(40, 200), "quantiles", 1.2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CorrectionOptions options;
        options.whiteBalance = false;
        options.saturation = SaturationMode::Off;
        options.maxGain = c.maxGain;
        ParseLevels(c.levels, options);
        const Decisions d = Measure(c.frame, options);
        ASSERT_EQ(d.levels.size(), 1u);
        const PlaneLevels& l = d.levels[0];
        ASSERT_TRUE(l.stretched) << l.reason;
        EXPECT_EQ(l.capped, c.capped);
        if (c.capped) {
            // A cap widens the pair it is given.
            EXPECT_GT(l.stretch.second - l.stretch.first, l.used.second - l.used.first + 2);
        }
        const std::string text = ReportText(c.frame, d);
        EXPECT_EQ(text.find("by the gain cap") != std::string::npos, c.capped) << text;
    }
}

} // namespace
} // namespace autocorrect
