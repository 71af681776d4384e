// Interleaved 8-bit RGBA, as frei0r hosts hand frames over, to and from the
// tool's planes: R, G and B, and the alpha as the frame's extra plane where
// some pixel is not opaque (an opaque frame is measured as the tool measures
// a picture without alpha).
#pragma once

#include "base/Frame.h"

#include <cstdint>

namespace autocorrect::frei0r {

// Fills frame (its memory reused from the last call) from width x height
// pixels of rgba, 4 bytes each in the order R, G, B, A.
void FromRgba(const std::uint8_t* rgba, unsigned int width, unsigned int height, Frame& frame);

// Writes frame's R, G and B planes to out, each pixel's alpha taken from
// alpha (the host's input frame; out may be the same buffer).
void ToRgba(const Frame& frame, const std::uint8_t* alpha, std::uint8_t* out);

} // namespace autocorrect::frei0r
