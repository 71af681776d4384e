// The SSE2 kernel of the UV transform tables.
#include <proc/effects/shared/ChromaTables.h>
#include <proc/effects/shared/SaturationKernels.h>

#if VORNAK_HAVE_SSE2
#include <emmintrin.h>

namespace Vornak::Proc::Internal {

// Two entries per operation. _mm_min_pd(gain, r) is gain < r ? gain : r
// (a NaN gain gives r), and CVTTPD2DQ gives INT32_MIN for NaN and values out
// of range, as the definition asks.
void PrepareUVTransTablesSse2(double gain, unsigned char* uTable, unsigned char* vTable) noexcept
{
    const __m128d gains = _mm_set1_pd(gain);
    const __m128d neutral = _mm_set1_pd(128.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128i low = _mm_set1_epi16(16);
    const __m128i high = _mm_set1_epi16(240);
    for (int row = 0; row < kSide; ++row) {
        const __m128d v = _mm_set1_pd(static_cast<double>(row - kNeutral));
        __m128d u = _mm_set_pd(-127.0, -128.0);
        for (int column = 0; column < kSide; column += 8) {
            const int base = row * kSide + column;
            __m128i newU[4];
            __m128i newV[4];
            for (int k = 0; k < 4; ++k) {
                const __m128d limit = _mm_load_pd(ChromaLimitTable + base + 2 * k);
                const __m128d g = _mm_min_pd(gains, _mm_load_pd(ChromaLimitGainTable + base + 2 * k));
                const __m128d s = _mm_div_pd(g, limit);
                newU[k] = _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(u, s), limit), neutral), half));
                newV[k] = _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(v, s), limit), neutral), half));
                u = _mm_add_pd(u, two);
            }
            const auto pack = [&](const __m128i* values) {
                const __m128i words = _mm_packs_epi32(
                    _mm_unpacklo_epi64(values[0], values[1]), _mm_unpacklo_epi64(values[2], values[3]));
                const __m128i clamped = _mm_min_epi16(_mm_max_epi16(words, low), high);
                return _mm_packus_epi16(clamped, clamped);
            };
            _mm_storel_epi64(reinterpret_cast<__m128i*>(uTable + base), pack(newU));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(vTable + base), pack(newV));
        }
    }
}

} // namespace Vornak::Proc::Internal
#endif
