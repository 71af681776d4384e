// The whole correction of a frame as a 3D LUT (.cube, as ffmpeg's lut3d,
// image editors and grading tools read it), for R'G'B' pictures: through
// lut3d a PNG or JPEG comes out as the tool writes it, within a level or so
// (the LUT holds 33 nodes a side, between which lut3d interpolates).
//
// On video it is an approximation. The record of a Y'CbCr frame is applied to
// the grid in the frame's coding, so the video must be decoded to R'G'B' in
// that coding and range, and coded back the same way, e.g.
//   ffmpeg -i in.y4m -vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc,
//     format=gbrp,lut3d=file=fix.cube,scale=out_color_matrix=bt709:out_range=tv,
//     format=yuv420p out.y4m
// (mean 0.7 to 0.8 levels from the tool's own output on a natural picture;
// without the scale filters' matrix and range, 1.8 to 2.6). But the tool
// stretches video in Y'CbCr, where a stretched colour may lie outside
// R'G'B' (legal luma and chroma, a channel below 0 or above 255), which no
// R'G'B' LUT can hold: on vivid video (a saturated test pattern) the LUT's
// output is 8 levels from the tool's on average.
#pragma once

#include "correct/Decisions.h"

#include <string>

namespace autocorrect {

// size^3 entries on R'G'B' in 0..1, red fastest. The frame's record is
// applied to the grid of colours (at 16 bits) as it was to the frame: for
// video in the record's Y'CbCr coding (4:4:4 here).
std::string CubeLut(const Decisions& decisions, unsigned int size = 33);

} // namespace autocorrect
