// The grey estimate's sampling of a picture: the row decoder against the
// fixed-point map it stands for, and the estimate of a picture without alpha
// (decoded a row at a time, counted without weights) against that of the
// same picture with an alpha plane of 255 everywhere, which goes through the
// weighed loop of every pixel: they must agree to the last bit.
#include "base/ColorMath.h"
#include "base/Kernels.h"
#include "correct/WhiteBalance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace autocorrect {
namespace {

constexpr std::uint8_t kSentinel = 0xA5;

TEST(GreySampling, RowDecoderMatchesTheMap)
{
    std::mt19937 random(16);
    for (const bool fullRange : {false, true})
        for (const YCbCrStandard standard : {YCbCrStandard::Bt601, YCbCrStandard::Bt709})
            for (const unsigned int shift : {0u, 1u})
                for (const std::size_t width : {1u, 2u, 3u, 17u, 640u, 1921u}) {
                    SCOPED_TRACE(::testing::Message()
                        << "full " << fullRange << ", 709 " << (standard == YCbCrStandard::Bt709) << ", shift " << shift
                        << ", width " << width);
                    const FixedAffine map(YCbCrToRgb({standard, fullRange}));
                    const std::size_t chroma = ((width - 1) >> shift) + 1;
                    std::vector<std::uint8_t> y(width), cb(chroma), cr(chroma);
                    for (auto* plane : {&y, &cb, &cr})
                        for (std::uint8_t& sample : *plane)
                            sample = static_cast<std::uint8_t>(random());
                    // The extremes too, where the sums leave 0..255.
                    y[0] = 0;
                    cb[0] = 255;
                    cr[0] = 255;
                    std::vector<std::uint32_t> xs;
                    for (std::uint32_t x = 0; x < width; x += 1 + random() % 4)
                        xs.push_back(x);
                    xs.push_back(static_cast<std::uint32_t>(width - 1));
                    const std::size_t count = xs.size();
                    // Every coding's map has the pair tables.
                    const std::shared_ptr<const kernels::PairTables> pairs = kernels::PairTablesOf(map.Tables());
                    ASSERT_TRUE(pairs);
#if AUTOCORRECT_HAVE_AVX2
                    // And their lines, where the processor runs them.
                    EXPECT_EQ(pairs->affine != nullptr, kernels::CpuHasAvx2());
#endif
                    const kernels::RgbAffine affine(map.Tables());
                    for (const char* path : {"plain", "pair tables", "paired", "affine"}) {
                        SCOPED_TRACE(path);
                        const std::string name = path;
                        std::vector<std::uint8_t> r(count + 1, kSentinel), g(count + 1, kSentinel),
                            b(count + 1, kSentinel);
                        if (name == "pair tables")
                            kernels::DecodeAtPairTables(*pairs, y.data(), cb.data(), cr.data(), shift, xs.data(), count,
                                r.data(), g.data(), b.data());
                        else if (name == "paired")
                            kernels::DecodeAtPaired(*pairs, y.data(), cb.data(), cr.data(), shift, xs.data(), count,
                                r.data(), g.data(), b.data());
                        else if (name == "affine")
                            kernels::DecodeAtAffine(affine, y.data(), cb.data(), cr.data(), shift, xs.data(), count,
                                r.data(), g.data(), b.data());
                        else
                            kernels::DecodeAt(map.Tables(), y.data(), cb.data(), cr.data(), shift, xs.data(), count,
                                r.data(), g.data(), b.data());
                        for (std::size_t i = 0; i < count; ++i) {
                            const std::uint32_t x = xs[i];
                            ASSERT_EQ(r[i], map.Channel(0, y[x], cb[x >> shift], cr[x >> shift])) << i;
                            ASSERT_EQ(g[i], map.Channel(1, y[x], cb[x >> shift], cr[x >> shift])) << i;
                            ASSERT_EQ(b[i], map.Channel(2, y[x], cb[x >> shift], cr[x >> shift])) << i;
                        }
                        EXPECT_EQ(r[count], kSentinel);
                        EXPECT_EQ(g[count], kSentinel);
                        EXPECT_EQ(b[count], kSentinel);
                    }
                }
}

// The pair tables of a map are made once and kept (another map has its
// own); a map in which R' takes some Cb, or B' some Cr, has none.
TEST(GreySampling, PairTablesAreKeptPerMapAndRefusedWhereRedTakesCb)
{
    const FixedAffine bt601(YCbCrToRgb({YCbCrStandard::Bt601, false}));
    const FixedAffine bt709(YCbCrToRgb({YCbCrStandard::Bt709, false}));
    const auto first = kernels::PairTablesOf(bt601.Tables());
    const auto other = kernels::PairTablesOf(bt709.Tables());
    ASSERT_TRUE(first && other);
    EXPECT_NE(first, other);
    EXPECT_EQ(kernels::PairTablesOf(bt601.Tables()), first);
    EXPECT_TRUE(first->map == bt601.Tables());
    // The same tables but for one green entry are another map.
    kernels::FixedTables green = bt601.Tables();
    green[1][2][100] += 1;
    const auto changed = kernels::PairTablesOf(green);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->map == green);
    kernels::FixedTables mixed = bt601.Tables();
    mixed[0][1][200] = 1;
    EXPECT_FALSE(kernels::PairTablesOf(mixed));
    mixed = bt601.Tables();
    mixed[2][2][3] = -1;
    EXPECT_FALSE(kernels::PairTablesOf(mixed));
}

// A scene under a cast: a grey gradient with grain, a white patch and
// saturated blocks (which a strong matrix clips), each channel scaled by the
// cast's gain; Y'CbCr converted from it.
// Where the saturated blocks lie: along the top; there in every fourth
// column only; one block of 40x40 in the bottom left corner, below the rows
// read before the clip sample of 800x700 is thinned, of a size for which
// the thinned sample (where it weighs twice) and an unthinned one decide
// different strengths.
enum class Blocks { Top, Striped, Bottom };

Frame Scene(ColorModel model, Subsampling subsampling, unsigned int width, unsigned int height, Blocks blocks,
    std::mt19937& random)
{
    constexpr double kGain[3] = {1.12, 1.0, 0.82};
    constexpr int kBlocks[4][3] = {{3, 200, 150}, {200, 3, 150}, {150, 200, 3}, {10, 40, 250}};
    constexpr unsigned int kSide = 40;
    Frame rgb;
    rgb.model = model == ColorModel::Grey ? ColorModel::Grey : ColorModel::Rgb;
    rgb.width = width;
    rgb.height = height;
    for (std::size_t p = 0; p < (model == ColorModel::Grey ? 1u : 3u); ++p)
        rgb.planes.emplace_back(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            const int grain = static_cast<int>(random() % 13) - 6;
            int pixel[3];
            for (int& level : pixel)
                level = 40 + static_cast<int>((x * 150) / width + (y * 50) / height) + grain;
            if (x * 10 >= 9 * width && y * 10 >= 9 * height)
                pixel[0] = pixel[1] = pixel[2] = 250;
            const bool band = blocks == Blocks::Bottom ? y + kSide >= height : y * 5 < height;
            if (band && (blocks == Blocks::Bottom ? x < kSide : x * 5 < 4 * width)
                && (blocks != Blocks::Striped || x % 4 == 3))
                for (std::size_t c = 0; c < 3; ++c)
                    pixel[c] = kBlocks[(x * 5 / width) % 4][c];
            for (std::size_t p = 0; p < rgb.planes.size(); ++p)
                rgb.planes[p].At(x, y) = static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(pixel[p] * kGain[rgb.planes.size() == 1 ? 1 : p]), 0, 255));
        }
    if (model != ColorModel::YCbCr)
        return rgb;
    return ConvertToYCbCr(rgb, {DefaultStandard(height), false}, subsampling);
}

void ExpectSame(const GreyEstimate& a, const GreyEstimate& b)
{
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.castOffset, b.castOffset);
    EXPECT_EQ(a.spread, b.spread);
    EXPECT_EQ(a.strength, b.strength);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.whitePatch, b.whitePatch);
    EXPECT_EQ(a.greySurfaces, b.greySurfaces);
    EXPECT_EQ(a.shadesOfGrey, b.shadesOfGrey);
    EXPECT_EQ(a.greyEdge, b.greyEdge);
    EXPECT_EQ(a.agreement, b.agreement);
    EXPECT_EQ(a.castAngle, b.castAngle);
    EXPECT_EQ(a.surfaceAngle, b.surfaceAngle);
    EXPECT_EQ(a.veilAngle, b.veilAngle);
    EXPECT_EQ(a.highlights, b.highlights);
    EXPECT_EQ(a.clipLimited, b.clipLimited);
    EXPECT_EQ(a.mixing, b.mixing);
}

TEST(GreySampling, OpaquePicturesAreEstimatedAsWithFullAlpha)
{
    struct Case {
        const char* label;
        ColorModel model;
        Subsampling subsampling;
        unsigned int width;
        unsigned int height;
        Blocks blocks = Blocks::Top;
    };
    // Sizes for every cell size and step: 1 pixel cells read whole, the
    // last column and row narrower, and 800x700, whose 560000 pixels read
    // are more than the clip sample keeps without thinning; 160 wide, the
    // clip sample (every fourth pixel read) is of the saturated columns
    // only.
    const Case cases[] = {
        {"1x1 4:4:4", ColorModel::YCbCr, Subsampling::S444, 1, 1},
        {"7x5 4:2:0", ColorModel::YCbCr, Subsampling::S420, 7, 5},
        {"161x9 4:2:2", ColorModel::YCbCr, Subsampling::S422, 161, 9},
        {"640x360 4:2:0", ColorModel::YCbCr, Subsampling::S420, 640, 360},
        {"1281x721 4:2:0", ColorModel::YCbCr, Subsampling::S420, 1281, 721},
        {"1920x1080 4:2:0", ColorModel::YCbCr, Subsampling::S420, 1920, 1080},
        {"333x250 mono", ColorModel::YCbCr, Subsampling::Mono, 333, 250},
        {"500x301 grey", ColorModel::Grey, Subsampling::S444, 500, 301},
        {"4704x97 R'G'B'", ColorModel::Rgb, Subsampling::S444, 4704, 97},
        {"800x700 R'G'B'", ColorModel::Rgb, Subsampling::S444, 800, 700},
        {"800x700 4:4:4", ColorModel::YCbCr, Subsampling::S444, 800, 700},
        {"800x700 R'G'B' a block at the bottom", ColorModel::Rgb, Subsampling::S444, 800, 700, Blocks::Bottom},
        {"160x120 R'G'B' striped", ColorModel::Rgb, Subsampling::S444, 160, 120, Blocks::Striped},
    };
    std::mt19937 random(2024);
    unsigned int limited = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame opaque = Scene(c.model, c.subsampling, c.width, c.height, c.blocks, random);
        Frame weighed = opaque;
        weighed.extra.emplace_back(c.width, c.height, 255);
        for (const auto& [method, gains] : {std::pair {Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02, true},
                 std::pair {Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02, false},
                 std::pair {Vornak::Proc::SettingsEffectAutoWhiteBalance::VonKries, false}}) {
            const GreyEstimate fast = EstimateGrey(opaque, opaque.coding, method, gains);
            const GreyEstimate plain = EstimateGrey(weighed, weighed.coding, method, gains);
            ExpectSame(fast, plain);
            limited += plain.clipLimited || plain.mixing < 1.0 ? 1 : 0;
        }
    }
    // The clip sample decided some of the strengths or mixings.
    EXPECT_GT(limited, 0u);
}

// 160 pixels wide (every pixel is a cell): the left half (100, 120, 140),
// the right half (140, 120, 100), over 100 rows; below them, `below` rows of
// neutral `level`.
Frame TwoHalves(unsigned int below = 0, std::uint8_t level = 0)
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = 160;
    frame.height = 100 + below;
    for (std::size_t p = 0; p < 3; ++p)
        frame.planes.emplace_back(frame.width, frame.height);
    for (unsigned int y = 0; y < frame.height; ++y)
        for (unsigned int x = 0; x < frame.width; ++x) {
            const bool left = x < 80;
            const bool extra = y >= 100;
            frame.planes[0].At(x, y) = extra ? level : (left ? 100 : 140);
            frame.planes[1].At(x, y) = extra ? level : 120;
            frame.planes[2].At(x, y) = extra ? level : (left ? 140 : 100);
        }
    return frame;
}

// The spread of the cells' chromaticities, worked by hand: both halves are
// (-20, 0, 20) / 360 from their mean, neutral.
TEST(GreySampling, SpreadIsTheRmsDistanceOfTheCellsChromaticities)
{
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        Frame frame = TwoHalves();
        if (alpha)
            frame.extra.emplace_back(160, 100, 255);
        const GreyEstimate grey
            = EstimateGrey(frame, frame.coding, Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02, true);
        EXPECT_NEAR(grey.spread, std::sqrt(800.0) / 360.0, 1e-12);
    }
}

// Cells that say nothing of the light take no part in the spread: the same
// two halves with rows of clipped white, or of black in the noise, below
// them (neutral, and 1/3 from the halves' chromaticities if they counted).
TEST(GreySampling, SpreadLeavesOutClippedAndDarkCells)
{
    const struct {
        const char* label;
        std::uint8_t level;
    } cases[] = {{"clipped white", 255}, {"black in the noise", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame frame = TwoHalves(40, c.level);
        const GreyEstimate grey
            = EstimateGrey(frame, frame.coding, Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02, true);
        EXPECT_NEAR(grey.spread, std::sqrt(800.0) / 360.0, 1e-12);
    }
}

} // namespace
} // namespace autocorrect
