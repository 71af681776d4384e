// The whole correction of a frame as a 3D LUT (.cube, as ffmpeg's lut3d,
// image editors and grading tools read it).
#pragma once

#include "correct/Decisions.h"

#include <string>

namespace autocorrect {

// size^3 entries on R'G'B' in 0..1, red fastest. The frame's record is
// applied to the grid of colours as it was to the frame: for video in the
// record's Y'CbCr coding (4:4:4 here).
std::string CubeLut(const Decisions& decisions, unsigned int size = 33);

} // namespace autocorrect
