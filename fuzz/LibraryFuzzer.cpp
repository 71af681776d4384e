// Every exported function on arbitrary input, out-of-contract values
// included. The sanitizers catch any read or write outside an array; the
// checks below catch a broken range disturbing its neighbours' tables.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ProcExceptions.h>

#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Vornak::Proc;

// Cuts the fuzz input into typed values from front to back. Reading past the end is allowed and
// yields zeros, so short inputs still reach every call.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    template <typename T> T Take()
    {
        // Starts at zero so that a value only partly covered by the remaining bytes has its other
        // bytes defined. The copy also avoids reading at an unaligned address.
        T value {};
        const std::size_t n = std::min(sizeof(T), size_ - position_);
        std::memcpy(&value, data_ + position_, n);
        position_ += n;
        return value;
    }
    bool Empty() const { return position_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FLAGS_minloglevel = google::GLOG_FATAL; // the level checks log a lot
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes in(data, size);
    // Gives 0 to 3 histograms, so the empty list is tried too.
    const unsigned int histogramCount = in.Take<std::uint8_t>() % 4;
    std::vector<Histogram> histograms(histogramCount);
    // A zero byte makes an empty bin and costs one byte; any other byte is followed by a full
    // 32-bit count. Short inputs can thus describe sparse histograms.
    for (Histogram& h : histograms)
        for (unsigned int& bin : h)
            bin = in.Take<std::uint8_t>() ? in.Take<std::uint32_t>() : 0u;
    const unsigned int count = in.Take<std::uint32_t>();
    // The braces fix the order of the two reads. Any bit pattern is accepted, so NaN, infinities
    // and negative fractions occur.
    const std::pair<float, float> percentages {in.Take<float>(), in.Take<float>()};

    const auto ranges = CalcRange(histograms);
    const auto quantiles = CalcQuantiles(histograms, count, percentages);
    if (ranges.size() != histograms.size() || quantiles.size() != histograms.size())
        std::abort();

    std::vector<ValueRange> pairs = quantiles;
    const unsigned int extra = in.Take<std::uint8_t>() % 4;
    // Adds up to three pairs with ends from 0 to 299, so some lie above 255 or have their first
    // value above the second.
    for (unsigned int i = 0; i < extra; ++i)
        pairs.emplace_back(in.Take<std::uint32_t>() % 300, in.Take<std::uint32_t>() % 300);
    const ValueRange legal {in.Take<std::uint16_t>() % 300, in.Take<std::uint16_t>() % 300};
    (void)ValidQuantile(pairs, legal);
    const ValueRange target = UpdateRange(legal, pairs);
    (void)RescaleNeeded(pairs, target);

    // Tables: each range's table equals the one it gets alone, whatever its
    // neighbours (some of which break the limits).
    const ValueRange output
        = in.Take<std::uint8_t>() & 1 ? target : ValueRange {in.Take<std::uint32_t>(), in.Take<std::uint32_t>()};
    const auto tables = CreateNormalizationTables(pairs, output);
    if (tables.size() != pairs.size())
        std::abort();
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (CreateNormalizationTables({pairs[i]}, output)[0] != tables[i])
            std::abort();

    Histogram u {};
    Histogram v {};
    // With one histogram u and v are equal; with none both stay all zero.
    if (!histograms.empty()) {
        u = histograms.front();
        v = histograms.back();
    }
    (void)CalcSaturation(u, v, count);

    // The two slow calls (65,536 entries; a throw takes a call stack) on a
    // share of the inputs only.
    const std::uint8_t slow = in.Take<std::uint8_t>();
    const double gain = in.Take<double>();
    if (slow & 1) {
        auto uv = std::make_unique<std::array<UVTable, 2>>();
        PrepareUVTransTables(gain, (*uv)[0], (*uv)[1]);
        // Every entry must lie in 16 to 240 whatever the gain, which may be NaN or infinite.
        for (const UVTable& table : *uv)
            for (const unsigned char value : table)
                if (value < 16 || value > 240)
                    std::abort();
    }

    const Color colour {
        in.Take<std::uint8_t>(), in.Take<std::uint8_t>(), in.Take<std::uint8_t>(), in.Take<std::uint8_t>()};
    const std::int32_t raw = in.Take<std::int32_t>();
    // The remainder keeps the sign, so raw % 5 lies between -4 and 4 and hits a known method
    // often. With bit 2 set any 32-bit value goes through.
    const auto method = static_cast<SettingsEffectAutoWhiteBalance::ScalingMethod>((slow & 2) ? raw : raw % 5);
    try {
        const auto matrix = GetChromaticAdaptationTransformation(colour, method);
        if (matrix.size() != 3 || matrix[0].size() != 3)
            std::abort();
    } catch (const EffectException&) {
        // The unsigned cast turns negative methods into large numbers: -2 becomes 4294967294, for
        // which a throw is accepted.
        if (static_cast<std::uint32_t>(method) <= 4)
            std::abort(); // only an unknown method may throw
    }

    const unsigned int width = in.Take<std::uint8_t>() % 64;
    const unsigned int height = in.Take<std::uint16_t>() % 3000;
    // The extra sample keeps the vector non-empty when width or height is 0, so data() still
    // points at storage.
    std::vector<unsigned char> samples(static_cast<std::size_t>(width) * height + 1, in.Take<std::uint8_t>());
    const Details::PlaneTemplate<0> plane(samples.data(), width, height, static_cast<std::ptrdiff_t>(width));
    unsigned int counted = 0;
    (void)CalculateHist(plane, counted);
    return 0;
}
