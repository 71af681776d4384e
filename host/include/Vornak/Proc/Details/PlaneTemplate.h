// Image-plane type of the host application (stand-in): a borrowed view of
// 8-bit samples laid out row by row.
#pragma once

#include <cstddef>

namespace Vornak::Proc::Details {

template <int Format> class PlaneTemplate;

// A single plane of 8-bit samples. The view does not own its samples.
template <> class PlaneTemplate<0> {
public:
    // data: first sample of row 0; pitch: bytes from one row start to the
    // next (at least width; may be larger for padded rows).
    PlaneTemplate(unsigned char* data, unsigned int planeWidth, unsigned int planeHeight, std::ptrdiff_t pitch) noexcept
        : width(planeWidth)
        , height(planeHeight)
        , data_(data)
        , pitch_(pitch)
    {
    }

    // Address of the sample at column x of row y. Positions outside the plane
    // give an address outside it; reading there is the caller's fault.
    unsigned char* GetOffsetPtr(unsigned int x, unsigned int y) const noexcept
    {
        return data_ + static_cast<std::ptrdiff_t>(y) * pitch_ + static_cast<std::ptrdiff_t>(x);
    }

    unsigned int width;
    unsigned int height;

private:
    unsigned char* data_;
    std::ptrdiff_t pitch_;
};

} // namespace Vornak::Proc::Details
