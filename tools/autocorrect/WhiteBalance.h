// Automatic white balance: the colour that should be neutral (estimated,
// given, or read at a pixel), how sure the estimate is, and the library's
// chromatic adaptation matrix for it.
#pragma once

#include "Decisions.h"

#include <string>

namespace autocorrect {

// The R'G'B' of a pixel of any frame, Y'CbCr decoded with coding.
class PixelReader {
public:
    PixelReader(const Frame& frame, const YCbCrCoding& coding);
    std::array<std::uint8_t, 3> At(unsigned int x, unsigned int y) const;

private:
    const Frame& frame_;
    kernels::FixedTables toRgb_;
    unsigned int xShift_ = 0;
    unsigned int yShift_ = 0;
};

// Grey-world estimate of the colour that should be neutral, leaving out
// clipped, near-black and strongly coloured pixels, with the strength at
// which to correct it.
GreyEstimate EstimateGrey(const Frame& frame, const YCbCrCoding& coding);

// The grey the options ask for: estimated, given, or the colour at a pixel.
GreyEstimate GreyFor(const Frame& frame, const YCbCrCoding& coding, const CorrectionOptions& options);

// The white balance of a grey: d.grey, d.matrix (mixed with the identity by
// the grey's and the options' strength) and the reason.
void DecideWhiteBalance(const GreyEstimate& grey, const CorrectionOptions& options, Decisions& d);

// For the grey of the frame, each method's matrix and the share of pixels
// that it would clip.
std::string CompareMethods(const Frame& before, const Decisions& decisions);

// The method's name on the command line.
const char* MethodName(Method method);

} // namespace autocorrect
