// A picture as the tool handles it: 8-bit planes, either Y'CbCr (video) or
// R'G'B' / grey (images), with an optional alpha plane passed through. Deeper
// samples (9 to 16 bits) are held beside them at full precision, the 8-bit
// planes then holding their top 8 bits: everything that measures reads the
// 8-bit planes, the applier and the writers the full ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace autocorrect {

struct RgbSpace;

// One plane of samples: 8-bit (Plane), or deeper than 8 bits in the low bits
// of each word (WidePlane).
template <typename Sample> struct BasicPlane {
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<Sample> samples; // rows of width samples, no padding

    BasicPlane() = default;
    BasicPlane(unsigned int w, unsigned int h, Sample fill = 0)
        : width(w)
        , height(h)
        , samples(static_cast<std::size_t>(w) * h, fill)
    {
    }
    Sample* Row(unsigned int y) { return samples.data() + static_cast<std::size_t>(y) * width; }
    const Sample* Row(unsigned int y) const { return samples.data() + static_cast<std::size_t>(y) * width; }
    Sample& At(unsigned int x, unsigned int y) { return samples[static_cast<std::size_t>(y) * width + x]; }
    Sample At(unsigned int x, unsigned int y) const { return samples[static_cast<std::size_t>(y) * width + x]; }
};

using Plane = BasicPlane<std::uint8_t>;
using WidePlane = BasicPlane<std::uint16_t>;

enum class ColorModel {
    YCbCr, // planes Y, Cb, Cr (Cb and Cr possibly subsampled), or Y alone
    Rgb, // planes R, G, B
    Grey, // plane Y
};

enum class Subsampling {
    S420,
    S422,
    S444,
    Mono,
};

// Chroma plane size for a luma size: the rounded-up half where subsampled.
inline unsigned int ChromaWidth(Subsampling s, unsigned int width)
{
    return (s == Subsampling::S420 || s == Subsampling::S422) ? (width + 1) / 2 : width;
}
inline unsigned int ChromaHeight(Subsampling s, unsigned int height)
{
    return s == Subsampling::S420 ? (height + 1) / 2 : height;
}

enum class YCbCrStandard {
    Bt601,
    Bt709,
};

// Video conventionally uses BT.709 from 720 lines up, BT.601 below.
inline YCbCrStandard DefaultStandard(unsigned int height)
{
    return height >= 720 ? YCbCrStandard::Bt709 : YCbCrStandard::Bt601;
}

// How Y'CbCr code values relate to R'G'B': the luma coefficients and the
// range (full: 0..255; limited: 16..235 luma, 16..240 chroma).
struct YCbCrCoding {
    YCbCrStandard standard = YCbCrStandard::Bt709;
    bool fullRange = false;

    bool operator==(const YCbCrCoding&) const = default;
};

struct Frame {
    ColorModel model = ColorModel::Rgb;
    Subsampling subsampling = Subsampling::S444;
    // The coding of Y'CbCr samples (for R'G'B' and grey pictures: full range).
    YCbCrCoding coding {YCbCrStandard::Bt709, true};
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<Plane> planes; // Y, Cb, Cr / R, G, B / Y
    std::vector<Plane> extra; // alpha, carried unchanged

    // Bits per sample, 8 to 16. Above 8, wide and wideExtra hold the samples
    // of planes and extra at full precision, and planes and extra their top
    // 8 bits (sample >> (depth - 8)).
    unsigned int depth = 8;
    std::vector<WidePlane> wide;
    std::vector<WidePlane> wideExtra;

    // The R'G'B' primaries of the picture's ICC profile where it is a
    // matrix/curve RGB profile other than sRGB (base/RgbSpace.h); none:
    // sRGB.
    std::shared_ptr<const RgbSpace> space;
    // A Y4M frame's parameters after "FRAME" ("Ip XFOO=bar"), as read, for a
    // Y4M output; empty for other frames.
    std::string y4mParameters;

    bool HasChroma() const { return model != ColorModel::Grey && planes.size() == 3; }
    // True when the full-precision planes are there, one for each plane.
    bool IsWide() const { return depth > 8 && wide.size() == planes.size() && wideExtra.size() == extra.size(); }
};

// The largest sample of a depth.
inline std::uint32_t MaxSample(unsigned int depth)
{
    return (std::uint32_t {1} << depth) - 1;
}

// How many steps of a depth make one 8-bit level: Y'CbCr code values scale
// by 2^(depth - 8) (16..235 at 8 bits is 64..940 at 10 bits, neutral chroma
// 128 is 512), full-range R'G'B' and grey by (2^depth - 1) / 255 (255 is
// 65535 at 16 bits).
inline double StepsPerLevel(ColorModel model, unsigned int depth)
{
    if (model == ColorModel::YCbCr)
        return double(std::uint32_t {1} << depth) / 256.0;
    return double(MaxSample(depth)) / 255.0;
}

// planes and extra from wide and wideExtra: the top 8 bits of each sample.
inline void SetTopBits(Frame& frame)
{
    const unsigned int shift = frame.depth - 8;
    const auto top = [shift](const WidePlane& from, Plane& to) {
        to.width = from.width;
        to.height = from.height;
        to.samples.resize(from.samples.size());
        for (std::size_t i = 0; i < from.samples.size(); ++i)
            to.samples[i] = static_cast<std::uint8_t>(from.samples[i] >> shift);
    };
    frame.planes.resize(frame.wide.size());
    for (std::size_t p = 0; p < frame.wide.size(); ++p)
        top(frame.wide[p], frame.planes[p]);
    frame.extra.resize(frame.wideExtra.size());
    for (std::size_t p = 0; p < frame.wideExtra.size(); ++p)
        top(frame.wideExtra[p], frame.extra[p]);
}

// Why a frame could not be read or written: one line for the user.
struct FormatError {
    std::string message;
};

// v clamped to 0..255.
inline std::uint8_t ClampToByte(std::int32_t v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// v rounded half up and clamped to 0..max (NaN gives 0).
inline std::uint16_t RoundToWide(double v, std::uint32_t max)
{
    const double rounded = v + 0.5;
    return static_cast<std::uint16_t>(
        rounded >= double(max) ? max : (rounded >= 0.0 ? static_cast<std::uint32_t>(rounded) : 0));
}

// v rounded half up and clamped to 0..255 (NaN gives 0).
inline std::uint8_t RoundToByte(double v)
{
    const double rounded = v + 0.5;
    return static_cast<std::uint8_t>(rounded >= 255.0 ? 255 : (rounded >= 0.0 ? static_cast<int>(rounded) : 0));
}

} // namespace autocorrect
