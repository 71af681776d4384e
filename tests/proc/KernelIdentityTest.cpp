// Every optimised kernel against the plain definition it replaces, byte for
// byte, on random and edge inputs, outputs pre-filled with a sentinel.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/HistogramKernels.h>
#include <proc/effects/shared/SaturationKernels.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vornak::Proc;

// ---- Histogram kernels: every path against CalculateHistReference.

struct HistogramPath {
    const char* name;
    Internal::HistogramKernel kernel;
    bool available;
};

void PrintTo(const HistogramPath& path, std::ostream* out)
{
    *out << path.name;
}

std::vector<HistogramPath> HistogramPaths()
{
    std::vector<HistogramPath> paths = {{"fast", Internal::CalculateHistFast, true}};
#if VORNAK_HAVE_HISTOGRAM_SIMD
    paths.push_back({"sse2", Internal::CalculateHistSse2, true});
    __builtin_cpu_init();
    paths.push_back({"avx2", Internal::CalculateHistAvx2,
        __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0});
#endif
    paths.push_back({"selected", Internal::SelectHistogramKernel(), true});
    paths.push_back({"exported", CalculateHist, true});
    return paths;
}

// Sample patterns by column, row and a random byte: the ones that stress
// sub-histograms (runs, short periods) and the one-value shortcut (blocks of
// one value, blocks of one value but one sample, at every position).
enum Pattern {
    kRandom,
    kOneValue,
    kTwoAlternating,
    kEightRepeating,
    kRamp,
    kHalfFlatBlocks,
    kFlatButOne,
    kExtremes,
    kPatterns
};

unsigned char Sample(Pattern pattern, unsigned int x, unsigned int y, unsigned int width, std::mt19937_64& random)
{
    switch (pattern) {
    case kRandom:
        return static_cast<unsigned char>(random());
    case kOneValue:
        return 255;
    case kTwoAlternating:
        return x % 2 ? 3 : 250;
    case kEightRepeating:
        return static_cast<unsigned char>(16 + 28 * (x % 8));
    case kRamp:
        return static_cast<unsigned char>(std::uint64_t {x} * 256 / width);
    case kHalfFlatBlocks:
        // Blocks of 32 from the row start: one value on odd block and row
        // parities, noise otherwise.
        return (x / 32 + y) % 2 ? static_cast<unsigned char>(x / 32 * 7 + y) : static_cast<unsigned char>(random());
    case kFlatButOne:
        // One sample of each 32 differs, at a position that moves with the row.
        return x % 32 == (y + x / 32) % 32 ? static_cast<unsigned char>(1 + y % 7) : 0;
    case kExtremes:
        return random() % 2 ? 255 : 0;
    case kPatterns:
        break;
    }
    return 0;
}

// A plane whose first row starts `offset` bytes into an allocation that ends
// with the last sample of the last row, so that a read past a row shows under
// the address sanitizer. The pattern fills the rows that CalculateHist reads;
// the padding beyond each row's width and the rows it skips hold 0xA5, so
// that counting any of them shows as a wrong histogram.
struct TestPlane {
    TestPlane(unsigned int width, unsigned int height, std::size_t pitch, std::size_t offset, Pattern pattern,
        std::mt19937_64& random)
        : samples(height == 0 ? offset : offset + pitch * (height - 1) + width, 0xA5)
        , view(samples.data() + offset, width, height, static_cast<std::ptrdiff_t>(pitch))
    {
        const unsigned int step = Internal::HistogramRowStep(height);
        for (unsigned int y = 0; y < height; y += step)
            for (unsigned int x = 0; x < width; ++x)
                samples[offset + y * pitch + x] = Sample(pattern, x, y, width, random);
    }

    std::vector<unsigned char> samples;
    Details::PlaneTemplate<0> view;
};

class HistogramKernelIdentity : public testing::TestWithParam<HistogramPath> {
protected:
    void SetUp() override
    {
        if (!GetParam().available)
            GTEST_SKIP() << GetParam().name << " path not available on this processor";
    }

    // The path's histogram and count equal the definition's, counts pre-set
    // to a sentinel.
    void ExpectSameAsReference(
        unsigned int width, unsigned int height, std::size_t pitch, std::size_t offset, Pattern pattern)
    {
        SCOPED_TRACE(testing::Message() << width << 'x' << height << " pitch " << pitch << " offset " << offset
                                        << " pattern " << pattern);
        const TestPlane plane(width, height, pitch, offset, pattern, random_);
        unsigned int expectedCount = 0xDEADBEEF;
        unsigned int count = 0xDEADBEEF;
        const auto expected = Internal::CalculateHistReference(plane.view, expectedCount);
        const auto histogram = GetParam().kernel(plane.view, count);
        ASSERT_EQ(count, expectedCount);
        for (unsigned int v = 0; v < 256; ++v)
            ASSERT_EQ(histogram[v], expected[v]) << "bin " << v;
    }

    std::mt19937_64 random_ {5};
};

TEST_P(HistogramKernelIdentity, EveryTailAndRowAlignment)
{
    // Every width up to two blocks of 32 and a tail beyond, rows that start at
    // every alignment, padded rows.
    for (unsigned int width = 0; width <= 70; ++width)
        for (const unsigned int height : {0u, 1u, 2u, 33u})
            for (const std::size_t padding : {0u, 1u, 37u})
                for (int pattern = 0; pattern < kPatterns; ++pattern) {
                    ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(width, height, width + padding,
                        (width + padding + pattern) % 32, static_cast<Pattern>(pattern)));
                }
}

TEST_P(HistogramKernelIdentity, HeightsAroundTheRowStepChanges)
{
    for (const unsigned int height : {1078u, 1079u, 1080u, 1081u, 2158u, 2159u, 2160u})
        for (const unsigned int width : {1u, 31u, 32u, 33u, 69u})
            for (int pattern = 0; pattern < kPatterns; ++pattern)
                ASSERT_NO_FATAL_FAILURE(
                    ExpectSameAsReference(width, height, width + 3, height % 32, static_cast<Pattern>(pattern)));
}

TEST_P(HistogramKernelIdentity, LargePlanes)
{
    const struct {
        unsigned int width;
        unsigned int height;
        std::size_t pitch;
    } sizes[] = {{1920, 1080, 1920}, {1919, 1081, 2048}, {3871, 2159, 3881}};
    for (const auto& size : sizes)
        for (int pattern = 0; pattern < kPatterns; ++pattern)
            ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(
                size.width, size.height, size.pitch, size.width % 32, static_cast<Pattern>(pattern)));
}

INSTANTIATE_TEST_SUITE_P(Paths, HistogramKernelIdentity, testing::ValuesIn(HistogramPaths()),
    [](const testing::TestParamInfo<HistogramPath>& info) { return std::string(info.param.name); });

// ---- UV tables.

struct Path {
    const char* name;
    Internal::UVTablesKernel kernel;
    bool available;
};

std::vector<Path> Paths()
{
    std::vector<Path> paths = {{"scalar", Internal::PrepareUVTransTablesScalar, true}};
#if VORNAK_HAVE_SSE2
    paths.push_back({"sse2", Internal::PrepareUVTransTablesSse2, true});
    __builtin_cpu_init();
    paths.push_back({"avx2", Internal::PrepareUVTransTablesAvx2, __builtin_cpu_supports("avx2") != 0});
#endif
    paths.push_back({"selected", Internal::SelectUVTablesKernel(), true});
    return paths;
}

TEST(KernelIdentity, UvTablesOfEveryPathMatchTheDefinition)
{
    std::vector<double> gains = {0.85, 1.0, 1.15, 2.0, -1.0, 0.0, -0.0, 1e-310, -1e-310, 1e300, -1e300,
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::denorm_min(), 127.0, 128.0, 128.5, 1.0 + 1e-16};
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> spread(-3.0, 3.0);
    for (int i = 0; i < 20; ++i)
        gains.push_back(spread(random));
    for (int i = 0; i < 5; ++i) {
        // Arbitrary bit patterns too.
        const std::uint64_t bits = random();
        double gain;
        std::memcpy(&gain, &bits, sizeof gain);
        gains.push_back(gain);
    }
    auto expected = std::make_unique<std::array<UVTable, 2>>();
    auto actual = std::make_unique<std::array<UVTable, 2>>();
    for (const Path& path : Paths()) {
        if (!path.available) {
            std::printf("%s path not available on this processor\n", path.name);
            continue;
        }
        for (const double gain : gains) {
            SCOPED_TRACE(testing::Message() << path.name << " gain " << gain);
            for (UVTable& table : *expected)
                table.fill(0xA5);
            for (UVTable& table : *actual)
                table.fill(0x5A);
            Internal::PrepareUVTransTablesReference(gain, (*expected)[0].data(), (*expected)[1].data());
            path.kernel(gain, (*actual)[0].data(), (*actual)[1].data());
            for (int t = 0; t < 2; ++t)
                for (std::size_t e = 0; e < 65536; ++e)
                    ASSERT_EQ((*actual)[t][e], (*expected)[t][e]) << "table " << t << " entry " << e;
        }
    }
}

} // namespace
