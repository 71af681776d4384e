// Automatic saturation: the chroma tables, the UV transform tables and the
// saturation estimate.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ChromaTables.h>
#include <proc/effects/shared/NumericConversion.h>
#include <proc/effects/shared/SaturationKernels.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#if VORNAK_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace Vornak::Proc::Internal {

namespace {

constexpr int kSide = 256;
constexpr int kNeutral = 128;
constexpr int kEntries = kSide * kSide;
constexpr int kNeutralIndex = kNeutral * kSide + kNeutral;

alignas(64) double gChromaMagnitude[kEntries];
alignas(64) double gChromaLimit[kEntries];
alignas(64) double gChromaLimitGain[kEntries];

// Largest factor by which a component x != 0 can be scaled inside -128..127.
double ComponentLimit(int x) noexcept
{
    return x < 0 ? -128.0 / x : 127.0 / x;
}

} // namespace

const double* BuildChromaMagnitudeTable() noexcept
{
    double* table = gChromaMagnitude;
    // Exact integer sums of squares, then the correctly rounded root.
    for (int c = 0; c < kSide; ++c)
        table[c] = static_cast<double>((c - kNeutral) * (c - kNeutral));
    for (int r = 1; r < kSide; ++r)
        std::copy(table, table + kSide, table + r * kSide);
    for (int r = 0; r < kSide; ++r) {
        const double square = static_cast<double>((r - kNeutral) * (r - kNeutral));
        for (int c = 0; c < kSide; ++c)
            table[r * kSide + c] += square;
    }
    for (int i = 0; i < kEntries; ++i)
        table[i] = std::sqrt(table[i]);
    table[kNeutralIndex] = 1.0;
    return table;
}

const double* BuildChromaLimitTable() noexcept
{
    double* table = gChromaLimit;
    std::copy(ChromaMagnitudeTable, ChromaMagnitudeTable + kEntries, table);
    for (int r = 0; r < kSide; ++r) {
        const int v = r - kNeutral;
        for (int c = 0; c < kSide; ++c) {
            const int u = c - kNeutral;
            if (u == 0 && v == 0)
                continue;
            // The component whose limit is smaller decides; on an axis only
            // the non-zero component limits. The quotient is formed first
            // and then multiplied into M: the other order changes about a
            // quarter of the entries.
            double factor;
            if (v == 0)
                factor = ComponentLimit(u);
            else if (u == 0)
                factor = ComponentLimit(v);
            else
                factor = std::min(ComponentLimit(u), ComponentLimit(v));
            table[r * kSide + c] *= factor;
        }
    }
    table[kNeutralIndex] = 1.0;
    return table;
}

const double* BuildChromaLimitGainTable() noexcept
{
    double* table = gChromaLimitGain;
    for (int i = 0; i < kEntries; ++i)
        table[i] = ChromaLimitTable[i] / ChromaMagnitudeTable[i];
    return table;
}

// Built in this order during static initialisation: the limit table starts
// as a copy of the magnitude table, the limit gains are their quotients.
const double* const ChromaMagnitudeTable = BuildChromaMagnitudeTable();
const double* const ChromaLimitTable = BuildChromaLimitTable();
const double* const ChromaLimitGainTable = BuildChromaLimitGainTable();

namespace {

// One entry, in the order of operations that the stored tables were always
// built with: scaled by s and back by L (the shorter u * g differs in a few
// entries), and a gain that does not compare less (NaN) giving the limit gain.
void UVEntry(int i, double gain, double limit, double limitGain, unsigned char* uTable,
                    unsigned char* vTable) noexcept
{
    const double u = static_cast<double>((i & 0xFF) - kNeutral);
    const double v = static_cast<double>((i >> 8) - kNeutral);
    const double g = gain < limitGain ? gain : limitGain;
    const double s = g / limit;
    uTable[i] = static_cast<unsigned char>(std::clamp(TruncateToInt32(((u * s) * limit + 128.0) + 0.5), 16, 240));
    vTable[i] = static_cast<unsigned char>(std::clamp(TruncateToInt32(((v * s) * limit + 128.0) + 0.5), 16, 240));
}

} // namespace

void PrepareUVTransTablesReference(double gain, unsigned char* uTable, unsigned char* vTable) noexcept
{
    for (int i = 0; i < kEntries; ++i)
        UVEntry(i, gain, ChromaLimitTable[i], ChromaLimitTable[i] / ChromaMagnitudeTable[i], uTable, vTable);
}

void PrepareUVTransTablesScalar(double gain, unsigned char* uTable, unsigned char* vTable) noexcept
{
    for (int i = 0; i < kEntries; ++i)
        UVEntry(i, gain, ChromaLimitTable[i], ChromaLimitGainTable[i], uTable, vTable);
}

#if VORNAK_HAVE_SSE2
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
                const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(values[0], values[1]),
                                                      _mm_unpacklo_epi64(values[2], values[3]));
                const __m128i clamped = _mm_min_epi16(_mm_max_epi16(words, low), high);
                return _mm_packus_epi16(clamped, clamped);
            };
            _mm_storel_epi64(reinterpret_cast<__m128i*>(uTable + base), pack(newU));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(vTable + base), pack(newV));
        }
    }
}
#endif

UVTablesKernel SelectUVTablesKernel() noexcept
{
#if VORNAK_HAVE_SSE2
#if VORNAK_HAVE_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return PrepareUVTransTablesAvx2;
#endif
    return PrepareUVTransTablesSse2;
#else
    return PrepareUVTransTablesScalar;
#endif
}

unsigned int FindLowBin(unsigned int threshold, const std::array<unsigned int, 256>& histogram) noexcept
{
    unsigned int sum = 0;
    for (unsigned int k = 0; k < 256; ++k) {
        sum += histogram[k];
        if (sum > threshold)
            return k;
    }
    return kNoBin;
}

unsigned int FindHighBin(unsigned int threshold, const std::array<unsigned int, 256>& histogram) noexcept
{
    unsigned int sum = 0;
    for (unsigned int h = 256; h-- > 0;) {
        sum += histogram[h];
        if (sum > threshold)
            return h;
    }
    return kNoBin;
}

} // namespace Vornak::Proc::Internal

namespace Vornak::Proc {

void PrepareUVTransTables(double gain, std::array<unsigned char, 65536>& uTable, std::array<unsigned char, 65536>& vTable)
{
    // Chosen once, on the first call.
    static const Internal::UVTablesKernel kernel = Internal::SelectUVTablesKernel();
    kernel(gain, uTable.data(), vTable.data());
}

double CalcSaturation(const std::array<unsigned int, 256>& uHistogram, const std::array<unsigned int, 256>& vHistogram,
                      unsigned int count)
{
    using Internal::kNoBin;
    const unsigned int threshold = count >> 14;
    const unsigned int lowU = Internal::FindLowBin(threshold, uHistogram);
    const unsigned int lowV = Internal::FindLowBin(threshold, vHistogram);
    const unsigned int highU = Internal::FindHighBin(threshold, uHistogram);
    const unsigned int highV = Internal::FindHighBin(threshold, vHistogram);
    // Histograms holding no more than the ignored tail say nothing about the
    // picture's chroma: leave it as it is.
    if (lowU == kNoBin || lowV == kNoBin || highU == kNoBin || highV == kNoBin)
        return 1.0;

    const int low = static_cast<int>(std::min(lowU, lowV));
    const int high = static_cast<int>(std::max(highU, highV));
    const int reach = std::max(std::abs(low - 128), std::abs(high - 128));
    if (reach < 48)
        return 1.15;
    if (reach < 80)
        return 1.15 - static_cast<double>(reach - 48) * 0.009375;
    return 0.85;
}

} // namespace Vornak::Proc
