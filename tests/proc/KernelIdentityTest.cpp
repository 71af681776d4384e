// Every optimised kernel against the plain definition it replaces, byte for
// byte, on random and edge inputs, outputs pre-filled with a sentinel.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/HistogramKernels.h>
#include <proc/effects/shared/SaturationKernels.h>

#include "support/Planes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace {

using namespace Vornak::Proc;

TEST(KernelIdentity, HistogramMatchesTheSingleTableLoop)
{
    std::mt19937 random(5);
    // Widths around the 16-byte step, heights around the row-step changes,
    // padded rows; random, flat and alternating samples.
    for (const unsigned int width : {0u, 1u, 7u, 15u, 16u, 17u, 31u, 33u, 640u, 1921u}) {
        for (const unsigned int height : {0u, 1u, 5u, 1079u, 1080u, 2161u}) {
            for (int pattern = 0; pattern < 3; ++pattern) {
                SCOPED_TRACE(testing::Message() << width << 'x' << height << " pattern " << pattern);
                const std::size_t pitch = width + (width % 3) * 5;
                Vornak::Testing::OwnedPlane plane(width, height, pitch);
                for (std::size_t i = 0; i < plane.samples.size(); ++i)
                    plane.samples[i] = pattern == 0   ? static_cast<unsigned char>(random())
                                       : pattern == 1 ? 255
                                                      : static_cast<unsigned char>(i % 2 ? 3 : 250);
                unsigned int expectedCount = 0xDEADBEEF;
                unsigned int count = 0xDEADBEEF;
                const auto expected = Internal::CalculateHistReference(plane.view, expectedCount);
                const auto histogram = Internal::CalculateHistFast(plane.view, count);
                ASSERT_EQ(histogram, expected);
                ASSERT_EQ(count, expectedCount);
            }
        }
    }
}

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
