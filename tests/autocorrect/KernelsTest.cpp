// Every fast path of the per-sample loops against its plain definition, byte
// for byte, on random input, for lengths that leave every tail, with sentinel
// bytes around what each may write.
#include "base/Kernels.h"
#include "base/ColorMath.h"
#include "correct/Alpha.h"
#include "correct/ContentLevels.h"
#include "correct/Correction.h"
#include "correct/Saturation.h"

#include <proc/effects/shared/AutoCorrections.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace autocorrect::kernels {
namespace {

// Fills the pads and the samples not yet written. A kernel that writes outside its samples changes
// a pad byte, and comparing whole buffers then shows it.
constexpr std::uint8_t kSentinel = 0xA5;
// Sixteen bytes on each side, so a store one SSE2 register too far still lands inside the vector
// and is seen in the comparison instead of touching other memory.
constexpr std::size_t kPad = 16;

// A buffer of count samples between two sentinel pads.
struct Padded {
    std::vector<std::uint8_t> bytes;
    explicit Padded(std::size_t count)
        : bytes(count + 2 * kPad, kSentinel)
    {
    }
    std::uint8_t* data() { return bytes.data() + kPad; }
    std::size_t size() const { return bytes.size() - 2 * kPad; }
};

// 0 to 70 covers the empty row and every remainder after blocks of 16, 32 or 64 bytes: 37, for
// instance, is one block of 32 and a tail of 5. The long ones run the main loops many times, some
// with a tail as well: 4097 is one more than 4096.
std::vector<std::size_t> Lengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n)
        lengths.push_back(n);
    for (const std::size_t n : {255u, 256u, 1000u, 1920u, 4097u})
        lengths.push_back(n);
    return lengths;
}

// Only the samples are random; the pads keep the sentinel. The tests seed their generators with
// constants, so the draws come in a fixed sequence and a failure repeats. Adding a draw changes
// the data made after it.
Padded Random(std::size_t count, std::mt19937& random)
{
    Padded buffer(count);
    for (std::size_t i = 0; i < count; ++i)
        buffer.data()[i] = static_cast<std::uint8_t>(random());
    return buffer;
}

Table RandomTable(std::mt19937& random)
{
    Table table {};
    for (auto& entry : table)
        entry = static_cast<std::uint8_t>(random());
    return table;
}

TEST(Kernels, TableWordsMatchesTheReference)
{
    std::mt19937 random(1);
    const Table table = RandomTable(random);
    for (const std::size_t n : Lengths()) {
        SCOPED_TRACE(n);
        Padded fast = Random(n, random);
        Padded plain = fast;
        ApplyTableWords(fast.data(), n, table);
        ApplyTableReference(plain.data(), n, table);
        ASSERT_EQ(fast.bytes, plain.bytes); // the pads included
        // Equal buffers would also come out if both versions wrote the same wrong byte before the
        // samples, so the front pad is checked against the sentinel itself.
        for (std::size_t i = 0; i < kPad; ++i)
            ASSERT_EQ(fast.bytes[i], kSentinel);
    }
}

TEST(Kernels, UVWordsMatchesTheReference)
{
    std::mt19937 random(2);
    const Table tu = RandomTable(random);
    const Table tv = RandomTable(random);
    auto newU = std::make_unique<UVTable>();
    auto newV = std::make_unique<UVTable>();
    // The four tables are unrelated random data, so taking U for V, or one table for another,
    // gives different bytes and fails the comparison.
    for (std::size_t i = 0; i < newU->size(); ++i) {
        (*newU)[i] = static_cast<std::uint8_t>(random());
        (*newV)[i] = static_cast<std::uint8_t>(random());
    }
    for (const std::size_t n : Lengths()) {
        SCOPED_TRACE(n);
        Padded fastU = Random(n, random);
        Padded fastV = Random(n, random);
        Padded plainU = fastU;
        Padded plainV = fastV;
        ApplyUVWords(fastU.data(), fastV.data(), n, tu, tv, *newU, *newV);
        ApplyUVReference(plainU.data(), plainV.data(), n, tu, tv, *newU, *newV);
        ASSERT_EQ(fastU.bytes, plainU.bytes);
        ASSERT_EQ(fastV.bytes, plainV.bytes);
        EXPECT_EQ(fastU.bytes.back(), kSentinel);
    }
}

// Windows of n rows, both as the erosions read them: one row at n offsets
// (across) and n separate rows (down).
TEST(Kernels, MinAndMaxOfRowsMatchTheReference)
{
    std::mt19937 random(13);
    for (const std::size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        for (const bool down : {false, true}) {
            for (const std::size_t count : Lengths()) {
                SCOPED_TRACE(
                    ::testing::Message() << n << (down ? " rows down" : " offsets across") << ", width " << count);
                // For the windows across, row k starts k samples later in this one buffer. It
                // holds count + n samples since the last window reads up to index count + n - 2:
                // with n = 3 and count = 7 that is 8, within 0 to 9.
                const Padded row = Random(count + n, random);
                std::vector<Padded> separate;
                for (std::size_t k = 0; k < n; ++k)
                    separate.push_back(Random(count, random));
                std::vector<const std::uint8_t*> rows;
                for (std::size_t k = 0; k < n; ++k)
                    rows.push_back(down ? separate[k].bytes.data() + kPad : row.bytes.data() + kPad + k);
                Padded fastMin(count);
                Padded plainMin(count);
                Padded fastMax(count);
                Padded plainMax(count);
                MinOfRows(fastMin.data(), rows.data(), n, count);
                MinOfRowsReference(plainMin.data(), rows.data(), n, count);
                MaxOfRows(fastMax.data(), rows.data(), n, count);
                MaxOfRowsReference(plainMax.data(), rows.data(), n, count);
                ASSERT_EQ(fastMin.bytes, plainMin.bytes);
                ASSERT_EQ(fastMax.bytes, plainMax.bytes);
                // The reference is the definition.
                for (std::size_t i = 0; i < count; ++i) {
                    // The reference is checked in turn by a plain loop, since the fast version and
                    // the reference could share a mistake. From 255 a sample can only lower the
                    // minimum, and from 0 only raise the maximum.
                    std::uint8_t low = 255;
                    std::uint8_t high = 0;
                    for (const std::uint8_t* r : rows) {
                        low = std::min(low, r[i]);
                        high = std::max(high, r[i]);
                    }
                    ASSERT_EQ(plainMin.data()[i], low) << i;
                    ASSERT_EQ(plainMax.data()[i], high) << i;
                }
            }
        }
    }
}

TEST(Kernels, DespottingMatchesTheReference)
{
    std::mt19937 random(11);
    // 0 and 255 are the ends of the range; 127 and 128 stand on both sides of the point where a
    // byte read as signed turns negative, which SSE2 code has to work around, its byte compares
    // being signed.
    for (const unsigned int contrast : {0u, 1u, 32u, 127u, 128u, 254u, 255u}) {
        for (const std::size_t n : Lengths()) {
            SCOPED_TRACE(::testing::Message() << "contrast " << contrast << ", width " << n);
            const Padded fastSurface = Random(n, random);
            Padded samples = Random(n, random);
            // Some samples exactly at the contrast, on either side of it.
            for (std::size_t i = 0; i < n; i += 5) {
                const std::uint8_t level = fastSurface.bytes[kPad + i];
                // Every fifth sample is set to the level plus the contrast, and one more where i
                // is odd. With level 100 and contrast 32 that is 132 at i = 0 and 133 at i = 5, so
                // a > in place of a >= would show. Sums above 255 are held there, as the cast
                // would wrap them.
                samples.data()[i] = static_cast<std::uint8_t>(std::min<std::size_t>(255u, level + contrast + i % 2));
            }
            Padded fast = fastSurface;
            Padded plain = fastSurface;
            DespotRow(fast.data(), samples.data(), n, contrast);
            DespotRowReference(plain.data(), samples.data(), n, contrast);
            ASSERT_EQ(fast.bytes, plain.bytes);
        }
    }
}

// Erosions and dilations against their definition: the extreme of the
// window of weighted samples inside the plane, the neutral level where
// there is none.
TEST(Kernels, ErosionsAndDilationsMatchTheirDefinition)
{
    std::mt19937 random(13);
    for (const unsigned int radius : {1u, 2u, 3u, 5u}) {
        // Widths of more than one strip of columns, the last one partial.
        for (const unsigned int width : {1u, 2u, 7u, 17u, 40u, 256u, 300u, 600u}) {
            for (const unsigned int height : {1u, 3u, 4u, 12u}) {
                for (const bool weighted : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                        << "radius " << radius << ", " << width << "x" << height << (weighted ? ", weighted" : ""));
                    autocorrect::Plane plane(width, height);
                    autocorrect::Plane weights(width, height, 255);
                    for (auto& s : plane.samples)
                        s = static_cast<std::uint8_t>(random());
                    // About a third of the weights are 0 and the rest are made odd, so none of
                    // those is 0 by chance. The definition below asks only whether a weight is 0,
                    // not how large it is.
                    if (weighted)
                        for (auto& w : weights.samples)
                            w = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random() | 1);
                    // A null weight plane means that every sample counts. The weights stay at 255
                    // in that case, so the one check in the loop below serves both.
                    const autocorrect::Plane* w = weighted ? &weights : nullptr;
                    const autocorrect::Plane eroded = autocorrect::Erode(plane, w, radius);
                    const autocorrect::Plane dilated = autocorrect::Dilate(plane, w, radius);
                    ASSERT_EQ(eroded.width, width);
                    ASSERT_EQ(eroded.height, height);
                    ASSERT_EQ(eroded.samples.size(), plane.samples.size());
                    for (unsigned int y = 0; y < height; ++y) {
                        for (unsigned int x = 0; x < width; ++x) {
                            // If no sample of the window has weight, these starts are the result:
                            // 255 for the erosion and 0 for the dilation.
                            int low = 255;
                            int high = 0;
                            // The bounds are signed because the window hangs over the edges: at x
                            // = 0 and radius 2, u runs from -2 to 2 and only 0 to 2 count. In
                            // unsigned arithmetic y - radius would wrap and the loop would not
                            // run.
                            for (int v = int(y) - int(radius); v <= int(y + radius); ++v)
                                for (int u = int(x) - int(radius); u <= int(x + radius); ++u)
                                    if (u >= 0 && v >= 0 && u < int(width) && v < int(height)
                                        && weights.At(unsigned(u), unsigned(v)) != 0) {
                                        low = std::min<int>(low, plane.At(unsigned(u), unsigned(v)));
                                        high = std::max<int>(high, plane.At(unsigned(u), unsigned(v)));
                                    }
                            ASSERT_EQ(eroded.At(x, y), low) << x << "," << y;
                            ASSERT_EQ(dilated.At(x, y), high) << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// The despotted histogram, made a row at a time, against the whole planes
// it stands for: the opening of the plane, its spots replaced by it, and
// the histogram of that plane. Spots planted on a few flat levels so that
// some are taken away; planes lower than the window, and taller than the
// rows the library's histogram reads (every second one above 1079).
TEST(Kernels, DespottedHistogramIsTheHistogramOfTheDespottedPlane)
{
    std::mt19937 random(17);
    struct Case {
        unsigned int width, height, radius;
        bool weighted;
    };
    for (const Case c : std::vector<Case> {{1, 1, 1, false}, {9, 2, 3, false}, {9, 2, 3, true}, {64, 48, 1, false},
             {64, 48, 2, true}, {300, 131, 3, false}, {301, 130, 3, true}, {37, 1100, 1, false}, {40, 2300, 3, false},
             {33, 1200, 2, true}}) {
        SCOPED_TRACE(::testing::Message()
            << c.width << "x" << c.height << ", radius " << c.radius << (c.weighted ? ", weighted" : ""));
        autocorrect::Plane plane(c.width, c.height);
        autocorrect::Plane weights(c.width, c.height, 255);
        for (unsigned int y = 0; y < c.height; ++y)
            for (unsigned int x = 0; x < c.width; ++x) {
                // Squares of 16x16 with bases 0, 40, 80, 120 and 160 and a noise of 0 to 5: the
                // pixel at (20, 40) has (1 + 2) % 5 = 3, so 120 to 125. The noise stays well below
                // the contrast of 32 used further down, while the random sample put in at one
                // pixel in 50 often goes beyond it.
                const auto level = static_cast<std::uint8_t>(40 * ((x / 16 + y / 16) % 5) + random() % 6);
                plane.At(x, y) = random() % 50 == 0 ? static_cast<std::uint8_t>(random()) : level;
                if (c.weighted)
                    weights.At(x, y) = random() % 4 == 0 ? 0 : static_cast<std::uint8_t>(random() | 1);
            }
        const autocorrect::Plane* w = c.weighted ? &weights : nullptr;
        autocorrect::Plane surface = autocorrect::Dilate(autocorrect::Erode(plane, w, c.radius), w, c.radius);
        const autocorrect::Plane before = surface;
        // The contrast 32 is given here but not to DespottedHistogram, so it must equal the one
        // used inside; changing either alone makes the histograms differ.
        DespotRowReference(surface.samples.data(), plane.samples.data(), surface.samples.size(), 32);
        // 1x1 and 9x2 are too small to be sure of a spot. The smallest case that must have one is
        // 64x48, with 3072 pixels.
        if (c.width * c.height >= 1000) {
            ASSERT_NE(surface.samples, before.samples); // spots were taken away
        }
        unsigned int count = 0;
        const Vornak::Proc::Histogram expected = c.weighted ? autocorrect::WeightedHistogram(surface, weights, count)
                                                            : autocorrect::PlaneHistogram(surface, count);
        EXPECT_EQ(autocorrect::DespottedHistogram(plane, w, c.radius), expected);
    }
}

#if AUTOCORRECT_HAVE_SSE2
TEST(Kernels, AffineLumaSse2MatchesTheReference)
{
    std::mt19937 random(3);
    // Luma gains a white balance gives (about 1, 65536 in 16.16), up to 4,
    // and a negative one, which the SSE2 path leaves to the plain loop.
    for (const std::int32_t scale : {0, 1, 57000, 65536, 74000, 262143, -65536}) {
        for (const std::size_t n : Lengths()) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", width " << n);
            Padded in = Random(n, random);
            // Random shares from -2^24 to 2^24 - 1. Read in the same 16.16 as scale that is -256
            // to just below 256, so many sums fall outside the 0 to 255 a sample can hold.
            std::vector<std::int32_t> share(n);
            for (auto& s : share)
                s = static_cast<std::int32_t>(random() % (1u << 25)) - (1 << 24);
            Padded fast(n);
            Padded plain(n);
            AffineLumaRowSse2(in.data(), share.data(), scale, fast.data(), static_cast<unsigned int>(n));
            AffineLumaRowReference(in.data(), share.data(), scale, plain.data(), static_cast<unsigned int>(n));
            ASSERT_EQ(fast.bytes, plain.bytes);
            // In place as the applier runs it.
            Padded inPlace = in;
            // The output replaces the input here, so a sample must be loaded before its place is
            // stored to. in has sentinel pads like plain, so whole buffers can still be compared.
            AffineLumaRowSse2(inPlace.data(), share.data(), scale, inPlace.data(), static_cast<unsigned int>(n));
            ASSERT_EQ(inPlace.bytes, plain.bytes);
        }
    }
}
#endif

#if AUTOCORRECT_HAVE_AVX2
TEST(Kernels, TableAvx2MatchesTheReference)
{
    // The AVX2 code can be compiled in and still not be runnable, as the processor is known only
    // at run time. Running it without this check could end the test program with an illegal
    // instruction.
    if (!CpuHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    std::mt19937 random(4);
    const Table table = RandomTable(random);
    std::vector<std::size_t> lengths = Lengths();
    // One below, at and above 512, then 512 plus 31 and plus 32, and 3840 plus 1: long rows that
    // leave 31, 0 or 1 bytes after blocks of 32.
    for (const std::size_t n : {511u, 512u, 513u, 543u, 544u, 3841u})
        lengths.push_back(n);
    for (const std::size_t n : lengths) {
        SCOPED_TRACE(n);
        Padded fast = Random(n, random);
        Padded plain = fast;
        ApplyTableAvx2(fast.data(), n, table);
        ApplyTableReference(plain.data(), n, table);
        ASSERT_EQ(fast.bytes, plain.bytes);
    }
}

TEST(Kernels, StretchTablesAreFoundAsTheirLinesAndAppliedAsTables)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    std::mt19937 random(6);
    // The library's stretch tables onto full and limited range, with the
    // ends the tool gives them, a chroma table following a stretch, and a
    // constant one; a table that is no line is refused.
    std::vector<Table> lines;
    // Input levels a to b are stretched onto lo up to hi - 1. For {85, 222, 16, 236}, 100 gives 15
    // * 220 / 137 + 16 = 40.09, and 0.5 is added before the cut to an integer, so 40. Below 85 the
    // result is 16, and from 222 on it is 235.
    for (const auto& [a, b, lo, hi] : std::vector<std::array<unsigned int, 4>> {
             {62, 222, 0, 256}, {85, 222, 16, 236}, {1, 255, 0, 256}, {100, 130, 16, 241}, {16, 236, 16, 236}}) {
        Table table {};
        for (unsigned int v = 0; v < 256; ++v) {
            const double x = v < a ? lo : (v >= b ? hi - 1 : ((v - a) * double(hi - lo) / double(b - a) + lo) + 0.5);
            table[v] = static_cast<std::uint8_t>(std::min<double>(x, hi - 1));
        }
        lines.push_back(table);
    }
    Table follow {};
    // A chroma table around 128: 200 becomes 128 + 72 * 1.37 = 226.64, so 227. From 210 up the
    // result is 240 and from 46 down it is 16, which gives the line flat ends that FitLine has to
    // find too.
    for (int v = 0; v < 256; ++v)
        follow[static_cast<std::size_t>(v)]
            = static_cast<std::uint8_t>(std::clamp<long>(std::lround(128.0 + (v - 128) * 1.37), 16, 240));
    lines.push_back(follow);
    lines.push_back(Table {});
    for (std::size_t t = 0; t < lines.size(); ++t) {
        SCOPED_TRACE(t);
        // ApplyLinearAvx2 gets only the fitted line, not the table, so comparing its output with
        // the table's tests the fit and the kernel together. A missing line ends the test before
        // it is dereferenced.
        const std::optional<LinearTable> line = FitLine(lines[t]);
        ASSERT_TRUE(line.has_value());
        for (const std::size_t n : Lengths()) {
            Padded fast = Random(n, random);
            Padded plain = fast;
            ApplyLinearAvx2(fast.data(), n, *line);
            ApplyTableReference(plain.data(), n, lines[t]);
            ASSERT_EQ(fast.bytes, plain.bytes) << "length " << n;
        }
    }
    EXPECT_FALSE(FitLine(RandomTable(random)).has_value());
    // v * v / 255 meets the identity at both ends, 0 and 255, but gives 64 at 128. A fit judged by
    // its ends alone would accept it and change the picture.
    Table curve {};
    for (std::size_t v = 0; v < 256; ++v)
        curve[v] = static_cast<std::uint8_t>(v * v / 255);
    EXPECT_FALSE(FitLine(curve).has_value());
}

TEST(Kernels, AffineChromaAvx2MatchesTheReference)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    std::mt19937 random(5);
    for (const unsigned int xStep : {1u, 2u}) {
        for (unsigned int lumaWidth = 1; lumaWidth <= 80; ++lumaWidth) {
            SCOPED_TRACE(::testing::Message() << "xStep " << xStep << ", width " << lumaWidth);
            // Coefficients of the white balances the tool makes (about the
            // identity in 16.16), their offsets, and random ones.
            FixedYCbCrMap map {};
            // Diagonal entries lie between 45536 and 85535, about 0.69 to 1.31 in 16.16, the
            // others within about 0.31 of 0, and the offsets run from -128 to just under 128. So
            // terms of both signs occur.
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    map.m[r][c] = (r == c ? 65536 : 0) + static_cast<std::int32_t>(random() % 40000) - 20000;
                map.offset[r] = static_cast<std::int32_t>(random() % (1u << 24)) - (1 << 23);
            }
            // An odd luma width still needs a chroma sample for its last column, so the half
            // rounds up: 5 luma samples have 3 of chroma.
            const unsigned int chromaWidth = xStep == 2 ? (lumaWidth + 1) / 2 : lumaWidth;
            Padded top = Random(lumaWidth, random);
            Padded bottom = Random(lumaWidth, random);
            Padded u = Random(chromaWidth, random);
            Padded v = Random(chromaWidth, random);
            Padded fastU(chromaWidth), fastV(chromaWidth), plainU(chromaWidth), plainV(chromaWidth);
            // The shares are 32-bit values with no pads, so eight more elements set to -7 do that
            // work: a store past lumaWidth, up to one AVX2 register too far, changes one of them.
            std::vector<std::int32_t> fastShare(lumaWidth + 8, -7), plainShare(lumaWidth + 8, -7);
            AffineChromaRowAvx2(map, top.data(), bottom.data(), lumaWidth, xStep, u.data(), v.data(), fastU.data(),
                fastV.data(), fastShare.data(), chromaWidth);
            AffineChromaRowReference(map, top.data(), bottom.data(), lumaWidth, xStep, u.data(), v.data(),
                plainU.data(), plainV.data(), plainShare.data(), chromaWidth);
            ASSERT_EQ(fastU.bytes, plainU.bytes);
            ASSERT_EQ(fastV.bytes, plainV.bytes);
            ASSERT_EQ(fastShare, plainShare);
        }
    }
}
#endif

// Three padded rows of R', G' and B'.
struct RgbRows {
    std::array<Padded, 3> rows;
    // The elements in braces are evaluated left to right, so the three rows are drawn in a fixed
    // order and the data repeat from run to run.
    explicit RgbRows(std::size_t n, std::mt19937& random)
        : rows {Random(n, random), Random(n, random), Random(n, random)}
    {
    }
    std::uint8_t* operator[](std::size_t c) { return rows[c].data(); }
    bool operator==(const RgbRows& other) const
    {
        for (std::size_t c = 0; c < 3; ++c)
            if (rows[c].bytes != other.rows[c].bytes)
                return false;
        return true;
    }
};

// Every R'G'B' triple once, R' slowest, in rows of 65536 (the edges of every
// channel, grey, the primaries and the colours beyond any coding's range).
struct AllColours {
    // Three planes of 16777216 bytes, 48 MiB in all, so a test keeps one static instance and
    // either reads it or works on copies.
    std::array<std::vector<std::uint8_t>, 3> rgb;
    AllColours()
    {
        for (auto& plane : rgb)
            plane.resize(std::size_t {1} << 24);
        // The index is the colour as 0xRRGGBB: i = 0x0A1480 gives 10, 20 and 128. The casts keep
        // the low byte of each shift.
        for (std::size_t i = 0; i < (std::size_t {1} << 24); ++i) {
            rgb[0][i] = static_cast<std::uint8_t>(i >> 16);
            rgb[1][i] = static_cast<std::uint8_t>(i >> 8);
            rgb[2][i] = static_cast<std::uint8_t>(i);
        }
    }
};

// The maps the tool makes: the white balance's (channel gains, which clip,
// and an adaptation's, which mixes), and the codings' R'G'B' to Y'CbCr.
std::vector<std::pair<const char*, FixedTables>> RgbMaps()
{
    // The names are more than labels: RgbAffineMatchesTheReference expects PerChannel exactly for
    // those that contain "gains", so a new or renamed map has to follow that.
    std::vector<std::pair<const char*, FixedTables>> maps;
    maps.emplace_back("gains", FixedAffine(Affine3::Linear({{{1.31, 0, 0}, {0, 0.93, 0}, {0, 0, 0.62}}})).Tables());
    maps.emplace_back("strong gains", FixedAffine(Affine3::Linear({{{3.7, 0, 0}, {0, 1, 0}, {0, 0, 0.05}}})).Tables());
    maps.emplace_back("mixing",
        FixedAffine(Affine3::Linear({{{1.08, -0.05, 0.01}, {0.02, 0.97, 0.03}, {-0.3, -0.04, 1.42}}})).Tables());
    for (const YCbCrStandard standard : {YCbCrStandard::Bt601, YCbCrStandard::Bt709})
        for (const bool full : {false, true})
            maps.emplace_back("coding", FixedAffine(RgbToYCbCr({standard, full})).Tables());
    return maps;
}

TEST(Kernels, RgbAffineMatchesTheReference)
{
    std::mt19937 random(7);
    for (const auto& [name, map] : RgbMaps()) {
        SCOPED_TRACE(name);
        const RgbAffine affine(map);
        EXPECT_EQ(affine.PerChannel(), std::string(name).find("gains") != std::string::npos);
        for (const std::size_t n : Lengths()) {
            SCOPED_TRACE(n);
            RgbRows fast(n, random);
            RgbRows plain = fast;
            affine(fast[0], fast[1], fast[2], n);
            AffineRgbRowReference(map, plain[0], plain[1], plain[2], n);
            ASSERT_TRUE(fast == plain); // the pads included
        }
        // Every colour, where the lines must give way to the tables.
        static const AllColours all;
        // Both versions overwrite their rows, so they get copies, and all stays whole for the next
        // map.
        std::array<std::vector<std::uint8_t>, 3> fast = all.rgb;
        std::array<std::vector<std::uint8_t>, 3> plain = all.rgb;
        affine(fast[0].data(), fast[1].data(), fast[2].data(), fast[0].size());
        AffineRgbRowReference(map, plain[0].data(), plain[1].data(), plain[2].data(), plain[0].size());
        ASSERT_TRUE(fast == plain);
    }
}

TEST(Kernels, ChromaOfRgbMatchesTheReferenceOnEveryColour)
{
    static const AllColours all;
    const std::size_t size = all.rgb[0].size();
    for (const auto& [name, map] : RgbMaps()) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> fastCb(size + 1, kSentinel), fastCr(size + 1, kSentinel);
        std::vector<std::uint8_t> plainCb(size + 1, kSentinel), plainCr(size + 1, kSentinel);
        ChromaOfRgbRow(
            map, all.rgb[0].data(), all.rgb[1].data(), all.rgb[2].data(), fastCb.data(), fastCr.data(), size);
        ChromaOfRgbRowReference(
            map, all.rgb[0].data(), all.rgb[1].data(), all.rgb[2].data(), plainCb.data(), plainCr.data(), size);
        ASSERT_EQ(fastCb, plainCb);
        ASSERT_EQ(fastCr, plainCr);
    }
    std::mt19937 random(8);
    const FixedTables coding = FixedAffine(RgbToYCbCr({YCbCrStandard::Bt709, false})).Tables();
    // Every colour made one row of 2^24, which leaves no tail after blocks of 16 or 32. These
    // short rows cover the tails, and their pads show writes outside on either side.
    for (const std::size_t n : Lengths()) {
        SCOPED_TRACE(n);
        RgbRows in(n, random);
        Padded fastCb(n), fastCr(n), plainCb(n), plainCr(n);
        ChromaOfRgbRow(coding, in[0], in[1], in[2], fastCb.data(), fastCr.data(), n);
        ChromaOfRgbRowReference(coding, in[0], in[1], in[2], plainCb.data(), plainCr.data(), n);
        ASSERT_EQ(fastCb.bytes, plainCb.bytes);
        ASSERT_EQ(fastCr.bytes, plainCr.bytes);
    }
}

TEST(Kernels, LumaOfRgbMatchesTheReferenceOnEveryColour)
{
    static const AllColours all;
    const std::size_t size = all.rgb[0].size();
    for (const auto& [name, map] : RgbMaps()) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> fast(size + 1, kSentinel), plain(size + 1, kSentinel);
        const RgbToLuma luma(map);
        luma(all.rgb[0].data(), all.rgb[1].data(), all.rgb[2].data(), fast.data(), size);
        LumaOfRgbRowReference(map, all.rgb[0].data(), all.rgb[1].data(), all.rgb[2].data(), plain.data(), size);
        ASSERT_EQ(fast, plain);
    }
}

TEST(Kernels, ChromaOfMeansMatchesTheReference)
{
    std::mt19937 random(14);
    for (const YCbCrStandard standard : {YCbCrStandard::Bt601, YCbCrStandard::Bt709})
        for (const bool full : {false, true}) {
            const ChromaCoding coding = ChromaCodingOf(RgbToYCbCr({standard, full}));
            // xStep 2 halves the chroma across and rows 2 takes two luma rows to one of chroma, so
            // the four pairs cover 4:4:4, 4:2:2 and 4:2:0, and also full width with two rows.
            for (const unsigned int xStep : {1u, 2u})
                for (const unsigned int rows : {1u, 2u})
                    for (unsigned int width = 1; width <= 80; ++width) {
                        SCOPED_TRACE(::testing::Message()
                            << "full " << full << ", xStep " << xStep << ", rows " << rows << ", width " << width);
                        const unsigned int chromaWidth = xStep == 2 ? (width + 1) / 2 : width;
                        RgbRows top(width, random);
                        RgbRows bottom(width, random);
                        // Some pixels at the ends and grey, where the
                        // rounding half up and the clamps decide.
                        for (unsigned int x = 0; x < width; x += 5)
                            top[x % 3][x] = x % 2 ? 255 : 0;
                        const std::uint8_t* const t[3] = {top[0], top[1], top[2]};
                        const std::uint8_t* const b[3] = {bottom[0], bottom[1], bottom[2]};
                        Padded fastCb(chromaWidth), fastCr(chromaWidth), plainCb(chromaWidth), plainCr(chromaWidth);
                        ChromaOfMeans(coding, t, b, rows, width, xStep, fastCb.data(), fastCr.data(), chromaWidth);
                        ChromaOfMeansReference(
                            coding, t, b, rows, width, xStep, plainCb.data(), plainCr.data(), chromaWidth);
                        ASSERT_EQ(fastCb.bytes, plainCb.bytes);
                        ASSERT_EQ(fastCr.bytes, plainCr.bytes);
                    }
        }
    // A hand computation: the mean of white and black coded by full-range
    // BT.601 is grey, chroma 128 (127.5 + 0.5 rounded half up).
    const ChromaCoding coding = ChromaCodingOf(RgbToYCbCr({YCbCrStandard::Bt601, true}));
    std::uint8_t white[8], black[8];
    std::fill(std::begin(white), std::end(white), 255);
    std::fill(std::begin(black), std::end(black), 0);
    const std::uint8_t* const w[3] = {white, white, white};
    const std::uint8_t* const k[3] = {black, black, black};
    std::uint8_t cb[4] = {}, cr[4] = {};
    // Each of the four results averages two white pixels over two black ones, (255 + 255 + 0 + 0)
    // / 4 = 127.5 in every channel. The expected value doesn't come from the reference, so a
    // mistake shared by both versions would show here.
    ChromaOfMeans(coding, w, k, 2, 8, 2, cb, cr, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cb[i], 128);
        EXPECT_EQ(cr[i], 128);
    }
}

TEST(Kernels, RgbSplitMatchesTheReference)
{
    std::mt19937 random(15);
    for (const std::size_t n : Lengths()) {
        SCOPED_TRACE(n);
        // Pixels are three bytes, so they don't line up with blocks of 16: byte 15 is the first of
        // pixel 5, whose other two are in the next block. The pattern repeats after 16 pixels, so
        // the lengths up to 70 end a row at each place in it.
        const Padded rgb = Random(3 * n, random);
        Padded fastR(n), fastG(n), fastB(n), plainR(n), plainG(n), plainB(n);
        SplitRgb(rgb.bytes.data() + kPad, n, fastR.data(), fastG.data(), fastB.data());
        SplitRgbReference(rgb.bytes.data() + kPad, n, plainR.data(), plainG.data(), plainB.data());
        ASSERT_EQ(fastR.bytes, plainR.bytes);
        ASSERT_EQ(fastG.bytes, plainG.bytes);
        ASSERT_EQ(fastB.bytes, plainB.bytes);
    }
}

// The saturation's tables for a gain, as the applier makes them.
struct SaturationOf {
    ChromaDeltaTables delta {};
    std::unique_ptr<std::array<UVTable, 2>> uv = std::make_unique<std::array<UVTable, 2>>();
    std::shared_ptr<const SaturationChanges> changes;
    FixedTables toChroma;

    SaturationOf(double gain, YCbCrStandard standard)
        : toChroma(FixedAffine(RgbToYCbCr({standard, false})).Tables())
    {
        // The order matters: ChangesOf combines the pair tables of the gain with the deltas of the
        // standard, so both must be filled before it is called.
        Vornak::Proc::PrepareUVTransTables(gain, uv->at(0), uv->at(1));
        delta = ChromaDeltasOf(standard);
        changes = std::make_shared<const SaturationChanges>(ChangesOf(delta, uv->at(0), uv->at(1)));
    }
};

TEST(Kernels, SaturationOfRgbMatchesTheReferenceOnEveryColour)
{
    static const AllColours all;
    const std::size_t size = all.rgb[0].size();
    // Gains that lower and raise the colour, the most a faded picture gets,
    // and the most an option gives.
    for (const double gain : {0.6, 1.15, 1.5, 4.0})
        for (const YCbCrStandard standard : {YCbCrStandard::Bt601, YCbCrStandard::Bt709}) {
            SCOPED_TRACE(
                ::testing::Message() << "gain " << gain << ", BT." << (standard == YCbCrStandard::Bt601 ? 601 : 709));
            const SaturationOf s(gain, standard);
            EXPECT_FALSE(s.changes->packed.empty());
            std::array<std::vector<std::uint8_t>, 3> fast = all.rgb;
            std::array<std::vector<std::uint8_t>, 3> plain = all.rgb;
            // Three ways to the same pixels: RgbSaturation, the reference straight from the pair
            // tables and deltas, and SaturateRgbRowChanges from the combined changes. The
            // reference doesn't use the changes, so a mistake in ChangesOf can't hide in it.
            const RgbSaturation saturation(s.toChroma, s.changes);
            saturation(fast[0].data(), fast[1].data(), fast[2].data(), size);
            SaturateRgbRowReference(
                s.toChroma, s.delta, s.uv->at(0), s.uv->at(1), plain[0].data(), plain[1].data(), plain[2].data(), size);
            ASSERT_TRUE(fast == plain);
            std::array<std::vector<std::uint8_t>, 3> changes = all.rgb;
            SaturateRgbRowChanges(
                s.toChroma, *s.changes, changes[0].data(), changes[1].data(), changes[2].data(), size);
            ASSERT_TRUE(changes == plain);
        }
    std::mt19937 random(9);
    const SaturationOf s(1.4, YCbCrStandard::Bt709);
    const RgbSaturation saturation(s.toChroma, s.changes);
    for (const std::size_t n : Lengths()) {
        SCOPED_TRACE(n);
        RgbRows fast(n, random);
        RgbRows plain = fast;
        saturation(fast[0], fast[1], fast[2], n);
        SaturateRgbRowReference(s.toChroma, s.delta, s.uv->at(0), s.uv->at(1), plain[0], plain[1], plain[2], n);
        ASSERT_TRUE(fast == plain);
    }
}

TEST(Kernels, ClippingGainsMatchTheReference)
{
    std::mt19937 random(10);
    // The luma weights of the two standards. Each set sums to 1, so a grey has a luma equal to its
    // channels and no gain on the distance from it can move or clip it.
    const double bt709[3] = {0.2126, 0.7152, 0.0722};
    const double bt601[3] = {0.299, 0.587, 0.114};
    // Every colour, for the bounds that pass over pixels no gain below
    // `below` can come from.
    static const AllColours all;
    const std::size_t size = all.rgb[0].size();
    // Room for three gains a pixel, one for each channel. Over all colours that is 3 * 16777216
    // doubles, 384 MiB in each vector, so the two are made once outside the loops.
    std::vector<double> fastAll(3 * size);
    std::vector<double> plainAll(3 * size);
    for (const double* w : {bt709, bt601})
        for (const double below : {1.5, 1.2, 1.05, 1.0}) {
            SCOPED_TRACE(::testing::Message() << "every colour, below " << below);
            const double weights[3] = {w[0], w[1], w[2]};
            const std::size_t got = ClippingGains(
                all.rgb[0].data(), all.rgb[1].data(), all.rgb[2].data(), nullptr, size, weights, below, fastAll.data());
            const std::size_t want = ClippingGainsReference(all.rgb[0].data(), all.rgb[1].data(), all.rgb[2].data(),
                nullptr, size, weights, below, plainAll.data());
            // The counts must agree before the contents are compared. Only the first got entries
            // are looked at, since the rest may hold what earlier rounds left.
            ASSERT_EQ(got, want);
            ASSERT_TRUE(
                std::equal(fastAll.begin(), fastAll.begin() + static_cast<std::ptrdiff_t>(got), plainAll.begin()));
        }
    for (const double* w : {bt709, bt601})
        for (const double below : {1.5, 1.2, 1.0})
            for (const bool weighed : {false, true})
                for (const std::size_t n : Lengths()) {
                    SCOPED_TRACE(::testing::Message() << "below " << below << ", weights " << weighed << ", n " << n);
                    const double weights[3] = {w[0], w[1], w[2]};
                    RgbRows in(n, random);
                    // Some pixels at the ends, some grey, some of weight 0.
                    for (std::size_t i = 0; i < n; i += 3) {
                        in[i % 3][i] = i % 2 ? 255 : 0;
                        // i runs in steps of 3, so the greys are at every fifteenth pixel; the
                        // others chosen have a channel at 255 for odd i and at 0 for even i. In a
                        // grey the channels equal the luma, the case where the formula for a
                        // clipping gain would divide by zero.
                        if (i % 5 == 0)
                            in[0][i] = in[1][i] = in[2][i];
                    }
                    // Pixels of weight 0 are to give no gains. At least the even ones get that
                    // weight, so pixels to skip and pixels to keep lie side by side within a
                    // block.
                    Padded alpha = Random(n, random);
                    for (std::size_t i = 0; i < n; i += 2)
                        alpha.data()[i] = 0;
                    // At most 3 * n gains can come out. The four entries beyond and those not
                    // filled stay at -1, which no clipping gain can be, so comparing whole vectors
                    // also shows a write after the last gain.
                    std::vector<double> fast(3 * n + 4, -1.0);
                    std::vector<double> plain(3 * n + 4, -1.0);
                    const std::uint8_t* a = weighed ? alpha.data() : nullptr;
                    const std::size_t got = ClippingGains(in[0], in[1], in[2], a, n, weights, below, fast.data());
                    const std::size_t want
                        = ClippingGainsReference(in[0], in[1], in[2], a, n, weights, below, plain.data());
                    ASSERT_EQ(got, want);
                    ASSERT_EQ(fast, plain); // the same doubles, bit for bit, and nothing beyond
                }
}

TEST(Kernels, DarkestBrightestAndLumaMatchTheReference)
{
    std::mt19937 random(13);
    for (const std::size_t n : Lengths()) {
        SCOPED_TRACE(n);
        RgbRows in(n, random);
        Padded fastLow(n), fastHigh(n), plainLow(n), plainHigh(n), fastLuma(n), plainLuma(n);
        MinMaxRow(in[0], in[1], in[2], fastLow.data(), fastHigh.data(), n);
        MinMaxRowReference(in[0], in[1], in[2], plainLow.data(), plainHigh.data(), n);
        ASSERT_EQ(fastLow.bytes, plainLow.bytes);
        ASSERT_EQ(fastHigh.bytes, plainHigh.bytes);
        Luma709Row(in[0], in[1], in[2], fastLuma.data(), n);
        Luma709RowReference(in[0], in[1], in[2], plainLuma.data(), n);
        ASSERT_EQ(fastLuma.bytes, plainLuma.bytes);
    }
    // White stays white: the largest sum, 255 * 256 + 128, within 16 bits.
    std::uint8_t white[16];
    std::fill(std::begin(white), std::end(white), 255);
    std::uint8_t luma[16] = {};
    // 65408 divided by 256 is 255.5 and is cut to 255, so the half added for rounding doesn't
    // carry white past a byte. Sixteen pixels fill one SSE2 register.
    Luma709Row(white, white, white, luma, 16);
    for (const std::uint8_t y : luma)
        EXPECT_EQ(y, 255);
}

TEST(Kernels, RgbaSplitAndJoinMatchTheReference)
{
    std::mt19937 random(12);
    for (const std::size_t n : Lengths()) {
        // Opaque, and one pixel (each in turn, near the ends) not.
        for (const std::size_t seeThrough : {n, std::size_t {0}, n / 2, n > 0 ? n - 1 : 0}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << ", not opaque " << seeThrough);
            Padded rgba = Random(4 * n, random);
            for (std::size_t i = 0; i < n; ++i)
                rgba.data()[4 * i + 3] = 255;
            // 0xFE differs from opaque in one bit, so a check of the top bit alone would miss it.
            // seeThrough equal to n means that the row stays opaque, and the condition keeps that
            // from writing past it; with n = 0 all four values are that case.
            if (seeThrough < n)
                rgba.data()[4 * seeThrough + 3] = 0xFE;
            Padded fastR(n), fastG(n), fastB(n), plainR(n), plainG(n), plainB(n);
            const std::uint8_t fast = SplitRgba(rgba.data(), n, fastR.data(), fastG.data(), fastB.data());
            const std::uint8_t plain = SplitRgbaReference(rgba.data(), n, plainR.data(), plainG.data(), plainB.data());
            ASSERT_EQ(fast, plain);
            ASSERT_EQ(fast, seeThrough < n ? 0xFE : 255);
            ASSERT_EQ(fastR.bytes, plainR.bytes);
            ASSERT_EQ(fastG.bytes, plainG.bytes);
            ASSERT_EQ(fastB.bytes, plainB.bytes);
            // Back over other planes, into another buffer and in place.
            const Padded r = Random(n, random), g = Random(n, random), b = Random(n, random);
            Padded joined(4 * n), reference(4 * n);
            JoinRgba(
                r.bytes.data() + kPad, g.bytes.data() + kPad, b.bytes.data() + kPad, rgba.data(), joined.data(), n);
            JoinRgbaReference(
                r.bytes.data() + kPad, g.bytes.data() + kPad, b.bytes.data() + kPad, rgba.data(), reference.data(), n);
            ASSERT_EQ(joined.bytes, reference.bytes);
            // Source and target are the same buffer, so the alpha of a pixel must be read before
            // its place is written.
            Padded inPlace = rgba;
            JoinRgba(
                r.bytes.data() + kPad, g.bytes.data() + kPad, b.bytes.data() + kPad, inPlace.data(), inPlace.data(), n);
            ASSERT_EQ(inPlace.bytes.size(), reference.bytes.size());
            for (std::size_t i = 0; i < 4 * n; ++i)
                ASSERT_EQ(inPlace.data()[i], reference.data()[i]);
        }
    }
}

TEST(Kernels, SaturationLimitIsTheGainThatClipsOneSampleInAThousand)
{
    // A grey picture with one pixel in a hundred of a vivid red (250, 50,
    // 50): its R' clips at (254.5 - y) / (250 - y), y its BT.709 luma; its G'
    // and B' only beyond 1.5.
    const double y = 0.2126 * 250 + 0.7152 * 50 + 0.0722 * 50;
    // 100x50 is 5000 pixels or 15000 samples, so one in a thousand is 15. The 50 red pixels give
    // 50 equal gains, more than 15, so theirs is the limit: y is 92.52, and (254.5 - 92.52) / (250
    // - 92.52) is about 1.0286. The greys give none.
    std::array<Plane, 3> rgb = {Plane(100, 50), Plane(100, 50), Plane(100, 50)};
    for (std::size_t i = 0; i < rgb[0].samples.size(); ++i) {
        const bool red = i % 100 == 7;
        rgb[0].samples[i] = red ? 250 : 128;
        rgb[1].samples[i] = red ? 50 : 128;
        rgb[2].samples[i] = red ? 50 : 128;
    }
    EXPECT_EQ(SaturationLimit(rgb, nullptr, YCbCrStandard::Bt709), (254.5 - y) / (250 - y));
    // One in two thousand: below the share, so the most a faded picture gets.
    for (std::size_t i = 0; i < rgb[0].samples.size(); ++i)
        if (i % 100 == 7 && i % 2000 != 7)
            rgb[0].samples[i] = rgb[1].samples[i] = rgb[2].samples[i] = 128;
    // Only pixels 7, 2007 and 4007 are still red. Three gains are fewer than the 15 samples
    // allowed to clip, so none of them decides and the cap of 1.5 comes back.
    EXPECT_EQ(SaturationLimit(rgb, nullptr, YCbCrStandard::Bt709), 1.5);

    // Random pictures of many gains: the k-th smallest of all of them, k the
    // share of the samples of pixels of weight other than 0.
    std::mt19937 random(11);
    // These must be the weights of the standard given to SaturationLimit below, since the expected
    // gains are computed from them.
    const double bt601[3] = {0.299, 0.587, 0.114};
    for (const unsigned int width : {1u, 37u, 640u, 1920u})
        for (const bool weighed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << ", weights " << weighed);
            const unsigned int height = 300;
            std::array<Plane, 3> planes = {Plane(width, height), Plane(width, height), Plane(width, height)};
            Plane alpha(width, height);
            for (std::size_t i = 0; i < planes[0].samples.size(); ++i) {
                // Mostly dull colours about a grey, some vivid.
                const int grey = static_cast<int>(random() % 256);
                // One pixel in eight can take almost any colour, the rest stay within 30 of their
                // grey. The modulus 2 * spread + 1 makes the offsets run from -30 to 30 with both
                // ends included.
                const int spread = random() % 8 == 0 ? 255 : 30;
                for (Plane& plane : planes)
                    plane.samples[i] = static_cast<std::uint8_t>(
                        std::clamp(grey + static_cast<int>(random() % (2 * spread + 1)) - spread, 0, 255));
                alpha.samples[i] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
            }
            const std::size_t n = planes[0].samples.size();
            // Without weights every pixel counts; with them only those not 0, about two thirds.
            // The share must be taken from these alone, or a mostly transparent picture would let
            // too many of its visible samples clip.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < n; ++i)
                kept += !weighed || alpha.samples[i] != 0;
            std::vector<double> gains(3 * n);
            // The vector starts at its greatest size because the reference writes straight into
            // it. The returned count then cuts off the unused end, whose zeros would otherwise be
            // taken for the smallest gains.
            gains.resize(ClippingGainsReference(planes[0].samples.data(), planes[1].samples.data(),
                planes[2].samples.data(), weighed ? alpha.samples.data() : nullptr, n, bt601, 1.5, gains.data()));
            // Cut down to a whole number: 640x300 without weights gives 576000 samples and k =
            // 576, while 1x300 gives 900 samples and k = 0, so there the smallest gain decides.
            const auto k = static_cast<std::size_t>(double(3 * kept) * 1e-3);
            // gains[k] needs at least k + 1 gains. With fewer the limit would be the cap of 1.5
            // and not a gain, so the random pictures must be colourful enough, and the test stops
            // here if they are not.
            ASSERT_GT(gains.size(), k);
            std::nth_element(gains.begin(), gains.begin() + static_cast<std::ptrdiff_t>(k), gains.end());
            // A sample at 255 gives a gain below 1, since 254.5 - y is less than 255 - y. The
            // limit is held at 1 then, so a picture that already clips more than its share isn't
            // made duller.
            EXPECT_EQ(
                SaturationLimit(planes, weighed ? &alpha : nullptr, YCbCrStandard::Bt601), std::max(1.0, gains[k]));
        }
}

} // namespace
} // namespace autocorrect::kernels
