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

struct Frame {
    ColorModel model = ColorModel::Rgb;
    Subsampling subsampling = Subsampling::S444;
    bool fullRange = true; // sample values 0..255; false: limited (16..235 luma, 16..240 chroma)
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

} // namespace autocorrect
