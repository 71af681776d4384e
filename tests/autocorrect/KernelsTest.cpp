// Every fast path of the per-sample loops against its plain definition, byte
// for byte, on random input, for lengths that leave every tail, with sentinel
// bytes around what each may write.
#include "base/Kernels.h"
#include "correct/Alpha.h"
#include "correct/ContentLevels.h"
#include "correct/Correction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace autocorrect::kernels {
namespace {

constexpr std::uint8_t kSentinel = 0xA5;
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

std::vector<std::size_t> Lengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n)
        lengths.push_back(n);
    for (const std::size_t n : {255u, 256u, 1000u, 1920u, 4097u})
        lengths.push_back(n);
    return lengths;
}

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
    for (const unsigned int contrast : {0u, 1u, 32u, 127u, 128u, 254u, 255u}) {
        for (const std::size_t n : Lengths()) {
            SCOPED_TRACE(::testing::Message() << "contrast " << contrast << ", width " << n);
            const Padded fastSurface = Random(n, random);
            Padded samples = Random(n, random);
            // Some samples exactly at the contrast, on either side of it.
            for (std::size_t i = 0; i < n; i += 5) {
                const std::uint8_t level = fastSurface.bytes[kPad + i];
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
                    if (weighted)
                        for (auto& w : weights.samples)
                            w = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(random() | 1);
                    const autocorrect::Plane* w = weighted ? &weights : nullptr;
                    const autocorrect::Plane eroded = autocorrect::Erode(plane, w, radius);
                    const autocorrect::Plane dilated = autocorrect::Dilate(plane, w, radius);
                    ASSERT_EQ(eroded.width, width);
                    ASSERT_EQ(eroded.height, height);
                    ASSERT_EQ(eroded.samples.size(), plane.samples.size());
                    for (unsigned int y = 0; y < height; ++y) {
                        for (unsigned int x = 0; x < width; ++x) {
                            int low = 255;
                            int high = 0;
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
                const auto level = static_cast<std::uint8_t>(40 * ((x / 16 + y / 16) % 5) + random() % 6);
                plane.At(x, y) = random() % 50 == 0 ? static_cast<std::uint8_t>(random()) : level;
                if (c.weighted)
                    weights.At(x, y) = random() % 4 == 0 ? 0 : static_cast<std::uint8_t>(random() | 1);
            }
        const autocorrect::Plane* w = c.weighted ? &weights : nullptr;
        autocorrect::Plane surface = autocorrect::Dilate(autocorrect::Erode(plane, w, c.radius), w, c.radius);
        const autocorrect::Plane before = surface;
        DespotRowReference(surface.samples.data(), plane.samples.data(), surface.samples.size(), 32);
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
            AffineLumaRowSse2(inPlace.data(), share.data(), scale, inPlace.data(), static_cast<unsigned int>(n));
            ASSERT_EQ(inPlace.bytes, plain.bytes);
        }
    }
}
#endif

#if AUTOCORRECT_HAVE_AVX2
TEST(Kernels, TableAvx2MatchesTheReference)
{
    if (!CpuHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    std::mt19937 random(4);
    const Table table = RandomTable(random);
    std::vector<std::size_t> lengths = Lengths();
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
    for (int v = 0; v < 256; ++v)
        follow[static_cast<std::size_t>(v)]
            = static_cast<std::uint8_t>(std::clamp<long>(std::lround(128.0 + (v - 128) * 1.37), 16, 240));
    lines.push_back(follow);
    lines.push_back(Table {});
    for (std::size_t t = 0; t < lines.size(); ++t) {
        SCOPED_TRACE(t);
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
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    map.m[r][c] = (r == c ? 65536 : 0) + static_cast<std::int32_t>(random() % 40000) - 20000;
                map.offset[r] = static_cast<std::int32_t>(random() % (1u << 24)) - (1 << 23);
            }
            const unsigned int chromaWidth = xStep == 2 ? (lumaWidth + 1) / 2 : lumaWidth;
            Padded top = Random(lumaWidth, random);
            Padded bottom = Random(lumaWidth, random);
            Padded u = Random(chromaWidth, random);
            Padded v = Random(chromaWidth, random);
            Padded fastU(chromaWidth), fastV(chromaWidth), plainU(chromaWidth), plainV(chromaWidth);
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

} // namespace
} // namespace autocorrect::kernels
