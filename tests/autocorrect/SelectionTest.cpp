// The streaming selection against keeping every value and taking
// std::nth_element's: the same value for every k that matters, on streams
// that need several narrowing passes (more values than one bin keeps), with
// ties, a bin of equal values, a k at the end of a bin, clustered values that share one bin of the
// first histogram, and too few values.
#include "base/Selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace autocorrect {
namespace {

std::vector<double> Stream(int kind, std::size_t n)
{
    std::mt19937_64 random(static_cast<unsigned int>(kind) + 7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = unit(random);
        switch (kind) {
        case 0:
            values[i] = 1.0 + 0.5 * u;
            break; // spread over the range
        case 1:
            values[i] = 1.25;
            break; // all equal
        case 2:
            values[i] = std::floor(u * 5.0) / 4.0;
            break; // five values, many ties
        case 3:
            values[i] = i % 97 == 0 ? 1.0 + u : 1.3 + u * 1e-9;
            break; // a tight cluster with outliers
        case 4:
            values[i] = std::pow(2.0, -60.0 * u);
            break; // many orders of magnitude
        case 5:
            values[i] = i % 2 ? 2.0 : 1.0;
            break; // k at a bin's end
        }
    }
    return values;
}

TEST(Selection, KthSmallestMatchesKeepingEveryValue)
{
    for (const int kind : {0, 1, 2, 3, 4, 5})
        for (const std::size_t n : {std::size_t(1), std::size_t(1000), std::size_t(300000)}) {
            const std::vector<double> values = Stream(kind, n);
            const auto each = [&values](const auto& sink) {
                for (const double v : values)
                    sink(v);
            };
            for (const std::size_t k : {std::size_t(0), n / 1000, n / 3, n / 2, n - 1}) {
                SCOPED_TRACE(::testing::Message() << "kind " << kind << ", " << n << " values, k " << k);
                std::vector<double> sorted = values;
                std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
                const std::optional<double> kth = KthSmallest(each, k);
                ASSERT_TRUE(kth.has_value());
                EXPECT_EQ(*kth, sorted[k]);
            }
            EXPECT_FALSE(KthSmallest(each, n).has_value());
        }
}

} // namespace
} // namespace autocorrect
