/*
 * Checks the colour space matrices first, then the adaptation matrix built for a source colour.
 * The matrix tests cover inverse pairs, stored constants and unknown methods. The adaptation tests
 * apply the resulting 3 by 3 matrix to the colour it was made for, compare it with the identity
 * for greys and black, and confirm what it does not depend on. Stored or unaffected values are
 * compared exactly, computed ones within a tolerance.
 */
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ColorSpaceMatrices.h>

#include "support/ExceptionChecks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vornak::Proc;
using Internal::LMS2XYZ;
using Internal::Matrix;
using Internal::RGB2XYZ;
using Internal::XYZ2LMS;
using Internal::XYZ2RGB;
using Method = SettingsEffectAutoWhiteBalance::ScalingMethod;

// The tests that loop over methods take them from here, so a new method is covered by them once it
// is listed.
constexpr Method kMethods[] = {SettingsEffectAutoWhiteBalance::Cat02, SettingsEffectAutoWhiteBalance::VonKries,
    SettingsEffectAutoWhiteBalance::Bradford, SettingsEffectAutoWhiteBalance::Sharp,
    SettingsEffectAutoWhiteBalance::Cmccat2000};

// Returns the largest absolute difference of an element from 1 on the diagonal or 0 elsewhere, so
// an exact identity gives 0.
double LargestDeviationFromIdentity(const std::vector<std::vector<double>>& m)
{
    double largest = 0.0;
    for (std::size_t r = 0; r < m.size(); ++r)
        for (std::size_t c = 0; c < m[r].size(); ++c)
            largest = std::max(largest, std::fabs(m[r][c] - (r == c ? 1.0 : 0.0)));
    return largest;
}

TEST(ColorSpaceMatrices, PairsAreInverses)
{
    for (const Method method : kMethods) {
        SCOPED_TRACE(static_cast<int>(method));
        // Both orders of the product are checked. The stored inverses have finite precision, so
        // the product is only required to be within 1e-14 of the identity.
        EXPECT_LE(LargestDeviationFromIdentity((XYZ2LMS(method) * LMS2XYZ(method)).ToVectors()), 1e-14);
        EXPECT_LE(LargestDeviationFromIdentity((LMS2XYZ(method) * XYZ2LMS(method)).ToVectors()), 1e-14);
    }
    EXPECT_LE(LargestDeviationFromIdentity((RGB2XYZ * XYZ2RGB).ToVectors()), 1e-14);
    EXPECT_LE(LargestDeviationFromIdentity((XYZ2RGB * RGB2XYZ).ToVectors()), 1e-14);
}

TEST(ColorSpaceMatrices, StoredValues)
{
    // Multiplying by a column of ones adds up each row. The second sum is 1.0000001 rather than 1,
    // and the tight tolerance catches a matrix that has been rounded or normalised.
    const std::vector<double> white = (RGB2XYZ * Matrix(3, {1, 1, 1})).GetData();
    EXPECT_NEAR(white[0], 0.95047, 1e-15);
    EXPECT_NEAR(white[1], 1.0000001, 1e-15);
    EXPECT_NEAR(white[2], 1.08883, 1e-15);

    // The constants come back without arithmetic, so exact equality holds and a single changed
    // digit fails.
    EXPECT_EQ(XYZ2LMS(SettingsEffectAutoWhiteBalance::Cmccat2000).ToVectors()[2][1], 0.239);
    const auto vonKries = XYZ2LMS(SettingsEffectAutoWhiteBalance::VonKries).ToVectors();
    EXPECT_EQ(vonKries[2], (std::vector<double> {0, 0, 0.91822}));
    const auto vonKriesInverse = LMS2XYZ(SettingsEffectAutoWhiteBalance::VonKries).ToVectors();
    EXPECT_EQ(vonKriesInverse[2], (std::vector<double> {0, 0, 1.08906362309686}));
    EXPECT_EQ(vonKriesInverse[1][2], -0.00000637059683865185);
    EXPECT_EQ(XYZ2RGB.ToVectors()[1][1], 1.876010928842492);
}

TEST(ColorSpaceMatrices, UnknownMethodsThrowFromEitherFunction)
{
    // The values lie just past the last method, below the first and far outside.
    for (const int value : {5, -1, 1 << 30}) {
        SCOPED_TRACE(value);
        const auto method = static_cast<Method>(value);
        Vornak::Testing::ExpectEffectException(
            [&] { (void)XYZ2LMS(method); }, "Unknown chromatic adaptation type", "XYZ2LMS");
        Vornak::Testing::ExpectEffectException(
            [&] { (void)LMS2XYZ(method); }, "Unknown chromatic adaptation type", "LMS2XYZ");
    }
}

TEST(ChromaticAdaptation, BradfordExample)
{
    const auto f
        = GetChromaticAdaptationTransformation(Color {255, 200, 150, 0}, SettingsEffectAutoWhiteBalance::Bradford);
    const double expected[3][3]
        = {{0.924580, -0.124524, -0.018793}, {0.005966, 1.037568, -0.006219}, {0.008377, 0.029136, 1.334117}};
    // The sizes are asserted because the loops index the result directly.
    ASSERT_EQ(f.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(f[r].size(), 3u);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(f[r][c], expected[r][c], 5e-7) << r << ' ' << c;
    }
    // The matrix turns its own source colour nearly grey. For the first row, 0.924580 * 255 -
    // 0.124524 * 200 - 0.018793 * 150 is about 208.044.
    const double rgb[3] = {255, 200, 150};
    const double mapped[3] = {208.0442, 208.1021, 208.0809};
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(f[r][0] * rgb[0] + f[r][1] * rgb[1] + f[r][2] * rgb[2], mapped[r], 5e-5);
}

TEST(ChromaticAdaptation, MapsTheColourOntoScaledDestinationWhite)
{
    const Color colours[]
        = {{255, 200, 150, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0},
            {10, 200, 30, 0}, {128, 128, 128, 0}, {255, 255, 0, 0}, {3, 77, 250, 0}, {250, 250, 249, 0}};
    // The destination white as RGB, from XYZ values on a scale where Y is 100. That is why the
    // luminance is divided by 100 below.
    const std::vector<double> white = (XYZ2RGB * Matrix(3, {95.04, 100, 108.88})).GetData();
    for (const Method method : kMethods) {
        for (const Color& colour : colours) {
            // The unary plus prints the channels as numbers instead of characters.
            SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method) << " colour (" << +colour.red
                                            << ", " << +colour.green << ", " << +colour.blue << ')');
            const auto f = GetChromaticAdaptationTransformation(colour, method);
            const double rgb[3] = {double(colour.red), double(colour.green), double(colour.blue)};
            // Element 1 is Y, the luminance. Adaptation is expected to keep it while moving the
            // colour to the hue of the destination white.
            const double luminance = (RGB2XYZ * Matrix(3, {rgb[0], rgb[1], rgb[2]})).GetData()[1];
            for (int r = 0; r < 3; ++r) {
                const double mapped = f[r][0] * rgb[0] + f[r][1] * rgb[1] + f[r][2] * rgb[2];
                const double expected = luminance / 100.0 * white[r];
                // The tolerance is relative because the expected values grow with the luminance,
                // from colours with a single channel at 1 up to near white.
                EXPECT_NEAR(mapped, expected, 1e-12 * std::fabs(expected));
            }
        }
    }
}

// The RGB matrix puts white at 0.95047, 1.0000001, 1.08883, while the destination is 0.9504, 1,
// 1.0888 once scaled. A grey is therefore changed slightly, by a bounded amount that is never
// zero.
TEST(ChromaticAdaptation, GreyLeavesOnlyTheWhitePointResidue)
{
    double largestOverall = 0.0;
    // Starts with a method other than the expected one, so that the loop has to find Cat02 itself.
    Method largestMethod = SettingsEffectAutoWhiteBalance::Sharp;
    for (const Method method : kMethods) {
        // Level 0 is left out because black gives the exact identity, which would fail the check
        // for a deviation above zero.
        for (int level = 1; level <= 255; ++level) {
            const auto grey = static_cast<unsigned char>(level);
            const double deviation = LargestDeviationFromIdentity(
                GetChromaticAdaptationTransformation(Color {grey, grey, grey, 0}, method));
            ASSERT_LE(deviation, 2e-4);
            ASSERT_GT(deviation, 0.0);
            if (deviation > largestOverall) {
                largestOverall = deviation;
                largestMethod = method;
            }
        }
    }
    EXPECT_EQ(largestMethod, SettingsEffectAutoWhiteBalance::Cat02);
    EXPECT_NEAR(largestOverall, 1.51e-4, 0.01e-4);
}

TEST(ChromaticAdaptation, ScaledColoursAndTheFourthMemberDoNotMatter)
{
    for (const Method method : kMethods) {
        SCOPED_TRACE(static_cast<int>(method));
        // The second colour is the first one doubled. The common factor cancels, but rounding may
        // differ, hence the tolerance.
        const auto a = GetChromaticAdaptationTransformation(Color {100, 80, 60, 0}, method);
        const auto b = GetChromaticAdaptationTransformation(Color {200, 160, 120, 0}, method);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(a[r][c], b[r][c], 1e-12);
        // Here the colour channels are the same, so the results must be equal to the last bit.
        EXPECT_EQ(GetChromaticAdaptationTransformation(Color {100, 80, 60, 0}, method),
            GetChromaticAdaptationTransformation(Color {100, 80, 60, 255}, method));
    }
}

TEST(ChromaticAdaptation, BlackGivesTheIdentity)
{
    // Black has no luminance to scale by, so the result is fixed and compared exactly, whatever
    // the fourth member holds.
    const std::vector<std::vector<double>> identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const Method method : kMethods)
        EXPECT_EQ(GetChromaticAdaptationTransformation(Color {0, 0, 0, 77}, method), identity);
    // The method is still checked first.
    Vornak::Testing::ExpectEffectException(
        [] {
            (void)GetChromaticAdaptationTransformation(Color {0, 0, 0, 0}, static_cast<Method>(5));
        },
        "Unknown chromatic adaptation type", "XYZ2LMS");
}

TEST(ChromaticAdaptation, UnknownMethodsThrowFromXyzToLms)
{
    // The error names XYZ2LMS, not LMS2XYZ, which pins the lookup that rejects the method first.
    for (const int value : {5, -1}) {
        SCOPED_TRACE(value);
        Vornak::Testing::ExpectEffectException(
            [&] {
                (void)GetChromaticAdaptationTransformation(Color {10, 20, 30, 0}, static_cast<Method>(value));
            },
            "Unknown chromatic adaptation type", "XYZ2LMS");
    }
}

} // namespace
