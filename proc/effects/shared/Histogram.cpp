// Automatic levels. The logging checks come first, kept out of formatting: hosts filter the log by file and line.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/HistogramKernels.h>
#include <proc/effects/shared/NumericConversion.h>

#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
// clang-format off
namespace Vornak::Proc {
std::pair<unsigned int, unsigned int> UpdateRange(const std::pair<unsigned int, unsigned int>& range,
                                                  const std::vector<std::pair<unsigned int, unsigned int>>& pairs)
{
    for (const std::pair<unsigned int, unsigned int>& pair : pairs) {
        if (pair.first < range.first) {
            // The picture already reaches below the legal range: stretch to full range.
            google::LogMessage(__FILE__, __LINE__, google::GLOG_WARNING).stream() << "Min (" << pair.first
                << ") is lower than range (" << range.first << "), JPEG color range will be used";
            return JPEG_RANGE;
        }
        if (pair.second > range.second) {
            google::LogMessage(__FILE__, __LINE__, google::GLOG_WARNING).stream() << "Max (" << pair.second
                << ") is higher than range (" << range.second << "), JPEG color range will be used";
            return JPEG_RANGE;
        }
    }
    return range;
}

bool ValidQuantile(const std::vector<std::pair<unsigned int, unsigned int>>& pairs,
                   const std::pair<unsigned int, unsigned int>& range)
{
    for (const std::pair<unsigned int, unsigned int>& pair : pairs) {
        if (pair.first > pair.second) { // also (256, 0), the pair of an empty histogram
            google::LogMessage(__FILE__, __LINE__, google::GLOG_ERROR).stream()
                << "Invalid input parameters (min > max): min = " << pair.first << ", max = " << pair.second;
            return false;
        }
        if (pair.first < range.first || pair.second > range.second) {
            google::LogMessage(__FILE__, __LINE__, google::GLOG_ERROR).stream()
                << "Quantiles [" << pair.first << ", " << pair.second << ") are out of range [" << range.first
                << ", " << range.second << ")";
            return false;
        }
    }
    return true;
}
// clang-format on
constinit const std::pair<unsigned int, unsigned int> JPEG_RANGE {0, 256};
constinit const std::pair<unsigned int, unsigned int> MPEG_I_RANGE {16, 236};
constinit const std::pair<unsigned int, unsigned int> MPEG_UV_RANGE {16, 241};

namespace Internal {

unsigned int HistogramRowStep(unsigned int height) noexcept
{
    // Single precision on purpose: the divisor is 1079, and the float
    // quotient's ceiling equals the exact one for every height up to 2^24.
    // For larger heights the float quotient is at most 2^32 / 1079, so the
    // conversion is always in range.
    const float quotient = static_cast<float>(height) / 1079.0f;
    return static_cast<unsigned int>(std::ceil(quotient));
}

std::array<unsigned int, 256> CalculateHistReference(const Details::PlaneTemplate<0>& plane, unsigned int& count)
{
    const unsigned int width = plane.width;
    const unsigned int height = plane.height;
    const unsigned int step = HistogramRowStep(height);

    std::array<unsigned int, 256> histogram {};
    unsigned int rows = 0;
    // 64-bit row position: y + step cannot wrap for the tallest planes.
    for (std::uint64_t y = 0; y < height; y += step) {
        const unsigned char* row = plane.GetOffsetPtr(0, static_cast<unsigned int>(y));
        for (unsigned int x = 0; x < width; ++x)
            ++histogram[row[x]];
        ++rows;
    }
    count = rows * width;
    return histogram;
}

std::array<unsigned int, 256> CalculateHistFast(const Details::PlaneTemplate<0>& plane, unsigned int& count)
{
    constexpr unsigned int kBlock = SubHistograms::kTables;
    const unsigned int width = plane.width;
    const unsigned int height = plane.height;
    const unsigned int step = HistogramRowStep(height);

    SubHistograms sub;
    unsigned int rows = 0;
    for (std::uint64_t y = 0; y < height; y += step) {
        const unsigned char* p = plane.GetOffsetPtr(0, static_cast<unsigned int>(y));
        for (unsigned int block = width / kBlock; block > 0; --block, p += kBlock) {
            sub.Add(0, p[0]);
            sub.Add(1, p[1]);
            sub.Add(2, p[2]);
            sub.Add(3, p[3]);
            sub.Add(4, p[4]);
            sub.Add(5, p[5]);
            sub.Add(6, p[6]);
            sub.Add(7, p[7]);
            sub.Add(8, p[8]);
            sub.Add(9, p[9]);
            sub.Add(10, p[10]);
            sub.Add(11, p[11]);
            sub.Add(12, p[12]);
            sub.Add(13, p[13]);
            sub.Add(14, p[14]);
            sub.Add(15, p[15]);
        }
        sub.AddTail(p, width % kBlock);
        ++rows;
    }
    count = rows * width;
    return sub.Merge();
}

HistogramKernel SelectHistogramKernel() noexcept
{
#if VORNAK_HAVE_HISTOGRAM_SIMD
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi"))
        return CalculateHistAvx2;
    return CalculateHistSse2;
#else
    return CalculateHistFast;
#endif
}

} // namespace Internal

std::array<unsigned int, 256> CalculateHist(const Details::PlaneTemplate<0>& plane, unsigned int& count)
{
    // Chosen on the first call; the initialisation of a local static is
    // thread-safe.
    static const Internal::HistogramKernel kernel = Internal::SelectHistogramKernel();
    return kernel(plane, count);
}

std::vector<std::pair<unsigned int, unsigned int>> CalcRange(
    const std::vector<std::array<unsigned int, 256>>& histograms)
{
    std::vector<std::pair<unsigned int, unsigned int>> result;
    result.reserve(histograms.size());
    for (const std::array<unsigned int, 256>& histogram : histograms) {
        unsigned int first = 0;
        while (first < 256 && histogram[first] == 0)
            ++first;
        unsigned int second = 256;
        while (second > 0 && histogram[second - 1] == 0)
            --second;
        result.emplace_back(first, second);
    }
    return result;
}

namespace {

// trunc(double(count * percentage) / 100) with the product in single
// precision, saturated to 0..2^32 - 1.
unsigned int QuantileThreshold(float count, float percentage) noexcept
{
    const float product = count * percentage;
    return Internal::SaturateToUInt32(static_cast<double>(product) / 100.0);
}

} // namespace

std::vector<std::pair<unsigned int, unsigned int>> CalcQuantiles(
    const std::vector<std::array<unsigned int, 256>>& histograms, unsigned int count,
    const std::pair<float, float>& percentages)
{
    const float samples = static_cast<float>(count);
    const unsigned int lowThreshold = QuantileThreshold(samples, percentages.first);
    const unsigned int highThreshold = QuantileThreshold(samples, percentages.second);

    std::vector<std::pair<unsigned int, unsigned int>> result;
    result.reserve(histograms.size());
    for (const std::array<unsigned int, 256>& histogram : histograms) {
        // A bin at which the running sum only reaches the threshold is passed over.
        unsigned int first = 0;
        for (unsigned int sum = 0; first < 256; ++first) {
            sum += histogram[first];
            if (sum > lowThreshold)
                break;
        }
        unsigned int second = 256;
        for (unsigned int sum = 0; second > 0; --second) {
            sum += histogram[second - 1];
            if (sum > highThreshold)
                break;
        }
        result.emplace_back(first, second);
    }
    return result;
}

bool RescaleNeeded(
    const std::vector<std::pair<unsigned int, unsigned int>>& pairs, const std::pair<unsigned int, unsigned int>& range)
{
    // Single precision throughout; a zero reference width makes every quotient
    // infinite or NaN, neither of which compares below 0.2f.
    const float reference = static_cast<float>(range.second - range.first);
    for (const std::pair<unsigned int, unsigned int>& pair : pairs) {
        const unsigned int width = pair.first > pair.second ? pair.first - pair.second : pair.second - pair.first;
        const float ratio = static_cast<float>(width) / reference;
        if (ratio < 0.2f)
            return false;
    }
    return true;
}

namespace {

// Fills entries [begin, end) of table with value, with the span clamped to
// the table.
void FillSpan(std::array<unsigned char, 256>& table, unsigned int begin, unsigned int end, unsigned char value) noexcept
{
    begin = std::min(begin, 256u);
    end = std::min(end, 256u);
    if (begin < end)
        std::fill(table.begin() + begin, table.begin() + end, value);
}

} // namespace

std::vector<std::array<unsigned char, 256>> CreateNormalizationTables(
    const std::vector<std::pair<unsigned int, unsigned int>>& ranges,
    const std::pair<unsigned int, unsigned int>& range)
{
    // One zero-filled allocation for all tables.
    std::vector<std::array<unsigned char, 256>> tables(ranges.size());

    const unsigned int lo = range.first;
    const unsigned int hi = range.second;
    const double outputWidth = static_cast<double>(hi - lo);
    // Truncated to 8 bits like the ramp: within the limits hi - 1 is 0..255.
    const auto top = static_cast<unsigned char>(hi - 1);
    const auto bottom = static_cast<unsigned char>(lo);

    for (std::size_t i = 0; i < ranges.size(); ++i) {
        std::array<unsigned char, 256>& table = tables[i];
        const unsigned int a = ranges[i].first;
        const unsigned int b = ranges[i].second;

        // Later spans overwrite earlier ones where they overlap.
        FillSpan(table, 0, lo, 0);
        FillSpan(table, lo, a, bottom);
        if (a < b) {
            const double scale = outputWidth / static_cast<double>(b - a);
            const unsigned int end = std::min(b, 256u);
            for (unsigned int v = a; v < end; ++v) {
                // Product, then + lo, then + 0.5: the rounding depends on this order.
                const double x = (static_cast<double>(v - a) * scale + static_cast<double>(lo)) + 0.5;
                table[v] = static_cast<unsigned char>(Internal::TruncateToInt32(x));
            }
        }
        FillSpan(table, b, hi, top);
        FillSpan(table, hi, 256, 0);
    }
    return tables;
}

} // namespace Vornak::Proc
