#include "report/Cube.h"

#include "base/ColorMath.h"
#include "correct/Correction.h"

#include <cmath>
#include <cstdio>

namespace autocorrect {

std::string CubeLut(const Decisions& decisions, unsigned int size)
{
    // The grid as a picture of size^2 x size pixels: red fastest, then
    // green, then blue, as the format lists them.
    Frame grid;
    grid.model = ColorModel::Rgb;
    grid.width = size * size;
    grid.height = size;
    grid.planes.assign(3, Plane(grid.width, grid.height));
    const auto level
        = [size](unsigned int k) { return static_cast<std::uint8_t>(std::lround(255.0 * k / (size - 1))); };
    for (unsigned int b = 0; b < size; ++b)
        for (unsigned int g = 0; g < size; ++g)
            for (unsigned int r = 0; r < size; ++r) {
                const std::size_t i = (std::size_t {b} * size + g) * size + r;
                grid.planes[0].samples[i] = level(r);
                grid.planes[1].samples[i] = level(g);
                grid.planes[2].samples[i] = level(b);
            }
    Frame corrected;
    if (decisions.kind.model == ColorModel::Grey) {
        // A grey picture's curve, on each channel.
        corrected = grid;
        if (decisions.planeTables[0])
            for (Plane& plane : corrected.planes)
                kernels::ApplyTable(plane.samples.data(), plane.samples.size(), *decisions.planeTables[0]);
    } else if (decisions.kind.model == ColorModel::Rgb) {
        corrected = grid;
        Apply(corrected, decisions);
    } else {
        Frame ycbcr = ConvertToYCbCr(grid, decisions.kind.coding, Subsampling::S444);
        Apply(ycbcr, decisions);
        corrected = ConvertToRgb(ycbcr);
    }
    std::string text
        = "TITLE \"autocorrect\"\nLUT_3D_SIZE " + std::to_string(size) + "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    char line[64];
    for (std::size_t i = 0; i < corrected.planes[0].samples.size(); ++i) {
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", corrected.planes[0].samples[i] / 255.0,
            corrected.planes[1].samples[i] / 255.0, corrected.planes[2].samples[i] / 255.0);
        text += line;
    }
    return text;
}

} // namespace autocorrect
