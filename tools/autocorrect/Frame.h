// A picture as the tool handles it: 8-bit planes, either Y'CbCr (video) or
// R'G'B' / grey (images), with an optional alpha plane passed through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace autocorrect {

struct Plane {
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<std::uint8_t> samples; // rows of width samples, no padding

    Plane() = default;
    Plane(unsigned int w, unsigned int h, std::uint8_t fill = 0)
        : width(w), height(h), samples(static_cast<std::size_t>(w) * h, fill)
    {
    }
    std::uint8_t* Row(unsigned int y) { return samples.data() + static_cast<std::size_t>(y) * width; }
    const std::uint8_t* Row(unsigned int y) const { return samples.data() + static_cast<std::size_t>(y) * width; }
    std::uint8_t& At(unsigned int x, unsigned int y) { return samples[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t At(unsigned int x, unsigned int y) const { return samples[static_cast<std::size_t>(y) * width + x]; }
};

enum class ColorModel {
    YCbCr, // planes Y, Cb, Cr (Cb and Cr possibly subsampled), or Y alone
    Rgb,   // planes R, G, B
    Grey,  // plane Y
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
    YCbCrCoding coding{YCbCrStandard::Bt709, true};
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<Plane> planes; // Y, Cb, Cr / R, G, B / Y
    std::vector<Plane> extra;  // alpha, carried unchanged

    bool HasChroma() const { return model != ColorModel::Grey && planes.size() == 3; }
};

// Why a frame could not be read or written: one line for the user.
struct FormatError {
    std::string message;
};

// v clamped to 0..255.
inline std::uint8_t ClampToByte(std::int32_t v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// v rounded half up and clamped to 0..255 (NaN gives 0).
inline std::uint8_t RoundToByte(double v)
{
    const double rounded = v + 0.5;
    return static_cast<std::uint8_t>(rounded >= 255.0 ? 255 : (rounded >= 0.0 ? static_cast<int>(rounded) : 0));
}

} // namespace autocorrect
