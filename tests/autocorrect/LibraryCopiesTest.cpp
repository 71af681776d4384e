// The tool repeats a few of the library's internals where it needs them
// without the library's work around them: the rows CalculateHist reads
// (HistogramRows), the chroma reach CalcSaturation reads its gain from
// (ChromaReach), and the reach at which that gain is 1 (kNeutralReach). Each
// is checked here against the library's public functions, so that the two
// cannot part unnoticed.
#include "correct/Correction.h"
#include "correct/Saturation.h"

#include <proc/effects/shared/AutoCorrections.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace autocorrect {
namespace {

namespace Proc = Vornak::Proc;

// The heights around the multiples of 1079 (the rows the library reads at
// most) and one above 2^24 where the step in single precision (15550) is not
// the exact one (15549).
TEST(LibraryCopies, HistogramRowsAreTheRowsCalculateHistReads)
{
    const unsigned int heights[]
        = {1, 2, 3, 1078, 1079, 1080, 1081, 2157, 2158, 2159, 3237, 3238, 4320, 10791, 65535, 16777371};
    for (const unsigned int height : heights) {
        SCOPED_TRACE("height " + std::to_string(height));
        const unsigned int width = height > 100000 ? 1 : 3;
        // The rows the tool says are read hold 1, every other row 0: the
        // library must count exactly those rows' samples as 1 and none as 0.
        std::vector<std::uint8_t> samples(std::size_t {width} * height, 0);
        const std::vector<unsigned int> rows = HistogramRows(height);
        for (const unsigned int row : rows) {
            ASSERT_LT(row, height);
            for (unsigned int x = 0; x < width; ++x)
                samples[std::size_t {row} * width + x] = 1;
        }
        const Proc::Details::PlaneTemplate<0> plane(samples.data(), width, height, static_cast<std::ptrdiff_t>(width));
        unsigned int count = 0;
        const Proc::Histogram histogram = Proc::CalculateHist(plane, count);
        EXPECT_EQ(histogram[0], 0u);
        EXPECT_EQ(histogram[1], rows.size() * width);
        EXPECT_EQ(count, rows.size() * width);
    }
}

// A histogram pair with the chroma at bin 128 + reach only: the library's
// gain for that reach, nothing ignored.
double GainAtReach(int reach)
{
    Proc::Histogram u {};
    Proc::Histogram v {};
    u[static_cast<std::size_t>(128 + reach)] = 1;
    v[128] = 1;
    return Proc::CalcSaturation(u, v, 1);
}

TEST(LibraryCopies, ChromaReachIsTheReachCalcSaturationReads)
{
    struct Sample {
        unsigned int bin;
        unsigned int samples;
    };
    struct Case {
        const char* label;
        std::vector<Sample> u;
        std::vector<Sample> v;
        unsigned int count; // the ignored tails are count >> 14 samples at each end
        std::optional<unsigned int> reach; // by hand
    };
    constexpr unsigned int kCount = 3u << 14; // tails of 3 samples
    const Case cases[] = {
        {"U reaches below neutral", {{70, 100}, {150, 100}}, {{120, 100}, {140, 100}}, kCount, 58},
        {"V reaches above neutral", {{120, 100}, {140, 100}}, {{110, 100}, {190, 100}}, kCount, 62},
        {"the farther end of both counts", {{75, 10}, {128, 100}}, {{128, 100}, {194, 10}}, kCount, 66},
        {"a tail of 3 is ignored", {{60, 3}, {100, 100}, {150, 100}}, {{128, 200}}, kCount, 28},
        {"a tail of 4 is not", {{60, 4}, {100, 100}, {150, 100}}, {{128, 200}}, kCount, 68},
        {"the tail is the running sum", {{60, 2}, {61, 2}, {100, 100}}, {{128, 200}}, kCount, 67},
        {"the high tail likewise", {{128, 200}}, {{100, 100}, {190, 3}, {191, 1}}, kCount, 62},
        {"count, not the histogram's total, sets the tail", {{60, 4}, {70, 2}, {100, 100}}, {{128, 106}}, 5u << 14, 58},
        {"only tails: nothing to read", {{60, 3}}, {{128, 3}}, kCount, std::nullopt},
        {"empty", {}, {}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Proc::Histogram u {};
        Proc::Histogram v {};
        for (const Sample& s : c.u)
            u[s.bin] += s.samples;
        for (const Sample& s : c.v)
            v[s.bin] += s.samples;
        const std::optional<unsigned int> reach = ChromaReach(u, v, c.count);
        EXPECT_EQ(reach, c.reach);
        const double gain = Proc::CalcSaturation(u, v, c.count);
        if (!reach) {
            // Nothing to read: the library leaves the picture as it is.
            EXPECT_EQ(gain, 1.0);
            continue;
        }
        // The library's gain is that of the reach alone. Inside its band
        // (48..79) each reach has its own gain, so a reach of the tool's
        // that differs from the library's shows there.
        EXPECT_EQ(gain, GainAtReach(static_cast<int>(*reach)));
        if (*reach >= 48 && *reach < 80) {
            EXPECT_NE(gain, GainAtReach(static_cast<int>(*reach) - 1));
            EXPECT_NE(gain, GainAtReach(static_cast<int>(*reach) + 1));
        }
    }
}

TEST(LibraryCopies, TheNeutralReachIsWhereTheLibrarysGainIsOne)
{
    const int neutral = static_cast<int>(kNeutralReach);
    EXPECT_EQ(double(neutral), kNeutralReach);
    EXPECT_NEAR(GainAtReach(neutral), 1.0, 1e-12);
    EXPECT_GT(GainAtReach(neutral - 1), 1.0);
    EXPECT_LT(GainAtReach(neutral + 1), 1.0);
}

} // namespace
} // namespace autocorrect
