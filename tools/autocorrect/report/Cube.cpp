#include "report/Cube.h"

#include "base/ColorMath.h"
#include "correct/Correction.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace autocorrect {

namespace {

// The grid's colours and what the record makes of them are held at 16 bits:
// each node is where the file says it is (255 k / (size - 1), not that level
// rounded), and no 8-bit rounding (of the Y'CbCr coding and back, for video)
// is added to the entries. The record's levels are then its lines, as for
// any deep picture.
constexpr unsigned int kDepth = 16;

// planes as a frame of one model at kDepth, wide planes and their top bits.
Frame WideFrame(ColorModel model, const YCbCrCoding& coding, std::vector<WidePlane> planes)
{
    Frame frame;
    frame.model = model;
    frame.coding = coding;
    frame.width = planes[0].width;
    frame.height = planes[0].height;
    frame.depth = kDepth;
    frame.wide = std::move(planes);
    SetTopBits(frame);
    return frame;
}

// The record applied to a grid of size^3 colours, held as a picture of
// size^2 x size pixels: red fastest, then green, then blue, as the format
// lists them.
std::vector<WidePlane> Corrected(const Decisions& decisions, unsigned int size)
{
    const std::uint32_t max = MaxSample(kDepth);
    std::vector<WidePlane> planes(3, WidePlane(size * size, size));
    for (unsigned int b = 0; b < size; ++b)
        for (unsigned int g = 0; g < size; ++g)
            for (unsigned int r = 0; r < size; ++r) {
                const std::size_t i = (std::size_t {b} * size + g) * size + r;
                const unsigned int k[3] = {r, g, b};
                for (std::size_t c = 0; c < 3; ++c)
                    planes[c].samples[i] = RoundToWide(double(max) * k[c] / (size - 1), max);
            }
    const YCbCrCoding full {decisions.kind.coding.standard, true};
    if (decisions.kind.model == ColorModel::Grey) {
        // A grey picture's curve, on each channel.
        std::vector<WidePlane> corrected;
        for (WidePlane& plane : planes) {
            Frame grey = WideFrame(ColorModel::Grey, decisions.kind.coding, {std::move(plane)});
            Apply(grey, decisions);
            corrected.push_back(std::move(grey.wide[0]));
        }
        return corrected;
    }
    Frame grid = WideFrame(ColorModel::Rgb, full, std::move(planes));
    if (decisions.kind.model == ColorModel::Rgb) {
        Apply(grid, decisions);
        return std::move(grid.wide);
    }
    Frame ycbcr = ConvertToYCbCrAt(grid, decisions.kind.coding, Subsampling::S444, kDepth);
    Apply(ycbcr, decisions);
    return ConvertToRgbAt(ycbcr, kDepth).wide;
}

} // namespace

std::string CubeLut(const Decisions& decisions, unsigned int size)
{
    const std::vector<WidePlane> corrected = Corrected(decisions, size);
    const double max = MaxSample(kDepth);
    std::string text
        = "TITLE \"autocorrect\"\nLUT_3D_SIZE " + std::to_string(size) + "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    char line[64];
    for (std::size_t i = 0; i < corrected[0].samples.size(); ++i) {
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", corrected[0].samples[i] / max,
            corrected[1].samples[i] / max, corrected[2].samples[i] / max);
        text += line;
    }
    return text;
}

} // namespace autocorrect
