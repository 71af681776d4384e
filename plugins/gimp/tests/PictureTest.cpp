// The drawable's samples as the tool's frame: the planes, and the alpha
// plane the measurements weigh pixels by (alpha times how much each pixel is
// selected, rounded to the nearest sample), against values worked by hand.
#include "Picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace autocorrect::gimp {
namespace {

// Interleaved samples into pixels' bytes, in the machine's order.
template <typename Sample> std::vector<std::uint8_t> Bytes(const std::vector<Sample>& samples)
{
    // The size is counted in bytes, not samples, so the copy fills the vector exactly: eight
    // 16-bit samples make 16 bytes.
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(Sample));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Values are listed as 16-bit numbers but narrowed to one byte each in the loop, so a row must
// keep them within 0 to 255.
struct Case {
    const char* label;
    unsigned int colours;
    bool alpha;
    std::vector<std::uint16_t> samples; // 3 pixels, interleaved
    std::vector<std::uint16_t> weights; // 3, or none
    // A picture with its own alpha expects the plane even where it is 255 throughout; one without
    // expects it only when some weight is below 255.
    std::vector<std::uint16_t> expectedAlpha; // none: no alpha plane
};

TEST(GimpPicture, PlanesAndWeights)
{
    const Case cases[] = {
        {"RGB", 3, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
        {"RGBA", 3, true, {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}, {}, {0, 128, 255}},
        {"RGB, all selected", 3, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {255, 255, 255}, {}},
        {"RGB, partly selected", 3, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {255, 128, 0}, {255, 128, 0}},
        // 100 * 130 / 255 = 50.98 -> 51; 128 * 128 / 255 = 64.25 -> 64;
        // 200 * 255 / 255 = 200.
        {"RGBA, partly selected", 3, true, {1, 2, 3, 100, 4, 5, 6, 128, 7, 8, 9, 200}, {130, 128, 255}, {51, 64, 200}},
        {"RGBA, fully selected", 3, true, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}, {255, 255, 255}, {255, 255, 255}},
        {"grey and alpha", 1, true, {10, 20, 30, 40, 50, 60}, {}, {20, 40, 60}},
        {"grey, partly selected", 1, false, {10, 30, 50}, {51, 255, 102}, {51, 255, 102}},
    };
    for (const Case& c : cases) {
        // The rows share the same checks, so the label is what tells which row failed.
        SCOPED_TRACE(c.label);
        Pixels pixels;
        pixels.width = 3;
        pixels.height = 1;
        pixels.colours = c.colours;
        pixels.alpha = c.alpha;
        pixels.bytes = 1;
        pixels.data.assign(c.samples.begin(), c.samples.end());
        const std::vector<std::uint8_t> weights(c.weights.begin(), c.weights.end());
        const Frame frame = FrameOf(pixels, weights);
        // The model follows from the number of colours alone; an alpha channel does not change it.
        EXPECT_EQ(frame.model, c.colours == 1 ? ColorModel::Grey : ColorModel::Rgb);
        EXPECT_EQ(frame.depth, 8U);
        // The inner parentheses keep the comma between the braces from splitting the macro's
        // argument in two. One row is far below 720, hence BT.601.
        EXPECT_TRUE((frame.coding == YCbCrCoding {YCbCrStandard::Bt601, true}));
        // Stops the test on a wrong count, as the loop below indexes the planes.
        ASSERT_EQ(frame.planes.size(), c.colours);
        const unsigned int channels = pixels.Channels();
        // The stride counts alpha as a channel: in the RGBA row, pixel 1 of plane 2 is sample 1 *
        // 4 + 2 = 6, whose value is 6.
        for (unsigned int p = 0; p < c.colours; ++p)
            for (unsigned int x = 0; x < 3; ++x)
                EXPECT_EQ(frame.planes[p].At(x, 0), c.samples[x * channels + p]) << "plane " << p << ", pixel " << x;
        ASSERT_EQ(frame.extra.size(), c.expectedAlpha.empty() ? 0U : 1U);
        if (!c.expectedAlpha.empty()) {
            EXPECT_EQ(
                frame.extra[0].samples, std::vector<std::uint8_t>(c.expectedAlpha.begin(), c.expectedAlpha.end()));
        }
    }
}

TEST(GimpPicture, SixteenBitsWithTheirTopBits)
{
    Pixels pixels;
    pixels.width = 2;
    pixels.height = 1;
    pixels.alpha = true;
    pixels.bytes = 2;
    // Two pixels of four samples each: the colours are left at their default, which has to be
    // three here, with alpha last in each pixel.
    pixels.data = Bytes<std::uint16_t>({0x1234, 0xabcd, 0xffff, 0x8000, 0x00ff, 0x0100, 0x7fff, 0xffff});
    // 32768 * 32768 / 65535 = 16384.25 -> 16384; 65535 * 1000 / 65535.
    const Frame frame = FrameOf(pixels, Bytes<std::uint16_t>({0x8000, 1000}));
    EXPECT_EQ(frame.depth, 16U);
    ASSERT_TRUE(frame.IsWide());
    EXPECT_EQ(frame.wide[0].samples, (std::vector<std::uint16_t> {0x1234, 0x00ff}));
    EXPECT_EQ(frame.wide[1].samples, (std::vector<std::uint16_t> {0xabcd, 0x0100}));
    EXPECT_EQ(frame.wide[2].samples, (std::vector<std::uint16_t> {0xffff, 0x7fff}));
    // The 8-bit planes take the high byte without rounding: 0x00ff gives 0x00, not 0x01.
    EXPECT_EQ(frame.planes[0].samples, (std::vector<std::uint8_t> {0x12, 0x00}));
    EXPECT_EQ(frame.planes[1].samples, (std::vector<std::uint8_t> {0xab, 0x01}));
    EXPECT_EQ(frame.planes[2].samples, (std::vector<std::uint8_t> {0xff, 0x7f}));
    ASSERT_EQ(frame.wideExtra.size(), 1U);
    EXPECT_EQ(frame.wideExtra[0].samples, (std::vector<std::uint16_t> {16384, 1000}));
    // The weighted alpha is cut down the same way, after the weighting: 16384 is 0x4000, giving
    // 0x40, and 1000 is 0x03e8, giving 0x03.
    EXPECT_EQ(frame.extra[0].samples, (std::vector<std::uint8_t> {0x40, 0x03}));
}

TEST(GimpPicture, TheCodingOfThePicturesHeight)
{
    // As the PNG reader: BT.709 from 720 rows up.
    for (const unsigned int height : {719U, 720U}) {
        Pixels pixels;
        pixels.width = 1;
        pixels.height = height;
        // One byte for each of three colours a row; the samples' value plays no part in what is
        // checked, only the height does.
        pixels.data.assign(std::size_t {height} * 3, 7);
        const Frame frame = FrameOf(pixels, {});
        EXPECT_EQ(frame.coding.standard, height >= 720 ? YCbCrStandard::Bt709 : YCbCrStandard::Bt601) << height;
        EXPECT_TRUE(frame.coding.fullRange);
    }
}

TEST(GimpPicture, ColoursWrittenBackAlphaKept)
{
    for (const unsigned int bytes : {1U, 2U}) {
        SCOPED_TRACE(bytes == 1 ? "8 bits" : "16 bits");
        Pixels pixels;
        pixels.width = 2;
        pixels.height = 1;
        pixels.alpha = true;
        pixels.bytes = bytes;
        // The alphas, 40 and 80, differ from each other and from all the values written below, so
        // a lost or swapped one shows.
        const std::vector<std::uint16_t> samples = {1, 2, 3, 40, 5, 6, 7, 80};
        pixels.data = bytes == 1 ? std::vector<std::uint8_t>(samples.begin(), samples.end()) : Bytes(samples);
        Frame frame = FrameOf(pixels, {});
        for (unsigned int p = 0; p < 3; ++p)
            for (unsigned int x = 0; x < 2; ++x) {
                // Each pixel and plane gets a value of its own, so a mixed-up order shows: pixel
                // 1, plane 2 gives 100 + 10 + 2 = 112.
                const auto value = static_cast<std::uint16_t>(100 + 10 * x + p);
                // At 16 bits only the wide planes are changed and the 8-bit ones keep their old
                // top bytes, so the expected values can come only from the wide samples.
                if (bytes == 1)
                    frame.planes[p].At(x, 0) = static_cast<std::uint8_t>(value);
                else
                    frame.wide[p].At(x, 0) = value;
            }
        // Writes into the same pixels the frame was read from, which still hold the original
        // colours and alpha until here.
        CopyColours(frame, pixels);
        const std::vector<std::uint16_t> expected = {100, 101, 102, 40, 110, 111, 112, 80};
        EXPECT_EQ(
            pixels.data, bytes == 1 ? std::vector<std::uint8_t>(expected.begin(), expected.end()) : Bytes(expected));
    }
}

} // namespace
} // namespace autocorrect::gimp
