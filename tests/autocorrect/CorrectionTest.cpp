// The decisions record and its consumers: measuring and deciding agree,
// smoothing weighs and stays inside a scene, scene cuts come from the
// picture, the pipeline's output does not depend on the thread count, and
// the exports and pictures carry what was applied.
#include "Harness.h"

#include "base/ColorMath.h"
#include "correct/Correction.h"
#include "correct/SceneCuts.h"
#include "correct/Smoothing.h"
#include "report/Pictures.h"
#include "report/Stats.h"
#include "run/Pipeline.h"
#include "scene/DemoScene.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <numeric>

namespace autocorrect::testing {
namespace {

Frame Scene(unsigned int width = 160, unsigned int height = 90)
{
    // The damage gives the corrections work to do: tests below assert on this scene that its
    // levels are stretched and that white balance and saturation both act.
    return DamageDemoScene(RenderDemoScene(width, height));
}

Frame Video(const Frame& rgb, Subsampling subsampling = Subsampling::S420)
{
    return ConvertToYCbCr(rgb, {DefaultStandard(rgb.height), false}, subsampling);
}

Frame Mirrored(Frame frame)
{
    // Each plane is reversed over its own width, so subsampled chroma stays under its luma.
    // Samples only move within their row, and therefore the histograms stay the same.
    for (Plane& plane : frame.planes)
        for (unsigned int y = 0; y < plane.height; ++y)
            std::reverse(plane.Row(y), plane.Row(y) + plane.width);
    return frame;
}

// Luma scaled about black (a brightness change of the whole picture).
Frame Brighter(Frame frame, double gain)
{
    // Black at 16 is the fixed point: with a gain of 0.7 a sample of 116 becomes 16 + 70 = 86.
    // Only the first plane is scaled; the others keep their values.
    for (std::uint8_t& v : frame.planes[0].samples)
        v = RoundToByte(16.0 + (v - 16.0) * gain);
    return frame;
}

// Compared exactly, doubles included: both records should come from the same arithmetic on the
// same values, so not even the last bit may differ.
void ExpectSameDecisions(const Decisions& a, const Decisions& b)
{
    EXPECT_EQ(a.planeTables, b.planeTables);
    EXPECT_EQ(a.matrix, b.matrix);
    EXPECT_EQ(a.gain, b.gain);
    EXPECT_EQ(a.Saturated(), b.Saturated());
    // The EXPECT above does not stop the function, so a record without saturation tables has to be
    // kept from being dereferenced here.
    if (a.Saturated() && b.Saturated()) {
        EXPECT_EQ(a.uv->u, b.uv->u);
        EXPECT_EQ(a.uv->v, b.uv->v);
    }
}

TEST(Decisions, DecidingAMeasurementGivesWhatMeasuringGave)
{
    const Frame rgb = Scene();
    struct Case {
        const char* label;
        Frame frame;
        LevelsPlanes planes;
    };
    const Case cases[] = {
        {"R'G'B', one curve", rgb, LevelsPlanes::Luma},
        {"R'G'B', each channel", rgb, LevelsPlanes::All},
        {"4:2:0", Video(rgb), LevelsPlanes::Luma},
        {"4:2:0, every plane", Video(rgb), LevelsPlanes::All},
        {"mono", Video(rgb, Subsampling::Mono), LevelsPlanes::Luma},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CorrectionOptions options;
        options.levelsPlanes = c.planes;
        const Decisions measured = Measure(c.frame, options);
        ASSERT_FALSE(measured.levels.empty());
        EXPECT_TRUE(measured.levels.front().stretched);
        // With one measurement in both places Decide has to rebuild Measure's record exactly. The
        // check for a stretch before it keeps two records that change nothing from passing as
        // equal.
        ExpectSameDecisions(Decide(measured.kind, measured.measured, measured.measured, options, false), measured);
    }
}

TEST(Decisions, MeasuringLeavesTheFrameAndApplyingUsesOnlyTheRecord)
{
    const Frame frame = Video(Scene());
    const Frame copy = frame;
    CorrectionOptions options;
    const Decisions decisions = Measure(frame, options);
    EXPECT_EQ(frame.planes[0].samples, copy.planes[0].samples);
    EXPECT_TRUE(decisions.WhiteBalanced());
    EXPECT_TRUE(decisions.Saturated());
    // A record applied to a frame with other content changes it the same way
    // as a record decided from the same values.
    Frame a = Mirrored(frame);
    Frame b = a;
    Apply(a, decisions);
    Apply(b, Decide(decisions.kind, decisions.measured, decisions.measured, options, false));
    EXPECT_EQ(a.planes[1].samples, b.planes[1].samples);
    // The chroma comparison would also succeed if Apply did nothing; this shows that the luma
    // really changed.
    EXPECT_NE(a.planes[0].samples, Mirrored(frame).planes[0].samples);
}

TEST(Smoothing, EndsWeighAHalfSoThatAFlickerAveragesOut)
{
    EXPECT_EQ(SmoothingWeights(0), std::vector<double>({1.0}));
    EXPECT_EQ(SmoothingWeights(2), std::vector<double>({0.5, 1.0, 1.0, 1.0, 0.5}));
    // A white point alternating 200, 220, 200, ... and a gain alternating:
    // every window's mean is the middle of the two.
    for (const unsigned int radius : {1u, 2u, 3u}) {
        SCOPED_TRACE(radius);
        std::vector<Measurement> frames(2 * radius + 1);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i].levels = {{"Y", {20, i % 2 ? 220u : 200u}}};
            frames[i].gain = i % 2 ? 1.1 : 0.9;
        }
        const std::vector<double> weights = SmoothingWeights(radius);
        std::vector<std::pair<const Measurement*, double>> window;
        for (std::size_t i = 0; i < frames.size(); ++i)
            window.emplace_back(&frames[i], weights[i]);
        const Measurement smoothed = SmoothMeasurement(window, frames[radius]);
        EXPECT_EQ(smoothed.levels[0].second, (SampleRange {20, 210}));
        EXPECT_DOUBLE_EQ(*smoothed.gain, 1.0);
    }
}

// Every measure of a window is the weighted mean of the frames that have
// it, by hand: a frame that measured nothing (no visible sample: its pair
// (256, 0), no content, no gain, no grey) counts for nothing, and the middle
// frame keeps the shape of its own measurement.
TEST(Smoothing, EachMeasureIsTheMeanOfTheFramesThatHaveIt)
{
    Measurement a;
    a.levels = {{"RGB", {20, 200}}};
    a.content = ContentMeasure {{20, 200}, 100, {15, 210}};
    a.channelEnds = ChannelEndsMeasure {{20, 26, 30}, {200, 210, 220}, {30, 36, 44}};
    a.gain = 1.2;
    a.colourBack = 1.1;
    Measurement b;
    b.levels = {{"RGB", {30, 220}}};
    b.content = ContentMeasure {{30, 220}, 120, {25, 230}};
    b.channelEnds = ChannelEndsMeasure {{30, 34, 40}, {220, 230, 236}, {40, 46, 50}};
    b.gain = 1.0;
    b.colourBack = 1.3;
    Measurement nothing; // a transparent frame
    nothing.levels = {{"RGB", {256, 0}}};
    struct Case {
        const char* label;
        std::vector<std::pair<const Measurement*, double>> window;
        const Measurement* middle;
        double wa, wb; // the weights a and b count with
    };
    const Case cases[] = {
        {"two frames alike", {{&a, 1.0}, {&b, 1.0}}, &a, 1.0, 1.0},
        {"weighed 1 and 3", {{&a, 1.0}, {&b, 3.0}}, &b, 1.0, 3.0},
        {"a frame that measured nothing", {{&a, 0.5}, {&nothing, 1.0}, {&b, 0.5}}, &a, 0.5, 0.5},
        {"nothing in the middle of two", {{&a, 1.0}, {&nothing, 1.0}, {&b, 3.0}}, &b, 1.0, 3.0},
    };
    const auto mean = [](double x, double y, double wx, double wy) { return (wx * x + wy * y) / (wx + wy); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Measurement m = SmoothMeasurement(c.window, *c.middle);
        const double black = mean(20, 30, c.wa, c.wb);
        const double white = mean(200, 220, c.wa, c.wb);
        ASSERT_EQ(m.levels.size(), 1u);
        const SampleRange pair = m.levels[0].second;
        const std::array<double, 2> fraction = m.LevelsFraction("RGB");
        EXPECT_NEAR(pair.first + fraction[0], black, 1e-9);
        EXPECT_NEAR(pair.second + fraction[1], white, 1e-9);
        EXPECT_LE(std::abs(fraction[0]), 0.5);
        EXPECT_LE(std::abs(fraction[1]), 0.5);
        ASSERT_TRUE(m.content.has_value());
        EXPECT_EQ(m.content->pair,
            (SampleRange {
                static_cast<unsigned int>(std::lround(black)), static_cast<unsigned int>(std::lround(white))}));
        EXPECT_EQ(m.content->median, static_cast<unsigned int>(std::lround(mean(100, 120, c.wa, c.wb))));
        ASSERT_TRUE(m.channelEnds.has_value());
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(
                m.channelEnds->black[k], mean(a.channelEnds->black[k], b.channelEnds->black[k], c.wa, c.wb), 1e-12);
            EXPECT_NEAR(
                m.channelEnds->white[k], mean(a.channelEnds->white[k], b.channelEnds->white[k], c.wa, c.wb), 1e-12);
            EXPECT_NEAR(m.channelEnds->darkSurface[k],
                mean(a.channelEnds->darkSurface[k], b.channelEnds->darkSurface[k], c.wa, c.wb), 1e-12);
        }
        ASSERT_TRUE(m.gain.has_value());
        EXPECT_NEAR(*m.gain, mean(1.2, 1.0, c.wa, c.wb), 1e-12);
        ASSERT_TRUE(m.colourBack.has_value());
        EXPECT_NEAR(*m.colourBack, mean(1.1, 1.3, c.wa, c.wb), 1e-12);
    }
    // A frame that measured nothing stays so, whatever its neighbours.
    const Measurement alone = SmoothMeasurement({{&a, 1.0}, {&nothing, 1.0}, {&b, 1.0}}, nothing);
    EXPECT_EQ(alone.levels[0].second, (SampleRange {256, 0}));
    EXPECT_FALSE(alone.content || alone.channelEnds || alone.gain || alone.colourBack);
}

// The fields the field list marks for a plain mean are the window's weighted
// means; the others are the middle frame's own.
TEST(Smoothing, TheGreysMarkedFieldsAreMeansTheOthersTheMiddlesOwn)
{
    const auto grey = [](double strength, double mixing, double highlight, double cast) {
        GreyEstimate g;
        g.source = "estimated";
        g.pixels = 100;
        g.mean = {150, 140, 120};
        g.strength = strength;
        g.mixing = mixing;
        g.highlights = {highlight, highlight - 10, highlight - 20};
        g.castOffset = cast;
        g.agreement = cast * 10;
        return g;
    };
    Measurement a;
    a.grey = grey(1.0, 0.0, 250, 0.05);
    a.reach = 40;
    a.saturationLimit = 1.2;
    a.change = ChangeMeasure {0.5, 3.0};
    Measurement b;
    b.grey = grey(0.5, 1.0, 230, 0.09);
    b.reach = 60;
    b.saturationLimit = 1.4;
    b.change = ChangeMeasure {0.7, 4.0};
    // Weighed 1 and 3, b in the middle: the means by hand.
    const Measurement m = SmoothMeasurement({{&a, 1.0}, {&b, 3.0}}, b);
    ASSERT_TRUE(m.grey.has_value());
    EXPECT_DOUBLE_EQ(m.grey->strength, (1.0 + 3 * 0.5) / 4);
    EXPECT_DOUBLE_EQ(m.grey->mixing, 3.0 / 4);
    EXPECT_DOUBLE_EQ(m.grey->highlights[0], (250 + 3 * 230) / 4.0);
    EXPECT_DOUBLE_EQ(m.grey->highlights[2], (230 + 3 * 210) / 4.0);
    EXPECT_EQ(m.grey->castOffset, 0.09);
    EXPECT_EQ(m.grey->agreement, b.grey->agreement);
    EXPECT_EQ(m.reach, 60u);
    EXPECT_EQ(m.saturationLimit, 1.4);
    EXPECT_EQ(m.change->mean, 0.7);
    // A grey given is the frame's own, whatever the others'.
    Measurement given = b;
    given.grey->source = "given";
    const Measurement kept = SmoothMeasurement({{&a, 1.0}, {&given, 3.0}}, given);
    EXPECT_EQ(kept.grey->strength, 0.5);
    EXPECT_EQ(kept.grey->highlights, given.grey->highlights);
    // A frame whose grey was given takes no part in another's mean.
    const Measurement others = SmoothMeasurement({{&given, 3.0}, {&a, 1.0}}, a);
    EXPECT_EQ(others.grey->strength, 1.0);
    EXPECT_EQ(others.grey->mixing, 0.0);
}

// The decisions of every frame of a clip run through the pipeline.
struct ClipRun {
    std::vector<Decisions> decisions;
    std::vector<bool> cuts;
    std::vector<std::string> md5;
};

// The frames pass through the Y4M writer and the reader in memory, so the pipeline gets them as it
// would from a file. The clip needs at least one frame, all of one size and either mono or 4:2:0:
// the tags come from the first frame and know only these two layouts.
ClipRun RunClip(const std::vector<Frame>& frames, unsigned int smooth, unsigned int threads)
{
    StreamInfo info;
    info.format = FileFormat::Y4m;
    info.subsampling = frames[0].subsampling;
    info.y4mTags = {"W" + std::to_string(frames[0].width), "H" + std::to_string(frames[0].height), "F25:1",
        frames[0].subsampling == Subsampling::Mono ? "Cmono" : "C420jpeg"};
    MemorySink clip;
    const auto writer = OpenY4mWriter(clip, info);
    for (const Frame& frame : frames)
        writer->WriteFrame(frame);
    MemorySource source(clip.bytes.data(), clip.bytes.size());
    Reader reader(source);
    MemorySink output;
    PipelineOptions options;
    options.smooth = smooth;
    options.threads = threads;
    options.md5 = true;
    ClipRun run;
    // The callback appends without a lock and without looking at the frame number, so it relies on
    // reports coming one at a time and in frame order, whatever the thread count. The decisions
    // are copied because the report holds only a pointer.
    RunPipeline(reader, output, options, [&](const FrameReport& report) {
        run.decisions.push_back(*report.decisions);
        run.cuts.push_back(report.sceneCut);
        run.md5.push_back(report.md5);
    });
    return run;
}

// A monochrome clip: six frames of one scene whose brightness flickers, with
// a one-frame flash at frame 3, then a cut to another shot of the same scene
// (mirrored: the same histograms) for six frames, with a short fade.
std::vector<Frame> MonochromeClip()
{
    const Frame scene = Video(Scene(), Subsampling::Mono);
    const Frame other = Mirrored(scene);
    std::vector<Frame> frames;
    // These six gains put the cut at index 6, a number the tests below spell out (k == 6, j < 6);
    // changing the length of this list means changing them too.
    const double flicker[] = {0.96, 1.04, 0.96, 1.6, 0.96, 1.04};
    for (const double gain : flicker)
        frames.push_back(Brighter(scene, gain));
    for (const double gain : {1.0, 0.8, 0.6, 0.7, 0.9, 1.0})
        frames.push_back(Brighter(other, gain));
    return frames;
}

TEST(SceneCuts, FromTheStructureNotTheBrightness)
{
    const ClipRun run = RunClip(MonochromeClip(), 2, 1);
    ASSERT_EQ(run.cuts.size(), 12u);
    // Frame 0 must not be flagged either, although it opens the first scene.
    for (std::size_t k = 0; k < run.cuts.size(); ++k)
        EXPECT_EQ(run.cuts[k], k == 6) << "frame " << k; // the flash (3) and the fade (7..10) start no scene
}

TEST(SceneCuts, SmoothingStaysOnItsSideOfTheCut)
{
    const std::vector<Frame> frames = MonochromeClip();
    const unsigned int radius = 2;
    const ClipRun run = RunClip(frames, radius, 3);
    // Each frame's luma points are the weighted mean of its scene's frames
    // within the window, measured on their own.
    std::vector<SampleRange> own;
    for (const Frame& frame : frames)
        own.push_back(Measure(frame, CorrectionOptions {}).levels[0].own);
    const std::vector<double> weights = SmoothingWeights(radius);
    // Frame 5, for example, reaches for frames 3 to 7, drops 6 and 7 and divides by 0.5 + 1 + 1 =
    // 2.5. Dividing by the weights really used keeps the mean from sinking at the cut and at the
    // ends of the clip, where the window is cut short.
    for (std::size_t k = 0; k < frames.size(); ++k) {
        double low = 0, high = 0, total = 0;
        for (std::size_t j = k >= radius ? k - radius : 0; j <= k + radius && j < frames.size(); ++j) {
            if ((j < 6) != (k < 6))
                continue;
            // Adding radius before subtracting k keeps the unsigned index from wrapping, since j
            // is at most radius below k.
            const double w = weights[j + radius - k];
            low += w * own[j].first;
            high += w * own[j].second;
            total += w;
        }
        const PlaneLevels& levels = run.decisions[k].levels[0];
        EXPECT_EQ(levels.own, own[k]) << k;
        EXPECT_EQ(levels.used,
            (SampleRange {static_cast<unsigned int>(std::lround(low / total)),
                static_cast<unsigned int>(std::lround(high / total))}))
            << "frame " << k;
    }
}

TEST(SceneCuts, AFlickerAndAColourFadeAreNoCutButANewShotIs)
{
    const Frame scene = Video(Scene());
    const SceneSignature base = SignatureOf(scene);
    const double threshold = PipelineOptions {}.sceneThreshold;
    // Brightness and contrast: the correlation does not see them.
    EXPECT_LT(ChangeBetween(base, SignatureOf(Brighter(scene, 0.7))).Value(), threshold / 3);
    // A pan of 5 % of the width (and a little down) from one frame to the next.
    Frame panned = scene;
    for (std::size_t p = 0; p < 3; ++p) {
        const Plane& from = scene.planes[p];
        // In whole samples: luma of 160 x 90 shifts by 8 and 1, chroma of 80 x 45 by 4 and 0. Past
        // the right and bottom edges the last column and row repeat.
        const unsigned int dx = from.width / 20;
        const unsigned int dy = from.height / 60;
        for (unsigned int y = 0; y < from.height; ++y)
            for (unsigned int x = 0; x < from.width; ++x)
                panned.planes[p].At(x, y)
                    = from.At(std::min(x + dx, from.width - 1), std::min(y + dy, from.height - 1));
    }
    EXPECT_LT(ChangeBetween(base, SignatureOf(panned)).Value(), threshold / 2);
    // Another shot with the same histograms.
    EXPECT_GT(ChangeBetween(base, SignatureOf(Mirrored(scene))).structure, threshold * 1.3);
    // A flat frame against a picture.
    Frame black = scene;
    std::fill(black.planes[0].samples.begin(), black.planes[0].samples.end(), 16);
    // A flat plane has zero variance, which leaves a correlation with it undefined; the expected
    // answer is a complete change of exactly 1, not a NaN.
    EXPECT_EQ(ChangeBetween(base, SignatureOf(black)).structure, 1.0);
}

// The chroma planes scaled about neutral: a picture's colour stronger or
// weaker.
Frame ChromaScaled(Frame frame, double scale)
{
    for (std::size_t p = 1; p < 3; ++p)
        for (std::uint8_t& v : frame.planes[p].samples)
            v = RoundToByte(128.0 + (v - 128.0) * scale);
    return frame;
}

TEST(Smoothing, EveryDecisionOfAFlickeringSceneIsFlat)
{
    // A faded, cast and dull scene whose colour flickers from frame to
    // frame: each frame's own saturation gain, white balance and levels
    // zig-zag; smoothed over a window whose ends weigh a half, every frame
    // inside the window's reach gets the same gain, gains of the white
    // balance and levels.
    const Frame scene = Video(Scene());
    std::vector<Frame> frames;
    for (int k = 0; k < 14; ++k)
        frames.push_back(Brighter(ChromaScaled(scene, k % 2 ? 0.8 : 1.0), k % 2 ? 1.03 : 1.0));
    const unsigned int radius = 3;
    const ClipRun own = RunClip(frames, 0, 1);
    const ClipRun run = RunClip(frames, radius, 1);
    ASSERT_EQ(run.decisions.size(), frames.size());
    ASSERT_TRUE(own.decisions[4].Saturated());
    ASSERT_TRUE(own.decisions[4].WhiteBalanced());
    EXPECT_GT(std::abs(own.decisions[4].gain - own.decisions[5].gain), 0.01); // the zig-zag
    const Decisions& first = run.decisions[radius];
    for (std::size_t k = radius + 1; k + radius < frames.size(); ++k) {
        SCOPED_TRACE(k);
        const Decisions& d = run.decisions[k];
        EXPECT_NEAR(d.gain, first.gain, 1e-9);
        ASSERT_TRUE(d.WhiteBalanced());
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR((*d.matrix)[r][c], (*first.matrix)[r][c], 5e-3);
        ASSERT_EQ(d.levels.size(), first.levels.size());
        EXPECT_EQ(d.levels[0].stretch, first.levels[0].stretch);
    }
}

TEST(Smoothing, ASlowZoomsLevelsGainMovesByPartsOfALevel)
{
    // A slow zoom: the content's black point drifts up by one level every
    // tenth frame and its white point down by one every twelfth, over a
    // 150-level range (one level is 0.67 % of the gain). Smoothed over
    // +-10 frames the window's mean moves by a part of a level from frame to
    // frame, and so must the stretch: its gain changes by far under 0.5 %,
    // where whole points would step by 0.67 %. Y'CbCr luma and the one curve
    // of R'G'B' alike.
    std::vector<Measurement> frames(120);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const SampleRange pair {unsigned(40 + k / 10), unsigned(190 - k / 12)};
        Measurement& m = frames[k];
        m.content = ContentMeasure {pair, 110, {pair.first - 8, pair.second + 8}};
        m.levels = {{"Y", pair}, {"RGB", pair}};
    }
    const unsigned int radius = 10;
    const std::vector<double> weights = SmoothingWeights(radius);
    for (const ColorModel model : {ColorModel::YCbCr, ColorModel::Rgb}) {
        SCOPED_TRACE(model == ColorModel::Rgb ? "R'G'B'" : "Y'CbCr");
        PictureKind kind;
        kind.model = model;
        CorrectionOptions options;
        options.whiteBalance = false;
        options.saturation = SaturationMode::Off;
        std::vector<double> gains;
        for (std::size_t k = radius; k + radius < frames.size(); ++k) {
            std::vector<std::pair<const Measurement*, double>> window;
            for (std::size_t i = 0; i < weights.size(); ++i)
                window.emplace_back(&frames[k - radius + i], weights[i]);
            const Decisions d = Decide(kind, frames[k], SmoothMeasurement(window, frames[k]), options, true);
            ASSERT_TRUE(d.planeLines[0].has_value());
            ASSERT_TRUE(d.planeTables[0].has_value());
            gains.push_back(d.planeLines[0]->slope);
            // The 8-bit table is the line rounded half up.
            const kernels::Line& line = *d.planeLines[0];
            for (int v = 60; v < 170; v += 7)
                EXPECT_EQ(
                    (*d.planeTables[0])[std::size_t(v)], std::floor(line.base + line.slope * (v - line.from) + 0.5))
                    << v;
        }
        double largest = 0.0;
        for (std::size_t k = 1; k < gains.size(); ++k)
            largest = std::max(largest, std::abs(gains[k] / gains[k - 1] - 1.0));
        EXPECT_LT(largest, 0.002);
        EXPECT_GT(gains.back(), gains.front() * 1.05); // the zoom did steepen the stretch
    }
}

// Where a white balance sends a colour.
std::array<double, 3> Through(const Matrix3& m, const std::array<double, 3>& c)
{
    std::array<double, 3> out {};
    for (std::size_t r = 0; r < 3; ++r)
        out[r] = m[r][0] * c[0] + m[r][1] * c[1] + m[r][2] * c[2];
    return out;
}

TEST(Smoothing, APartialWhiteBalanceStopsShortOfNeutral)
{
    // A warm wall seen by frames that trust their grey and by frames that
    // do not (they report their near-greys' colour, here warmer still, and
    // leave it alone): smoothed, the untrusted greys steer nothing, so the
    // wall goes towards neutral by the window's strength and never past it,
    // at any --strength.
    GreyEstimate wall;
    wall.source = "estimated";
    wall.mean = {158, 147, 129};
    wall.pixels = 1000;
    wall.strength = 1.0;
    wall.mixing = 0.0;
    GreyEstimate untrusted = wall;
    untrusted.mean = {200, 140, 70};
    untrusted.strength = 0.0;
    std::vector<Measurement> frames(5);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].grey = i % 2 ? untrusted : wall;
    const std::vector<double> weights = SmoothingWeights(2);
    std::vector<std::pair<const Measurement*, double>> window;
    for (std::size_t i = 0; i < frames.size(); ++i)
        window.emplace_back(&frames[i], weights[i]);
    const Measurement smoothed = SmoothMeasurement(window, frames[2]);
    PictureKind kind;
    for (const double strength : {0.25, 0.5, 0.83, 1.0}) {
        SCOPED_TRACE(strength);
        CorrectionOptions options;
        options.strength = strength;
        options.levels = LevelsMode::Off;
        options.saturation = SaturationMode::Off;
        const Decisions d = Decide(kind, frames[2], smoothed, options, true);
        ASSERT_TRUE(d.WhiteBalanced());
        const std::array<double, 3> out = Through(*d.matrix, wall.mean);
        EXPECT_GE(out[0], out[1] - 0.5);
        EXPECT_GE(out[1], out[2] - 0.5);
        EXPECT_LT(out[0] - out[2], (wall.mean[0] - wall.mean[2]) * (1.0 - 0.5 * strength) + 1.0);
    }
}

TEST(Pipeline, TheOutputDoesNotDependOnTheThreadCount)
{
    std::vector<Frame> frames = MonochromeClip();
    std::vector<Frame> colour;
    // Brighter gets R'G'B' here, so the plane it scales is red: cast and levels both alternate
    // from frame to frame, which gives the smoothing something to work on.
    for (int k = 0; k < 9; ++k)
        colour.push_back(Video(Brighter(Scene(), k % 2 ? 1.05 : 0.95)));
    for (const auto* clip : {&frames, &colour}) {
        for (const unsigned int smooth : {0u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "smooth " << smooth);
            const ClipRun one = RunClip(*clip, smooth, 1);
            // Comparing whole lists of digests also catches frames that are missing or out of
            // order.
            EXPECT_EQ(RunClip(*clip, smooth, 8).md5, one.md5);
            EXPECT_EQ(RunClip(*clip, smooth, 3).md5, one.md5);
        }
    }
}

TEST(Levels, SamplesBeyondThePointsGoToTheEndsNotToBlack)
{
    // Limited-range video with a super-white highlight and a super-black
    // shadow, far smaller than the ignored tails.
    Frame frame = Video(Scene(200, 100));
    for (unsigned int x = 0; x < 6; ++x) {
        frame.planes[0].At(x, 0) = 250;
        frame.planes[0].At(x, 1) = 4;
    }
    for (const bool all : {false, true})
        for (const double strength : {1.0, 0.6}) {
            SCOPED_TRACE(::testing::Message() << (all ? "every plane" : "luma") << ", strength " << strength);
            CorrectionOptions options;
            options.levelsPlanes = all ? LevelsPlanes::All : LevelsPlanes::Luma;
            options.strength = strength;
            Frame out = frame;
            Apply(out, Measure(frame, options));
            // A table left at zero beyond its points would turn the 250 into 0, the brightest spot
            // into the darkest.
            EXPECT_GE(out.planes[0].At(0, 0), 230);
            EXPECT_LE(out.planes[0].At(0, 1), 20);
            for (std::size_t p = 0; p < 3; ++p)
                for (const std::uint8_t v : out.planes[p].samples)
                    ASSERT_GE(v, 4) << "plane " << p;
        }
}

TEST(Exports, TheJsonTablesAreWhatWasApplied)
{
    TempDir dir;
    const std::string input = dir / "in.png";
    {
        StreamInfo info;
        MemorySink sink;
        OpenPngWriter(sink, info)->WriteFrame(Scene(64, 40));
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(sink.bytes.data()), static_cast<std::streamsize>(sink.bytes.size()));
    }
    for (const char* planes : {"luma", "all"}) {
        SCOPED_TRACE(planes);
        const std::string output = dir / "out.png";
        // With white balance and saturation off the levels tables are the only change, so looking
        // up an input sample must give the output sample. Steps that mix the channels could not be
        // checked this way.
        const CommandResult run = Autocorrect(std::string("-q --white-balance=off --saturation=off --levels-planes=")
            + planes + " --export " + Quote(dir / "fix.json") + " " + Quote(input) + " " + Quote(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        std::ifstream json(dir / "fix.json");
        const nlohmann::json fix = nlohmann::json::parse(json);
        ASSERT_EQ(fix["tables"].size(), 3u);
        const Frame in = ReadFile(input).frames[0];
        const Frame out = ReadFile(output).frames[0];
        // Identity tables would pass the sample comparison as well, so at least one has to report
        // a change.
        bool changed = false;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::vector<int> table = fix["tables"][c]["table"].get<std::vector<int>>();
            for (std::size_t i = 0; i < in.planes[c].samples.size(); ++i)
                ASSERT_EQ(out.planes[c].samples[i], table[in.planes[c].samples[i]]) << "channel " << c;
            changed |= fix["tables"][c]["changed"].get<bool>();
        }
        EXPECT_TRUE(changed);
        EXPECT_EQ(fix["uv_gain"], 1.0);
    }
}

TEST(Output, VideoIsDecodedWithTheCodingItWasCorrectedIn)
{
    TempDir dir;
    const Frame rgb = Scene(64, 40);
    const Frame video = ConvertToYCbCr(rgb, {YCbCrStandard::Bt601, false}, Subsampling::S444);
    StreamInfo info;
    info.format = FileFormat::Y4m;
    info.subsampling = Subsampling::S444;
    info.y4mTags = {"W64", "H40", "F25:1", "C444"};
    MemorySink clip;
    OpenY4mWriter(clip, info)->WriteFrame(video);
    std::ofstream(dir / "in.y4m", std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.bytes.data()), static_cast<std::streamsize>(clip.bytes.size()));
    // With the corrections off the PNG shows nothing but the decoding. The options differ from the
    // coding the clip was made in, so ignoring them would show.
    const CommandResult run
        = Autocorrect("-q --levels=off --saturation=off --white-balance=off --matrix=709 --range=full "
            + Quote(dir / "in.y4m") + " " + Quote(dir / "out.png"));
    ASSERT_EQ(run.status, 0) << run.errors;
    Frame expected = video;
    // Relabelled, not converted: the same samples are read as full-range BT.709. Red is enough to
    // tell, as its Cr factor is about 1.575 there and 1.402 in BT.601.
    expected.coding = {YCbCrStandard::Bt709, true};
    EXPECT_EQ(ReadFile(dir / "out.png").frames[0].planes[0].samples, ConvertToRgb(expected).planes[0].samples);
}

TEST(Stats, EachLineParsesAndHoldsTheDecisions)
{
    const Frame frame = Video(Scene());
    const Decisions decisions = Measure(frame, CorrectionOptions {});
    FrameReport report;
    report.index = 7;
    report.decisions = &decisions;
    report.legal = {{"Y", 0.25, 0.0}};
    // The name holds quotes and a line feed. Both have to be escaped, or the line would not parse
    // and the object would spread over two lines.
    const nlohmann::json line = nlohmann::json::parse(FrameStatsLine(report, "a \"quoted\"\nname"));
    EXPECT_EQ(line["file"], "a \"quoted\"\nname");
    EXPECT_EQ(line["frame"], 7);
    EXPECT_EQ(line["levels"][0]["plane"], "Y");
    EXPECT_EQ(line["levels"][0]["measured"][0], decisions.levels[0].stretch.first);
    EXPECT_EQ(line["saturation"]["gain"].get<double>(), decisions.gain);
    EXPECT_EQ(line["white_balance"]["matrix"][2][2].get<double>(), (*decisions.matrix)[2][2]);
    EXPECT_EQ(line["outside_legal"]["Y"]["before"].get<double>(), 0.25);
    // Numbers in their shortest round-trip form (0.85, not 0.84999999999999998).
    EXPECT_EQ(nlohmann::json(0.85).dump(), "0.85");
    // The text itself is searched because parsing hides the difference: 0.84999999999999998 and
    // 0.85 read back as the same double. The comma at the end makes sure that the number stops
    // there.
    EXPECT_NE(
        FrameStatsLine(report, "f").find("\"gain\":" + nlohmann::json(decisions.gain).dump() + ","), std::string::npos);
}

} // namespace
} // namespace autocorrect::testing
