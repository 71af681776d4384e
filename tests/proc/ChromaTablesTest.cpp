/*
 * Checks two tables indexed by a pair of 8-bit chroma values: the distance of the pair from
 * neutral (128, 128), and that distance extended along the same direction to the edge of the
 * signed range -128 to 127. Selected entries are compared with literals, then the entries are
 * recomputed from their definition, and last come properties of the tables as a whole.
 */
#include <proc/effects/shared/ChromaTables.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using Vornak::Proc::Internal::ChromaLimitTable;
using Vornak::Proc::Internal::ChromaMagnitudeTable;

// V selects the row and U the column, so (129, 128) is entry 128 * 256 + 129 = 32897.
int Index(int u8, int v8)
{
    return v8 * 256 + u8;
}

TEST(ChromaTables, ValuesOfSelectedPairs)
{
    // For (124, 131) the components are -4 and 3 and the magnitude is 5. U allows a factor of 32
    // and V about 42.3, so the smaller gives the limit 160.
    const struct {
        int u8, v8;
        double magnitude, limit;
    } cases[] = {
        {128, 128, 1.0, 1.0},
        {129, 128, 1.0, 127.0},
        {127, 128, 1.0, 128.0},
        {128, 129, 1.0, 127.0},
        {128, 127, 1.0, 128.0},
        {255, 128, 127.0, 127.0},
        {0, 128, 128.0, 128.0},
        {0, 0, 181.01933598375618, 181.01933598375618},
        {255, 255, 179.60512242138307, 179.60512242138307},
        {124, 131, 5.0, 160.0},
        {131, 124, 5.0, 160.0},
        {133, 138, 11.180339887498949, 141.99031657123663},
        {133, 118, 11.180339887498949, 143.10835055998655},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '(' << c.u8 << ", " << c.v8 << ')');
        EXPECT_EQ(ChromaMagnitudeTable[Index(c.u8, c.v8)], c.magnitude);
        EXPECT_EQ(ChromaLimitTable[Index(c.u8, c.v8)], c.limit);
    }
}

TEST(ChromaTables, LimitIsMagnitudeTimesTheQuotientFormedFirst)
{
    // Recomputed independently from the definition by components.
    int differsWithProductFirst = 0;
    for (int v8 = 0; v8 < 256; ++v8) {
        for (int u8 = 0; u8 < 256; ++u8) {
            const int u = u8 - 128;
            const int v = v8 - 128;
            // Neutral has no direction and no component to divide by; the first test pins its
            // stored value of 1.0.
            if (u == 0 && v == 0)
                continue;
            const double magnitude = ChromaMagnitudeTable[Index(u8, v8)];
            ASSERT_EQ(magnitude, std::sqrt(static_cast<double>(u * u + v * v)));
            double factor = 1e300;
            int limiting = 0;
            for (const int x : {u, v}) {
                if (x == 0)
                    continue;
                // The range is not symmetric, so the sign chooses the bound. Both quotients come
                // out positive.
                const double lambda = x < 0 ? -128.0 / x : 127.0 / x;
                if (lambda < factor) {
                    factor = lambda;
                    limiting = x;
                }
            }
            ASSERT_EQ(ChromaLimitTable[Index(u8, v8)], magnitude * factor) << u << ' ' << v;
            // Mathematically this is the same value, but rounding after the product instead of
            // after the quotient can change the last bits.
            const double productFirst = (magnitude * (limiting < 0 ? -128.0 : 127.0)) / limiting;
            differsWithProductFirst += productFirst != magnitude * factor;
        }
    }
    // The two orders are not interchangeable: about a quarter of the entries differ.
    EXPECT_GT(differsWithProductFirst, 65536 / 8);
}

TEST(ChromaTables, Invariants)
{
    const double* const magnitudeEnd = ChromaMagnitudeTable + 65536;
    EXPECT_EQ(*std::min_element(ChromaMagnitudeTable, magnitudeEnd), 1.0);
    EXPECT_EQ(*std::max_element(ChromaMagnitudeTable, magnitudeEnd), std::sqrt(32768.0));
    EXPECT_EQ(*std::min_element(ChromaLimitTable, ChromaLimitTable + 65536), 1.0);

    double largestRatio = 0.0;
    for (int i = 0; i < 65536; ++i) {
        const double ratio = ChromaLimitTable[i] / ChromaMagnitudeTable[i];
        ASSERT_GE(ratio, 1.0) << i;
        largestRatio = std::max(largestRatio, ratio);
        const int u8 = i & 0xFF;
        const int v8 = i >> 8;
        // A component on the edge is already at its bound, so the factor is 1 and both tables
        // agree exactly.
        if (u8 == 0 || u8 == 255 || v8 == 0 || v8 == 255)
            ASSERT_EQ(ChromaLimitTable[i], ChromaMagnitudeTable[i]) << i;
    }
    // The largest factor is -128 / -1, reached when one component is -1 and the other is 0.
    EXPECT_EQ(largestRatio, 128.0);
    EXPECT_EQ(ChromaLimitTable[Index(127, 128)] / ChromaMagnitudeTable[Index(127, 128)], 128.0);
    EXPECT_EQ(ChromaLimitTable[Index(128, 127)] / ChromaMagnitudeTable[Index(128, 127)], 128.0);
}

} // namespace
