#include "RgbaFrame.h"

#include "base/Kernels.h"

#include <cstddef>

namespace autocorrect::frei0r {

void FromRgba(const std::uint8_t* rgba, unsigned int width, unsigned int height, Frame& frame)
{
    frame.model = ColorModel::Rgb;
    frame.subsampling = Subsampling::S444;
    frame.coding = {YCbCrStandard::Bt709, true};
    frame.width = width;
    frame.height = height;
    frame.depth = 8;
    frame.wide.clear();
    frame.wideExtra.clear();
    const std::size_t pixels = std::size_t {width} * height;
    frame.planes.resize(3);
    for (Plane& plane : frame.planes) {
        plane.width = width;
        plane.height = height;
        plane.samples.resize(pixels);
    }
    std::uint8_t* r = frame.planes[0].samples.data();
    std::uint8_t* g = frame.planes[1].samples.data();
    std::uint8_t* b = frame.planes[2].samples.data();
    if (kernels::SplitRgba(rgba, pixels, r, g, b) == 255) {
        frame.extra.clear();
        return;
    }
    frame.extra.resize(1);
    Plane& alpha = frame.extra[0];
    alpha.width = width;
    alpha.height = height;
    alpha.samples.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        alpha.samples[i] = rgba[4 * i + 3];
}

void ToRgba(const Frame& frame, const std::uint8_t* alpha, std::uint8_t* out)
{
    const std::size_t pixels = std::size_t {frame.width} * frame.height;
    const std::uint8_t* r = frame.planes[0].samples.data();
    const std::uint8_t* g = frame.planes[1].samples.data();
    const std::uint8_t* b = frame.planes[2].samples.data();
    kernels::JoinRgba(r, g, b, alpha, out, pixels);
}

} // namespace autocorrect::frei0r
