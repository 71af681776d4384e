// Every per-sample loop of the corrections. Where a loop has a fast path
// (word-wise or SIMD), its plain definition stays beside it as
// ...Reference, and the tests compare the two byte for byte; the unsuffixed
// name is the path the tool runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace autocorrect::kernels {

using Table = std::array<std::uint8_t, 256>;
using UVTable = std::array<std::uint8_t, 65536>; // entry V * 256 + U

// samples[i] = table[samples[i]], in place.
void ApplyTableReference(std::uint8_t* samples, std::size_t count, const Table& table);
// Eight samples per load and per store: byte by byte in place, each load
// would wait on the store before it.
void ApplyTableWords(std::uint8_t* samples, std::size_t count, const Table& table);
using TableKernel = void (*)(std::uint8_t*, std::size_t, const Table&);
TableKernel SelectApplyTable();
// A whole plane as TableApplier applies it (the table's line found once).
void ApplyTableToPlane(std::uint8_t* samples, std::size_t count, const Table& table);
inline void ApplyTable(std::uint8_t* samples, std::size_t count, const Table& table)
{
    if (count >= (std::size_t {1} << 16)) {
        ApplyTableToPlane(samples, count, table);
        return;
    }
    static const TableKernel kernel = SelectApplyTable();
    kernel(samples, count, table);
}

// A table that is a clamped straight line in 16.16 fixed point: entry v is
// clamp((v * mul + add) >> 16, low, high), v * mul + add within 32 bits for
// every v. The library's stretch tables and the chroma tables that follow
// them are such lines; finding the line once lets a row be computed eight
// or more samples an instruction instead of looked up one at a time.
struct LinearTable {
    std::int32_t mul = 0;
    std::int32_t add = 0;
    std::uint8_t low = 0;
    std::uint8_t high = 255;
};
// The line that gives every entry of table exactly, if there is one (the
// table must not decrease).
std::optional<LinearTable> FitLine(const Table& table);
void ApplyLinearReference(std::uint8_t* samples, std::size_t count, const LinearTable& line);
#if defined(__x86_64__) || defined(__i386__)
void ApplyLinearAvx2(std::uint8_t* samples, std::size_t count, const LinearTable& line);
#endif

// A table applied to rows the fastest exact way: as its line where it has
// one and the processor runs AVX2, else looked up.
class TableApplier {
public:
    explicit TableApplier(const Table& table);
    void operator()(std::uint8_t* samples, std::size_t count) const;
    bool IsLine() const { return line_.has_value(); }

private:
    const Table& table_;
    std::optional<LinearTable> line_;
};

// The chroma pairs through the two UV tables, after a per-plane table each:
// i = tv[v] * 256 + tu[u]; u = newU[i], v = newV[i]. In place.
void ApplyUVReference(std::uint8_t* u, std::uint8_t* v, std::size_t count, const Table& tu, const Table& tv,
    const UVTable& newU, const UVTable& newV);
void ApplyUVWords(std::uint8_t* u, std::uint8_t* v, std::size_t count, const Table& tu, const Table& tv,
    const UVTable& newU, const UVTable& newV);
inline void ApplyUV(std::uint8_t* u, std::uint8_t* v, std::size_t count, const Table& tu, const Table& tv,
    const UVTable& newU, const UVTable& newV)
{
    ApplyUVWords(u, v, count, tu, tv, newU, newV);
}

// An affine map of Y'CbCr code values in 16.16 fixed point: out_r =
// clamp((m[r][0] * y + m[r][1] * cb + m[r][2] * cr + offset[r]) >> 16), the
// rounding half included in offset.
struct FixedYCbCrMap {
    std::int32_t m[3][3];
    std::int32_t offset[3];
};

// New luma of one row: out[x] = clamp((scale * in[x] + share[x]) >> 16),
// share[x] being the chroma's part of the map for that pixel (from
// AffineChromaRow). in and out may be the same row.
void AffineLumaRowReference(
    const std::uint8_t* in, const std::int32_t* share, std::int32_t scale, std::uint8_t* out, unsigned int width);
#if defined(__SSE2__)
#define AUTOCORRECT_HAVE_SSE2 1
void AffineLumaRowSse2(
    const std::uint8_t* in, const std::int32_t* share, std::int32_t scale, std::uint8_t* out, unsigned int width);
#else
#define AUTOCORRECT_HAVE_SSE2 0
#endif
inline void AffineLumaRow(
    const std::uint8_t* in, const std::int32_t* share, std::int32_t scale, std::uint8_t* out, unsigned int width)
{
#if AUTOCORRECT_HAVE_SSE2
    AffineLumaRowSse2(in, share, scale, out, width);
#else
    AffineLumaRowReference(in, share, scale, out, width);
#endif
}

// New chroma of one row of chroma samples, and the chroma's share of the new
// luma of every pixel the row covers. Each chroma sample covers xStep (1 or
// 2) pixels of the luma rows top and bottom (bottom == top when the chroma is
// not subsampled vertically, or on the last row of an odd height); its new
// chroma takes the mean luma of those pixels. uOut/vOut may be u/v. share
// receives lumaWidth values.
void AffineChromaRowReference(const FixedYCbCrMap& map, const std::uint8_t* top, const std::uint8_t* bottom,
    unsigned int lumaWidth, unsigned int xStep, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* uOut,
    std::uint8_t* vOut, std::int32_t* share, unsigned int chromaWidth);
using AffineChromaRowKernel = void (*)(const FixedYCbCrMap&, const std::uint8_t*, const std::uint8_t*, unsigned int,
    unsigned int, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t*, unsigned int);

// The paths chosen once for the processor: AVX2 (eight chroma samples, or
// eight table entries gathered, an instruction) where it runs, else the
// plain ones above. Exact integer arithmetic: every path gives the same bytes.
#if defined(__x86_64__) || defined(__i386__)
#define AUTOCORRECT_HAVE_AVX2 1
void AffineChromaRowAvx2(const FixedYCbCrMap& map, const std::uint8_t* top, const std::uint8_t* bottom,
    unsigned int lumaWidth, unsigned int xStep, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* uOut,
    std::uint8_t* vOut, std::int32_t* share, unsigned int chromaWidth);
void ApplyTableAvx2(std::uint8_t* samples, std::size_t count, const Table& table);
bool CpuHasAvx2();
#else
#define AUTOCORRECT_HAVE_AVX2 0
#endif
AffineChromaRowKernel SelectAffineChromaRow();

inline void AffineChromaRow(const FixedYCbCrMap& map, const std::uint8_t* top, const std::uint8_t* bottom,
    unsigned int lumaWidth, unsigned int xStep, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* uOut,
    std::uint8_t* vOut, std::int32_t* share, unsigned int chromaWidth)
{
    static const AffineChromaRowKernel kernel = SelectAffineChromaRow();
    kernel(map, top, bottom, lumaWidth, xStep, u, v, uOut, vOut, share, chromaWidth);
}

// Per-channel fixed-point tables of an affine map of R'G'B' (or any three
// channels): out_c = clamp((t[c][0][a] + t[c][1][b] + t[c][2][d]) >> 16).
using FixedTables = std::array<std::array<std::array<std::int32_t, 256>, 3>, 3>;

// The R'G'B' of the pixels at the columns xs[0..count) of one row of 8-bit
// Y'CbCr (chroma at x >> chromaShift) through the tables, into r, g and b:
// FixedAffine::Channel of each.
void DecodeAt(const FixedTables& map, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
    unsigned int chromaShift, const std::uint32_t* xs, std::size_t count, std::uint8_t* r, std::uint8_t* g,
    std::uint8_t* b);

// DecodeAt in fewer steps for the maps of the Y'CbCr codings, in which R'
// takes nothing from Cb and B' nothing from Cr: R' and B' read at once from
// tables of every luma and chroma pair (64 KiB each), G' summed as there.
struct PairTables {
    FixedTables map;
    std::vector<std::uint8_t> red; // [y << 8 | cr]
    std::vector<std::uint8_t> blue; // [y << 8 | cb]
};
// The pair tables of map, made once for each map on each thread (the last
// few kept); none when map has that form not.
std::shared_ptr<const PairTables> PairTablesOf(const FixedTables& map);
void DecodeAtPaired(const PairTables& tables, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
    unsigned int chromaShift, const std::uint32_t* xs, std::size_t count, std::uint8_t* r, std::uint8_t* g,
    std::uint8_t* b);

// The outputs of a map as straight lines in 32-bit fixed point, the
// tables' rounding bounded: for each output c, (sum of slope[c][k] * input
// k) + base[c] lies within spread[c] below 2^shift times the tables' sum,
// so that where its top and bottom give the same output (all but a few
// pixels in 10,000 for a coding's map), that is the output, and elsewhere
// the tables are looked up. None where the sums could leave 32 bits.
struct MapLines {
    std::int32_t slope[3][3];
    std::int32_t base[3];
    std::int32_t spread[3];
    int shift;
};
std::optional<MapLines> LinesOf(const FixedTables& map);

// The map on three rows in place: the plain loop, and eight pixels an
// instruction from the map's lines (AVX2).
void AffineRgbRowReference(
    const FixedTables& map, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count);
#if defined(__x86_64__) || defined(__i386__)
void AffineRgbRowAvx2(const FixedTables& map, const MapLines& lines, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
    std::size_t count);
#endif

// The map made once into its fastest exact form: where each output channel
// takes nothing from the other two (the white balance's channel gains), one
// byte table a channel, applied as TableApplier does; else from its lines
// (AVX2) or the tables.
class RgbAffine {
public:
    explicit RgbAffine(const FixedTables& map);
    RgbAffine(const RgbAffine&) = delete;
    RgbAffine& operator=(const RgbAffine&) = delete;
    void operator()(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count) const;
    // Whether it runs as one table a channel, and channel c's table.
    bool PerChannel() const { return perChannel_; }
    const Table& Channel(std::size_t c) const { return channels_[c]; }

private:
    FixedTables map_;
    std::optional<MapLines> lines_;
    std::array<Table, 3> channels_ {};
    std::array<std::optional<TableApplier>, 3> appliers_;
    bool perChannel_ = false;
};
inline void AffineRgbRow(const FixedTables& map, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count)
{
    const RgbAffine affine(map);
    affine(r, g, b, count);
}

// Two outputs of the map (channels 1 and 2: Cb and Cr of a coding): the
// plain loop, the lines (AVX2), and the one the processor runs best.
void ChromaOfRgbRowReference(const FixedTables& map, const std::uint8_t* r, const std::uint8_t* g,
    const std::uint8_t* b, std::uint8_t* cb, std::uint8_t* cr, std::size_t count);
#if defined(__x86_64__) || defined(__i386__)
void ChromaOfRgbRowAvx2(const FixedTables& map, const MapLines& lines, const std::uint8_t* r, const std::uint8_t* g,
    const std::uint8_t* b, std::uint8_t* cb, std::uint8_t* cr, std::size_t count);
#endif
void ChromaOfRgbRow(const FixedTables& map, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    std::uint8_t* cb, std::uint8_t* cr, std::size_t count);

// Interleaved 8-bit RGBA (a frei0r host's frame) to R', G' and B' planes,
// returning the AND of the alphas (255: opaque); and back, each pixel's
// alpha taken from alphaFrom (RGBA, which out may be). The plain loops, and
// eight pixels a step (AVX2: the same bytes).
std::uint8_t SplitRgbaReference(
    const std::uint8_t* rgba, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b);
void JoinRgbaReference(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    const std::uint8_t* alphaFrom, std::uint8_t* out, std::size_t count);
#if defined(__x86_64__) || defined(__i386__)
std::uint8_t SplitRgbaAvx2(
    const std::uint8_t* rgba, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b);
void JoinRgbaAvx2(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const std::uint8_t* alphaFrom,
    std::uint8_t* out, std::size_t count);
#endif
std::uint8_t SplitRgba(const std::uint8_t* rgba, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b);
void JoinRgba(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, const std::uint8_t* alphaFrom,
    std::uint8_t* out, std::size_t count);

// The darkest and the brightest channel of each pixel: the plain loop and
// sixteen pixels an instruction (SSE2).
void MinMaxRowReference(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* darkest,
    std::uint8_t* brightest, std::size_t count);
void MinMaxRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* darkest,
    std::uint8_t* brightest, std::size_t count);

// The luma of each pixel in BT.709's weights to 1/256, rounded:
// (54 R' + 183 G' + 19 B' + 128) >> 8 (within 16 bits). The plain loop and
// eight pixels an instruction (SSE2).
void Luma709RowReference(
    const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* luma, std::size_t count);
void Luma709Row(
    const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* luma, std::size_t count);

// R'G'B' change per unit of Cb and Cr change, 16.16 fixed point, indexed by
// the change + 255 (the Cr tables carry the rounding half).
struct ChromaDeltaTables {
    std::array<std::array<std::int32_t, 511>, 3> fromCb;
    std::array<std::array<std::int32_t, 511>, 3> fromCr;
};

// The saturation of R'G'B' pixels through their Y'CbCr chroma: the pair
// (cb, cr) goes through the UV tables, and the change of each is added back
// to R', G' and B'. In place. The definition.
void SaturateRgbRowReference(const FixedTables& toChroma, const ChromaDeltaTables& delta, const UVTable& newU,
    const UVTable& newV, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count);

// What the saturation adds to R', G' and B' for each chroma pair (entry
// cr * 256 + cb), as SaturateRgbRowReference adds it: one look-up a channel
// in place of the pair's two through the UV tables and two through the delta
// tables; and, where every change lies within +-511 (the saturation's gains
// up to 4), the three in one 32-bit entry, ten bits each from the lowest
// (R', G', B'), for one gather a pixel.
struct SaturationChanges {
    std::array<std::vector<std::int16_t>, 3> change;
    std::vector<std::uint32_t> packed; // empty where a change is beyond
};
SaturationChanges ChangesOf(const ChromaDeltaTables& delta, const UVTable& newU, const UVTable& newV);

// SaturateRgbRowReference through the changes: the plain loop, and eight
// pixels an instruction (AVX2: the chroma from its lines, the packed changes
// gathered).
void SaturateRgbRowChanges(const FixedTables& toChroma, const SaturationChanges& changes, std::uint8_t* r,
    std::uint8_t* g, std::uint8_t* b, std::size_t count);
#if defined(__x86_64__) || defined(__i386__)
void SaturateRgbRowAvx2(const FixedTables& toChroma, const MapLines& lines, const SaturationChanges& changes,
    std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count);
#endif

// Output 0 of a map (the luma of a coding): the plain loop, and the lines
// (AVX2).
void LumaOfRgbRowReference(const FixedTables& map, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    std::uint8_t* y, std::size_t count);
#if defined(__x86_64__) || defined(__i386__)
void LumaOfRgbRowAvx2(const FixedTables& map, const MapLines& lines, const std::uint8_t* r, const std::uint8_t* g,
    const std::uint8_t* b, std::uint8_t* y, std::size_t count);
#endif

// A coding's map with its lines, made once: R'G'B' rows to the coding's
// luma, the fastest exact way the processor allows.
class RgbToLuma {
public:
    explicit RgbToLuma(const FixedTables& map);
    void operator()(
        const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y, std::size_t count) const;

private:
    FixedTables map_;
    std::optional<MapLines> lines_;
};

// The chroma of a coding (rows 1 and 2 of matrix, offset) of the mean
// R'G'B' of the pixels each chroma sample covers, in doubles as the
// whole-frame conversion computes it: the sums over the rows (top, and
// bottom where rows is 2) and the xStep pixels (fewer at the right edge),
// divided by their count, coded and rounded half up into 0..255. The plain
// loop, and four samples an instruction (AVX2: the same operations in the
// same order).
struct ChromaCoding {
    double matrix[3][3];
    double offset[3];
};
void ChromaOfMeansReference(const ChromaCoding& coding, const std::uint8_t* const (&top)[3],
    const std::uint8_t* const (&bottom)[3], unsigned int rows, unsigned int width, unsigned int xStep, std::uint8_t* cb,
    std::uint8_t* cr, unsigned int chromaWidth);
#if defined(__x86_64__) || defined(__i386__)
void ChromaOfMeansAvx2(const ChromaCoding& coding, const std::uint8_t* const (&top)[3],
    const std::uint8_t* const (&bottom)[3], unsigned int rows, unsigned int width, unsigned int xStep, std::uint8_t* cb,
    std::uint8_t* cr, unsigned int chromaWidth);
#endif
void ChromaOfMeans(const ChromaCoding& coding, const std::uint8_t* const (&top)[3],
    const std::uint8_t* const (&bottom)[3], unsigned int rows, unsigned int width, unsigned int xStep, std::uint8_t* cb,
    std::uint8_t* cr, unsigned int chromaWidth);

// Interleaved 8-bit R'G'B' (a decoder's rows) to three planes: the plain
// loop, and sixteen pixels a step (AVX2).
void SplitRgbReference(const std::uint8_t* rgb, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b);
#if defined(__x86_64__) || defined(__i386__)
void SplitRgbAvx2(const std::uint8_t* rgb, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b);
#endif
void SplitRgb(const std::uint8_t* rgb, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b);

// The saturation of R'G'B' rows made once for a coding's chroma map and the
// changes, run the fastest exact way the processor allows.
class RgbSaturation {
public:
    RgbSaturation(const FixedTables& toChroma, std::shared_ptr<const SaturationChanges> changes);
    void operator()(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count) const;

private:
    FixedTables toChroma_;
    std::optional<MapLines> lines_;
    std::shared_ptr<const SaturationChanges> changes_;
    bool avx2_ = false;
};

// The saturation's clipping gains of R'G'B' samples (SaturationLimit): a
// chroma gain g moves each channel c of a pixel of luma y (weights w of its
// standard) to y + g (c - y), so that c reaches 255 at g = (254.5 - y) /
// (c - y) where c > y + 0.5, and 0 at g = (y - 0.5) / (y - c) where
// c < y - 0.5. Each such gain below `below` of the samples not at 0 or 255,
// of the pixels whose weight is not 0 (none: every pixel), is written to
// out, pixel by pixel and R', G', B' within each; returns how many (at most
// 3 * count). The plain loop, four pixels an instruction in doubles (AVX2:
// the same operations in the same order, so the same gains), and the one the
// processor runs best.
std::size_t ClippingGainsReference(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    const std::uint8_t* weights, std::size_t count, const double (&w)[3], double below, double* out);
#if defined(__x86_64__) || defined(__i386__)
std::size_t ClippingGainsAvx2(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    const std::uint8_t* weights, std::size_t count, const double (&w)[3], double below, double* out);
#endif
std::size_t ClippingGains(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
    const std::uint8_t* weights, std::size_t count, const double (&w)[3], double below, double* out);

// out[i] = the min (max) of rows[0][i] .. rows[n - 1][i], n >= 1, for the
// windows of the erosions and dilations: the rows may be one row at n
// successive offsets (across) or n rows of a plane (down), read in one pass
// (the plain loops and SSE2). out overlaps no row.
void MinOfRowsReference(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count);
void MaxOfRowsReference(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count);
void MinOfRows(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count);
void MaxOfRows(std::uint8_t* out, const std::uint8_t* const* rows, std::size_t n, std::size_t count);

// Each sample of surface takes the level of the sample at its place,
// unless that stands out of the surface by more than contrast: a spot,
// which keeps the surface's level (the plain loop and SSE2).
void DespotRowReference(std::uint8_t* surface, const std::uint8_t* samples, std::size_t count, unsigned int contrast);
void DespotRow(std::uint8_t* surface, const std::uint8_t* samples, std::size_t count, unsigned int contrast);

// Samples outside low..high (inclusive).
std::size_t CountOutside(const std::uint8_t* samples, std::size_t count, unsigned int low, unsigned int high);

// Samples deeper than 8 bits. Depths are given by steps, the samples per
// 8-bit level (2^(depth - 8) for Y'CbCr, (2^depth - 1) / 255 for R'G'B'),
// and max, the largest sample. Every result is rounded half up and clamped
// to 0..max once, at the end.

// A levels table as the straight line it was made from, in 8-bit levels: y =
// clamp(base + slope * (x - from), low, high), mixed with the identity, x +
// strength * (y - x). A high of 255 or more is the top of any depth.
struct Line {
    double from = 0.0;
    double base = 0.0;
    double slope = 1.0;
    double low = 0.0;
    double high = 255.0;
    double strength = 1.0;
};

// The line of the library's stretch of a..b-1 onto lo..hi-1 (the
// normalisation table: a to lo, b to hi, clamped to lo..hi - 1); a and b
// may lie between levels (points smoothed over frames).
inline Line StretchLine(double a, double b, unsigned int lo, unsigned int hi, double strength)
{
    return {a, double(lo), double(hi - lo) / (b - a), double(lo), double(hi) - 1.0, strength};
}
// The line of a chroma table that scales about neutral (128) by slope,
// clamped to lo..hi-1.
inline Line NeutralLine(double slope, unsigned int lo, unsigned int hi, double strength)
{
    return {128.0, 128.0, slope, double(lo), double(hi) - 1.0, strength};
}

// One output sample for every sample value 0..max.
using WideTable = std::vector<std::uint16_t>;

// The line at a depth, evaluated sample by sample.
void ApplyLineReference(std::uint16_t* samples, std::size_t count, const Line& line, double steps, std::uint32_t max);
// The same through a table of every sample value.
WideTable LineTable(const Line& line, double steps, std::uint32_t max);
// An 8-bit table at a depth: linear between its entries (for a table with no
// line to give it).
WideTable InterpolatedTable(const Table& table, double steps, std::uint32_t max);
// samples[i] = table[samples[i]], in place; samples hold at most
// table.size() - 1.
void ApplyWideTable(std::uint16_t* samples, std::size_t count, const WideTable& table);

// The saturation gain on chroma pairs at a depth, in place, after a table
// each (none: unchanged): the pair, in levels about neutral, is scaled by
// the gain but never beyond the gain that keeps both inside -128..127 (the
// limit gain of the library's UV tables), then each is clamped to 16..240
// levels.
void ApplyGainWide(std::uint16_t* u, std::uint16_t* v, std::size_t count, const WideTable* tu, const WideTable* tv,
    double gain, double steps, std::uint32_t max);

// An affine map of Y'CbCr code values at a depth: out_r = m[r][0] * y +
// m[r][1] * cb + m[r][2] * cr + offset[r] (offset in samples of the depth).
struct WideYCbCrMap {
    double m[3][3];
    double offset[3];
};
// As AffineLumaRow and AffineChromaRow, at a depth.
void AffineLumaRowWide(const std::uint16_t* in, const double* share, double scale, std::uint16_t* out,
    unsigned int width, std::uint32_t max);
void AffineChromaRowWide(const WideYCbCrMap& map, const std::uint16_t* top, const std::uint16_t* bottom,
    unsigned int lumaWidth, unsigned int xStep, const std::uint16_t* u, const std::uint16_t* v, std::uint16_t* uOut,
    std::uint16_t* vOut, double* share, unsigned int chromaWidth, std::uint32_t max);

// A 3x3 matrix on R'G'B' rows at a depth, in place.
void AffineRgbRowWide(const double (&m)[3][3], std::uint16_t* r, std::uint16_t* g, std::uint16_t* b, std::size_t count,
    std::uint32_t max);

// The saturation of R'G'B' pixels at a depth through their chroma in a
// coding: toChroma gives Cb and Cr in levels (rows 1 and 2) from R'G'B' in
// levels, the pair goes through the gain as in ApplyGainWide, and the change
// times the columns 1 and 2 of toRgb is added back. In place.
void SaturateRgbRowWide(const double (&toChroma)[3][4], const double (&toRgb)[3][3], double gain, double steps,
    std::uint32_t max, std::uint16_t* r, std::uint16_t* g, std::uint16_t* b, std::size_t count);

} // namespace autocorrect::kernels
