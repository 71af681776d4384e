// Samples a generated 1920x1080 gradient plane and prints its histogram range.
#include <proc/effects/shared/AutoCorrections.h>

#include <cstdio>
#include <vector>

int main()
{
    const unsigned int width = 1920;
    const unsigned int height = 1080;
    std::vector<unsigned char> samples(std::size_t{width} * height);
    // The values rise along the diagonal from 40 at the top left to 40 + 2998 * 150 / 3000 = 189
    // at the bottom right. The division comes last, since dividing first would give 0 everywhere.
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            samples[std::size_t{y} * width + x] = static_cast<unsigned char>(40 + (x + y) * 150 / (width + height));

    // The rows are stored without padding, so the stride equals the width.
    const Vornak::Proc::Details::PlaneTemplate<0> plane(samples.data(), width, height, width);
    unsigned int count = 0;
    const auto histogram = Vornak::Proc::CalculateHist(plane, count);
    const auto ranges = Vornak::Proc::CalcQuantiles({histogram}, count, {0.5f, 0.5f});
    std::printf("samples counted: %u\nquantile range: [%u, %u)\n", count, ranges[0].first, ranges[0].second);
    return 0;
}
