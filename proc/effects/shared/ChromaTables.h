// The two process-wide chroma tables, 256 x 256 doubles each, indexed
// V8 * 256 + U8. Built during static initialisation, read-only afterwards.
#pragma once

namespace Vornak::Proc::Internal {

// The tables' shape: 256 x 256 entries indexed V8 * 256 + U8, neutral at 128.
inline constexpr int kSide = 256;
inline constexpr int kNeutral = 128;
inline constexpr int kEntries = kSide * kSide;
inline constexpr int kNeutralIndex = kNeutral * kSide + kNeutral;

// M(u, v) = sqrt(u^2 + v^2) with u = U8 - 128, v = V8 - 128; 1.0 at (0, 0).
extern const double* const ChromaMagnitudeTable;
// L(u, v) = M(u, v) * min(lambda(u), lambda(v)), the length of the longest
// vector in the direction of (u, v) that stays inside -128..127; 1.0 at
// (0, 0). lambda(x) is -128 / x below 0, 127 / x above, no limit at 0.
extern const double* const ChromaLimitTable;

// L / M, the limit gain of each pair, formed once at load.
extern const double* const ChromaLimitGainTable;

const double* BuildChromaMagnitudeTable() noexcept;
const double* BuildChromaLimitTable() noexcept;
const double* BuildChromaLimitGainTable() noexcept;

} // namespace Vornak::Proc::Internal
