// The plugin as a host sees it: loaded with dlopen, described, its
// parameters set and read, frames given through f0r_update.
#include "Fixtures.h"

#include "correct/Correction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace autocorrect::frei0r::test {
namespace {

// Asks the loaded plugin for its own description, then for each parameter's by index. The indices
// are the constants the other tests use too, so a reordering in the plugin shows up here as a
// wrong name.
TEST(Plugin, DescribesItselfAsAnRgbaFilterWithItsParameters)
{
    const Plugin& plugin = Plugin::Get();
    f0r_plugin_info_t info {};
    plugin.getPluginInfo(&info);
    EXPECT_STREQ(info.name, "vornak_autocorrect");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    struct Case {
        int index;
        const char* name;
        int type;
    };
    const Case cases[] = {
        {Strength, "strength", F0R_PARAM_DOUBLE},
        {WhiteBalance, "white balance", F0R_PARAM_BOOL},
        {Method, "white balance method", F0R_PARAM_STRING},
        {Levels, "levels", F0R_PARAM_BOOL},
        {Saturation, "saturation", F0R_PARAM_STRING},
        {Smoothing, "smoothing", F0R_PARAM_DOUBLE},
        {SceneThreshold, "scene threshold", F0R_PARAM_DOUBLE},
    };
    // ASSERT rather than EXPECT: with another count the loop below could ask for an index that the
    // plugin does not have.
    ASSERT_EQ(info.num_params, static_cast<int>(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed for each case, so a field the plugin leaves unset reads as null and not as the
        // previous parameter's text. The null check further down has to come before strlen, which
        // is undefined on a null pointer.
        f0r_param_info_t param {};
        plugin.getParamInfo(&param, c.index);
        EXPECT_STREQ(param.name, c.name);
        EXPECT_EQ(param.type, c.type);
        ASSERT_NE(param.explanation, nullptr);
        EXPECT_GT(std::strlen(param.explanation), 10u);
    }
}

// Each parameter is described from the option table: its option's range
// and default, in the parameter's units.
TEST(Plugin, ParametersAreDescribedWithTheirRangeAndDefault)
{
    const Plugin& plugin = Plugin::Get();
    struct Case {
        int index;
        const char* shown; // the end of the explanation
    };
    const Case cases[] = {
        {Strength, "(0..1, default 1)"},
        {WhiteBalance, "(default on)"},
        {Method, "(default gains)"},
        {Levels, "(default on)"},
        {Saturation, "(default auto)"},
        {Smoothing, "(0..1, default 0)"},
        {SceneThreshold, "(0..1, default 0.15)"},
    };
    for (const Case& c : cases) {
        f0r_param_info_t param {};
        plugin.getParamInfo(&param, c.index);
        SCOPED_TRACE(param.name);
        const std::string explanation = param.explanation;
        const std::string shown = c.shown;
        // Guards the subtraction on the next line: the sizes are unsigned, so an explanation
        // shorter than the expected ending would wrap round to a huge offset and substr would
        // throw.
        ASSERT_GE(explanation.size(), shown.size());
        // Compares just the tail. For strength that is the last 17 characters, "(0..1, default
        // 1)"; the wording before it is free to change.
        EXPECT_EQ(explanation.substr(explanation.size() - shown.size()), shown) << explanation;
    }
    f0r_param_info_t method {};
    plugin.getParamInfo(&method, Method);
    // The method is a string parameter, so a host has no list to offer. The accepted names must
    // all be found in the explanation.
    for (const char* name : {"gains", "cat02", "von-kries", "bradford", "sharp", "cmccat2000"})
        EXPECT_NE(std::string(method.explanation).find(name), std::string::npos) << name;
}

// Hosts set every parameter before each frame (MLT does): a bad string is
// said once, not once a frame, and said again only when it changes.
TEST(Plugin, ABadStringIsSaidOnce)
{
    // Created before the capture starts, so that whatever loading and construction print is not
    // counted.
    Instance instance;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 5; ++frame) {
        instance.SetString(Method, "daylight");
        instance.SetString(Saturation, "lots");
    }
    // A third bad value for the method. Ten calls in the loop hold two distinct bad strings, which
    // makes two lines, and this one adds the third.
    instance.SetString(Method, "tungsten");
    const std::string said = testing::internal::GetCapturedStderr();
    // Counts newlines, so it also requires each message to take exactly one line.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << said;
    EXPECT_NE(said.find("white balance method \"daylight\": expected"), std::string::npos) << said;
    EXPECT_NE(said.find("saturation \"lots\": expected off, auto or a gain from 0 to 4; kept auto"), std::string::npos)
        << said;
    // Refused strings leave the value in force untouched: after "daylight" and "tungsten" the
    // method is still the default.
    EXPECT_EQ(instance.GetString(Method), "gains");
}

TEST(Plugin, ParametersStartAtTheToolsDefaults)
{
    const Instance instance;
    // The comparisons are exact, without tolerance: a default that went through a rounding
    // conversion on its way out would fail here.
    EXPECT_EQ(instance.GetDouble(Strength), 1.0);
    EXPECT_EQ(instance.GetDouble(WhiteBalance), 1.0);
    EXPECT_EQ(instance.GetString(Method), "gains");
    EXPECT_EQ(instance.GetDouble(Levels), 1.0);
    EXPECT_EQ(instance.GetString(Saturation), "auto");
    EXPECT_EQ(instance.GetDouble(Smoothing), 0.0);
    EXPECT_EQ(instance.GetDouble(SceneThreshold), 0.15);
}

TEST(Plugin, DoubleParametersRoundTripWithinTheirRange)
{
    struct Case {
        std::string label;
        int index;
        double set;
        double got;
    };
    // The smoothing rows show the unit: the parameter is a hundredth of the frame count. 0.057 is
    // 5.7 frames, rounded to 6 and read back as 0.06; 7.0 would be 700 frames, is held to 100 and
    // reads 1.0. Switches read back as 0.0 or 1.0, whatever number was set.
    const Case cases[] = {
        {"strength", Strength, 0.3, 0.3},
        {"strength above 1", Strength, 1.5, 1.0},
        {"strength below 0", Strength, -2.0, 0.0},
        {"strength NaN keeps it", Strength, std::nan(""), 1.0},
        {"white balance off", WhiteBalance, 0.0, 0.0},
        {"white balance, true above a half", WhiteBalance, 0.7, 1.0},
        {"levels off", Levels, 0.2, 0.0},
        {"smoothing 12 frames", Smoothing, 0.12, 0.12},
        {"smoothing to the nearest frame", Smoothing, 0.057, 0.06},
        {"smoothing at most 100 frames", Smoothing, 7.0, 1.0},
        {"scene threshold", SceneThreshold, 0.3, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new instance for each case, so "keeps it" means keeping the default: NaN leaves the
        // strength at 1.0.
        Instance instance;
        instance.SetDouble(c.index, c.set);
        EXPECT_EQ(instance.GetDouble(c.index), c.got);
    }
}

TEST(Plugin, StringParametersRoundTripAndABadOneIsRefused)
{
    struct Case {
        std::string label;
        int index;
        std::string set;
        std::string got;
    };
    // What is read back is the plugin's own spelling and not the host's text: "CAT02" returns as
    // "cat02". A refused value returns the default, since each case starts from a new instance.
    const Case cases[] = {
        {"method", Method, "bradford", "bradford"},
        {"method in capitals", Method, "CAT02", "cat02"},
        {"unknown method kept the last", Method, "daylight", "gains"},
        {"saturation off", Saturation, "off", "off"},
        {"saturation gain", Saturation, "1.5", "1.5"},
        {"saturation gain out of range", Saturation, "9", "auto"},
        {"saturation nonsense", Saturation, "lots", "auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Instance instance;
        instance.SetString(c.index, c.set);
        EXPECT_EQ(instance.GetString(c.index), c.got);
    }
}

// Frame i of a clip whose brightness drifts, so that smoothing has
// something to average.
std::vector<std::uint8_t> DriftingFrame(int i)
{
    // The two middle arguments swing within 0.92 to 1.08 and -8 to 8: frame 0 gets 1.0 and 8,
    // frame 1 about 1.063 and 2. They depend on i alone, so two instances given the same index get
    // identical input.
    return Rgba(
        Flicker(Damaged(), 1.0 + 0.08 * std::sin(i * 0.9), static_cast<int>(std::lround(8 * std::cos(i * 1.3)))));
}

// One instance plays frames 0 to 5 and then jumps, the other starts at the frame jumped to. Equal
// output means that the jump dropped all that the first had gathered for smoothing.
TEST(Plugin, AFrameAfterAJumpIsTheFrameRenderedFirst)
{
    struct Case {
        std::string label;
        double step;
        int jumpTo; // frame index after frames 0..5
    };
    // Hosts differ in the unit of time, so the same 25 frames a second come as steps of 0.04 and
    // of 40. A jump has to be told from the steps seen before it, not from a fixed number of
    // seconds. Giving the last time again counts as a jump too.
    const Case cases[] = {
        {"forward, seconds", 0.04, 20},
        {"backward, seconds", 0.04, 2},
        {"the last frame again, seconds", 0.04, 5},
        {"forward, milliseconds", 40.0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Instance played;
        played.SetDouble(Smoothing, 0.04);
        for (int i = 0; i <= 5; ++i)
            played.Update(i * c.step, DriftingFrame(i));
        Instance first;
        first.SetDouble(Smoothing, 0.04);
        // Four frames and not one: the frames after the jump are smoothed over a history that
        // starts anew, and that has to match as it fills.
        for (int j = 0; j < 4; ++j) {
            const int i = c.jumpTo + j;
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(played.Update(i * c.step, DriftingFrame(i)), first.Update(i * c.step, DriftingFrame(i)));
        }
    }
}

TEST(Plugin, PlayedOnTheFramesBeforeCount)
{
    // The counterpart of the jump: without one, frame 7 depends on 3 .. 6.
    Instance played;
    // A smoothing of 4 frames, as in the jump test. If this test failed, equal frames there would
    // prove nothing, because smoothing would have no effect to drop.
    played.SetDouble(Smoothing, 0.04);
    std::vector<std::uint8_t> continued;
    for (int i = 0; i <= 7; ++i)
        continued = played.Update(i * 0.04, DriftingFrame(i));
    Instance first;
    first.SetDouble(Smoothing, 0.04);
    // Same picture and same time, but no frames before it, so a difference can come just from the
    // history.
    EXPECT_NE(continued, first.Update(7 * 0.04, DriftingFrame(7)));
}

// Alpha: opaque on the right, partly transparent in the middle, transparent
// on the left.
std::vector<std::uint8_t> AlphaBands()
{
    // The middle band's values run from 1 to 254 and so never meet either of the outer bands: a
    // remainder of 253 gives 254, the next sum wraps to 0 and gives 1.
    std::vector<std::uint8_t> alpha(std::size_t {kWidth} * kHeight);
    for (unsigned int y = 0; y < kHeight; ++y)
        for (unsigned int x = 0; x < kWidth; ++x)
            alpha[std::size_t {y} * kWidth + x]
                = static_cast<std::uint8_t>(x < kWidth / 3 ? 0 : (x < 2 * kWidth / 3 ? 1 + (x * 7 + y) % 254 : 255));
    return alpha;
}

// The damaged scene with what lies under its transparent pixels painted.
std::vector<std::uint8_t> UnderTransparent(
    const std::vector<std::uint8_t>& alpha, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> rgba = Rgba(Damaged(), alpha);
    for (std::size_t i = 0; i < alpha.size(); ++i)
        if (alpha[i] == 0) {
            rgba[4 * i] = r;
            rgba[4 * i + 1] = g;
            rgba[4 * i + 2] = b;
        }
    return rgba;
}

// Two frames that differ only under fully transparent pixels must give the same visible result.
// The second half makes them opaque and expects a difference, which shows that the painted colours
// are strong enough to matter.
TEST(Plugin, AlphaIsKeptAndTransparentPixelsSteerNothing)
{
    const std::vector<std::uint8_t> alpha = AlphaBands();
    const std::vector<std::uint8_t> red = UnderTransparent(alpha, 250, 10, 10);
    const std::vector<std::uint8_t> blue = UnderTransparent(alpha, 5, 30, 240);
    Instance instance;
    const std::vector<std::uint8_t> outRed = instance.Update(0.0, red);
    const std::vector<std::uint8_t> outBlue = instance.Update(0.0, blue);
    bool changed = false;
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        ASSERT_EQ(outRed[4 * i + 3], alpha[i]) << "pixel " << i;
        ASSERT_EQ(outBlue[4 * i + 3], alpha[i]) << "pixel " << i;
        // Alpha is checked on all pixels, colour only on visible ones: under alpha 0 the two
        // inputs differ, so their outputs may as well.
        if (alpha[i] == 0)
            continue;
        for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(outRed[4 * i + c], outBlue[4 * i + c]) << "pixel " << i << " channel " << c;
            // Without this a plugin that copied its input through would pass, since the visible
            // pixels of both inputs are equal.
            changed |= outRed[4 * i + c] != red[4 * i + c];
        }
    }
    EXPECT_TRUE(changed) << "nothing was corrected";

    // The same pictures opaque: the painted pixels then do steer it.
    std::vector<std::uint8_t> opaqueRed = red, opaqueBlue = blue;
    for (std::size_t i = 0; i < alpha.size(); ++i)
        opaqueRed[4 * i + 3] = opaqueBlue[4 * i + 3] = 255;
    // Byte offset of a pixel in the middle row, 10 from the right edge. It lies in the band that
    // was opaque from the start and was not painted, so its input is the same in both frames and a
    // difference comes from the measurements.
    const std::size_t right = 4 * (std::size_t {kHeight / 2} * kWidth + kWidth - 10);
    const std::vector<std::uint8_t> a = instance.Update(0.0, opaqueRed);
    const std::vector<std::uint8_t> b = instance.Update(0.0, opaqueBlue);
    EXPECT_NE(std::vector<std::uint8_t>(a.begin() + right, a.begin() + right + 3),
        std::vector<std::uint8_t>(b.begin() + right, b.begin() + right + 3));
}

TEST(Plugin, AnOpaqueFrameIsCorrectedAsTheToolCorrectsThePicture)
{
    struct Case {
        std::string label;
        void (*set)(Instance&);
        void (*options)(CorrectionOptions&);
    };
    // Each row says the same setting twice, once as a host sets it and once in the tool's options.
    // The empty first row checks that both start from the same defaults.
    const Case cases[] = {
        {"defaults", [](Instance&) {}, [](CorrectionOptions&) {}},
        {"half strength", [](Instance& i) { i.SetDouble(Strength, 0.5); },
            [](CorrectionOptions& o) { o.strength = 0.5; }},
        {"bradford", [](Instance& i) { i.SetString(Method, "bradford"); },
            [](CorrectionOptions& o) {
                // One string in the plugin stands for two fields here: the method is set together
                // with turning the channel gains off. The fixed saturation below likewise needs
                // its mode and its gain.
                o.channelGains = false;
                o.method = Vornak::Proc::SettingsEffectAutoWhiteBalance::Bradford;
            }},
        {"no white balance", [](Instance& i) { i.SetDouble(WhiteBalance, 0.0); },
            [](CorrectionOptions& o) { o.whiteBalance = false; }},
        {"no levels", [](Instance& i) { i.SetDouble(Levels, 0.0); },
            [](CorrectionOptions& o) { o.levels = LevelsMode::Off; }},
        {"saturation 1.4", [](Instance& i) { i.SetString(Saturation, "1.4"); },
            [](CorrectionOptions& o) {
                o.saturation = SaturationMode::Fixed;
                o.gain = 1.4;
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Instance instance;
        c.set(instance);
        const std::vector<std::uint8_t> out = instance.Update(0.0, Rgba(Damaged()));
        CorrectionOptions options;
        c.options(options);
        Frame tool = Damaged();
        // The measurement is taken from the still uncorrected frame, because the argument is
        // complete before Apply starts to change it.
        Apply(tool, Measure(tool, options));
        // Byte for byte, so a difference in rounding between the plugin's path and the tool's also
        // fails.
        EXPECT_EQ(out, Rgba(tool));
    }
}

} // namespace
} // namespace autocorrect::frei0r::test
