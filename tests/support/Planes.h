// Owned sample buffers viewed as host planes.
#pragma once

#include <Vornak/Proc/Details/PlaneTemplate.h>

#include <cstddef>
#include <vector>

namespace Vornak::Testing {

struct OwnedPlane {
    // The spare sample keeps the buffer non-empty even at height 0. view points into samples, so
    // samples must stay declared first and must not be resized; copying is deleted because a
    // copied view would still point at the old buffer.
    OwnedPlane(unsigned int width, unsigned int height, std::size_t pitch, unsigned char fill = 0)
        : samples(pitch * height + 1, fill)
        , view(samples.data(), width, height, static_cast<std::ptrdiff_t>(pitch))
        , pitch(pitch)
    {
    }
    OwnedPlane(const OwnedPlane&) = delete;
    OwnedPlane& operator=(const OwnedPlane&) = delete;

    unsigned char* Row(unsigned int y) { return samples.data() + y * pitch; }

    std::vector<unsigned char> samples;
    Proc::Details::PlaneTemplate<0> view;
    std::size_t pitch;
};

} // namespace Vornak::Testing
