// The levels modes as --levels names them: the content's points are a mode of
// their own (the default), and quantiles are quantiles whatever their values.
#include "Harness.h"

#include "correct/Correction.h"
#include "correct/Options.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace autocorrect {
namespace {

TEST(LevelsMode, EachModeIsReadAndNamedAsTheCommandLineWritesIt)
{
    struct Case {
        const char* text;
        LevelsMode mode;
        std::pair<float, float> quantiles; // with Quantiles and Content
        const char* name; // LevelsText of what was read
    };
    const Case cases[] = {
        {"content", LevelsMode::Content, {0.5f, 0.5f}, "content"},
        {"off", LevelsMode::Off, {0.5f, 0.5f}, "off"},
        {"range", LevelsMode::Range, {0.5f, 0.5f}, "range"},
        {"quantiles", LevelsMode::Quantiles, {0.5f, 0.5f}, "quantiles:0.5,0.5"},
        {"quantiles:0.5,0.5", LevelsMode::Quantiles, {0.5f, 0.5f}, "quantiles:0.5,0.5"},
        {"quantiles:0.5,0.51", LevelsMode::Quantiles, {0.5f, 0.51f}, "quantiles:0.5,0.51"},
        {"quantiles:0,2.25", LevelsMode::Quantiles, {0.0f, 2.25f}, "quantiles:0,2.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CorrectionOptions options;
        options.levels = LevelsMode::Off; // anything but what is read
        options.quantiles = {7.0f, 7.0f};
        ParseLevels(c.text, options);
        EXPECT_EQ(options.levels, c.mode);
        if (c.mode == LevelsMode::Quantiles || c.mode == LevelsMode::Content) {
            EXPECT_EQ(options.quantiles, c.quantiles);
        }
        EXPECT_EQ(LevelsText(options), c.name);
        // What LevelsText writes reads back as the same mode.
        CorrectionOptions again;
        ParseLevels(LevelsText(options), again);
        EXPECT_EQ(again.levels, options.levels);
    }
}

TEST(LevelsMode, TheDefaultIsTheContentMode)
{
    const CorrectionOptions defaults;
    EXPECT_EQ(defaults.levels, LevelsMode::Content);
    EXPECT_EQ(LevelsText(defaults), "content");
    EXPECT_TRUE(defaults.ContentLevels());
    CorrectionOptions quantiles;
    ParseLevels("quantiles:0.5,0.5", quantiles);
    EXPECT_FALSE(quantiles.ContentLevels());
}

TEST(LevelsMode, UnknownModesAreRefusedNamingTheModes)
{
    for (const char* text : {"contents", "", "quantiles:", "quantiles:60,40", "quantiles:-1,1", "content:0.5,0.5"}) {
        SCOPED_TRACE(text);
        CorrectionOptions options;
        try {
            ParseLevels(text, options);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_NE(error.message.find("content, off, range or quantiles"), std::string::npos) << error.message;
        }
        EXPECT_EQ(options.levels, LevelsMode::Content);
    }
}

// A flat grey ramp from 80 to 159 (80 levels of 256): quantiles stretch it
// onto the whole range (a gain above 3), the content's rules take it for a
// scene flat by nature and cap the stretch at twice the contrast.
Frame FlatRamp()
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = 160;
    frame.height = 120;
    frame.planes.assign(3, Plane(frame.width, frame.height));
    for (unsigned int y = 0; y < frame.height; ++y)
        for (unsigned int x = 0; x < frame.width; ++x)
            for (Plane& plane : frame.planes)
                plane.At(x, y) = static_cast<std::uint8_t>(80 + x / 2);
    return frame;
}

TEST(LevelsMode, QuantilesOfHalfAPercentAreQuantilesNotTheContentMode)
{
    CorrectionOptions base;
    base.whiteBalance = false;
    base.saturation = SaturationMode::Off;
    CorrectionOptions content = base;
    ParseLevels("content", content);
    CorrectionOptions quantiles = base;
    ParseLevels("quantiles:0.5,0.5", quantiles);

    const Frame ramp = FlatRamp();
    const Decisions byDefault = Measure(ramp, base);
    const Decisions byContent = Measure(ramp, content);
    const Decisions byQuantiles = Measure(ramp, quantiles);
    ASSERT_EQ(byDefault.levels.size(), 1u);
    ASSERT_EQ(byContent.levels.size(), 1u);
    ASSERT_EQ(byQuantiles.levels.size(), 1u);

    // --levels=content is the default, decision for decision.
    EXPECT_EQ(byDefault.levelsMode, "content");
    EXPECT_EQ(byContent.levelsMode, "content");
    EXPECT_EQ(byDefault.levels[0].stretch, byContent.levels[0].stretch);
    EXPECT_EQ(byDefault.levels[0].reason, byContent.levels[0].reason);
    EXPECT_EQ(byDefault.planeTables, byContent.planeTables);

    // The content's rules cap the stretch: a ramp spread over its short
    // range as a fade's tones are, at four times the contrast (a flat scene
    // of another shape at twice): the pair is at least a quarter of the
    // range wide.
    const SampleRange capped = byContent.levels[0].stretch;
    EXPECT_GE(capped.second - capped.first, 255u / 4);

    // Quantiles: 0.5 % of the 160 columns' samples ignored at each end (not
    // a whole column of 120 samples at 2 columns a level), so the pair is
    // the ramp's own ends, 80 and one past 159, stretched whole.
    EXPECT_EQ(byQuantiles.levelsMode, "quantiles:0.5,0.5");
    const SampleRange measured = byQuantiles.levels[0].stretch;
    EXPECT_NEAR(double(measured.first), 80.0, 1.0);
    EXPECT_NEAR(double(measured.second), 160.0, 1.0);
    EXPECT_NE(byQuantiles.planeTables, byContent.planeTables);
}

// The tool names the mode in its help and in every --stats line, and
// --levels=content writes what no --levels writes.
TEST(LevelsMode, TheToolShowsTheModeAndContentIsTheDefault)
{
    using namespace testing;
    const CommandResult help = Autocorrect("--help");
    ASSERT_EQ(help.status, 0);
    const std::size_t levels = help.output.find("--levels content|");
    ASSERT_NE(levels, std::string::npos) << help.output;
    const std::string described = help.output.substr(levels, help.output.find("\n  --levels-planes") - levels);
    EXPECT_NE(described.find("(default: content)"), std::string::npos) << described;

    TempDir dir;
    const std::string input = dir / "ramp.png";
    WritePngFile(input, FlatRamp());
    struct Case {
        const char* label;
        const char* options;
        const char* mode; // levels_mode in the stats
    };
    const Case cases[] = {
        {"default", "", "content"},
        {"content", "--levels=content", "content"},
        {"quantiles", "--levels=quantiles:0.5,0.5", "quantiles:0.5,0.5"},
    };
    std::string md5[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string stats = dir / (std::string(c.label) + ".jsonl");
        const CommandResult run = Autocorrect(std::string("-q --md5 ") + c.options + " --stats " + Quote(stats) + " "
            + Quote(input) + " " + Quote(dir / "out.png"));
        ASSERT_EQ(run.status, 0) << run.errors;
        md5[i] = run.output;
        std::ifstream in(stats);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(nlohmann::json::parse(line).at("levels_mode"), c.mode);
    }
    EXPECT_FALSE(md5[0].empty());
    EXPECT_EQ(md5[0], md5[1]);
    EXPECT_NE(md5[0], md5[2]);
}

} // namespace
} // namespace autocorrect
