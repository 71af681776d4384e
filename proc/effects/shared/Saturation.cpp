// Automatic saturation: the UV transform tables (the definition, the scalar
// kernel and the choice among the kernels) and the saturation estimate. The
// chroma tables are built in ChromaTables.cpp, the SIMD kernels live in
// SaturationSse2.cpp and SaturationAvx2.cpp.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ChromaTables.h>
#include <proc/effects/shared/NumericConversion.h>
#include <proc/effects/shared/SaturationKernels.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Vornak::Proc::Internal {

namespace {

// One entry, in the order of operations that the stored tables were always
// built with: scaled by s and back by L (the shorter u * g differs in a few
// entries), and a gain that does not compare less (NaN) giving the limit gain.
void UVEntry(int i, double gain, double limit, double limitGain, unsigned char* uTable, unsigned char* vTable) noexcept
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

void PrepareUVTransTables(
    double gain, std::array<unsigned char, 65536>& uTable, std::array<unsigned char, 65536>& vTable)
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
