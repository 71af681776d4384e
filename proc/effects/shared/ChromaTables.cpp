// The process-wide chroma tables, built during static initialisation in the
// order their definitions give: the limit table starts as a copy of the
// magnitude table, the limit gains are their quotients.
#include <proc/effects/shared/ChromaTables.h>

#include <algorithm>
#include <cmath>

namespace Vornak::Proc::Internal {

namespace {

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

} // namespace Vornak::Proc::Internal
