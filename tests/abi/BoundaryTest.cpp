// Seen from a host: this executable links only the shared library, through
// its public headers.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ProcExceptions.h>

#include "support/ExceptionChecks.h"

#include <gtest/gtest.h>

namespace {

using namespace Vornak::Proc;

TEST(Boundary, ExceptionOfAnUnknownMethodCrossesTheLibraryBoundary)
{
    // The cast makes a method the library rejects, so the throw happens inside the shared library
    // and the catch in this executable.
    Vornak::Testing::ExpectEffectException(
        [] {
            (void)GetChromaticAdaptationTransformation(
                Color {10, 20, 30, 0}, static_cast<SettingsEffectAutoWhiteBalance::ScalingMethod>(5));
        },
        "Unknown chromatic adaptation type", "XYZ2LMS");
}

TEST(Boundary, ConstantsAndTablesAreCompleteAtLoad)
{
    EXPECT_EQ(JPEG_RANGE, (std::pair<unsigned int, unsigned int>(0, 256)));
    UVTable u;
    UVTable v;
    PrepareUVTransTables(2.0, u, v);
    // Row 60 and column 200 are offsets of -68 for V and 72 for U. Doubled and recentred they give
    // -8 and 272, which clamp to 16 and 240.
    EXPECT_EQ(u[60 * 256 + 200], 240);
    EXPECT_EQ(v[60 * 256 + 200], 16);
    const auto identity
        = GetChromaticAdaptationTransformation(Color {0, 0, 0, 0}, SettingsEffectAutoWhiteBalance::Cat02);
    EXPECT_EQ(identity[1][1], 1.0);
}

} // namespace
