// R'G'B' <-> Y'CbCr coding and cheap per-pixel affine maps on 8-bit samples.
#pragma once

#include "Frame.h"

#include <array>
#include <cstdint>
#include <vector>

namespace autocorrect {

enum class YCbCrStandard {
    Bt601,
    Bt709,
};

// Video conventionally uses BT.709 from 720 lines up, BT.601 below.
inline YCbCrStandard DefaultStandard(unsigned int height)
{
    return height >= 720 ? YCbCrStandard::Bt709 : YCbCrStandard::Bt601;
}

struct YCbCrCoding {
    YCbCrStandard standard = YCbCrStandard::Bt709;
    bool fullRange = false;
};

// out = matrix * in + offset, on 8-bit code values as reals.
struct Affine3 {
    std::array<std::array<double, 3>, 3> matrix{};
    std::array<double, 3> offset{};

    static Affine3 Identity();
    static Affine3 Linear(const std::vector<std::vector<double>>& matrix);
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
        const std::int32_t sum = tables_[c][0][a] + tables_[c][1][b] + tables_[c][2][d];
        const std::int32_t value = sum >> 16;
        return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    }

private:
    std::array<std::array<std::array<std::int32_t, 256>, 3>, 3> tables_{};
};

// Interleaving-free conversions of whole frames. Chroma is replicated from
// the sample covering each pixel when upsampling, and averaged over the
// covered pixels when subsampling.
Frame ConvertToRgb(const Frame& ycbcr, const YCbCrCoding& coding);
Frame ConvertToYCbCr(const Frame& rgb, const YCbCrCoding& coding, Subsampling subsampling);

// Luma plane of an R'G'B' frame (full range), for analysis.
Plane LumaOf(const Frame& rgb, YCbCrStandard standard);

} // namespace autocorrect
