// What a picture's ICC profile tells the corrections, read with lcms2.
#pragma once

#include "base/Frame.h"
#include "base/RgbSpace.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace autocorrect {

struct ProfileReading {
    // The picture's R'G'B' space where its profile is a matrix/curve RGB
    // profile other than sRGB; none: the picture is corrected as sRGB.
    std::shared_ptr<const RgbSpace> space;
    // Why a colour picture's profile could not be used (damaged, LUT-based,
    // not an R'G'B' profile...), as one line; empty when it was used, or
    // is sRGB, or there is none.
    std::string warning;
};

// The reading of profile (the whole ICC profile; empty: none) for a picture
// of model: a grey picture takes nothing from it.
ProfileReading ReadProfile(const std::vector<std::uint8_t>& profile, ColorModel model);

} // namespace autocorrect
