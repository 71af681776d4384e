/*
 * Checks the 256-entry lookup tables that stretch an input range [a, b) onto an output range [lo,
 * hi), one table per input range. For an ordinary range the entries run as 0 below lo, lo up to a,
 * a rising ramp up to b, hi - 1 up to hi, and 0 from there on. Literal examples come first, then
 * properties over a sweep of ranges, then inputs outside the limits, which must not disturb a
 * neighbouring table.
 */
#include <proc/effects/shared/AutoCorrections.h>

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace Vornak::Proc;
using Range = std::pair<unsigned int, unsigned int>;

// Expected entries as spans [begin, end) of one value, or single values.
struct Span {
    unsigned int begin;
    unsigned int end;
    unsigned char value;
};

struct TableCase {
    const char* label;
    Range input;
    Range output;
    // Entries between the listed spans are not compared, so a case can name just the ends of a
    // ramp.
    std::vector<Span> entries;
};

TEST(CreateNormalizationTables, StretchExamples)
{
    // The ramp values fit lo + (v - a) * (hi - lo) / (b - a), rounded to nearest. For (16, 236)
    // onto full, entry 19 is 3 * 256 / 220 = 3.49, stored as 3, and entry 20 is 4.65, stored as 5.
    // Equal ends leave no ramp, just a step at a. For the empty histogram b is 0, so hi - 1 fills
    // from entry 0, even below lo.
    const TableCase cases[] = {
        {"(16, 236) onto full", {16, 236}, JPEG_RANGE,
            {{0, 17, 0}, {17, 18, 1}, {18, 19, 2}, {19, 20, 3}, {20, 21, 5}, {233, 234, 253}, {234, 235, 254},
                {235, 256, 255}}},
        {"(50, 200) onto full", {50, 200}, JPEG_RANGE,
            {{0, 51, 0}, {51, 52, 2}, {52, 53, 3}, {198, 199, 253}, {199, 200, 254}, {200, 256, 255}}},
        {"(20, 200) onto luma", {20, 200}, MPEG_I_RANGE,
            {{0, 16, 0}, {16, 21, 16}, {21, 22, 17}, {22, 23, 18}, {198, 199, 234}, {199, 236, 235}, {236, 256, 0}}},
        {"(100, 100) onto full", {100, 100}, JPEG_RANGE, {{0, 100, 0}, {100, 256, 255}}},
        {"empty histogram onto full", {256, 0}, JPEG_RANGE, {{0, 256, 255}}},
        {"empty histogram onto luma", {256, 0}, MPEG_I_RANGE, {{0, 236, 235}, {236, 256, 0}}},
        {"(a, a) onto chroma", {100, 100}, MPEG_UV_RANGE, {{0, 16, 0}, {16, 100, 16}, {100, 241, 240}, {241, 256, 0}}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto tables = CreateNormalizationTables({c.input}, c.output);
        ASSERT_EQ(tables.size(), 1u);
        for (const Span& span : c.entries)
            for (unsigned int v = span.begin; v < span.end; ++v)
                EXPECT_EQ(tables[0][v], span.value) << "entry " << v;
    }
}

TEST(CreateNormalizationTables, FullOntoFullIsTheIdentity)
{
    // With equal input and output ranges the slope is 1 and the offset 0.
    const auto tables = CreateNormalizationTables({JPEG_RANGE}, JPEG_RANGE);
    for (unsigned int v = 0; v < 256; ++v)
        EXPECT_EQ(tables[0][v], v);
    EXPECT_TRUE(CreateNormalizationTables({}, JPEG_RANGE).empty());
}

TEST(CreateNormalizationTables, RampsAreMonotonicWithExactEnds)
{
    // Every input range within the limits of each output constant.
    for (const Range& output : {JPEG_RANGE, MPEG_I_RANGE, MPEG_UV_RANGE}) {
        for (unsigned int a = output.first; a <= output.second; a += 3) {
            // b starts above a because equal ends have no ramp: table[a] would then be hi - 1 and
            // not lo.
            for (unsigned int b = a + 1; b <= output.second; b += 5) {
                const auto table = CreateNormalizationTables({{a, b}}, output)[0];
                ASSERT_EQ(table[a], output.first);
                for (unsigned int v = a + 1; v < b; ++v)
                    ASSERT_LE(table[v - 1], table[v]) << a << ' ' << b << ' ' << v;
                // hi is exclusive, so even the last ramp entry must stop at hi - 1. It may stay
                // below that: (50, 200) onto full ends at 254.
                ASSERT_LE(table[b - 1], output.second - 1);
                for (unsigned int v = 0; v < output.first; ++v)
                    ASSERT_EQ(table[v], 0);
                for (unsigned int v = output.second; v < 256; ++v)
                    ASSERT_EQ(table[v], 0);
            }
        }
    }
}

TEST(CreateNormalizationTables, TableIIsBuiltFromRangeI)
{
    // The empty histogram's range sits in the middle, so values carried from one table into the
    // next would show.
    const std::vector<Range> ranges = {{16, 236}, {256, 0}, {50, 200}};
    const auto tables = CreateNormalizationTables(ranges, JPEG_RANGE);
    ASSERT_EQ(tables.size(), 3u);
    for (std::size_t i = 0; i < ranges.size(); ++i)
        EXPECT_EQ(tables[i], CreateNormalizationTables({ranges[i]}, JPEG_RANGE)[0]) << i;
}

TEST(CreateNormalizationTables, LimitBreakingRangesStayInsideTheirTable)
{
    // Ranges from CalcRange with a legal range that UpdateRange has not
    // approved, and outright nonsense. Each is placed before and after a valid
    // range, whose table must come out as it does alone.
    const Range valid = {30, 200};
    const struct {
        const char* label;
        Range input;
        Range output;
    } cases[] = {
        {"input below lo", {0, 200}, MPEG_I_RANGE},
        {"input above hi", {16, 250}, MPEG_I_RANGE},
        {"a beyond 256", {300, 400}, JPEG_RANGE},
        {"b beyond 256", {10, 100000}, JPEG_RANGE},
        {"hi beyond 256", {10, 100}, {0, 1000}},
        {"hi below lo", {100, 200}, {200, 100}},
        {"everything huge", {0xFFFFFFF0u, 0xFFFFFFFFu}, {0xFFFFFF00u, 0xFFFFFFFFu}},
        {"everything reversed", {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto alone = CreateNormalizationTables({valid}, c.output);
        // With the odd range on both sides, a write past either end of its table would land in the
        // valid one. Equal outer tables show that the result does not depend on position.
        const auto tables = CreateNormalizationTables({c.input, valid, c.input}, c.output);
        ASSERT_EQ(tables.size(), 3u);
        EXPECT_EQ(tables[1], alone[0]);
        EXPECT_EQ(tables[0], tables[2]);
    }
    // Clamped spans: entries below lo are 0, up to a are lo, the ramp runs to
    // the end of the table.
    const auto clamped = CreateNormalizationTables({{10, 100000}}, JPEG_RANGE)[0];
    for (unsigned int v = 0; v < 10; ++v)
        EXPECT_EQ(clamped[v], 0);
    EXPECT_EQ(clamped[10], 0);
    // 245 * 256 / 99990 is about 0.63, which rounds to 1.
    EXPECT_EQ(clamped[255], 1);
}

} // namespace
