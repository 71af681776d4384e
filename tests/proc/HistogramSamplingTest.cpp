/*
 * Checks which samples CalculateHist reads and how it reports their number. HistogramRowStep gives
 * the distance between the rows read, growing by one for each further 1079 rows of height. The
 * planes hold values that reveal a wrongly read row or padding byte, and the count starts at a
 * nonzero value so that a missing reset shows.
 */
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/HistogramKernels.h>

#include "support/Planes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace {

using Vornak::Proc::CalculateHist;
using Vornak::Testing::OwnedPlane;

// The rows read are the height divided by the step, rounded up, since row 0 is always among them:
// 1081 with step 2 gives 541.
struct RowStepCase {
    unsigned int height;
    unsigned int step;
    unsigned int rowsRead;
};

TEST(HistogramSampling, RowStepAndRowsRead)
{
    const RowStepCase cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {480, 1, 480},
        {720, 1, 720},
        {1079, 1, 1079},
        {1080, 2, 540},
        {1081, 2, 541},
        {2158, 2, 1079},
        {2159, 3, 720},
        {2160, 3, 720},
        {4320, 5, 864},
    };
    for (const RowStepCase& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(Vornak::Proc::Internal::HistogramRowStep(c.height), c.step);

        // One sample per row: 1 on the rows that must be read, 0 elsewhere. A
        // count of rowsRead with no 0 counted means exactly those rows were read.
        OwnedPlane plane(1, c.height, 1);
        // Height 0 has step 0, but the loop body does not run then, so there is no division by
        // zero.
        for (unsigned int y = 0; y < c.height; ++y)
            *plane.Row(y) = (y % c.step == 0) ? 1 : 0;
        unsigned int count = 12345;
        const auto histogram = CalculateHist(plane.view, count);
        EXPECT_EQ(count, c.rowsRead);
        EXPECT_EQ(histogram[1], c.rowsRead);
        EXPECT_EQ(histogram[0], 0u);
    }
}

TEST(HistogramSampling, StepIsTheCeilingForEveryHeightUpTo2To24)
{
    // The single-precision quotient must not round across a whole number.
    for (unsigned int h = 1; h <= (1u << 24); ++h) {
        // The ceiling in integers: 1079 gives 2157 / 1079 = 1 and 1080 gives 2158 / 1079 = 2. Up
        // to 2^24 a float holds each whole number exactly.
        const unsigned int expected = (h + 1078) / 1079;
        ASSERT_EQ(Vornak::Proc::Internal::HistogramRowStep(h), expected) << h;
    }
}

TEST(HistogramSampling, ReadsWholeRowsAndSkipsOddRowsOf1080)
{
    const unsigned int width = 37;
    OwnedPlane plane(width, 1080, width);
    for (unsigned int y = 0; y < 1080; ++y)
        std::fill_n(plane.Row(y), width, static_cast<unsigned char>(y % 2 == 0 ? 10 : 200));
    unsigned int count = 0;
    const auto histogram = CalculateHist(plane.view, count);
    EXPECT_EQ(histogram[10], 540u * width);
    EXPECT_EQ(histogram[200], 0u);
    EXPECT_EQ(count, 540u * width);
}

TEST(HistogramSampling, PaddingBeyondTheWidthIsNotCounted)
{
    const unsigned int width = 5;
    const std::size_t pitch = 16;
    // The samples written below stay under 77, so a count in bin 77 would come from outside the
    // width.
    OwnedPlane plane(width, 7, pitch, 77);
    std::mt19937 random(7);
    Vornak::Proc::Histogram expected {};
    // With 7 rows the step is 1, so all 5 * 7 = 35 samples count.
    for (unsigned int y = 0; y < 7; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            const auto value = static_cast<unsigned char>(random() % 77);
            plane.Row(y)[x] = value;
            ++expected[value];
        }
    unsigned int count = 0;
    EXPECT_EQ(CalculateHist(plane.view, count), expected);
    EXPECT_EQ(count, 35u);
}

TEST(HistogramSampling, EmptyPlanesGiveEmptyHistograms)
{
    const Vornak::Proc::Histogram empty {};
    {
        SCOPED_TRACE("height 0");
        // No row is read, so a null sample pointer is never touched.
        const Vornak::Proc::Details::PlaneTemplate<0> plane(nullptr, 640, 0, 640);
        unsigned int count = 99;
        EXPECT_EQ(CalculateHist(plane, count), empty);
        EXPECT_EQ(count, 0u);
    }
    {
        SCOPED_TRACE("width 0");
        // Rows exist here but hold no samples, unlike the case above.
        OwnedPlane plane(0, 10, 0);
        unsigned int count = 99;
        EXPECT_EQ(CalculateHist(plane.view, count), empty);
        EXPECT_EQ(count, 0u);
    }
}

TEST(HistogramSampling, BinsSumToTheCount)
{
    const unsigned int width = 1920;
    const unsigned int height = 2160;
    OwnedPlane plane(width, height, width);
    std::mt19937 random(11);
    for (unsigned char& sample : plane.samples)
        sample = static_cast<unsigned char>(random());
    unsigned int count = 0;
    const auto histogram = CalculateHist(plane.view, count);
    // Height 2160 has step 3, so 720 rows are read.
    EXPECT_EQ(count, 720u * width);
    EXPECT_EQ(std::accumulate(histogram.begin(), histogram.end(), 0u), count);
}

} // namespace
