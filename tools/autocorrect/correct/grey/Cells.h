// The picture as the grey estimate reads it: cells of about 8x8 pixels at
// 1280 wide, each the mean colour of its visible pixels, each channel's
// unclipped values, and a sample of the pixels for the clip check; and the
// colour arithmetic the cues share (angles between R'G'B' colours seen as
// vectors, in degrees, as a cast is judged: the hue of a grey, whatever
// its level).
#pragma once

#include "correct/WhiteBalance.h"

#include <array>
#include <cstdint>
#include <vector>

namespace autocorrect::grey {

using Rgb = std::array<double, 3>;

constexpr double kClipped = 250.0; // a channel from here up has lost its colour
constexpr double kAtClip = 254.5; // a cell this bright in a channel is clipped in all its pixels
constexpr double kNoiseLuma = 16.0; // below this luma a colour is mostly noise
// Cells of a picture reduced to about this many across: each is the mean of
// an area of about 8x8 pixels at 1280 wide, so that single noisy or hot
// pixels do not decide the brightest surfaces, and the derivatives of the
// grey-edge estimate are taken at a scale a little above the noise.
constexpr double kCellsAcross = 160.0;

inline constexpr Rgb kNeutral = {1.0, 1.0, 1.0};

// The Hermite step from 0 at edge0 to 1 at edge1.
double SmoothStep(double edge0, double edge1, double x);
// BT.709 luma of a colour.
double Luma(const Rgb& c);
double Largest(const Rgb& c);
// Shares of R', G' and B' of the sum.
Rgb Chromaticity(const Rgb& c);
// Degrees between two colours (90 when one is black).
double Angle(const Rgb& a, const Rgb& b);
// The colour handed to the library: the mean scaled so that its largest
// channel is 255 (the adaptation depends only on the chromaticity), which
// keeps the most of it in 8 bits.
std::array<std::uint8_t, 3> ToColor(const Rgb& mean);

// One area of the picture: the mean colour of its visible pixels (each
// weighed by its alpha), and how much of it is visible (0..1).
struct Cell {
    Rgb rgb {};
    double weight = 0.0;
    bool usable = false; // Usable(*this), once the cell is summed
};

// A cell whose colour says something of the light: mostly visible, not
// clipped, not in the noise.
bool Usable(const Cell& cell);

struct Cells {
    unsigned int columns = 0;
    unsigned int rows = 0;
    std::vector<Cell> cells;
    // Each channel's values over the pixels read where that channel is not
    // clipped, weighed by alpha.
    std::array<std::array<double, 256>, 3> unclipped {};
    // Some of the visible pixels read, spread over the picture, for the
    // share that a matrix would clip.
    std::vector<std::array<std::uint8_t, 3>> pixels;
};

// Pixels kept for the clip check (Cells::pixels holds up to twice this).
constexpr std::size_t kClipPixels = 1u << 16;

// The picture reduced to cells. Within a cell at most 4x4 pixels are read,
// spread over it; pixels of alpha 0 take no part.
Cells CellsOf(const Frame& frame, const PixelReader& pixels);

// The value of a channel that at most kHighlightShare of the weight lies
// above: a few hot pixels or glints are not the highlights to keep.
constexpr double kHighlightShare = 0.001;
double Highlight(const std::array<double, 256>& histogram);

// RMS distance of the usable cells' chromaticities from their weighed mean.
double ChromaSpread(const Cells& grid);

} // namespace autocorrect::grey
