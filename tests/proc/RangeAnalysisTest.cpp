/*
 * Checks the steps that turn histograms into bin ranges and decide whether and how to rescale.
 * CalcRange and CalcQuantiles give one half-open pair per histogram, with (256, 0) when no bin
 * qualifies. ValidQuantile and UpdateRange compare such pairs with a legal range and log the first
 * offence, and RescaleNeeded judges their width. The last test carries an empty histogram through
 * these steps into the normalization table, where the reversed pair must survive each one.
 */
#include <proc/effects/shared/AutoCorrections.h>

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Vornak::Proc;
using Vornak::Testing::LogCapture;
using Range = std::pair<unsigned int, unsigned int>;

// Bins that are not listed stay 0. Counts are assigned and not added, so a bin listed twice keeps
// its last count. The bin is used directly as an index and must lie inside the histogram.
Histogram MakeHistogram(std::initializer_list<std::pair<unsigned int, unsigned int>> bins)
{
    Histogram h {};
    for (const auto& [bin, samples] : bins)
        h[bin] = samples;
    return h;
}

TEST(RangeConstants, HoldTheLegalRanges)
{
    // The second number is one past the highest legal value, so 236 means that 235 is the last one
    // allowed.
    EXPECT_EQ(JPEG_RANGE, Range(0, 256));
    EXPECT_EQ(MPEG_I_RANGE, Range(16, 236));
    EXPECT_EQ(MPEG_UV_RANGE, Range(16, 241));
}

TEST(CalcRange, OccupiedRanges)
{
    const std::vector<Histogram> histograms = {
        Histogram {},
        MakeHistogram({{0, 5}}),
        MakeHistogram({{255, 1}}),
        MakeHistogram({{0, 1}, {255, 1}}),
        MakeHistogram({{17, 3}, {42, 9}, {200, 1}}),
    };
    // The second number is the last occupied bin plus 1: bins 17, 42 and 200 give (17, 201).
    // Without samples the pair stays reversed at (256, 0), which later steps have to cope with.
    const std::vector<Range> expected = {{256, 0}, {0, 1}, {255, 256}, {0, 256}, {17, 201}};
    EXPECT_EQ(CalcRange(histograms), expected);
    EXPECT_TRUE(CalcRange({}).empty());
}

struct ThresholdCase {
    const char* label;
    // The first percentage is ignored at the low end, the second at the high end. They are
    // percents, so 0.5f means one half of one percent.
    std::pair<float, float> percentages;
    Range expected;
};

TEST(CalcQuantiles, ThresholdsAreExclusive)
{
    const Histogram h = MakeHistogram({{0, 10}, {128, 980}, {255, 10}});
    // The running sum must exceed count * percentage / 100. At 1 % of 1000 the threshold is 10.
    // Bin 0 holds exactly 10 and is skipped, and the sum first passes 10 at bin 128. The search
    // from the top stops there too, giving (128, 129). The two ends are independent: (100, 0)
    // finds no low bin, hence 256, but still finds bin 255 from above.
    const ThresholdCase cases[] = {
        {"(0, 0)", {0.0f, 0.0f}, {0, 256}},
        {"(0.5, 0.5)", {0.5f, 0.5f}, {0, 256}},
        {"(1, 1): bin 0 holds exactly the threshold", {1.0f, 1.0f}, {128, 129}},
        {"(100, 100)", {100.0f, 100.0f}, {256, 0}},
        {"(100, 0)", {100.0f, 0.0f}, {256, 256}},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CalcQuantiles({h}, 1000, c.percentages), std::vector<Range> {c.expected});
    }
}

TEST(CalcQuantiles, ThresholdOf1080pAtHalfAPercentIs5184)
{
    // 5184 samples at each end are ignored, one more is not.
    const Histogram atThreshold = MakeHistogram({{3, 5184}, {100, 1036800 - 2 * 5184}, {250, 5184}});
    // 1036800 * 0.5 / 100 is 5184. With 5185 samples the outer bins exceed it, and the range grows
    // from (100, 101) to (3, 251).
    const Histogram beyond = MakeHistogram({{3, 5185}, {100, 1036800 - 2 * 5185}, {250, 5185}});
    const auto ranges = CalcQuantiles({atThreshold, beyond}, 1036800, {0.5f, 0.5f});
    EXPECT_EQ(ranges, (std::vector<Range> {{100, 101}, {3, 251}}));
}

TEST(CalcQuantiles, ProductIsSinglePrecision)
{
    // float(1000001) * 100 rounds to 100000096, so the threshold is 1000000:
    // the last sample is found, where exact arithmetic would ignore it.
    const Histogram h = MakeHistogram({{7, 1000000}, {9, 1}});
    // Upwards the sum is exactly 1000000 at bin 7 and passes the threshold at bin 9. Downwards it
    // passes at bin 7, giving 8. A histogram with samples can therefore yield a reversed pair too.
    EXPECT_EQ(CalcQuantiles({h}, 1000001, {100.0f, 100.0f}), (std::vector<Range> {{9, 8}}));
    // Count 1000 and 100 %: a threshold of the whole count finds nothing.
    const Histogram full = MakeHistogram({{0, 10}, {128, 980}, {255, 10}});
    EXPECT_EQ(CalcQuantiles({full}, 1000, {100.0f, 0.0f})[0].first, 256u);
}

TEST(CalcQuantiles, ZeroPercentagesMatchCalcRange)
{
    const std::vector<Histogram> histograms = {
        Histogram {}, MakeHistogram({{0, 1}}), MakeHistogram({{255, 4}}), MakeHistogram({{9, 2}, {99, 1}, {199, 7}})};
    // The count merely scales the thresholds, so at 0 % it need not match the samples in the
    // histograms.
    EXPECT_EQ(CalcQuantiles(histograms, 10, {0.0f, 0.0f}), CalcRange(histograms));
    // With a count of 0 both thresholds are 0 for any finite percentage.
    EXPECT_EQ(CalcQuantiles(histograms, 0, {37.0f, 99.0f}), CalcRange(histograms));
    EXPECT_TRUE(CalcQuantiles({}, 100, {1.0f, 1.0f}).empty());
}

TEST(CalcQuantiles, OutOfContractPercentagesSaturate)
{
    const Histogram h = MakeHistogram({{0, 10}, {128, 980}, {255, 10}});
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting a negative, NaN or too large float to unsigned int is undefined in C++, so these
    // cases fix the threshold at one end of the range. In "mixed" the low threshold is 0 and finds
    // bin 0, while the high search finds nothing and leaves 0.
    const ThresholdCase cases[] = {
        // Threshold 0: the occupied range.
        {"negative", {-5.0f, -0.001f}, {0, 256}},
        {"minus infinity", {-inf, -inf}, {0, 256}},
        {"NaN", {nan, nan}, {0, 256}},
        // Threshold 2^32 - 1: no running sum exceeds it.
        {"infinity", {inf, inf}, {256, 0}},
        {"huge", {1e30f, 3e38f}, {256, 0}},
        {"mixed", {nan, inf}, {0, 0}},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CalcQuantiles({h}, 1000, c.percentages), std::vector<Range> {c.expected});
    }
    // A threshold just under 2^32 still counts: a sum above it is found.
    Histogram big {};
    // 99 % of this count is about 4.25e9, which fits in an unsigned int but not in a signed one.
    big[5] = 0xFFFFFFFFu;
    EXPECT_EQ(CalcQuantiles({big}, 0xFFFFFFFFu, {99.0f, 99.0f}), (std::vector<Range> {{5, 6}}));
}

TEST(RescaleNeeded, WidthAgainstAFifthOfTheReference)
{
    struct Case {
        const char* label;
        Range reference;
        unsigned int passing;
        unsigned int failing;
    };
    // These are the narrowest width that passes and the widest that fails. A fifth of 256 is 51.2,
    // so 52 passes. A fifth of 220 is exactly 44, and 44 passes, so the limit itself is wide
    // enough.
    const Case cases[] = {
        {"JPEG_RANGE", JPEG_RANGE, 52, 51},
        {"MPEG_I_RANGE", MPEG_I_RANGE, 44, 43},
        {"MPEG_UV_RANGE", MPEG_UV_RANGE, 45, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(RescaleNeeded({{10, 10 + c.passing}}, c.reference));
        EXPECT_FALSE(RescaleNeeded({{10, 10 + c.failing}}, c.reference));
        // The width is the absolute difference: a reversed pair counts the same.
        EXPECT_TRUE(RescaleNeeded({{10 + c.passing, 10}}, c.reference));
        // Every pair must pass; the first narrow one decides.
        EXPECT_FALSE(RescaleNeeded({{0, 256}, {10, 10 + c.failing}, {0, 256}}, c.reference));
    }
    // With no pairs there is no narrow one, so the answer is true. The empty histogram's pair also
    // passes, with an absolute width of 256.
    EXPECT_TRUE(RescaleNeeded({}, JPEG_RANGE));
    EXPECT_TRUE(RescaleNeeded({{256, 0}}, JPEG_RANGE));
    // A zero reference width gives infinite or NaN quotients, never below 0.2f.
    EXPECT_TRUE(RescaleNeeded({{5, 6}, {7, 7}}, {40, 40}));
    // A reversed reference wraps to a huge width.
    EXPECT_FALSE(RescaleNeeded({{0, 256}}, {236, 16}));
}

struct LogCase {
    const char* label;
    std::vector<Range> pairs;
    Range range;
    bool valid;
    google::LogSeverity severity;
    // Line of the log statement in Histogram.cpp. Moving that statement means changing the numbers
    // here. Severity and line are not compared when text is null.
    int line;
    const char* text; // nullptr: nothing logged
};

void ExpectOneMessage(const LogCapture& capture, const LogCase& c)
{
    const auto messages = capture.Messages();
    if (c.text == nullptr) {
        EXPECT_TRUE(messages.empty());
        return;
    }
    // The assertion also keeps messages[0] from being read when nothing was logged. It leaves just
    // this helper, and the calling test goes on.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, c.text);
    EXPECT_EQ(messages[0].severity, c.severity);
    EXPECT_EQ(messages[0].baseFile, "Histogram.cpp");
    EXPECT_EQ(messages[0].line, c.line);
}

TEST(ValidQuantile, LogsTheFirstFailingPairAsAnError)
{
    // Pairs are checked in order, and the order inside a pair is checked before its limits. With
    // (20, 30), (10, 300), (9, 1) the second pair is reported, and the reversed third never
    // appears. Equal ends are accepted, but (256, 0) is an error here, unlike in UpdateRange.
    const LogCase cases[] = {
        {"inside", {{16, 236}}, MPEG_I_RANGE, true, 0, 0, nullptr},
        {"empty vector", {}, MPEG_I_RANGE, true, 0, 0, nullptr},
        {"first equals second", {{100, 100}}, MPEG_I_RANGE, true, 0, 0, nullptr},
        {"empty histogram", {{256, 0}}, JPEG_RANGE, false, google::GLOG_ERROR, 38,
            "Invalid input parameters (min > max): min = 256, max = 0"},
        {"one past the end", {{16, 237}}, MPEG_I_RANGE, false, google::GLOG_ERROR, 43,
            "Quantiles [16, 237) are out of range [16, 236)"},
        {"below the start", {{15, 100}}, MPEG_UV_RANGE, false, google::GLOG_ERROR, 43,
            "Quantiles [15, 100) are out of range [16, 241)"},
        {"first failing pair decides", {{20, 30}, {10, 300}, {9, 1}}, MPEG_I_RANGE, false, google::GLOG_ERROR, 43,
            "Quantiles [10, 300) are out of range [16, 236)"},
        {"reversed before out of range", {{9, 1}, {10, 300}}, MPEG_I_RANGE, false, google::GLOG_ERROR, 38,
            "Invalid input parameters (min > max): min = 9, max = 1"},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The capture has to start before the call, and a new one per case keeps earlier messages
        // out of the count.
        const LogCapture capture;
        EXPECT_EQ(ValidQuantile(c.pairs, c.range), c.valid);
        ExpectOneMessage(capture, c);
    }
}

TEST(UpdateRange, FallsBackToFullRangeWithAWarning)
{
    // Deriving from LogCase lets ExpectOneMessage take these cases directly. The extra field is
    // the range that must come back.
    struct Case : LogCase {
        Range result;
    };
    // Each end is tested against its own limit, and the minimum goes first. The pair (256, 0)
    // passes because 256 is not below 16 and 0 is not above 236. For (0, 256) both ends offend,
    // but just the minimum is reported.
    const Case cases[] = {
        {{"inside", {{16, 236}}, MPEG_I_RANGE, true, 0, 0, nullptr}, MPEG_I_RANGE},
        {{"empty vector", {}, MPEG_UV_RANGE, true, 0, 0, nullptr}, MPEG_UV_RANGE},
        {{"empty histogram passes", {{256, 0}}, MPEG_I_RANGE, true, 0, 0, nullptr}, MPEG_I_RANGE},
        {{"max first", {{20, 240}, {10, 200}}, MPEG_I_RANGE, false, google::GLOG_WARNING, 25,
             "Max (240) is higher than range (236), JPEG color range will be used"},
            JPEG_RANGE},
        {{"min", {{20, 200}, {10, 300}}, MPEG_I_RANGE, false, google::GLOG_WARNING, 20,
             "Min (10) is lower than range (16), JPEG color range will be used"},
            JPEG_RANGE},
        {{"min wins within a pair", {{0, 256}}, MPEG_UV_RANGE, false, google::GLOG_WARNING, 20,
             "Min (0) is lower than range (16), JPEG color range will be used"},
            JPEG_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LogCapture capture;
        EXPECT_EQ(UpdateRange(c.range, c.pairs), c.result);
        ExpectOneMessage(capture, c);
    }
}

TEST(RangeAnalysis, EmptyHistogramThroughTheLevelsChain)
{
    const std::vector<Histogram> histograms = {Histogram {}};
    const std::vector<Range> empty = {{256, 0}};
    EXPECT_EQ(CalcRange(histograms), empty);
    EXPECT_EQ(CalcQuantiles(histograms, 0, {0.5f, 0.5f}), empty);
    {
        const LogCapture capture;
        EXPECT_EQ(UpdateRange(MPEG_I_RANGE, empty), MPEG_I_RANGE);
        EXPECT_TRUE(capture.Messages().empty());
    }
    // The absolute width of 256 is more than a fifth of 220, so an empty histogram does not stop
    // the rescale.
    EXPECT_TRUE(RescaleNeeded(empty, MPEG_I_RANGE));
    NormalizationTable expected;
    expected.fill(0);
    // Entries 0 to 235 are all 235, even those below 16, and the rest stay 0.
    std::fill_n(expected.begin(), 236, 235);
    EXPECT_EQ(CreateNormalizationTables(empty, MPEG_I_RANGE), std::vector<NormalizationTable> {expected});
}

} // namespace
