// Uses one function of each correction and catches the library's exception,
// as a host effect would. C++17, public headers only.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ProcExceptions.h>

#include <boost/exception/get_error_info.hpp>

#include <cstdio>
#include <memory>
#include <string>

// Takes twelve samples through histogram, range, stretch tables and saturation gain, each result
// feeding the next call, then provokes an exception. It returns 0 only when the checked results
// and the error text all match; without a throw, control falls through to the failure message and
// 1.
int main()
{
    using namespace Vornak::Proc;
    // The samples span 16 to 235, so the range expected below is 16 to 236: its end lies one past
    // the highest value.
    unsigned char samples[4 * 3] = {16, 40, 80, 120, 160, 200, 235, 100, 90, 30, 20, 50};
    const Details::PlaneTemplate<0> plane(samples, 4, 3, 4);
    unsigned int count = 0;
    const Histogram histogram = CalculateHist(plane, count);
    const auto ranges = CalcRange({histogram});
    const auto tables = CreateNormalizationTables(ranges, UpdateRange(MPEG_I_RANGE, ranges));
    auto u = std::make_unique<UVTable>();
    auto v = std::make_unique<UVTable>();
    PrepareUVTransTables(CalcSaturation(histogram, histogram, count), *u, *v);

    // The value 5 names no scaling method, which is what makes the call throw.
    try {
        (void)GetChromaticAdaptationTransformation(
            Color {1, 2, 3, 0}, static_cast<SettingsEffectAutoWhiteBalance::ScalingMethod>(5));
    } catch (const EffectException& e) {
        const std::string* description = boost::get_error_info<Vornak::ErrorDescription>(e);
        if (count == 12 && ranges[0] == ValueRange(16, 236) && tables[0][235] == 235 && description
            && *description == "Unknown chromatic adaptation type") {
            std::puts("consumer: ok");
            return 0;
        }
    }
    std::puts("consumer: unexpected results");
    return 1;
}
