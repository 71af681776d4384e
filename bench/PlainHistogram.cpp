// The yardstick of CalculateHist: the loop anyone would write, over the same
// rows. Compiled -O2 on its own (bench/CMakeLists.txt), so that neither the
// build type's flags nor what the caller knows about the plane change it.
#include "HistogramHarness.h"

#include <cmath>
#include <cstdint>

namespace Vornak::Bench {

std::array<unsigned int, 256> PlainHistogram(const Proc::Details::PlaneTemplate<0>& plane, unsigned int& count)
{
    const unsigned int width = plane.width;
    const unsigned int height = plane.height;
    const auto step = static_cast<unsigned int>(std::ceil(static_cast<float>(height) / 1079.0f));
    std::array<unsigned int, 256> histogram {};
    unsigned int rows = 0;
    for (std::uint64_t y = 0; y < height; y += step) {
        const unsigned char* row = plane.GetOffsetPtr(0, static_cast<unsigned int>(y));
        for (unsigned int x = 0; x < width; ++x)
            ++histogram[row[x]];
        ++rows;
    }
    count = rows * width;
    return histogram;
}

} // namespace Vornak::Bench
