// The AVX2 paths of the per-sample loops, compiled for AVX2 through the
// target attribute and chosen at run time (Kernels.cpp). Integer arithmetic
// only: each gives the bytes of its plain definition.
#include "base/Kernels.h"

#if AUTOCORRECT_HAVE_AVX2
#include <immintrin.h>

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

} // namespace autocorrect::kernels
#endif
