// The AVX2 kernel of the UV transform tables, compiled for AVX2 through the
// target attribute. -ffp-contract=off keeps its products and sums apart also
// where the whole build targets FMA (-march=haswell).
#include <proc/effects/shared/ChromaTables.h>
#include <proc/effects/shared/SaturationKernels.h>

#if VORNAK_HAVE_AVX2
#include <immintrin.h>

namespace Vornak::Proc::Internal {

// Rows are V and columns are U, so entry row * 256 + column is written once in each table. Each
// pass of the column loop fills 16 entries from four vectors of four doubles.
__attribute__((target("avx2"))) void PrepareUVTransTablesAvx2(
    double gain, unsigned char* uTable, unsigned char* vTable) noexcept
{
    const __m256d gains = _mm256_set1_pd(gain);
    const __m256d neutral = _mm256_set1_pd(128.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m128i low = _mm_set1_epi16(16);
    const __m128i high = _mm_set1_epi16(240);
    for (int row = 0; row < 256; ++row) {
        const __m256d v = _mm256_set1_pd(static_cast<double>(row - 128));
        // The intrinsic takes its highest lane first, so lane 0 holds -128 for column 0. It starts
        // afresh with each row.
        __m256d u = _mm256_set_pd(-125.0, -126.0, -127.0, -128.0);
        for (int column = 0; column < 256; column += 16) {
            const int base = row * 256 + column;
            __m128i newU[4];
            __m128i newV[4];
            for (int k = 0; k < 4; ++k) {
                // This load and the next fault unless both tables are aligned to 32 bytes.
                const __m256d limit = _mm256_load_pd(ChromaLimitTable + base + 4 * k);
                // gain < r ? gain : r, a NaN gain giving r.
                const __m256d g = _mm256_min_pd(gains, _mm256_load_pd(ChromaLimitGainTable + base + 4 * k));
                // Dividing by limit and multiplying back keeps the rounding of the scalar
                // definition; u * g would change some entries.
                const __m256d s = _mm256_div_pd(g, limit);
                newU[k] = _mm256_cvttpd_epi32(
                    _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(u, s), limit), neutral), half));
                newV[k] = _mm256_cvttpd_epi32(
                    _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(v, s), limit), neutral), half));
                u = _mm256_add_pd(u, four);
            }
            const auto pack = [&](const __m128i* values) __attribute__((target("avx2")))
            {
                // Saturating to 16 bits first keeps the order of values: 70000 becomes 32767 and
                // then 240, while INT32_MIN becomes -32768 and then 16. After the clamp the
                // unsigned pack loses nothing.
                const __m128i first = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(values[0], values[1]), low), high);
                const __m128i second = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(values[2], values[3]), low), high);
                return _mm_packus_epi16(first, second);
            };
            // The callers' byte arrays promise no alignment, hence the unaligned store.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(uTable + base), pack(newU));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(vTable + base), pack(newV));
        }
    }
}

} // namespace Vornak::Proc::Internal
#endif
