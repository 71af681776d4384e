/*
 * Works on runs of samples: table look-ups, 3x3 affine maps in 16.16 fixed point, chroma changes,
 * splitting and joining of interleaved pixels, minima and maxima over rows, and the decoding of
 * picked columns. For many operations a plain loop fixes the result, and a faster form does whole
 * blocks and hands the remaining samples to that loop. SSE2 forms are chosen at compile time, AVX2
 * forms by asking the CPU at run time. Small classes (RgbAffine, RgbToLuma, RgbSaturation,
 * TableApplier) do the costly analysis of a map or table once in their constructor, so that their
 * call operator only picks a path. Samples deeper than 8 bits take separate loops in double, with
 * parameters given in 8-bit levels or in sample units.
 */
#include "base/Kernels.h"

#include "base/Frame.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if AUTOCORRECT_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace autocorrect::kernels {

// Works in place; also finishes the last samples that ApplyTableWords leaves over.
void ApplyTableReference(std::uint8_t* samples, std::size_t count, const Table& table)
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = table[samples[i]];
}

// Reads eight samples as one 64-bit word and puts each looked-up byte back at the bit position it
// came from, so the result doesn't depend on the machine's byte order. Up to seven samples are
// left for the plain loop.
void ApplyTableWords(std::uint8_t* samples, std::size_t count, const Table& table)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t in;
        // memcpy lets samples start at any address; a cast to a 64-bit pointer would need
        // alignment and break the aliasing rules.
        std::memcpy(&in, samples + i, 8);
        std::uint64_t out = 0;
        for (int k = 0; k < 8; ++k)
            out |= std::uint64_t {table[(in >> (8 * k)) & 0xFF]} << (8 * k);
        std::memcpy(samples + i, &out, 8);
    }
    ApplyTableReference(samples + i, count - i, table);
}

// First each component goes through its own table, then the pair through the joint tables, whose
// row is the mapped v and whose column is the mapped u. Mapped values u 100 and v 130 give entry
// 130 * 256 + 100 = 33380.
void ApplyUVReference(std::uint8_t* u, std::uint8_t* v, std::size_t count, const Table& tu, const Table& tv,
    const UVTable& newU, const UVTable& newV)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The index is taken before either store, as both new values depend on the old pair.
        const std::size_t index = std::size_t {tv[v[i]]} * 256 + tu[u[i]];
        u[i] = newU[index];
        v[i] = newV[index];
    }
}

void ApplyUVWords(std::uint8_t* u, std::uint8_t* v, std::size_t count, const Table& tu, const Table& tv,
    const UVTable& newU, const UVTable& newV)
{
    // Eight pairs per load and store, for the reason given at ApplyTableWords.
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t inU;
        std::uint64_t inV;
        std::memcpy(&inU, u + i, 8);
        std::memcpy(&inV, v + i, 8);
        std::uint64_t outU = 0;
        std::uint64_t outV = 0;
        for (int k = 0; k < 8; ++k) {
            // Byte k of both words belongs to the same pixel, so one shift serves both, and the
            // index is formed as in ApplyUVReference.
            const std::size_t index = std::size_t {tv[(inV >> (8 * k)) & 0xFF]} * 256 + tu[(inU >> (8 * k)) & 0xFF];
            outU |= std::uint64_t {newU[index]} << (8 * k);
            outV |= std::uint64_t {newV[index]} << (8 * k);
        }
        std::memcpy(u + i, &outU, 8);
        std::memcpy(v + i, &outV, 8);
    }
    ApplyUVReference(u + i, v + i, count - i, tu, tv, newU, newV);
}

// Turns luma into scale * luma + share, where share already holds what chroma and the offset add
// at that column, including the rounding half. With scale 65536 and share 32768 a sample of 100
// gives (6553600 + 32768) >> 16 = 100. AffineChromaRowReference fills share, so the chroma row has
// to be done before its luma rows.
void AffineLumaRowReference(
    const std::uint8_t* in, const std::int32_t* share, std::int32_t scale, std::uint8_t* out, unsigned int width)
{
    for (unsigned int x = 0; x < width; ++x)
        out[x] = ClampToByte((scale * in[x] + share[x]) >> 16);
}

#if AUTOCORRECT_HAVE_SSE2
void AffineLumaRowSse2(
    const std::uint8_t* in, const std::int32_t* share, std::int32_t scale, std::uint8_t* out, unsigned int width)
{
    unsigned int x = 0;
    // The product in 32 bits from the 16-bit halves of the scale, which must
    // be non-negative and below 2^24 (a luma gain below 256).
    if (scale >= 0 && scale < (1 << 24)) {
        const __m128i scaleLow = _mm_set1_epi16(static_cast<short>(scale & 0xFFFF));
        const __m128i scaleHigh = _mm_set1_epi16(static_cast<short>(scale >> 16));
        const __m128i zero = _mm_setzero_si128();
        for (; x + 8 <= width; x += 8) {
            const __m128i luma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)), zero);
            // SSE2 has no 32-bit low multiply, so the product is built from 16-bit parts: low
            // keeps its lower half, high takes the carry of luma * scaleLow plus luma * scaleHigh.
            // For luma 200 and scale 98304 (1.5) scaleLow is 32768 and scaleHigh 1: low is 0 and
            // high is 100 + 200 = 300, that is 300 * 65536.
            const __m128i low = _mm_mullo_epi16(luma, scaleLow);
            const __m128i high = _mm_add_epi16(_mm_mulhi_epu16(luma, scaleLow), _mm_mullo_epi16(luma, scaleHigh));
            const __m128i first = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high),
                                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(share + x))),
                16);
            const __m128i second = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(low, high),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(share + x + 4))),
                16);
            // After the shift the values fit 16 bits, so the signed pack loses nothing, and the
            // unsigned pack then saturates to 0..255 just as ClampToByte does.
            const __m128i words = _mm_packs_epi32(first, second);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
        }
    }
    // Does the last samples, or the whole row when the scale is out of range, as x is then still
    // 0.
    AffineLumaRowReference(in + x, share + x, scale, out + x, width - x);
}
#endif

// For each chroma sample, maps the pair together with the mean of the luma it covers, and leaves
// in share the part of the new luma that comes from chroma. Passing the same row as top and bottom
// gives the mean of that one row. The luma read here has to be the unmapped one, so a caller that
// maps luma in place does so after this call.
void AffineChromaRowReference(const FixedYCbCrMap& map, const std::uint8_t* top, const std::uint8_t* bottom,
    unsigned int lumaWidth, unsigned int xStep, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* uOut,
    std::uint8_t* vOut, std::int32_t* share, unsigned int chromaWidth)
{
    for (unsigned int cx = 0; cx < chromaWidth; ++cx) {
        const unsigned int x0 = cx * xStep;
        // Keeps the second column inside the row. At luma width 5 and xStep 2 the last chroma
        // sample has x0 = 4 and x1 = min(5, 4) = 4, so the last column counts twice. With xStep 1
        // both columns are always the same.
        const unsigned int x1 = std::min(x0 + xStep - 1, lumaWidth - 1);
        // The 2 rounds the quarter half up: 10, 11, 10 and 11 give (42 + 2) >> 2 = 11.
        const std::int32_t meanLuma = (top[x0] + top[x1] + bottom[x0] + bottom[x1] + 2) >> 2;
        const std::int32_t cb = u[cx];
        const std::int32_t cr = v[cx];
        // The luma offset goes in here, once per chroma sample, so that the luma row has a single
        // addition per pixel left.
        const std::int32_t part = map.m[0][1] * cb + map.m[0][2] * cr + map.offset[0];
        share[x0] = part;
        // Nothing is written for a column that is not there, so share needs no more than lumaWidth
        // entries.
        if (x1 != x0)
            share[x1] = part;
        uOut[cx] = ClampToByte((map.m[1][0] * meanLuma + map.m[1][1] * cb + map.m[1][2] * cr + map.offset[1]) >> 16);
        vOut[cx] = ClampToByte((map.m[2][0] * meanLuma + map.m[2][1] * cb + map.m[2][2] * cr + map.offset[2]) >> 16);
    }
}

// Maps pixels in place. Each output is the sum of three entries, one per input channel, and the
// shift then floors it, so any rounding half has to be in the tables already.
void AffineRgbRowReference(const FixedTables& map, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The three inputs are copied first, because r[i] is overwritten before the new green and
        // blue are worked out from it.
        const std::uint8_t red = r[i];
        const std::uint8_t green = g[i];
        const std::uint8_t blue = b[i];
        r[i] = ClampToByte((map[0][0][red] + map[0][1][green] + map[0][2][blue]) >> 16);
        g[i] = ClampToByte((map[1][0][red] + map[1][1][green] + map[1][2][blue]) >> 16);
        b[i] = ClampToByte((map[2][0][red] + map[2][1][green] + map[2][2][blue]) >> 16);
    }
}

// Looks for maps in which each output depends on its own input alone, such as a gain per channel.
// Those become three byte tables; other maps keep the full sum, with lines prepared where AVX2 can
// use them.
RgbAffine::RgbAffine(const FixedTables& map)
    : map_(map)
{
    // True when the entry is the same for all 256 inputs, so that the input has no influence on
    // the output.
    const auto constant = [](const std::array<std::int32_t, 256>& table) {
        return std::all_of(table.begin(), table.end(), [&](std::int32_t entry) { return entry == table[0]; });
    };
    perChannel_ = true;
    // The tables off the diagonal need only be constant, not zero: a constant, such as a share of
    // the offset, is added into the channel's own table below.
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < 3; ++k)
            perChannel_ = perChannel_ && (k == c || constant(map[c][k]));
    if (!perChannel_) {
#if AUTOCORRECT_HAVE_AVX2
        // If LinesOf finds no scale that fits, lines_ stays empty and the call operator uses the
        // plain loop.
        if (CpuHasAvx2())
            lines_ = LinesOf(map_);
#endif
        return;
    }
    for (std::size_t c = 0; c < 3; ++c) {
        // The other inputs' entries, the same for every sample, summed as
        // the map sums them.
        for (std::size_t v = 0; v < 256; ++v) {
            // Sums before the shift, like the row kernels, so the byte table matches them exactly.
            // Shifting each entry on its own would drop the fractions that together can make a
            // whole level.
            std::int32_t sum = 0;
            for (std::size_t k = 0; k < 3; ++k)
                sum += map[c][k][k == c ? v : 0];
            channels_[c][v] = ClampToByte(sum >> 16);
        }
        appliers_[c].emplace(channels_[c]);
    }
}

// Works in place. The channels can be done one after another only in the per-channel case; the
// other kernels need all three old samples of a pixel at once.
void RgbAffine::operator()(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count) const
{
    if (perChannel_) {
        (*appliers_[0])(r, count);
        (*appliers_[1])(g, count);
        (*appliers_[2])(b, count);
        return;
    }
#if AUTOCORRECT_HAVE_AVX2
    if (lines_) {
        AffineRgbRowAvx2(map_, *lines_, r, g, b, count);
        return;
    }
#endif
    AffineRgbRowReference(map_, r, g, b, count);
}

// Uses rows 1 and 2 of the map, the Cb and Cr outputs; row 0 is for LumaOfRgbRowReference. One
// chroma pair is written per pixel, with no subsampling.
void ChromaOfRgbRowReference(const FixedTables& map, const std::uint8_t* r, const std::uint8_t* g,
    const std::uint8_t* b, std::uint8_t* cb, std::uint8_t* cr, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        cb[i] = ClampToByte((map[1][0][r[i]] + map[1][1][g[i]] + map[1][2][b[i]]) >> 16);
        cr[i] = ClampToByte((map[2][0][r[i]] + map[2][1][g[i]] + map[2][2][b[i]]) >> 16);
    }
}

// Replaces each of the nine tables by a straight line and records per output how far the true sum
// can lie from the sum of the lines. The scaled table sum lies in [lines + base, lines + base +
// spread]; where both ends give the same byte, the lines alone settle the result. Returns nothing
// if even shift 0 overflows.
std::optional<MapLines> LinesOf(const FixedTables& map)
{
    // The finest scale whose sums stay within 32 bits.
    for (const int shift : {6, 4, 2, 0}) {
        MapLines lines {};
        // A finer scale makes the rounded slopes more exact. Coefficients adding up to 3.0 reach 3
        // * 65536 * 255 * 64, about 3.2e9, at shift 6, which is too much for 32 bits; at shift 4
        // it is about 8.0e8 and fits.
        lines.shift = shift;
        bool fits = true;
        for (std::size_t c = 0; c < 3; ++c) {
            std::int64_t base = 0;
            std::int64_t low = 0; // the least and the most of the sum of the lines
            std::int64_t high = 0;
            std::int64_t below = 0; // of the tables' sum under the lines
            std::int64_t above = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                const std::array<std::int32_t, 256>& table = map[c][k];
                const double scale = std::ldexp(1.0, shift);
                // The line runs from the first entry towards the last, with its slope rounded to
                // an integer at this scale. What the rounding and any bend in the table add is
                // measured entry by entry below.
                const auto slope
                    = static_cast<std::int64_t>(std::lround(double(table[255] - table[0]) * scale / 255.0));
                const std::int64_t start = std::int64_t {table[0]} << shift;
                std::int64_t least = INT64_MAX;
                std::int64_t most = INT64_MIN;
                for (std::int64_t v = 0; v < 256; ++v) {
                    // At v = 0 this is exactly 0, so least is never above 0 and most never below
                    // it, and the spread cannot be negative.
                    const std::int64_t off
                        = (std::int64_t {table[static_cast<std::size_t>(v)]} << shift) - (v * slope + start);
                    least = std::min(least, off);
                    most = std::max(most, off);
                }
                fits = fits && slope >= INT32_MIN && slope <= INT32_MAX;
                lines.slope[c][k] = static_cast<std::int32_t>(slope);
                base += start;
                // A line through 0 has its extremes at input 0 or 255. Adding these per input
                // bounds the sum for every combination of three samples.
                low += std::min<std::int64_t>(0, 255 * slope);
                high += std::max<std::int64_t>(0, 255 * slope);
                below += least;
                above += most;
            }
            // The tables' sum, scaled, lies in [line + base + below, line + base + above].
            const std::int64_t first = base + below;
            const std::int64_t spread = above - below;
            // Checks the lowest and the highest value the sum can take, the spread included, since
            // base and spread are added to the lines in 32 bits.
            fits = fits && first + low >= INT32_MIN && first + high + spread <= INT32_MAX && spread <= INT32_MAX;
            // When fits is false these casts may have cut the values, but the struct is then
            // dropped and the next scale tried.
            lines.base[c] = static_cast<std::int32_t>(first);
            lines.spread[c] = static_cast<std::int32_t>(spread);
        }
        if (fits)
            return lines;
    }
    return std::nullopt;
}

// The lines are found anew at each call, which takes passes over all nine tables, so calls pay off
// with many samples each. RgbToLuma and RgbAffine keep theirs instead.
void ChromaOfRgbRow(const FixedTables& map, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    std::uint8_t* cb, std::uint8_t* cr, std::size_t count)
{
#if AUTOCORRECT_HAVE_AVX2
    // Asks the CPU once per process; the initialisation of a local static is thread-safe.
    static const bool avx2 = CpuHasAvx2();
    if (avx2) {
        if (const std::optional<MapLines> lines = LinesOf(map)) {
            ChromaOfRgbRowAvx2(map, *lines, r, g, b, cb, cr, count);
            return;
        }
    }
#endif
    ChromaOfRgbRowReference(map, r, g, b, cb, cr, count);
}

// Returns the bitwise AND of all alphas, which is 255 exactly when every pixel is opaque. Any
// other value only says that some pixel is not: 254 and 253 give 252. With count 0 the result is
// 255.
std::uint8_t SplitRgbaReference(
    const std::uint8_t* rgba, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b)
{
    unsigned int opaque = 255;
    for (std::size_t i = 0; i < count; ++i) {
        r[i] = rgba[4 * i];
        g[i] = rgba[4 * i + 1];
        b[i] = rgba[4 * i + 2];
        opaque &= rgba[4 * i + 3];
    }
    return static_cast<std::uint8_t>(opaque);
}

void JoinRgbaReference(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    const std::uint8_t* alphaFrom, std::uint8_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Alpha is read before the pixel is written, so out may be the very buffer that alpha
        // comes from.
        const std::uint8_t a = alphaFrom[4 * i + 3];
        out[4 * i] = r[i];
        out[4 * i + 1] = g[i];
        out[4 * i + 2] = b[i];
        out[4 * i + 3] = a;
    }
}

std::uint8_t SplitRgba(const std::uint8_t* rgba, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b)
{
#if AUTOCORRECT_HAVE_AVX2
    static const bool avx2 = CpuHasAvx2();
    if (avx2)
        return SplitRgbaAvx2(rgba, count, r, g, b);
#endif
    return SplitRgbaReference(rgba, count, r, g, b);
}

void JoinRgba(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const std::uint8_t* alphaFrom,
    std::uint8_t* out, std::size_t count)
{
#if AUTOCORRECT_HAVE_AVX2
    static const bool avx2 = CpuHasAvx2();
    if (avx2) {
        JoinRgbaAvx2(r, g, b, alphaFrom, out, count);
        return;
    }
#endif
    JoinRgbaReference(r, g, b, alphaFrom, out, count);
}

void MinMaxRowReference(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* darkest,
    std::uint8_t* brightest, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        darkest[i] = std::min({r[i], g[i], b[i]});
        brightest[i] = std::max({r[i], g[i], b[i]});
    }
}

// Per pixel the smallest and the largest of the three channels, sixteen at a time where SSE2 is
// there. The three inputs of a block are loaded before the first store.
void MinMaxRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* darkest,
    std::uint8_t* brightest, std::size_t count)
{
    std::size_t i = 0;
#if AUTOCORRECT_HAVE_SSE2
    for (; i + 16 <= count; i += 16) {
        const __m128i red = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
        const __m128i green = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
        const __m128i blue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(darkest + i), _mm_min_epu8(_mm_min_epu8(red, green), blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(brightest + i), _mm_max_epu8(_mm_max_epu8(red, green), blue));
    }
#endif
    MinMaxRowReference(r + i, g + i, b + i, darkest + i, brightest + i, count - i);
}

// The weights 54, 183 and 19 add up to 256, so greys keep their value: 100 gives (25600 + 128) >>
// 8 = 100. Pure red 255 gives (13770 + 128) >> 8 = 54.
void Luma709RowReference(
    const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* luma, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        luma[i] = static_cast<std::uint8_t>((54u * r[i] + 183u * g[i] + 19u * b[i] + 128u) >> 8);
}

void Luma709Row(
    const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* luma, std::size_t count)
{
    std::size_t i = 0;
#if AUTOCORRECT_HAVE_SSE2
    // The sum is at most 255 * 256 + 128: unsigned 16-bit lanes hold it.
    const __m128i zero = _mm_setzero_si128();
    const __m128i kr = _mm_set1_epi16(54);
    const __m128i kg = _mm_set1_epi16(183);
    const __m128i kb = _mm_set1_epi16(19);
    const __m128i half = _mm_set1_epi16(128);
    for (; i + 8 <= count; i += 8) {
        const auto words = [&](const std::uint8_t* samples) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)), zero);
        };
        const __m128i sum
            = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(words(r + i), kr), _mm_mullo_epi16(words(g + i), kg)),
                _mm_add_epi16(_mm_mullo_epi16(words(b + i), kb), half));
        // The shift has to be the logical one: sums above 32767 have their top bit set, and an
        // arithmetic shift would take them for negative.
        const __m128i y = _mm_srli_epi16(sum, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + i), _mm_packus_epi16(y, y));
    }
#endif
    Luma709RowReference(r + i, g + i, b + i, luma + i, count - i);
}

// Finds the pixel's chroma, looks up the pair it should become, and adds to R', G' and B' what
// that change of Cb and Cr amounts to. Luma is never computed, and the samples themselves are not
// coded and decoded again, so they don't take on the rounding of that trip.
void SaturateRgbRowReference(const FixedTables& toChroma, const ChromaDeltaTables& delta, const UVTable& newU,
    const UVTable& newV, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count)
{
    std::uint8_t* const channels[3] = {r, g, b};
    for (std::size_t i = 0; i < count; ++i) {
        const int cb = ClampToByte((toChroma[1][0][r[i]] + toChroma[1][1][g[i]] + toChroma[1][2][b[i]]) >> 16);
        const int cr = ClampToByte((toChroma[2][0][r[i]] + toChroma[2][1][g[i]] + toChroma[2][2][b[i]]) >> 16);
        const std::size_t index = static_cast<std::size_t>(cr) * 256 + static_cast<std::size_t>(cb);
        // A change lies in -255..255; adding 255 makes it an index 0..510, with 255 for no change.
        const int du = newU[index] - cb + 255;
        const int dv = newV[index] - cr + 255;
        // A pixel whose pair the tables leave alone keeps its exact samples.
        if (du == 255 && dv == 255)
            continue;
        for (int c = 0; c < 3; ++c) {
            const std::int32_t change
                = (delta.fromCb[c][static_cast<std::size_t>(du)] + delta.fromCr[c][static_cast<std::size_t>(dv)]) >> 16;
            channels[c][i] = ClampToByte(channels[c][i] + change);
        }
    }
}

// Works out SaturateRgbRowReference's additions once for all 65536 chroma pairs, so that a pixel
// needs a single index. The index is Cr * 256 + Cb, the layout of newU and newV.
SaturationChanges ChangesOf(const ChromaDeltaTables& delta, const UVTable& newU, const UVTable& newV)
{
    SaturationChanges changes;
    // One entry more than there are pairs, so that a 32-bit read at the last 16-bit entry stays
    // inside the vector.
    for (std::vector<std::int16_t>& change : changes.change)
        change.assign(65536 + 1, 0);
    bool packs = true;
    for (std::size_t index = 0; index < 65536; ++index) {
        const int cb = static_cast<int>(index & 0xFF);
        const int cr = static_cast<int>(index >> 8);
        const auto du = static_cast<std::size_t>(newU[index] - cb + 255);
        const auto dv = static_cast<std::size_t>(newV[index] - cr + 255);
        for (std::size_t c = 0; c < 3; ++c) {
            // Within +-600 for any coding: R', G' and B' change by at most
            // about 2.1 times the chroma's change, which is within 255.
            const std::int32_t change = (delta.fromCb[c][du] + delta.fromCr[c][dv]) >> 16;
            changes.change[c][index] = static_cast<std::int16_t>(std::clamp(change, -32768, 32767));
            // Ten signed bits hold -512..511. A single change outside that leaves packed empty,
            // which RgbSaturation takes as the sign to use the 16-bit tables.
            packs = packs && change >= -512 && change <= 511;
        }
    }
    if (packs) {
        changes.packed.resize(65536);
        for (std::size_t index = 0; index < 65536; ++index) {
            std::uint32_t entry = 0;
            // Masking keeps the two's complement form in ten bits: red in bits 0 to 9, green in 10
            // to 19, blue in 20 to 29. Changes of 5, -3 and 0 give 5 | 0x3FD << 10 = 1045509. A
            // reader has to extend the sign again.
            for (std::size_t c = 0; c < 3; ++c)
                entry |= (static_cast<std::uint32_t>(changes.change[c][index]) & 0x3FF) << (10 * c);
            changes.packed[index] = entry;
        }
    }
    return changes;
}

void LumaOfRgbRowReference(const FixedTables& map, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    std::uint8_t* y, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        y[i] = ClampToByte((map[0][0][r[i]] + map[0][1][g[i]] + map[0][2][b[i]]) >> 16);
}

// Finds the lines once for all rows of a frame. Without AVX2 they would go unused, so lines_ stays
// empty and the plain loop runs.
RgbToLuma::RgbToLuma(const FixedTables& map)
    : map_(map)
{
#if AUTOCORRECT_HAVE_AVX2
    if (CpuHasAvx2())
        lines_ = LinesOf(map_);
#endif
}

void RgbToLuma::operator()(
    const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y, std::size_t count) const
{
#if AUTOCORRECT_HAVE_AVX2
    if (lines_) {
        LumaOfRgbRowAvx2(map_, *lines_, r, g, b, y, count);
        return;
    }
#endif
    LumaOfRgbRowReference(map_, r, g, b, y, count);
}

// Averages R', G' and B' over the pixels a chroma sample covers and codes the mean in double,
// rounding once at the end. With rows 1 the bottom pointers are not read. Each chroma sample has
// to cover at least one column inside width, as n is the divisor.
void ChromaOfMeansReference(const ChromaCoding& coding, const std::uint8_t* const (&top)[3],
    const std::uint8_t* const (&bottom)[3], unsigned int rows, unsigned int width, unsigned int xStep, std::uint8_t* cb,
    std::uint8_t* cr, unsigned int chromaWidth)
{
    for (unsigned int cx = 0; cx < chromaWidth; ++cx) {
        double sum[3] = {};
        int n = 0;
        for (unsigned int dy = 0; dy < rows; ++dy)
            for (unsigned int dx = 0; dx < xStep && cx * xStep + dx < width; ++dx) {
                // Only columns inside the picture are summed, so an odd width gives a narrower
                // last block: at width 5 and xStep 2 the third block has one column, and n equals
                // rows.
                const unsigned int px = cx * xStep + dx;
                for (std::size_t c = 0; c < 3; ++c)
                    sum[c] += (dy == 0 ? top : bottom)[c][px];
                ++n;
            }
        const double mean[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
        double coded[3] = {};
        // Starts at 1 because row 0 of the matrix is luma, which is not wanted here.
        for (int k = 1; k < 3; ++k)
            coded[k] = coding.matrix[k][0] * mean[0] + coding.matrix[k][1] * mean[1] + coding.matrix[k][2] * mean[2]
                + coding.offset[k];
        cb[cx] = RoundToByte(coded[1]);
        cr[cx] = RoundToByte(coded[2]);
    }
}

void ChromaOfMeans(const ChromaCoding& coding, const std::uint8_t* const (&top)[3],
    const std::uint8_t* const (&bottom)[3], unsigned int rows, unsigned int width, unsigned int xStep, std::uint8_t* cb,
    std::uint8_t* cr, unsigned int chromaWidth)
{
#if AUTOCORRECT_HAVE_AVX2
    static const bool avx2 = CpuHasAvx2();
    if (avx2) {
        ChromaOfMeansAvx2(coding, top, bottom, rows, width, xStep, cb, cr, chromaWidth);
        return;
    }
#endif
    ChromaOfMeansReference(coding, top, bottom, rows, width, xStep, cb, cr, chromaWidth);
}

void SplitRgbReference(const std::uint8_t* rgb, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b)
{
    for (std::size_t i = 0; i < count; ++i) {
        r[i] = rgb[3 * i];
        g[i] = rgb[3 * i + 1];
        b[i] = rgb[3 * i + 2];
    }
}

void SplitRgb(const std::uint8_t* rgb, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b)
{
#if AUTOCORRECT_HAVE_AVX2
    static const bool avx2 = CpuHasAvx2();
    if (avx2) {
        SplitRgbAvx2(rgb, count, r, g, b);
        return;
    }
#endif
    SplitRgbReference(rgb, count, r, g, b);
}

// Gives the additions of SaturateRgbRowReference from the tables of ChangesOf, without a test for
// unchanged pixels.
void SaturateRgbRowChanges(const FixedTables& toChroma, const SaturationChanges& changes, std::uint8_t* r,
    std::uint8_t* g, std::uint8_t* b, std::size_t count)
{
    const std::int16_t* const toRed = changes.change[0].data();
    const std::int16_t* const toGreen = changes.change[1].data();
    const std::int16_t* const toBlue = changes.change[2].data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t red = r[i];
        const std::uint8_t green = g[i];
        const std::uint8_t blue = b[i];
        const std::uint32_t cb
            = ClampToByte((toChroma[1][0][red] + toChroma[1][1][green] + toChroma[1][2][blue]) >> 16);
        const std::uint32_t cr
            = ClampToByte((toChroma[2][0][red] + toChroma[2][1][green] + toChroma[2][2][blue]) >> 16);
        const std::uint32_t index = cr << 8 | cb;
        r[i] = ClampToByte(red + toRed[index]);
        g[i] = ClampToByte(green + toGreen[index]);
        b[i] = ClampToByte(blue + toBlue[index]);
    }
}

// The changes are shared, not copied, as they hold several tables of 65536 entries; the pointer
// must not be null. AVX2 is used only if both the packed table and the lines exist, so avx2_ being
// true guarantees that *lines_ is valid.
RgbSaturation::RgbSaturation(const FixedTables& toChroma, std::shared_ptr<const SaturationChanges> changes)
    : toChroma_(toChroma)
    , changes_(std::move(changes))
{
#if AUTOCORRECT_HAVE_AVX2
    if (CpuHasAvx2() && !changes_->packed.empty()) {
        lines_ = LinesOf(toChroma_);
        avx2_ = lines_.has_value();
    }
#endif
}

void RgbSaturation::operator()(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count) const
{
#if AUTOCORRECT_HAVE_AVX2
    if (avx2_) {
        SaturateRgbRowAvx2(toChroma_, *lines_, *changes_, r, g, b, count);
        return;
    }
#endif
    SaturateRgbRowChanges(toChroma_, *changes_, r, g, b, count);
}

// Lists the gains at which components would start to clip if a pixel's colour were spread about
// its luma, as y + gain * (v - y). Only gains under below are kept, in pixel order and not sorted.
// One pixel can give up to three, so out needs room for 3 * count values.
std::size_t ClippingGainsReference(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    const std::uint8_t* weights, std::size_t count, const double (&w)[3], double below, double* out)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A null weights pointer means that every pixel counts.
        if (weights && weights[i] == 0)
            continue;
        const double c[3] = {double(r[i]), double(g[i]), double(b[i])};
        const double y = w[0] * c[0] + w[1] * c[1] + w[2] * c[2];
        for (const double v : c) {
            // Components already at 0 or 255 are left out, as they are at the end of the range
            // before any gain.
            if (v >= 255.0 || v <= 0.0)
                continue;
            if (v > y + 0.5) {
                // The gain that brings the component to 254.5, from where rounding gives 255. With
                // y = 100 and v = 200 it is 154.5 / 100 = 1.545. The half level of distance asked
                // for above keeps the divisor away from 0.
                const double gain = (254.5 - y) / (v - y);
                if (gain < below)
                    out[n++] = gain;
            } else if (v < y - 0.5) {
                // The same towards black, where the limit is 0.5: y = 100 and v = 50 give 99.5 /
                // 50 = 1.99.
                const double gain = (y - 0.5) / (y - v);
                if (gain < below)
                    out[n++] = gain;
            }
        }
    }
    return n;
}

std::size_t ClippingGains(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    const std::uint8_t* weights, std::size_t count, const double (&w)[3], double below, double* out)
{
#if AUTOCORRECT_HAVE_AVX2
    static const bool avx2 = CpuHasAvx2();
    if (avx2)
        return ClippingGainsAvx2(r, g, b, weights, count, w, below, out);
#endif
    return ClippingGainsReference(r, g, b, weights, count, w, below, out);
}

namespace {

// The plain loop of MinOfRows (Max false) and MaxOfRows from sample first
// on.
template <bool Max>
void PickOfRowsFrom(
    std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t first, std::size_t count)
{
    // n must be at least 1, as the pick starts from row 0. All rows are read at i before out[i] is
    // written, so out may be one of the rows.
    for (std::size_t i = first; i < count; ++i) {
        std::uint8_t picked = rows[0][i];
        for (std::size_t k = 1; k < n; ++k)
            picked = Max ? std::max(picked, rows[k][i]) : std::min(picked, rows[k][i]);
        out[i] = picked;
    }
}

#if AUTOCORRECT_HAVE_SSE2
// The sixteen-sample steps of MinOfRows and MaxOfRows over N rows, the
// rows' pointers in registers (a byte store may alias the array of them).
template <std::size_t N, typename Pick>
std::size_t PickOfRowsSse2(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t count, Pick pick)
{
    std::array<const std::uint8_t*, N> at {};
    std::copy_n(rows, N, at.begin());
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[0] + i));
        for (std::size_t k = 1; k < N; ++k)
            v = pick(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[k] + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
    // The first sample not yet done, a multiple of 16; the caller goes on from there with the
    // plain loop.
    return i;
}

// The windows of the erosions and dilations (3, 5 and 7) unrolled, others
// from the plain loop alone; returns where the plain loop takes over.
template <typename Pick>
std::size_t PickOfRowsSse2(
    std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count, Pick pick)
{
    switch (n) {
    case 3:
        return PickOfRowsSse2<3>(out, rows, count, pick);
    case 5:
        return PickOfRowsSse2<5>(out, rows, count, pick);
    case 7:
        return PickOfRowsSse2<7>(out, rows, count, pick);
    default:
        return 0;
    }
}
#endif

} // namespace

void MinOfRowsReference(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count)
{
    PickOfRowsFrom<false>(out, rows, n, 0, count);
}

void MaxOfRowsReference(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count)
{
    PickOfRowsFrom<true>(out, rows, n, 0, count);
}

// The minimum across n rows at each column. A window along the row can be had by passing pointers
// into the same row, each shifted by one sample, provided out is a separate buffer.
void MinOfRows(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count)
{
    std::size_t i = 0;
#if AUTOCORRECT_HAVE_SSE2
    i = PickOfRowsSse2(out, rows, n, count, [](__m128i a, __m128i b) { return _mm_min_epu8(a, b); });
#endif
    PickOfRowsFrom<false>(out, rows, n, i, count);
}

void MaxOfRows(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count)
{
    std::size_t i = 0;
#if AUTOCORRECT_HAVE_SSE2
    i = PickOfRowsSse2(out, rows, n, count, [](__m128i a, __m128i b) { return _mm_max_epu8(a, b); });
#endif
    PickOfRowsFrom<true>(out, rows, n, i, count);
}

// Lets the surface follow the samples except where a sample stands out above it by more than
// contrast; there the surface keeps its value. With contrast 20 and surface 50 a sample of 70 is
// taken and 71 is not. Darker samples are always taken.
void DespotRowReference(std::uint8_t* surface, const std::uint8_t* samples, std::size_t count, unsigned int contrast)
{
    for (std::size_t i = 0; i < count; ++i)
        if (int(samples[i]) - int(surface[i]) <= int(contrast))
            surface[i] = samples[i];
}

void DespotRow(std::uint8_t* surface, const std::uint8_t* samples, std::size_t count, unsigned int contrast)
{
    std::size_t i = 0;
#if AUTOCORRECT_HAVE_SSE2
    // At 255, contrast + 1 would wrap to 0 in a byte and mark every sample as standing out. The
    // plain loop handles that case correctly: no rise exceeds 255, so it copies everything.
    if (contrast < 255) {
        // The sample less the surface, saturated at 0, is above contrast
        // exactly where the sample stands out: then max(rise, contrast + 1)
        // equals the rise.
        const __m128i above = _mm_set1_epi8(static_cast<char>(contrast + 1));
        for (; i + 16 <= count; i += 16) {
            const __m128i sample = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
            const __m128i level = _mm_loadu_si128(reinterpret_cast<const __m128i*>(surface + i));
            const __m128i rise = _mm_subs_epu8(sample, level);
            // SSE2 has no unsigned byte comparison, hence the maximum and the test for equality.
            // With contrast 20 a rise of 21 gives max(21, 21) = 21, a spot; a rise of 20 gives 21,
            // which differs from it.
            const __m128i spot = _mm_cmpeq_epi8(_mm_max_epu8(rise, above), rise);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(surface + i),
                _mm_or_si128(_mm_and_si128(spot, level), _mm_andnot_si128(spot, sample)));
        }
    }
#endif
    DespotRowReference(surface + i, samples + i, count - i, contrast);
}

// Counts samples outside low..high, both ends included. An empty range, or one reaching past 255,
// counts every sample as outside.
std::size_t CountOutside(const std::uint8_t* samples, std::size_t count, unsigned int low, unsigned int high)
{
    if (low > high || high > 255)
        return count;
    // One unsigned comparison per sample, counted in blocks of 255 in 8 bits
    // so that the loop vectorises.
    const auto base = static_cast<std::uint8_t>(low);
    // Subtracting low wraps the samples below it to large values, so one comparison covers both
    // ends. For 16..235 the span is 219: 10 becomes 250 and 240 becomes 224, both outside, while
    // 16 becomes 0.
    const auto span = static_cast<std::uint8_t>(high - low);
    std::size_t outside = 0;
    for (std::size_t start = 0; start < count; start += 255) {
        const std::size_t end = std::min(count, start + 255);
        // At most 255 hits per block, which 8 bits just hold; a block of 256 could wrap to 0.
        std::uint8_t block = 0;
        for (std::size_t i = start; i < end; ++i)
            block = static_cast<std::uint8_t>(block + (static_cast<std::uint8_t>(samples[i] - base) > span));
        outside += block;
    }
    return outside;
}

namespace {

// The line's base, from, low and high are in 8-bit levels and are brought to the sample's depth by
// steps; the slope is a ratio and needs no scaling. The result lies between the sample (strength
// 0) and the clamped line (strength 1).
double LineAt(const Line& line, double sample, double steps, std::uint32_t max)
{
    const double low = line.low * steps;
    // An upper limit of 255 means no limit at any depth. At 10-bit Y'CbCr, where steps is 4, 255 *
    // 4 = 1020 would cut off the samples up to 1023.
    const double high = line.high >= 255.0 ? double(max) : line.high * steps;
    const double y = std::clamp(line.base * steps + line.slope * (sample - line.from * steps), low, high);
    return sample + line.strength * (y - sample);
}

// The largest factor by which a component x (levels about neutral) can be
// scaled inside -128..127; none at 0.
double ComponentLimit(double x)
{
    // An x of -64 allows a factor of 2, one of 100 allows 1.27. At 0 the huge value leaves the
    // choice to the other component.
    return x < 0.0 ? -128.0 / x : (x > 0.0 ? 127.0 / x : HUGE_VAL);
}

// A chroma pair in levels about neutral, scaled by the gain within its limit
// gain, then clamped to 16..240 levels (as levels, not about neutral).
void GainPair(double u, double v, double gain, double& uOut, double& vOut)
{
    // Both components take the same factor, which keeps their ratio and so the hue until the final
    // clamp. For u = 100, v = -20 and gain 2 the limits are 1.27 and 6.4, so g is 1.27: u becomes
    // 255, clamped to 240, and v becomes 102.6.
    const double g = std::min({gain, ComponentLimit(u), ComponentLimit(v)});
    uOut = std::clamp(u * g + 128.0, 16.0, 240.0);
    vOut = std::clamp(v * g + 128.0, 16.0, 240.0);
}

} // namespace

void ApplyLineReference(std::uint16_t* samples, std::size_t count, const Line& line, double steps, std::uint32_t max)
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = RoundToWide(LineAt(line, samples[i], steps, max), max);
}

// Tabulates ApplyLineReference for every sample 0..max; both go through LineAt and RoundToWide, so
// ApplyWideTable with this table gives identical results.
WideTable LineTable(const Line& line, double steps, std::uint32_t max)
{
    WideTable table(std::size_t {max} + 1);
    for (std::uint32_t v = 0; v <= max; ++v)
        table[v] = RoundToWide(LineAt(line, v, steps, max), max);
    return table;
}

// Stretches a 256-entry table to a deeper sample range by drawing straight segments between
// neighbouring entries, so that deep samples don't fall into 8-bit steps.
WideTable InterpolatedTable(const Table& table, double steps, std::uint32_t max)
{
    WideTable wide(std::size_t {max} + 1);
    for (std::uint32_t v = 0; v <= max; ++v) {
        // Past the last entry (255 to 256 levels) the last segment goes on.
        const double x = double(v) / steps;
        const auto k = std::min(static_cast<std::size_t>(x), std::size_t {254});
        // For 10-bit Y'CbCr, v = 1023 gives x = 255.75 and k = 254. With a table that changes
        // nothing the level is 254 + 1.75 * 1 = 255.75, and times 4 that is 1023 again.
        const double level = table[k] + (x - double(k)) * (double(table[k + 1]) - double(table[k]));
        wide[v] = RoundToWide(level * steps, max);
    }
    return wide;
}

// The samples must not exceed the max the table was built for, as the look-up does not check them.
void ApplyWideTable(std::uint16_t* samples, std::size_t count, const WideTable& table)
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = table[samples[i]];
}

// Applies the optional tables, then the gain about neutral. A null tu or tv leaves that component
// as it is before the gain. At 10 bits steps is 4, so the neutral sample 512 gives 0 and comes
// back as 512 whatever the gain.
void ApplyGainWide(std::uint16_t* u, std::uint16_t* v, std::size_t count, const WideTable* tu, const WideTable* tv,
    double gain, double steps, std::uint32_t max)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double cb = (tu ? (*tu)[u[i]] : u[i]) / steps - 128.0;
        const double cr = (tv ? (*tv)[v[i]] : v[i]) / steps - 128.0;
        double cbOut = 0.0;
        double crOut = 0.0;
        GainPair(cb, cr, gain, cbOut, crOut);
        u[i] = RoundToWide(cbOut * steps, max);
        v[i] = RoundToWide(crOut * steps, max);
    }
}

// RoundToWide adds the rounding half itself, so share must not hold it already, unlike the share
// of the 16.16 kernels.
void AffineLumaRowWide(const std::uint16_t* in, const double* share, double scale, std::uint16_t* out,
    unsigned int width, std::uint32_t max)
{
    for (unsigned int x = 0; x < width; ++x)
        out[x] = RoundToWide(scale * in[x] + share[x], max);
}

// The form of AffineChromaRowReference for deep samples, with the same division of work: it fills
// share for AffineLumaRowWide and needs luma not yet mapped. The offsets are in steps of the
// samples' own depth.
void AffineChromaRowWide(const WideYCbCrMap& map, const std::uint16_t* top, const std::uint16_t* bottom,
    unsigned int lumaWidth, unsigned int xStep, const std::uint16_t* u, const std::uint16_t* v, std::uint16_t* uOut,
    std::uint16_t* vOut, double* share, unsigned int chromaWidth, std::uint32_t max)
{
    for (unsigned int cx = 0; cx < chromaWidth; ++cx) {
        const unsigned int x0 = cx * xStep;
        const unsigned int x1 = std::min(x0 + xStep - 1, lumaWidth - 1);
        // Rounded to a whole sample before it goes into the map, as in the 8-bit kernel. The sum
        // is taken in 32 bits, as four 16-bit samples do not fit 16.
        const double meanLuma = double((std::uint32_t {top[x0]} + top[x1] + bottom[x0] + bottom[x1] + 2) >> 2);
        const double cb = u[cx];
        const double cr = v[cx];
        const double part = map.m[0][1] * cb + map.m[0][2] * cr + map.offset[0];
        share[x0] = part;
        if (x1 != x0)
            share[x1] = part;
        uOut[cx] = RoundToWide(map.m[1][0] * meanLuma + map.m[1][1] * cb + map.m[1][2] * cr + map.offset[1], max);
        vOut[cx] = RoundToWide(map.m[2][0] * meanLuma + map.m[2][1] * cb + map.m[2][2] * cr + map.offset[2], max);
    }
}

// There is no offset, so the matrix is the same at every depth and needs no steps; only max
// changes.
void AffineRgbRowWide(
    const double (&m)[3][3], std::uint16_t* r, std::uint16_t* g, std::uint16_t* b, std::size_t count, std::uint32_t max)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double red = r[i];
        const double green = g[i];
        const double blue = b[i];
        r[i] = RoundToWide(m[0][0] * red + m[0][1] * green + m[0][2] * blue, max);
        g[i] = RoundToWide(m[1][0] * red + m[1][1] * green + m[1][2] * blue, max);
        b[i] = RoundToWide(m[2][0] * red + m[2][1] * green + m[2][2] * blue, max);
    }
}

// Computes chroma from the full-precision samples in 8-bit levels, scales it with GainPair and
// adds the difference back to the samples. The fourth column of toChroma is its offset, and column
// 0 of toRgb is not read, since luma does not change.
void SaturateRgbRowWide(const double (&toChroma)[3][4], const double (&toRgb)[3][3], double gain, double steps,
    std::uint32_t max, std::uint16_t* r, std::uint16_t* g, std::uint16_t* b, std::size_t count)
{
    std::uint16_t* const channels[3] = {r, g, b};
    for (std::size_t i = 0; i < count; ++i) {
        const double level[3] = {r[i] / steps, g[i] / steps, b[i] / steps};
        double chroma[3] = {};
        for (int k = 1; k < 3; ++k)
            chroma[k]
                = toChroma[k][0] * level[0] + toChroma[k][1] * level[1] + toChroma[k][2] * level[2] + toChroma[k][3];
        double cb = 0.0;
        double cr = 0.0;
        GainPair(chroma[1] - 128.0, chroma[2] - 128.0, gain, cb, cr);
        // The difference is taken from the unrounded chroma, so small changes are not lost. It is
        // in levels, and steps brings it to the samples' depth below.
        const double du = cb - chroma[1];
        const double dv = cr - chroma[2];
        for (int c = 0; c < 3; ++c)
            channels[c][i] = RoundToWide(channels[c][i] + steps * (toRgb[c][1] * du + toRgb[c][2] * dv), max);
    }
}

// Looks for integers mul and add with which clamp((v * mul + add) >> 16, low, high) equals the
// table at all 256 inputs, so that arithmetic can stand in for the look-up. Returns nothing if
// there is no such pair within the limits or the search does not find one.
std::optional<LinearTable> FitLine(const Table& table)
{
    // With slopes of 0 and up a clamped line never falls, so a table that does cannot be one.
    for (std::size_t v = 1; v < 256; ++v)
        if (table[v] < table[v - 1])
            return std::nullopt;
    LinearTable line;
    line.low = table[0];
    line.high = table[255];
    // For a slope mul, the entries bound add from below (those above low must
    // be reached) and from above (those below high must not be passed); the
    // width of what is left, min(upper) - max(lower), is concave in mul, so
    // its best integer is found by ternary search.
    const auto bounds = [&](std::int64_t mul, std::int64_t& lower, std::int64_t& upper) {
        lower = INT64_MIN;
        upper = INT64_MAX;
        for (std::int64_t v = 0; v < 256; ++v) {
            const std::int64_t t = table[static_cast<std::size_t>(v)];
            // An entry at low or high may come from the clamp and then bounds add from one side
            // only. An entry of 10 at v = 5 with mul 65536 needs add from 655360 - 327680 = 327680
            // up to 720895 - 327680 = 393215.
            if (t > line.low)
                lower = std::max(lower, (t << 16) - v * mul);
            if (t < line.high)
                upper = std::min(upper, ((t + 1) << 16) - 1 - v * mul);
        }
    };
    const auto room = [&](std::int64_t mul) {
        std::int64_t lower, upper;
        bounds(mul, lower, upper);
        // This happens for a constant table, where all entries equal both low and high. 2^40 is
        // more than any bounded width here, as the products stay near 2^31.
        if (lower == INT64_MIN || upper == INT64_MAX)
            return std::int64_t {1} << 40; // one side unbounded: any add that fits
        return upper - lower;
    };
    std::int64_t from = 0;
    std::int64_t to = std::int64_t {1} << 23; // slopes up to 128: the products stay within 32 bits
    // Each round drops about a third of the range; the slopes left at the end, three at most, are
    // compared one by one.
    while (to - from > 2) {
        const std::int64_t a = from + (to - from) / 3;
        const std::int64_t b = to - (to - from) / 3;
        if (room(a) < room(b))
            from = a + 1;
        else
            to = b;
    }
    std::int64_t mul = from;
    for (std::int64_t m = from + 1; m <= to; ++m)
        if (room(m) > room(mul))
            mul = m;
    std::int64_t lower, upper;
    bounds(mul, lower, upper);
    // The bounds cross, so even the best slope cannot meet all entries.
    if (lower > upper)
        return std::nullopt;
    // Any add between the bounds would do, and the smallest is taken. A constant table has no
    // bounds: the search leaves mul at 0, and low << 16 gives the constant itself.
    const std::int64_t add = lower != INT64_MIN ? lower : (upper != INT64_MAX ? upper : std::int64_t {line.low} << 16);
    // The line is evaluated in 32 bits. As mul is not negative, the largest sum is at v = 255 and
    // the smallest is add itself.
    if (255 * mul + add > INT32_MAX || add < INT32_MIN || add > INT32_MAX)
        return std::nullopt;
    line.mul = static_cast<std::int32_t>(mul);
    line.add = static_cast<std::int32_t>(add);
    // Checked entry by entry: the line is the table.
    for (std::size_t v = 0; v < 256; ++v) {
        std::uint8_t one = 0;
        auto value = static_cast<std::uint8_t>(v);
        ApplyLinearReference(&value, 1, line);
        one = value;
        if (one != table[v])
            return std::nullopt;
    }
    return line;
}

// Clamps to the table's own first and last entries, not to 0..255, as the flat ends of a table may
// lie at other levels.
void ApplyLinearReference(std::uint8_t* samples, std::size_t count, const LinearTable& line)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t value = (samples[i] * line.mul + line.add) >> 16;
        samples[i] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(value, line.low, line.high));
    }
}

TableApplier::TableApplier(const Table& table)
    : table_(table)
{
#if AUTOCORRECT_HAVE_AVX2
    // Only the AVX2 kernel works with a line; without it line_ stays empty and the table is looked
    // up.
    if (!CpuHasAvx2())
        return;
    // A frame's tables are applied band by band (and on a grid first, to
    // see whether they change it): the lines of the last few kept on each
    // thread, as finding one takes some 40 passes over its table.
    thread_local std::vector<std::pair<Table, std::optional<LinearTable>>> kept;
    for (const auto& [known, line] : kept)
        if (known == table) {
            // An empty result is kept and reused too, so a table that is no line is not searched
            // again while it is remembered.
            line_ = line;
            return;
        }
    line_ = FitLine(table);
    // Holds eight tables at most and drops the one added first. As the list belongs to the thread,
    // it needs no lock.
    if (kept.size() == 8)
        kept.erase(kept.begin());
    kept.emplace_back(table, line_);
#endif
}

// The line and the table give the same bytes, as FitLine has checked every entry, so the choice
// affects speed alone.
void TableApplier::operator()(std::uint8_t* samples, std::size_t count) const
{
#if AUTOCORRECT_HAVE_AVX2
    if (line_) {
        ApplyLinearAvx2(samples, count, *line_);
        return;
    }
#endif
    static const TableKernel kernel = SelectApplyTable();
    kernel(samples, count, table_);
}

void ApplyTableToPlane(std::uint8_t* samples, std::size_t count, const Table& table)
{
    const TableApplier applier(table);
    applier(samples, count);
}

// Decodes only the columns listed in xs, in that order, so a row can be sampled sparsely or scaled
// while it is decoded. Chroma is read at x >> chromaShift: with a shift of 1, columns 6 and 7
// share chroma sample 3.
void DecodeAt(const FixedTables& map, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
    unsigned int chromaShift, const std::uint32_t* xs, std::size_t count, std::uint8_t* r, std::uint8_t* g,
    std::uint8_t* b)
{
    // The entries through one pointer in a local: the byte stores may alias
    // anything else.
    const std::int32_t* const t = map[0][0].data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t x = xs[i];
        // The nine tables lie one after the other, so entry v of output c and input k is at c *
        // 768 + k * 256 + v. These pointers select the red output; adding 768 reaches green and
        // 1536 reaches blue for the same input sample.
        const std::int32_t* const luma = t + y[x];
        const std::int32_t* const u = t + 256 + cb[x >> chromaShift];
        const std::int32_t* const v = t + 512 + cr[x >> chromaShift];
        r[i] = ClampToByte((luma[0] + u[0] + v[0]) >> 16);
        g[i] = ClampToByte((luma[768] + u[768] + v[768]) >> 16);
        b[i] = ClampToByte((luma[1536] + u[1536] + v[1536]) >> 16);
    }
}

// Folds sum, shift and clamp into one look-up per red and blue sample, for maps where red ignores
// Cb and blue ignores Cr. For other maps it returns null, and the caller has to use DecodeAt.
std::shared_ptr<const PairTables> PairTablesOf(const FixedTables& map)
{
    const auto zero = [](const std::array<std::int32_t, 256>& table) {
        return std::all_of(table.begin(), table.end(), [](std::int32_t entry) { return entry == 0; });
    };
    if (!zero(map[0][1]) || !zero(map[2][2]))
        return nullptr;
    // The frames of a stream share their map: a few kept per thread.
    thread_local std::vector<std::shared_ptr<const PairTables>> kept;
    // The whole map is compared, 9 * 256 entries, which is still far less than filling two tables
    // of 65536.
    for (const std::shared_ptr<const PairTables>& tables : kept)
        if (tables->map == map)
            return tables;
    auto tables = std::make_shared<PairTables>();
    tables->map = map;
    tables->red.resize(256 * 256);
    tables->blue.resize(256 * 256);
    for (std::size_t luma = 0; luma < 256; ++luma)
        for (std::size_t chroma = 0; chroma < 256; ++chroma) {
            // Luma is the high byte of the index and the chroma that matters is the low one: luma
            // 100 with chroma 128 is entry 25728.
            tables->red[luma << 8 | chroma] = ClampToByte((map[0][0][luma] + map[0][2][chroma]) >> 16);
            tables->blue[luma << 8 | chroma] = ClampToByte((map[2][0][luma] + map[2][1][chroma]) >> 16);
        }
    // A set dropped here lives on for as long as a caller holds its shared pointer.
    if (kept.size() == 4)
        kept.erase(kept.begin());
    kept.push_back(tables);
    return tables;
}

// Gives the same bytes as DecodeAt with the map the tables were made from. Green depends on all
// three inputs, so it still needs the sum.
void DecodeAtPaired(const PairTables& tables, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
    unsigned int chromaShift, const std::uint32_t* xs, std::size_t count, std::uint8_t* r, std::uint8_t* g,
    std::uint8_t* b)
{
    // Everything through locals: the byte stores may alias anything.
    const std::uint8_t* const red = tables.red.data();
    const std::uint8_t* const blue = tables.blue.data();
    const std::int32_t* const lumaToGreen = tables.map[1][0].data();
    const std::int32_t* const cbToGreen = tables.map[1][1].data();
    const std::int32_t* const crToGreen = tables.map[1][2].data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t x = xs[i];
        const std::uint32_t luma = y[x];
        const std::uint32_t u = cb[x >> chromaShift];
        const std::uint32_t v = cr[x >> chromaShift];
        // Red is indexed with Cr and blue with Cb, matching how PairTablesOf filled them.
        r[i] = red[luma << 8 | v];
        g[i] = ClampToByte((lumaToGreen[luma] + cbToGreen[u] + crToGreen[v]) >> 16);
        b[i] = blue[luma << 8 | u];
    }
}

AffineChromaRowKernel SelectAffineChromaRow()
{
#if AUTOCORRECT_HAVE_AVX2
    if (CpuHasAvx2())
        return AffineChromaRowAvx2;
#endif
    return AffineChromaRowReference;
}

// Falls back to the word-at-a-time loop, which needs no special instructions. The choice holds for
// the whole run, so a caller can keep the pointer, as TableApplier does.
TableKernel SelectApplyTable()
{
#if AUTOCORRECT_HAVE_AVX2
    if (CpuHasAvx2())
        return ApplyTableAvx2;
#endif
    return ApplyTableWords;
}

} // namespace autocorrect::kernels
