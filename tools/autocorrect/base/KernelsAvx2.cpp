// The AVX2 paths of the per-sample loops, compiled for AVX2 through the
// target attribute and chosen at run time (Kernels.cpp). Integer arithmetic
// only: each gives the bytes of its plain definition.
#include "base/Kernels.h"

#if AUTOCORRECT_HAVE_AVX2
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace autocorrect::kernels {

bool CpuHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

// One output plane's row of a Y'CbCr map in 16.16 fixed point, eight samples.
__attribute__((target("avx2"))) inline __m256i MappedRow(
    __m256i a, __m256i b, __m256i c, __m256i offset, __m256i luma, __m256i cb, __m256i cr)
{
    const __m256i products = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(a, luma), _mm256_mullo_epi32(b, cb)), _mm256_mullo_epi32(c, cr));
    return _mm256_srai_epi32(_mm256_add_epi32(products, offset), 16);
}

} // namespace

__attribute__((target("avx2"))) void AffineChromaRowAvx2(const FixedYCbCrMap& map, const std::uint8_t* top,
    const std::uint8_t* bottom, unsigned int lumaWidth, unsigned int xStep, const std::uint8_t* u,
    const std::uint8_t* v, std::uint8_t* uOut, std::uint8_t* vOut, std::int32_t* share, unsigned int chromaWidth)
{
    const __m256i m00 = _mm256_set1_epi32(map.m[0][1]);
    const __m256i m01 = _mm256_set1_epi32(map.m[0][2]);
    const __m256i o0 = _mm256_set1_epi32(map.offset[0]);
    const __m256i m10 = _mm256_set1_epi32(map.m[1][0]);
    const __m256i m11 = _mm256_set1_epi32(map.m[1][1]);
    const __m256i m12 = _mm256_set1_epi32(map.m[1][2]);
    const __m256i o1 = _mm256_set1_epi32(map.offset[1]);
    const __m256i m20 = _mm256_set1_epi32(map.m[2][0]);
    const __m256i m21 = _mm256_set1_epi32(map.m[2][1]);
    const __m256i m22 = _mm256_set1_epi32(map.m[2][2]);
    const __m256i o2 = _mm256_set1_epi32(map.offset[2]);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i ones = _mm256_set1_epi16(1);
    unsigned int cx = 0;
    // Eight chroma samples a step, while every one covers its full xStep
    // pixels; the rest (an odd last pixel) goes the plain way.
    for (; (cx + 8) * xStep <= lumaWidth && cx + 8 <= chromaWidth; cx += 8) {
        __m256i sum; // top + top + bottom + bottom as the definition adds them, per chroma sample
        if (xStep == 2) {
            const __m256i t = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * cx)));
            const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * cx)));
            sum = _mm256_madd_epi16(_mm256_add_epi16(t, b), ones); // neighbouring pairs added
        } else {
            const __m256i t = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + cx)));
            const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + cx)));
            sum = _mm256_slli_epi32(_mm256_add_epi32(t, b), 1);
        }
        const __m256i luma = _mm256_srai_epi32(_mm256_add_epi32(sum, two), 2);
        const __m256i cb = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + cx)));
        const __m256i cr = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + cx)));
        const __m256i part
            = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(m00, cb), _mm256_mullo_epi32(m01, cr)), o0);
        const __m256i newU = MappedRow(m10, m11, m12, o1, luma, cb, cr);
        const __m256i newV = MappedRow(m20, m21, m22, o2, luma, cb, cr);
        // Clamped to 0..255 by the saturating packs; the lanes back in order.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(newU, newV), 0xD8);
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(uOut + cx), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(vOut + cx), _mm_srli_si128(bytes, 8));
        if (xStep == 2) {
            // Each share for the two pixels of its sample.
            const __m256i ordered = _mm256_permute4x64_epi64(part, 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(share + 2 * cx), _mm256_unpacklo_epi32(ordered, ordered));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(share + 2 * cx + 8), _mm256_unpackhi_epi32(ordered, ordered));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(share + cx), part);
        }
    }
    if (cx < chromaWidth)
        AffineChromaRowReference(map, top + cx * xStep, bottom + cx * xStep, lumaWidth - cx * xStep, xStep, u + cx,
            v + cx, uOut + cx, vOut + cx, share + cx * xStep, chromaWidth - cx);
}

__attribute__((target("avx2"))) void ApplyTableAvx2(std::uint8_t* samples, std::size_t count, const Table& table)
{
    // The table as sixteen rows of sixteen entries, each in both lanes: a
    // sample's high four bits pick the row (the compare), its low four the
    // entry in it (the byte shuffle, which reads only those). 32 samples
    // take 16 shuffles, compares and blends; on AMD's Zen 3 a third of the
    // time of the four gathers of 32-bit entries they replace.
    __m256i rows[16];
    for (std::size_t k = 0; k < 16; ++k)
        rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16 * k)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
        const __m256i low = _mm256_and_si256(in, nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble);
        __m256i out = _mm256_shuffle_epi8(rows[0], low);
        for (int k = 1; k < 16; ++k)
            out = _mm256_blendv_epi8(out, _mm256_shuffle_epi8(rows[k], low),
                _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(k))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), out);
    }
    ApplyTableReference(samples + i, count - i, table);
}

__attribute__((target("avx2"))) void ApplyLinearAvx2(std::uint8_t* samples, std::size_t count, const LinearTable& line)
{
    const __m256i mul = _mm256_set1_epi32(line.mul);
    const __m256i add = _mm256_set1_epi32(line.add);
    const __m256i low = _mm256_set1_epi8(static_cast<char>(line.low));
    const __m256i high = _mm256_set1_epi8(static_cast<char>(line.high));
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i out[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i v
                = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + i + 8 * k)));
            out[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, mul), add), 16);
        }
        // Saturated to 0..255 on the way to bytes, then clamped to the line's
        // ends; the lanes back in order as in ApplyTableAvx2.
        const __m256i bytes
            = _mm256_packus_epi16(_mm256_packs_epi32(out[0], out[1]), _mm256_packs_epi32(out[2], out[3]));
        const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(samples + i), _mm256_min_epu8(_mm256_max_epu8(ordered, low), high));
    }
    ApplyLinearReference(samples + i, count - i, line);
}

namespace {

// Eight samples from bytes, as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i Widen(const std::uint8_t* samples)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)));
}

// Eight 32-bit lanes clamped to 0..255 (the saturating packs) and stored as
// bytes, in order.
__attribute__((target("avx2"))) inline void Narrow(__m256i values, std::uint8_t* out)
{
    const __m256i words = _mm256_packs_epi32(values, values);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
        _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
}

// Sixteen samples from bytes, as 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i SixteenWords(const std::uint8_t* samples)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
}

// Four samples from bytes, as doubles.
__attribute__((target("avx2"))) inline __m256d FourLevels(const std::uint8_t* samples)
{
    std::int32_t four;
    std::memcpy(&four, samples, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
}

__attribute__((target("avx2"))) inline __m256i ClampByte(__m256i v)
{
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

} // namespace

namespace {

// Cb and Cr of eight pixels from the lines; false where some pixel's sum
// of the tables lies too near a step for the lines to tell its output.
struct LinesAvx2 {
    __m256i slope[3][3];
    __m256i base[3];
    __m256i spread[3];
    __m128i shift;
};

__attribute__((target("avx2"))) inline LinesAvx2 Load(const MapLines& lines)
{
    LinesAvx2 v;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k)
            v.slope[c][k] = _mm256_set1_epi32(lines.slope[c][k]);
        v.base[c] = _mm256_set1_epi32(lines.base[c]);
        v.spread[c] = _mm256_set1_epi32(lines.spread[c]);
    }
    v.shift = _mm_cvtsi32_si128(16 + lines.shift);
    return v;
}

// Output c of eight pixels from its lines into out; false where some
// pixel's sum of the tables lies too near a step for the lines to tell.
__attribute__((target("avx2"))) inline __m256i OutputOfLines(
    const LinesAvx2& lines, int c, __m256i red, __m256i green, __m256i blue, __m256i& same)
{
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(red, lines.slope[c][0]),
                                                              _mm256_mullo_epi32(green, lines.slope[c][1])),
                                             _mm256_mullo_epi32(blue, lines.slope[c][2])),
        lines.base[c]);
    const __m256i out = _mm256_sra_epi32(sum, lines.shift);
    const __m256i top = _mm256_sra_epi32(_mm256_add_epi32(sum, lines.spread[c]), lines.shift);
    same = _mm256_and_si256(same, _mm256_cmpeq_epi32(out, top));
    return ClampByte(out);
}

__attribute__((target("avx2"))) inline bool ChromaOfLines(
    const LinesAvx2& lines, __m256i red, __m256i green, __m256i blue, __m256i& cb, __m256i& cr)
{
    __m256i same = _mm256_set1_epi32(-1);
    cb = OutputOfLines(lines, 1, red, green, blue, same);
    cr = OutputOfLines(lines, 2, red, green, blue, same);
    return _mm256_movemask_epi8(same) == -1;
}

} // namespace

__attribute__((target("avx2"))) void ChromaOfRgbRowAvx2(const FixedTables& map, const MapLines& lines,
    const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* cb, std::uint8_t* cr,
    std::size_t count)
{
    const LinesAvx2 v = Load(lines);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i u;
        __m256i w;
        if (!ChromaOfLines(v, Widen(r + i), Widen(g + i), Widen(b + i), u, w)) {
            ChromaOfRgbRowReference(map, r + i, g + i, b + i, cb + i, cr + i, 8);
            continue;
        }
        Narrow(u, cb + i);
        Narrow(w, cr + i);
    }
    ChromaOfRgbRowReference(map, r + i, g + i, b + i, cb + i, cr + i, count - i);
}

__attribute__((target("avx2"))) void AffineRgbRowAvx2(
    const FixedTables& map, const MapLines& lines, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count)
{
    const LinesAvx2 v = Load(lines);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i red = Widen(r + i);
        const __m256i green = Widen(g + i);
        const __m256i blue = Widen(b + i);
        __m256i same = _mm256_set1_epi32(-1);
        const __m256i out[3] = {OutputOfLines(v, 0, red, green, blue, same),
            OutputOfLines(v, 1, red, green, blue, same), OutputOfLines(v, 2, red, green, blue, same)};
        if (_mm256_movemask_epi8(same) != -1) {
            AffineRgbRowReference(map, r + i, g + i, b + i, 8);
            continue;
        }
        Narrow(out[0], r + i);
        Narrow(out[1], g + i);
        Narrow(out[2], b + i);
    }
    AffineRgbRowReference(map, r + i, g + i, b + i, count - i);
}

__attribute__((target("avx2"))) void LumaOfRgbRowAvx2(const FixedTables& map, const MapLines& lines,
    const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y, std::size_t count)
{
    const LinesAvx2 v = Load(lines);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i same = _mm256_set1_epi32(-1);
        const __m256i luma = OutputOfLines(v, 0, Widen(r + i), Widen(g + i), Widen(b + i), same);
        if (_mm256_movemask_epi8(same) != -1) {
            LumaOfRgbRowReference(map, r + i, g + i, b + i, y + i, 8);
            continue;
        }
        Narrow(luma, y + i);
    }
    LumaOfRgbRowReference(map, r + i, g + i, b + i, y + i, count - i);
}

namespace {

// Eight bytes of a row, neighbouring ones added: four 32-bit sums.
__attribute__((target("avx2"))) inline __m128i PairSums(const std::uint8_t* row)
{
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    return _mm_madd_epi16(_mm_cvtepu8_epi16(bytes), _mm_set1_epi16(1));
}

// Four bytes of a row as 32-bit lanes.
__attribute__((target("avx2"))) inline __m128i FourInts(const std::uint8_t* row)
{
    std::int32_t bytes;
    std::memcpy(&bytes, row, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
}

} // namespace

__attribute__((target("avx2"))) void ChromaOfMeansAvx2(const ChromaCoding& coding, const std::uint8_t* const (&top)[3],
    const std::uint8_t* const (&bottom)[3], unsigned int rows, unsigned int width, unsigned int xStep, std::uint8_t* cb,
    std::uint8_t* cr, unsigned int chromaWidth)
{
    // Four samples a step, while each covers its full xStep pixels; the
    // sums are integers, exact in doubles whatever their order.
    __m256d m[3][3];
    __m256d offset[3];
    for (int k = 1; k < 3; ++k) {
        for (int c = 0; c < 3; ++c)
            m[k][c] = _mm256_set1_pd(coding.matrix[k][c]);
        offset[k] = _mm256_set1_pd(coding.offset[k]);
    }
    const __m256d count = _mm256_set1_pd(double(rows * xStep));
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d most = _mm256_set1_pd(255.0);
    unsigned int cx = 0;
    for (; cx + 4 <= chromaWidth && (cx + 4) * xStep <= width; cx += 4) {
        __m256d mean[3];
        for (std::size_t c = 0; c < 3; ++c) {
            // Four samples' pixels: eight (xStep 2) or four bytes of a row.
            __m128i sum;
            if (xStep == 2) {
                sum = PairSums(top[c] + 2 * cx);
                if (rows == 2)
                    sum = _mm_add_epi32(sum, PairSums(bottom[c] + 2 * cx));
            } else {
                sum = FourInts(top[c] + cx);
                if (rows == 2)
                    sum = _mm_add_epi32(sum, FourInts(bottom[c] + cx));
            }
            mean[c] = _mm256_div_pd(_mm256_cvtepi32_pd(sum), count);
        }
        for (int k = 1; k < 3; ++k) {
            const __m256d coded = _mm256_add_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m[k][0], mean[0]), _mm256_mul_pd(m[k][1], mean[1])),
                    _mm256_mul_pd(m[k][2], mean[2])),
                offset[k]);
            // Rounded half up: v + 0.5 truncated, into 0..255.
            const __m256d rounded = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(coded, half), zero), most);
            const __m128i whole = _mm256_cvttpd_epi32(rounded);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), _mm_setzero_si128());
            const int packed = _mm_cvtsi128_si32(bytes);
            std::memcpy((k == 1 ? cb : cr) + cx, &packed, 4);
        }
    }
    if (cx < chromaWidth) {
        const std::uint8_t* const restTop[3] = {top[0] + cx * xStep, top[1] + cx * xStep, top[2] + cx * xStep};
        const std::uint8_t* const restBottom[3]
            = {bottom[0] + cx * xStep, bottom[1] + cx * xStep, bottom[2] + cx * xStep};
        ChromaOfMeansReference(
            coding, restTop, restBottom, rows, width - cx * xStep, xStep, cb + cx, cr + cx, chromaWidth - cx);
    }
}

__attribute__((target("avx2"))) void SplitRgbAvx2(
    const std::uint8_t* rgb, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b)
{
    // Sixteen pixels (48 bytes) as three loads of 16; each plane's bytes
    // picked from each by a shuffle (-1: none) and or'ed.
    const __m128i pick[3][3] = {
        {_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
            _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1),
            _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)},
        {_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
            _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1),
            _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)},
        {_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
            _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1),
            _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)},
    };
    std::uint8_t* const out[3] = {r, g, b};
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i + 16)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i + 32))};
        for (int c = 0; c < 3; ++c)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + i),
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], pick[c][0]), _mm_shuffle_epi8(in[1], pick[c][1])),
                    _mm_shuffle_epi8(in[2], pick[c][2])));
    }
    SplitRgbReference(rgb + 3 * i, count - i, r + i, g + i, b + i);
}

__attribute__((target("avx2"))) void SaturateRgbRowAvx2(const FixedTables& toChroma, const MapLines& lines,
    const SaturationChanges& changes, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count)
{
    const LinesAvx2 v = Load(lines);
    const auto* const packed = reinterpret_cast<const int*>(changes.packed.data());
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i red = Widen(r + i);
        const __m256i green = Widen(g + i);
        const __m256i blue = Widen(b + i);
        __m256i u;
        __m256i w;
        if (!ChromaOfLines(v, red, green, blue, u, w)) {
            SaturateRgbRowChanges(toChroma, changes, r + i, g + i, b + i, 8);
            continue;
        }
        const __m256i entry = _mm256_i32gather_epi32(packed, _mm256_or_si256(_mm256_slli_epi32(w, 8), u), 4);
        // Each change sign-extended from its ten bits.
        const __m256i toRed = _mm256_srai_epi32(_mm256_slli_epi32(entry, 22), 22);
        const __m256i toGreen = _mm256_srai_epi32(_mm256_slli_epi32(entry, 12), 22);
        const __m256i toBlue = _mm256_srai_epi32(_mm256_slli_epi32(entry, 2), 22);
        Narrow(_mm256_add_epi32(red, toRed), r + i);
        Narrow(_mm256_add_epi32(green, toGreen), g + i);
        Narrow(_mm256_add_epi32(blue, toBlue), b + i);
    }
    SaturateRgbRowChanges(toChroma, changes, r + i, g + i, b + i, count - i);
}

namespace {

// ClippingGainsReference on four pixels in doubles, the same operations in
// the same order; returns the gains written.
struct ClippingGainsOfFour {
    __m256d kr, kg, kb, half, top, zero, full, bound;
    // A gain is below `below` only where its numerator is below `below`
    // times its denominator, exactly; that product rounded, with a little
    // more than `below`, is above it: a test without the division that
    // passes every gain below (and some above, which the division sorts).
    __m256d roughly;

    __attribute__((target("avx2"))) ClippingGainsOfFour(const double (&w)[3], double below)
        : kr(_mm256_set1_pd(w[0]))
        , kg(_mm256_set1_pd(w[1]))
        , kb(_mm256_set1_pd(w[2]))
        , half(_mm256_set1_pd(0.5))
        , top(_mm256_set1_pd(254.5))
        , zero(_mm256_setzero_pd())
        , full(_mm256_set1_pd(255.0))
        , bound(_mm256_set1_pd(below))
        , roughly(_mm256_set1_pd(below * (1.0 + 0x1p-40)))
    {
    }

    __attribute__((target("avx2"))) std::size_t operator()(const std::uint8_t* r, const std::uint8_t* g,
        const std::uint8_t* b, const std::uint8_t* weights, double* out) const
    {
        const __m256d c[3] = {FourLevels(r), FourLevels(g), FourLevels(b)};
        __m256d kept = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        if (weights)
            kept = _mm256_cmp_pd(FourLevels(weights), zero, _CMP_NEQ_OQ);
        const __m256d y
            = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(kr, c[0]), _mm256_mul_pd(kg, c[1])), _mm256_mul_pd(kb, c[2]));
        const __m256d yUp = _mm256_add_pd(y, half);
        const __m256d yDown = _mm256_sub_pd(y, half);
        const __m256d headroom = _mm256_sub_pd(top, y);
        __m256d gains[3];
        int masks[3];
        int any = 0;
        for (int k = 0; k < 3; ++k) {
            const __m256d v = c[k];
            const __m256d inside
                = _mm256_and_pd(_mm256_cmp_pd(v, full, _CMP_LT_OQ), _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
            const __m256d rises = _mm256_cmp_pd(v, yUp, _CMP_GT_OQ);
            const __m256d falls = _mm256_andnot_pd(rises, _mm256_cmp_pd(v, yDown, _CMP_LT_OQ));
            const __m256d numerator = _mm256_blendv_pd(yDown, headroom, rises);
            const __m256d denominator = _mm256_blendv_pd(_mm256_sub_pd(y, v), _mm256_sub_pd(v, y), rises);
            const __m256d candidate = _mm256_and_pd(_mm256_and_pd(kept, inside), _mm256_or_pd(rises, falls));
            const __m256d near
                = _mm256_and_pd(candidate, _mm256_cmp_pd(numerator, _mm256_mul_pd(roughly, denominator), _CMP_LT_OQ));
            masks[k] = _mm256_movemask_pd(near);
            if (masks[k]) {
                gains[k] = _mm256_div_pd(numerator, denominator);
                masks[k] &= _mm256_movemask_pd(_mm256_cmp_pd(gains[k], bound, _CMP_LT_OQ));
            }
            any |= masks[k];
        }
        if (!any)
            return 0;
        alignas(32) double lanes[3][4];
        for (int k = 0; k < 3; ++k)
            if (masks[k])
                _mm256_store_pd(lanes[k], gains[k]);
        std::size_t n = 0;
        for (int lane = 0; lane < 4; ++lane)
            for (int k = 0; k < 3; ++k)
                if (masks[k] >> lane & 1)
                    out[n++] = lanes[k][lane];
        return n;
    }
};

} // namespace

__attribute__((target("avx2"))) std::size_t ClippingGainsAvx2(const std::uint8_t* r, const std::uint8_t* g,
    const std::uint8_t* b, const std::uint8_t* weights, std::size_t count, const double (&w)[3], double below,
    double* out)
{
    const ClippingGainsOfFour four(w, below);
    std::size_t n = 0;
    std::size_t i = 0;
    // Sixteen pixels at once in 16-bit integers first, to pass over those
    // that no channel could clip below `below` (t, at least 1): a gain of a
    // rising channel c is below t only where t c - (t - 1) y > 254.5, of a
    // falling one only where (t - 1) y - t c > -0.5, both growing with t, the
    // first with c, the second as c falls: so only where the brightest
    // channel e passes the first with y at its least, or the darkest d the
    // second with y at its most. y is taken to within `spread` of the luma in
    // weights of 1/256, and t rounded up in 32nds, with a 32nd to spare:
    // within 16 bits for t up to 1.5 (the most the clipping limit asks).
    const double t = std::max(below, 1.0);
    const auto t32 = static_cast<int>(std::ceil(t * 32.0));
    int k256[3];
    double rounding = 0.0;
    for (int k = 0; k < 3; ++k) {
        k256[k] = static_cast<int>(std::lround(w[k] * 256.0));
        rounding += std::fabs(w[k] * 256.0 - k256[k]);
    }
    const int spread = static_cast<int>(std::ceil(rounding * 255.0 / 256.0 + 0.5)) + 1;
    const bool bounded = t32 <= 48 && k256[0] >= 0 && k256[1] >= 0 && k256[2] >= 0 && k256[0] + k256[1] + k256[2] <= 256
        && w[0] + w[1] + w[2] <= 1.0 + 1e-9 && spread <= 8;
    if (bounded) {
        const __m256i scale = _mm256_set1_epi16(static_cast<short>(t32));
        const __m256i rest = _mm256_set1_epi16(static_cast<short>(t32 - 32));
        const __m256i kr = _mm256_set1_epi16(static_cast<short>(k256[0]));
        const __m256i kg = _mm256_set1_epi16(static_cast<short>(k256[1]));
        const __m256i kb = _mm256_set1_epi16(static_cast<short>(k256[2]));
        const __m256i half = _mm256_set1_epi16(128);
        const __m256i margin = _mm256_set1_epi16(static_cast<short>(spread));
        const __m256i clipsWhite = _mm256_set1_epi16(8143); // 254.5 in 32nds, less one
        const __m256i clipsBlack = _mm256_set1_epi16(17); // 0.5 in 32nds, and one
        for (; i + 16 <= count; i += 16) {
            const __m256i red = SixteenWords(r + i);
            const __m256i green = SixteenWords(g + i);
            const __m256i blue = SixteenWords(b + i);
            const __m256i darkest = _mm256_min_epi16(_mm256_min_epi16(red, green), blue);
            const __m256i brightest = _mm256_max_epi16(_mm256_max_epi16(red, green), blue);
            // At most 256 * 255 + 128: within unsigned 16 bits.
            const __m256i luma = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(red, kr), _mm256_mullo_epi16(green, kg)),
                    _mm256_add_epi16(_mm256_mullo_epi16(blue, kb), half)),
                8);
            const __m256i least = _mm256_sub_epi16(luma, margin);
            const __m256i most = _mm256_add_epi16(luma, margin);
            const __m256i white = _mm256_cmpgt_epi16(
                _mm256_sub_epi16(_mm256_mullo_epi16(brightest, scale), _mm256_mullo_epi16(least, rest)), clipsWhite);
            const __m256i black = _mm256_cmpgt_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(most, rest), clipsBlack), _mm256_mullo_epi16(darkest, scale));
            const auto mask = static_cast<unsigned int>(_mm256_movemask_epi8(_mm256_or_si256(white, black)));
            if (mask == 0)
                continue;
            for (std::size_t q = 0; q < 4; ++q)
                if (mask >> (8 * q) & 0xFF)
                    n += four(
                        r + i + 4 * q, g + i + 4 * q, b + i + 4 * q, weights ? weights + i + 4 * q : nullptr, out + n);
        }
    }
    for (; i + 4 <= count; i += 4)
        n += four(r + i, g + i, b + i, weights ? weights + i : nullptr, out + n);
    return n
        + ClippingGainsReference(r + i, g + i, b + i, weights ? weights + i : nullptr, count - i, w, below, out + n);
}

namespace {

// Each lane's four pixels as four bytes of R', of G', of B', of A (a 4 x 4
// transpose, its own inverse).
__attribute__((target("avx2"))) inline __m256i Transpose4x4(__m256i v)
{
    const __m256i order = _mm256_setr_epi8(
        0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(v, order);
}

} // namespace

__attribute__((target("avx2"))) std::uint8_t SplitRgbaAvx2(
    const std::uint8_t* rgba, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b)
{
    // Eight pixels: R' 0-3, G' 0-3, B' 0-3, A 0-3 | R' 4-7 ..., then the
    // 4-byte groups in the order R' 0-7, G' 0-7, B' 0-7, A 0-7.
    const __m256i groups = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i alpha = _mm256_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
        const __m256i planar = _mm256_permutevar8x32_epi32(Transpose4x4(pixels), groups);
        const __m128i low = _mm256_castsi256_si128(planar);
        const __m128i high = _mm256_extracti128_si256(planar, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r + i), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(g + i), _mm_unpackhi_epi64(low, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b + i), high);
        alpha = _mm256_and_si256(alpha, planar);
    }
    // The alphas are the top 8 bytes.
    const __m128i high = _mm256_extracti128_si256(alpha, 1);
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), high);
    unsigned int opaque = 255;
    for (std::size_t k = 8; k < 16; ++k)
        opaque &= bytes[k];
    return static_cast<std::uint8_t>(opaque & SplitRgbaReference(rgba + 4 * i, count - i, r + i, g + i, b + i));
}

__attribute__((target("avx2"))) void JoinRgbaAvx2(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    const std::uint8_t* alphaFrom, std::uint8_t* out, std::size_t count)
{
    // R' 0-7, G' 0-7, B' 0-7 and zeros as 4-byte groups, into each lane's
    // R' G' B' of four pixels, then transposed; the alphas are or'ed in.
    const __m256i groups = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i rg = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + i)));
        const __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
        const __m256i planar = _mm256_inserti128_si256(_mm256_castsi128_si256(rg), b0, 1);
        const __m256i pixels = Transpose4x4(_mm256_permutevar8x32_epi32(planar, groups));
        const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(alphaFrom + 4 * i));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + 4 * i), _mm256_or_si256(pixels, _mm256_and_si256(source, alphaBytes)));
    }
    JoinRgbaReference(r + i, g + i, b + i, alphaFrom + 4 * i, out + 4 * i, count - i);
}

} // namespace autocorrect::kernels
#endif
