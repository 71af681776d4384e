// Every per-sample loop of the corrections. Where a loop has a fast path
// (word-wise or SIMD), its plain definition stays beside it as
// ...Reference, and the tests compare the two byte for byte; the unsuffixed
// name is the path the tool runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace autocorrect::kernels {

using Table = std::array<std::uint8_t, 256>;
using UVTable = std::array<std::uint8_t, 65536>; // entry V * 256 + U

// samples[i] = table[samples[i]], in place.
void ApplyTableReference(std::uint8_t* samples, std::size_t count, const Table& table);
// Eight samples per load and per store: byte by byte in place, each load
// would wait on the store before it.
void ApplyTableWords(std::uint8_t* samples, std::size_t count, const Table& table);
inline void ApplyTable(std::uint8_t* samples, std::size_t count, const Table& table)
{
    ApplyTableWords(samples, count, table);
}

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
void AffineLumaRowReference(const std::uint8_t* in, const std::int32_t* share, std::int32_t scale, std::uint8_t* out,
                            unsigned int width);
#if defined(__SSE2__)
#define AUTOCORRECT_HAVE_SSE2 1
void AffineLumaRowSse2(const std::uint8_t* in, const std::int32_t* share, std::int32_t scale, std::uint8_t* out,
                       unsigned int width);
#else
#define AUTOCORRECT_HAVE_SSE2 0
#endif
inline void AffineLumaRow(const std::uint8_t* in, const std::int32_t* share, std::int32_t scale, std::uint8_t* out,
                          unsigned int width)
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
void AffineChromaRow(const FixedYCbCrMap& map, const std::uint8_t* top, const std::uint8_t* bottom,
                     unsigned int lumaWidth, unsigned int xStep, const std::uint8_t* u, const std::uint8_t* v,
                     std::uint8_t* uOut, std::uint8_t* vOut, std::int32_t* share, unsigned int chromaWidth);

// Per-channel fixed-point tables of an affine map of R'G'B' (or any three
// channels): out_c = clamp((t[c][0][a] + t[c][1][b] + t[c][2][d]) >> 16).
using FixedTables = std::array<std::array<std::array<std::int32_t, 256>, 3>, 3>;

// The map on three rows in place.
void AffineRgbRow(const FixedTables& map, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count);
// Two outputs of the map (channels 1 and 2: Cb and Cr of a coding).
void ChromaOfRgbRow(const FixedTables& map, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b,
                    std::uint8_t* cb, std::uint8_t* cr, std::size_t count);
// The darkest and the brightest channel of each pixel.
void MinMaxRow(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* darkest,
               std::uint8_t* brightest, std::size_t count);

// R'G'B' change per unit of Cb and Cr change, 16.16 fixed point, indexed by
// the change + 255 (the Cr tables carry the rounding half).
struct ChromaDeltaTables {
    std::array<std::array<std::int32_t, 511>, 3> fromCb;
    std::array<std::array<std::int32_t, 511>, 3> fromCr;
};

// The saturation of R'G'B' pixels through their Y'CbCr chroma: the pair
// (cb, cr) goes through the UV tables, and the change of each is added back
// to R', G' and B'. In place.
void SaturateRgbRow(const FixedTables& toChroma, const ChromaDeltaTables& delta, const UVTable& newU,
                    const UVTable& newV, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count);

// Samples outside low..high (inclusive).
std::size_t CountOutside(const std::uint8_t* samples, std::size_t count, unsigned int low, unsigned int high);

} // namespace autocorrect::kernels
