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

namespace Vornak::Proc::Internal {

namespace {

constexpr int kSide = 256;
constexpr int kNeutral = 128;
constexpr int kEntries = kSide * kSide;
constexpr int kNeutralIndex = kNeutral * kSide + kNeutral;

alignas(64) double gChromaMagnitude[kEntries];
alignas(64) double gChromaLimit[kEntries];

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

// Built in this order during static initialisation: the limit table starts
// as a copy of the magnitude table.
const double* const ChromaMagnitudeTable = BuildChromaMagnitudeTable();
const double* const ChromaLimitTable = BuildChromaLimitTable();

void PrepareUVTransTablesReference(double gain, unsigned char* uTable, unsigned char* vTable) noexcept
{
    for (int i = 0; i < kEntries; ++i) {
        const double u = static_cast<double>((i & 0xFF) - kNeutral);
        const double v = static_cast<double>((i >> 8) - kNeutral);
        const double magnitude = ChromaMagnitudeTable[i];
        const double limit = ChromaLimitTable[i];
        const double limitGain = limit / magnitude;
        // Written so that a gain that does not compare less (NaN) gives the limit.
        const double g = gain < limitGain ? gain : limitGain;
        const double s = g / limit;
        // Scaled by s and back by L, as the stored tables were always built;
        // the shorter u * g differs in a few entries.
        const double newU = ((u * s) * limit + 128.0) + 0.5;
        const double newV = ((v * s) * limit + 128.0) + 0.5;
        uTable[i] = static_cast<unsigned char>(std::clamp(TruncateToInt32(newU), 16, 240));
        vTable[i] = static_cast<unsigned char>(std::clamp(TruncateToInt32(newV), 16, 240));
    }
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
    Internal::PrepareUVTransTablesReference(gain, uTable.data(), vTable.data());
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
