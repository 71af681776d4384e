// A GIMP drawable's pixels, as GEGL hands them over (interleaved R'G'B' or
// Y', perhaps with alpha, 8- or 16-bit words), to the tool's frame and
// back: the frame the tool's PNG reader gives for the same samples, so that
// a layer is corrected as `autocorrect` corrects the PNG it was loaded from.
#pragma once

#include "base/Frame.h"

#include <cstdint>
#include <vector>

namespace autocorrect::gimp {

struct Pixels {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int colours = 3; // 3: R'G'B', 1: Y'
    bool alpha = false; // a last channel of alpha
    unsigned int bytes = 1; // 1: u8, 2: u16 in the machine's order
    // Rows of width pixels of colours (+ 1) samples, no padding.
    std::vector<std::uint8_t> data;

    unsigned int Channels() const { return colours + (alpha ? 1 : 0); }
};

// The frame for pixels. weights (width x height samples of pixels' bytes,
// or empty) is how much each pixel is selected, 0 to the largest sample:
// the measurements weigh each pixel by its alpha times its weight, as the
// tool weighs a PNG's pixels by their alpha. The frame has an alpha plane
// where pixels have alpha or some weight is below the largest sample.
Frame FrameOf(const Pixels& pixels, const std::vector<std::uint8_t>& weights);

// The frame's colour samples written over pixels' (of the frame's size and
// depth), the alpha left as it is.
void CopyColours(const Frame& frame, Pixels& pixels);

} // namespace autocorrect::gimp
