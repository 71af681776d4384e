// The R'G'B' primaries of a picture whose ICC profile is a matrix/curve RGB
// profile other than sRGB (Display P3, Adobe RGB, ProPhoto...). A picture
// without one is taken for sRGB. The white balance reads them
// (correct/WhiteBalance.cpp): the colour that should be neutral is handed
// to the library in sRGB's primaries, and the library's matrix comes back
// into the picture's own.
#pragma once

#include <array>
#include <string>

namespace autocorrect {

struct RgbSpace {
    std::string name; // the profile's description, for the reasons
    // The picture's primaries to sRGB's, and back, on R'G'B' as the
    // library's matrices take it: both profiles' colorants, adapted to the
    // ICC's D50 (ICC.1 annex E), so that R = G = B stays R = G = B, each
    // space's white onto the other's, as a relative colorimetric conversion
    // takes it.
    std::array<std::array<double, 3>, 3> toSrgb {};
    std::array<std::array<double, 3>, 3> fromSrgb {};
};

} // namespace autocorrect
