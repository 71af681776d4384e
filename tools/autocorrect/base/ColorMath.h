// R'G'B' <-> Y'CbCr coding and cheap per-pixel affine maps on 8-bit samples.
#pragma once

#include "base/Frame.h"
#include "base/Kernels.h"

#include <array>
#include <cstdint>
#include <vector>

namespace autocorrect {

// The luma coefficients of a standard (ITU-R BT.601 and BT.709).
struct LumaWeights {
    double kr, kg, kb;
};
LumaWeights WeightsOf(YCbCrStandard standard);

// out = matrix * in + offset, on 8-bit code values as reals.
struct Affine3 {
    std::array<std::array<double, 3>, 3> matrix {};
    std::array<double, 3> offset {};

    // The linear map of a 3x3 matrix (rows of three), no offset.
    static Affine3 Linear(const std::array<std::array<double, 3>, 3>& matrix);
    std::array<double, 3> Apply(const std::array<double, 3>& in) const;
};

// outer after inner.
Affine3 Compose(const Affine3& outer, const Affine3& inner);
Affine3 RgbToYCbCr(const YCbCrCoding& coding);
Affine3 YCbCrToRgb(const YCbCrCoding& coding);

// An affine map evaluated in 16.16 fixed point through one table per input
// channel: three look-ups and two additions per output sample.
class FixedAffine {
public:
    explicit FixedAffine(const Affine3& map);
    // One output channel from three input samples, rounded and clamped to 0..255.
    std::uint8_t Channel(int c, std::uint8_t a, std::uint8_t b, std::uint8_t d) const
    {
        return ClampToByte((tables_[c][0][a] + tables_[c][1][b] + tables_[c][2][d]) >> 16);
    }
    const kernels::FixedTables& Tables() const { return tables_; }

private:
    kernels::FixedTables tables_ {};
};

// What the saturation of R'G'B' adds back per unit of Cb and Cr change of
// standard's limited-range coding (its Y'CbCr to R'G'B' map's columns).
kernels::ChromaDeltaTables ChromaDeltasOf(YCbCrStandard standard);

// A coding's map as the chroma kernel of means takes it.
kernels::ChromaCoding ChromaCodingOf(const Affine3& map);

// The map as the Y'CbCr kernels take it: 16.16 coefficients, the offset
// with the rounding half.
kernels::FixedYCbCrMap ToFixedYCbCrMap(const Affine3& map);

// Whole-frame conversions. Chroma is replicated from the sample covering
// each pixel when upsampling, and averaged over the covered pixels when
// subsampling. ConvertToRgb decodes with the frame's own coding.
Frame ConvertToRgb(const Frame& ycbcr);
Frame ConvertToYCbCr(const Frame& rgb, const YCbCrCoding& coding, Subsampling subsampling);

// The same conversions at any depth: the samples read at full precision where
// the frame holds them, written at depth (8: planes only; above: wide planes
// and their top bits), alpha rescaled with them. 8 bits in and out give
// exactly ConvertToRgb and ConvertToYCbCr.
Frame ConvertToRgbAt(const Frame& ycbcr, unsigned int depth);
Frame ConvertToYCbCrAt(const Frame& rgb, const YCbCrCoding& coding, Subsampling subsampling, unsigned int depth);
// The frame at another depth, each sample rescaled and rounded (see
// StepsPerLevel); itself when its depth is already depth.
Frame AtDepth(const Frame& frame, unsigned int depth);

// An 8-bit Y'CbCr frame with its subsampled chroma interpolated to 4:4:4 for
// chroma sited between the luma samples, as JPEG's (ITU-T T.81 and JFIF):
// each output sample weighs the nearest chroma sample 3/4 and the next one
// 1/4 along each subsampled axis, edges repeated, as libjpeg's "fancy"
// upsampling does. A 4:4:4 or mono frame is returned as it is.
Frame UpsampleCentredChroma(const Frame& ycbcr);

// Luma plane of an R'G'B' frame (full range), for analysis.
Plane LumaOf(const Frame& rgb, YCbCrStandard standard);

} // namespace autocorrect
