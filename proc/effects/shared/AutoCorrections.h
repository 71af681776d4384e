// Numeric core of the automatic picture corrections: levels, saturation and
// white balance. Every function is a pure computation over its arguments and
// the library's load-time constants; any thread may call any of them at any
// time.
#pragma once

#include <proc/effects/shared/ProcExport.h>

#include <Vornak/Proc/Details/PlaneTemplate.h>
#include <Vornak/Proc/SettingsEffectAutoWhiteBalance.h>

#include <array>
#include <utility>
#include <vector>

namespace Vornak::Proc {

// Bin v counts the samples of 8-bit value v.
using Histogram = std::array<unsigned int, 256>;
// Half-open range of 8-bit sample values: first is inside, second is one past
// the end. An empty histogram's range is (256, 0).
using ValueRange = std::pair<unsigned int, unsigned int>;
// Entry v is the output value for input sample value v.
using NormalizationTable = std::array<unsigned char, 256>;
// Entry V8 * 256 + U8 holds the new value of one chroma component.
using UVTable = std::array<unsigned char, 65536>;
// Percentages (0 to 100) of the sample count to ignore at the low end (first)
// and at the high end (second).
using QuantilePair = std::pair<float, float>;

// A colour: red, green, blue, and a fourth byte that the library ignores.
struct Color {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
    unsigned char alpha;
};

// The full 8-bit range, values 0 to 255.
extern VORNAK_PROC_API const std::pair<unsigned int, unsigned int> JPEG_RANGE;
// Legal luma range of limited-range video, values 16 to 235.
extern VORNAK_PROC_API const std::pair<unsigned int, unsigned int> MPEG_I_RANGE;
// Legal chroma range of limited-range video, values 16 to 240.
extern VORNAK_PROC_API const std::pair<unsigned int, unsigned int> MPEG_UV_RANGE;

// Histogram of a plane, reading every sample of the rows 0, S, 2S, ... below
// the height, with S = ceil(height / 1079) computed in single precision, so at
// most 1079 rows. count receives rows read times width (unsigned 32-bit).
VORNAK_PROC_API std::array<unsigned int, 256> CalculateHist(
    const Details::PlaneTemplate<0>& plane, unsigned int& count);

// Occupied range of each histogram: (lowest non-empty bin, highest + 1);
// (256, 0) for an empty one.
VORNAK_PROC_API std::vector<std::pair<unsigned int, unsigned int>> CalcRange(
    const std::vector<std::array<unsigned int, 256>>& histograms);

// Range of each histogram left after ignoring percentages.first percent of
// count at the low end and percentages.second percent at the high end. Each
// threshold is trunc(double(float(count) * percentage) / 100); the search
// from each end stops at the first bin where the running sum exceeds it.
// Out of the 0..100 contract the threshold saturates: a negative or NaN
// percentage gives 0, a threshold beyond 2^32 - 1 gives 2^32 - 1 (and so the
// empty pair (256, 0)).
VORNAK_PROC_API std::vector<std::pair<unsigned int, unsigned int>> CalcQuantiles(
    const std::vector<std::array<unsigned int, 256>>& histograms, unsigned int count,
    const std::pair<float, float>& percentages);

// True when every pair has first <= second and lies inside range. Logs an
// error for the first pair that fails and stops there.
VORNAK_PROC_API bool ValidQuantile(const std::vector<std::pair<unsigned int, unsigned int>>& pairs,
    const std::pair<unsigned int, unsigned int>& range);

// range when every pair lies inside it; otherwise JPEG_RANGE, with a warning
// logged for the first pair that does not.
VORNAK_PROC_API std::pair<unsigned int, unsigned int> UpdateRange(const std::pair<unsigned int, unsigned int>& range,
    const std::vector<std::pair<unsigned int, unsigned int>>& pairs);

// False as soon as a pair is narrower than a fifth of range (single
// precision: |first - second| / (range.second - range.first) < 0.2f).
VORNAK_PROC_API bool RescaleNeeded(const std::vector<std::pair<unsigned int, unsigned int>>& pairs,
    const std::pair<unsigned int, unsigned int>& range);

// One table per input range (a, b) stretching a..b-1 linearly onto the output
// range (lo, hi): entries below lo are 0, lo..a-1 are lo, the ramp a..b-1
// rounds (v - a) * (hi - lo) / (b - a) + lo half up, b..hi-1 are hi - 1,
// hi..255 are 0. Callers keep lo <= a <= 256 and b <= hi <= 256. Ranges that
// break these limits are clamped span by span to the table: no write leaves
// a range's own table, and the tables of the other ranges are unaffected; a
// ramp value beyond 32 bits gives 0.
VORNAK_PROC_API std::vector<std::array<unsigned char, 256>> CreateNormalizationTables(
    const std::vector<std::pair<unsigned int, unsigned int>>& ranges,
    const std::pair<unsigned int, unsigned int>& range);

// Saturation gain for the U and V histograms of a picture, both totalling
// count samples: 1.15 for chroma near neutral down to 0.85 for chroma that
// reaches far out, ignoring tails of count >> 14 samples at each end. When a
// histogram's total does not exceed that tail (empty histograms, count 0)
// the result is 1.0, the gain that leaves the picture unchanged.
VORNAK_PROC_API double CalcSaturation(const std::array<unsigned int, 256>& uHistogram,
    const std::array<unsigned int, 256>& vHistogram, unsigned int count);

// Fills the chroma transform tables for gain: entry V8 * 256 + U8 of uTable
// and vTable holds the new U8 and V8 of that pair, scaled about neutral by
// the gain but never beyond the pair's limit gain (so that it stays inside
// 8 bits), rounded and clamped to 16..240. Every entry of both is written.
VORNAK_PROC_API void PrepareUVTransTables(
    double gain, std::array<unsigned char, 65536>& uTable, std::array<unsigned char, 65536>& vTable);

// 3x3 RGB-to-RGB matrix (row-major, acting on (red, green, blue) columns)
// that adapts colour towards the D65 white with the given method, so that
// colour becomes neutral. Throws EffectException ("Unknown chromatic
// adaptation type") for a method outside 0..4. Black (0, 0, 0) implies no
// cast: it gives the exact identity.
VORNAK_PROC_API std::vector<std::vector<double>> GetChromaticAdaptationTransformation(
    Color color, SettingsEffectAutoWhiteBalance::ScalingMethod method);

} // namespace Vornak::Proc
