/*
 * Checks the saturation gain derived from how far two chroma histograms reach from the neutral bin
 * 128. The reach d is the larger distance of the lowest and highest bins, over both histograms,
 * whose running sum exceeds count / 16384. The gain is 1.15 up to d 48, falls in a straight line
 * to 0.85 at d 80, and stays there. If either histogram has no such bin, the gain is 1.
 */
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/SaturationKernels.h>

#include <gtest/gtest.h>

namespace {

using Vornak::Proc::CalcSaturation;
using Vornak::Proc::Histogram;

// total samples, all at 128 except the given bins.
Histogram Chroma(unsigned int total, std::initializer_list<std::pair<unsigned int, unsigned int>> bins = {})
{
    Histogram h {};
    h[128] = total;
    for (const auto& [bin, samples] : bins) {
        // Samples move out of bin 128, so the total is unchanged. The listed counts must not add
        // up to more than total, or the unsigned bin 128 wraps around.
        h[bin] += samples;
        h[128] -= samples;
    }
    return h;
}

TEST(CalcSaturation, GainFromTheReachOfTheChroma)
{
    // 163840 / 16384 = 10, so a bin needs 11 samples in the tail to count.
    const unsigned int count = 163840; // threshold 10
    const struct {
        const char* label;
        Histogram u, v;
        double gain;
    } cases[] = {
        {"neutral", Chroma(count), Chroma(count), 1.15},
        {"a tail of exactly the threshold is ignored", Chroma(count, {{30, 10}}), Chroma(count), 1.15},
        {"one more sample counts: d 98", Chroma(count, {{30, 11}}), Chroma(count), 0.85},
        {"high from V: d 122", Chroma(count), Chroma(count, {{250, 11}}), 0.85},
        {"d 72", Chroma(count, {{60, 5000}, {200, 5000}}), Chroma(count), 0.9249999999999999},
        {"low from U, high from V: d 52", Chroma(count, {{100, 5000}}), Chroma(count, {{180, 5000}}),
            1.1124999999999998},
        {"d 64 is just below 1", Chroma(count, {{64, 5000}}), Chroma(count), 0.9999999999999999},
        {"d 128", Chroma(count, {{0, 5000}}), Chroma(count), 0.85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CalcSaturation(c.u, c.v, count), c.gain);
        // Only the lower low bin and the higher high bin matter.
        EXPECT_EQ(CalcSaturation(c.v, c.u, count), c.gain);
    }
}

TEST(CalcSaturation, MiddleRowAsStoredDoubles)
{
    const struct {
        unsigned int d;
        // The slope is 0.3 / 32 = 0.009375 per step: d 52 gives 1.15 - 4 * 0.009375 = 1.1125. The
        // comparison is exact, so changing the order of the floating-point operations may break
        // it.
        double gain;
    } cases[] = {{47, 1.15}, {48, 1.15}, {49, 1.140625}, {52, 1.1124999999999998}, {56, 1.075},
        {64, 0.9999999999999999}, {72, 0.9249999999999999}, {79, 0.859375}, {80, 0.85}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        // Count below 16384: threshold 0, the occupied bins decide.
        EXPECT_EQ(CalcSaturation(Chroma(100, {{128 + c.d, 1}}), Chroma(100), 100), c.gain);
        // The same distance below 128 must give the same gain as above it.
        EXPECT_EQ(CalcSaturation(Chroma(100), Chroma(100, {{128 - c.d, 1}}), 100), c.gain);
    }
    EXPECT_EQ(CalcSaturation(Chroma(100, {{90, 1}}), Chroma(100), 100), 1.15);
}

TEST(CalcSaturation, HistogramsWithoutSamplesBeyondTheTailLeaveTheGainAt1)
{
    EXPECT_EQ(CalcSaturation(Histogram {}, Histogram {}, 0), 1.0);
    // One histogram without a qualifying bin is enough for a gain of 1, although the other reaches
    // d 128.
    EXPECT_EQ(CalcSaturation(Chroma(100, {{0, 50}}), Histogram {}, 100), 1.0);
    // Totals of exactly the threshold: 16384 samples counted, only 1 in each.
    EXPECT_EQ(CalcSaturation(Chroma(1, {{0, 1}}), Chroma(1), 16384), 1.0);
    using Vornak::Proc::Internal::FindHighBin;
    using Vornak::Proc::Internal::FindLowBin;
    EXPECT_EQ(FindLowBin(0, Histogram {}), Vornak::Proc::Internal::kNoBin);
    EXPECT_EQ(FindHighBin(0, Histogram {}), Vornak::Proc::Internal::kNoBin);
    // Five samples exceed a threshold of 4, and with a single occupied bin both searches return
    // it.
    EXPECT_EQ(FindLowBin(4, Chroma(5, {{3, 5}})), 3u);
    EXPECT_EQ(FindHighBin(4, Chroma(5, {{3, 5}})), 3u);
}

} // namespace
