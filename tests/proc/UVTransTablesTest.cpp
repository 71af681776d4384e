/*
 * Checks PrepareUVTransTables, which turns one saturation gain into two lookup tables holding the
 * new U and the new V of each (U, V) byte pair. Prepare builds a fresh pair of tables per call and
 * Index finds a pair's entry in them. The tests go from hand-picked pairs to limits over whole
 * tables, then to exact rounding, and last to calls that overlap in time.
 */
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ChromaTables.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

using Vornak::Proc::PrepareUVTransTables;
using Vornak::Proc::UVTable;

struct Tables {
    UVTable u;
    UVTable v;
};

// The prefill of 0xA5 (165) gives the entries a known value before the call. At gain 0, where 128
// is expected throughout, an entry left unwritten would show. With 65536 entries per table, the
// pair lives on the heap and not in a stack frame.
std::unique_ptr<Tables> Prepare(double gain)
{
    auto tables = std::make_unique<Tables>();
    tables->u.fill(0xA5);
    tables->v.fill(0xA5);
    PrepareUVTransTables(gain, tables->u, tables->v);
    return tables;
}

int Index(int u8, int v8)
{
    // V picks the block of 256 and U the place in it: the pair (200, 60) is at 60 * 256 + 200 =
    // 15560.
    return v8 * 256 + u8;
}

TEST(PrepareUVTransTables, SelectedPairs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A component's distance from the neutral 128 is multiplied by the gain: at 1.15, 200 gives 72
    // * 1.15 = 82.8 and so 211. Results stop at 16 and 240, a negative gain mirrors the pair
    // around 128, and NaN is expected to act on (200, 60) as gain 2.0 does.
    const struct {
        double gain;
        int u8, v8;
        int newU, newV;
    } cases[] = {
        {1.15, 228, 128, 240, 128},
        {1.15, 100, 128, 96, 128},
        {1.15, 140, 120, 142, 119},
        {1.15, 200, 60, 211, 50},
        {1.15, 255, 255, 240, 240},
        {0.85, 0, 128, 19, 128},
        {0.85, 255, 128, 236, 128},
        {0.85, 0, 0, 19, 19},
        {2.0, 160, 128, 192, 128},
        {2.0, 200, 60, 240, 16},
        {-1.0, 0, 128, 240, 128},
        {-1.0, 200, 60, 56, 196},
        {nan, 200, 60, 240, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " pair (" << c.u8 << ", " << c.v8 << ')');
        const auto tables = Prepare(c.gain);
        EXPECT_EQ(tables->u[Index(c.u8, c.v8)], c.newU);
        EXPECT_EQ(tables->v[Index(c.u8, c.v8)], c.newV);
    }
}

TEST(PrepareUVTransTables, WholeTablesForSpecialGains)
{
    for (const double gain :
        {0.0, -0.0, 0.85, 1.0, 1.15, 2.0, -1.0, 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(gain);
        const auto tables = Prepare(gain);
        EXPECT_EQ(tables->u[Index(128, 128)], 128);
        EXPECT_EQ(tables->v[Index(128, 128)], 128);
        for (int i = 0; i < 65536; ++i) {
            // Every entry is written, inside the legal chroma range.
            ASSERT_GE(tables->u[i], 16) << i;
            ASSERT_LE(tables->u[i], 240) << i;
            ASSERT_GE(tables->v[i], 16) << i;
            ASSERT_LE(tables->v[i], 240) << i;
        }
    }
    const auto removed = Prepare(0.0);
    const auto identity = Prepare(1.0);
    for (int i = 0; i < 65536; ++i) {
        // The reverse of Index: 15560 splits into U 200 and V 60.
        const int u8 = i & 0xFF;
        const int v8 = i >> 8;
        ASSERT_EQ(removed->u[i], 128) << i;
        ASSERT_EQ(removed->v[i], 128) << i;
        ASSERT_EQ(identity->u[i], std::clamp(u8, 16, 240)) << i;
        ASSERT_EQ(identity->v[i], std::clamp(v8, 16, 240)) << i;
    }
}

TEST(PrepareUVTransTables, OrderOfOperationsShowsInAFewEntries)
{
    using Vornak::Proc::Internal::ChromaLimitTable;
    using Vornak::Proc::Internal::ChromaMagnitudeTable;
    // The shorter evaluation 128.5 + u * g differs from the stored one in
    // exactly these many entries per table.
    for (const auto& [gain, expected] : {std::pair {1.15, 5}, std::pair {0.85, 29}}) {
        SCOPED_TRACE(gain);
        const auto tables = Prepare(gain);
        int differentU = 0;
        int differentV = 0;
        for (int i = 0; i < 65536; ++i) {
            const double limitGain = ChromaLimitTable[i] / ChromaMagnitudeTable[i];
            // The gain is capped by the pair's own limit before the short formula runs, so that
            // what remains to differ is the rounding.
            const double g = gain < limitGain ? gain : limitGain;
            const auto shortEvaluation
                = [g](int component) { return std::clamp(static_cast<int>((component - 128) * g + 128.5), 16, 240); };
            // A mismatch adds 1. The totals are exact, so a reordered calculation can fail here
            // while SelectedPairs still passes.
            differentU += tables->u[i] != shortEvaluation(i & 0xFF);
            differentV += tables->v[i] != shortEvaluation(i >> 8);
        }
        EXPECT_EQ(differentU, expected);
        EXPECT_EQ(differentV, expected);
    }
}

TEST(PrepareUVTransTables, ConcurrentCallsMatchLoneCalls)
{
    const auto lone115 = Prepare(1.15);
    const auto lone085 = Prepare(0.85);
    // Each thread writes its own slot, so no lock is needed, and the slots are read only after the
    // joins. Neighbouring threads use different gains, so state shared between calls could show up
    // as wrong entries.
    std::unique_ptr<Tables> results[8];
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&results, t] {
            for (int repeat = 0; repeat < 20; ++repeat)
                results[t] = Prepare(t % 2 == 0 ? 1.15 : 0.85);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t) {
        const Tables& lone = t % 2 == 0 ? *lone115 : *lone085;
        EXPECT_EQ(results[t]->u, lone.u) << t;
        EXPECT_EQ(results[t]->v, lone.v) << t;
    }
}

} // namespace
