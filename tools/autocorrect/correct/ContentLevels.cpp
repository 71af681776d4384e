#include "correct/ContentLevels.h"

#include "base/Kernels.h"
#include "correct/Alpha.h"
#include "correct/Correction.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace autocorrect {

namespace Proc = Vornak::Proc;

namespace {

// Stray samples: the library's saturation estimate ignores count >> 14 of
// them at each end of the chroma; the extremes of a picture ignore as many.
constexpr float kStrayPercent = 100.0f / 16384.0f;
// A spot stands out from its surroundings by more than an eighth of the
// range: far beyond the grain and the texture of a surface.
constexpr int kSpotContrast = 32;

// The windows of 2 * radius + 1 samples, picked in one kernel call a row:
// across from the row at the window's offsets, down from the window's rows.
// Samples of weight 0, and those outside the plane, take neutral, so that
// they never win.
using RowsKernel = void (*)(std::uint8_t*, const std::uint8_t* const*, std::size_t, std::size_t);

// One row's windows across into out: the row in padded (width + 2 * radius
// samples) with radius samples of neutral each side and its samples of
// weight 0 (weight null: none) neutral.
void PickAcross(const std::uint8_t* in, const std::uint8_t* weight, unsigned int width, unsigned int radius,
    std::uint8_t neutral, RowsKernel pick, std::vector<std::uint8_t>& padded, std::vector<const std::uint8_t*>& rows,
    std::uint8_t* out)
{
    std::fill_n(padded.data(), radius, neutral);
    std::fill_n(padded.data() + radius + width, radius, neutral);
    if (weight) {
        for (unsigned int x = 0; x < width; ++x)
            padded[radius + x] = weight[x] == 0 ? neutral : in[x];
    } else {
        std::copy_n(in, width, padded.data() + radius);
    }
    for (unsigned int k = 0; k < rows.size(); ++k)
        rows[k] = padded.data() + k;
    pick(out, rows.data(), rows.size(), width);
}

// Row y's windows down into out: rows y - radius .. y + radius as rowAt
// gives them, those outside the plane's height rows neutral.
template <typename RowAt>
void PickDown(long long y, unsigned int height, unsigned int width, unsigned int radius, const std::uint8_t* neutral,
    RowAt rowAt, RowsKernel pick, std::vector<const std::uint8_t*>& rows, std::uint8_t* out)
{
    for (unsigned int k = 0; k < rows.size(); ++k) {
        const long long v = y + k - radius;
        rows[k] = v >= 0 && v < height ? rowAt(static_cast<unsigned int>(v)) : neutral;
    }
    pick(out, rows.data(), rows.size(), width);
}

// The minimum (Erode) or maximum (Dilate) of every window of 2 * radius + 1
// samples across, then of as many rows down.
Plane Filter(const Plane& plane, const Plane* weights, unsigned int radius, std::uint8_t neutral, RowsKernel pick)
{
    const unsigned int width = plane.width;
    const unsigned int height = plane.height;
    std::vector<const std::uint8_t*> rows(2 * radius + 1);
    // The windows across, in a plane kept for the thread's next filter.
    thread_local Plane across;
    across.width = width;
    across.height = height;
    across.samples.resize(std::size_t {width} * height);
    std::vector<std::uint8_t> padded(std::size_t {width} + 2 * std::size_t {radius});
    for (unsigned int y = 0; y < height; ++y)
        PickAcross(plane.Row(y), weights ? weights->Row(y) : nullptr, width, radius, neutral, pick, padded, rows,
            across.Row(y));
    const std::vector<std::uint8_t> blank(width, neutral);
    Plane result(width, height);
    const Plane& acrossRows = across;
    for (unsigned int y = 0; y < height; ++y)
        PickDown(
            y, height, width, radius, blank.data(), [&](unsigned int v) { return acrossRows.Row(v); }, pick, rows,
            result.Row(y));
    return result;
}

Proc::Histogram HistogramOf(const Plane& plane, const Plane* weights, unsigned int& count)
{
    return weights ? WeightedHistogram(plane, *weights, count) : PlaneHistogram(plane, count);
}

} // namespace

// The opening, the spots and the histogram made a row at a time: a row of
// each pass down needs radius rows of the pass across after it, so the
// erosion runs radius rows ahead of the dilation across and 2 * radius
// ahead of the dilation down, and only 2 * radius + 1 rows of each pass
// across are kept (tens of kilobytes, where the three whole planes of the
// passes took three megabytes a 1080p frame, each thread's own, written and
// read again).
Proc::Histogram DespottedHistogram(const Plane& plane, const Plane* weights, unsigned int radius)
{
    const unsigned int width = plane.width;
    const unsigned int height = plane.height;
    if (width == 0 || height == 0) {
        unsigned int unused = 0;
        return HistogramOf(plane, weights, unused);
    }
    const unsigned int window = 2 * radius + 1;
    const std::size_t row = width;
    std::vector<std::uint8_t> across(window * row); // erosion across, rows t - 2r .. t
    std::vector<std::uint8_t> acrossOpened(window * row); // dilation across, rows e - 2r .. e
    std::vector<std::uint8_t> padded(row + 2 * std::size_t {radius});
    std::vector<std::uint8_t> eroded(row);
    std::vector<std::uint8_t> surface(row);
    const std::vector<std::uint8_t> white(row, 255);
    const std::vector<std::uint8_t> black(row, 0);
    std::vector<const std::uint8_t*> rows(window);
    const auto ring = [&](std::vector<std::uint8_t>& rowsOf, long long y) {
        return rowsOf.data() + static_cast<std::size_t>(y % window) * row;
    };
    const auto weightRow = [&](long long y) { return weights ? weights->Row(static_cast<unsigned int>(y)) : nullptr; };
    const auto acrossRow
        = [&](const std::uint8_t* in, long long y, std::uint8_t neutral, RowsKernel pick, std::uint8_t* out) {
              PickAcross(in, weightRow(y), width, radius, neutral, pick, padded, rows, out);
          };
    const auto downRow = [&](std::vector<std::uint8_t>& kept, long long y, const std::vector<std::uint8_t>& neutral,
                             RowsKernel pick, std::uint8_t* out) {
        PickDown(
            y, height, width, radius, neutral.data(), [&](unsigned int v) { return ring(kept, v); }, pick, rows, out);
    };

    // The despotted rows' histogram as HistogramOf takes it of the whole
    // plane: unweighed, through the library, of the rows it reads of a plane
    // of this height (a block of them at a time: the sum of the blocks'
    // histograms is the plane's); weighed, every sample with its weight
    // shifted as WeightedHistogram shifts it for a plane of this size.
    Proc::Histogram histogram {};
    const std::vector<unsigned int> sampled = weights ? std::vector<unsigned int> {} : HistogramRows(height);
    std::size_t nextSampled = 0;
    constexpr unsigned int kBlock = 64;
    Plane block(width, std::min<unsigned int>(kBlock, static_cast<unsigned int>(sampled.size())));
    unsigned int inBlock = 0;
    const auto flush = [&] {
        if (inBlock == 0)
            return;
        const Proc::Details::PlaneTemplate<0> view(
            block.samples.data(), width, inBlock, static_cast<std::ptrdiff_t>(width));
        unsigned int unused = 0;
        const Proc::Histogram counts = Proc::CalculateHist(view, unused);
        for (std::size_t v = 0; v < 256; ++v)
            histogram[v] += counts[v];
        inBlock = 0;
    };
    const unsigned int shift = WeightShift(std::uint64_t {row} * height);

    for (long long t = 0; t < static_cast<long long>(height) + 2 * radius; ++t) {
        if (t < height)
            acrossRow(plane.Row(static_cast<unsigned int>(t)), t, 255, kernels::MinOfRows, ring(across, t));
        const long long e = t - radius;
        if (e >= 0 && e < height) {
            downRow(across, e, white, kernels::MinOfRows, eroded.data());
            acrossRow(eroded.data(), e, 0, kernels::MaxOfRows, ring(acrossOpened, e));
        }
        const long long d = t - 2 * static_cast<long long>(radius);
        if (d < 0 || d >= height)
            continue;
        const auto y = static_cast<unsigned int>(d);
        // A row the histogram reads is made in the block; an unweighed row
        // it skips is not made at all (the passes across above still are:
        // the rows around it need them).
        const bool read = !weights && nextSampled < sampled.size() && sampled[nextSampled] == y;
        if (!weights && !read)
            continue;
        std::uint8_t* const out = weights ? surface.data() : block.Row(inBlock);
        downRow(acrossOpened, d, black, kernels::MaxOfRows, out);
        kernels::DespotRow(out, plane.Row(y), row, kSpotContrast);
        if (const std::uint8_t* weight = weightRow(y)) {
            for (unsigned int x = 0; x < width; ++x)
                histogram[out[x]] += weight[x] >> shift;
        } else {
            ++nextSampled;
            if (++inBlock == block.height)
                flush();
        }
    }
    flush();
    return histogram;
}

Plane Erode(const Plane& plane, const Plane* weights, unsigned int radius)
{
    return Filter(plane, weights, radius, 255, kernels::MinOfRows);
}

Plane Dilate(const Plane& plane, const Plane* weights, unsigned int radius)
{
    return Filter(plane, weights, radius, 0, kernels::MaxOfRows);
}

unsigned int SpotRadius(unsigned int width)
{
    // Windows of 3 to 7 pixels: 7 from 1200 pixels across, so that a lamp,
    // a star or a specular glint of up to about 0.5 % of the width counts as
    // a spot, a window or a white shirt as content.
    return std::clamp(width / 400u, 1u, 3u);
}

namespace {

ContentMeasure MeasureContentOf(const Proc::Histogram& darkest, const Plane& high, const Proc::Histogram& brightest,
    const Proc::Histogram& key, unsigned int count, const Plane* weights)
{
    ContentMeasure tones;
    if (count == 0)
        return tones;
    // Spots: a lamp, a star or a glint is smaller than the window and stands
    // out from the surface around it by more than kSpotContrast; the opening
    // (an erosion, then a dilation) takes it away and leaves every larger
    // surface as it was, so that in the plane the white point is read from
    // each spot takes its surroundings' level. The points then come from the
    // content, with at most kContentClipPercent of it clipped at each end. (Dark
    // lines as thin, cracks, wires, the strokes of writing, are content:
    // the black end has no spots.)
    const unsigned int radius = SpotRadius(high.width);
    tones.pair = {Proc::CalcQuantiles({darkest}, count, {kContentClipPercent, kContentClipPercent}).front().first,
        Proc::CalcQuantiles(
            {DespottedHistogram(high, weights, radius)}, count, {kContentClipPercent, kContentClipPercent})
            .front()
            .second};
    tones.extremes = {Proc::CalcQuantiles({darkest}, count, {kStrayPercent, kStrayPercent}).front().first,
        Proc::CalcQuantiles({brightest}, count, {kStrayPercent, kStrayPercent}).front().second};
    tones.median = Proc::CalcQuantiles({key}, count, {50.0f, 50.0f}).front().first;
    return tones;
}

} // namespace

ContentMeasure MeasureContent(const Plane& low, const Plane& high, const Plane& key, const Plane* weights)
{
    unsigned int count = 0;
    const Proc::Histogram darkest = HistogramOf(low, weights, count);
    const Proc::Histogram brightest = HistogramOf(high, weights, count);
    unsigned int keyCount = 0;
    const Proc::Histogram keyHistogram = HistogramOf(key, weights, keyCount);
    return MeasureContentOf(darkest, high, brightest, keyHistogram, count, weights);
}

ContentMeasure MeasureContent(
    const Plane& luma, const Proc::Histogram& histogram, unsigned int count, const Plane* weights)
{
    return MeasureContentOf(histogram, luma, histogram, histogram, count, weights);
}

ChannelEndsMeasure MeasureChannelEnds(const std::array<Plane, 3>& rgb, const Plane& luma, const Plane* weights)
{
    ChannelEndsMeasure ends;
    for (std::size_t c = 0; c < 3; ++c) {
        unsigned int count = 0;
        const Proc::Histogram histogram = HistogramOf(rgb[c], weights, count);
        if (count == 0)
            return ends;
        const SampleRange pair
            = Proc::CalcQuantiles({histogram}, count, {kContentClipPercent, kContentClipPercent}).front();
        ends.black[c] = pair.first;
        ends.white[c] = pair.second;
    }
    unsigned int count = 0;
    const Proc::Histogram lumaHistogram = HistogramOf(luma, weights, count);
    const unsigned int darkest
        = Proc::CalcQuantiles({lumaHistogram}, count, {kDarkSurfacePercent, kDarkSurfacePercent}).front().first;
    std::array<double, 3> sum {};
    double used = 0.0;
    for (std::size_t i = 0; i < luma.samples.size(); ++i) {
        if (luma.samples[i] > darkest || (weights && weights->samples[i] == 0))
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            sum[c] += rgb[c].samples[i];
        used += 1.0;
    }
    if (used > 0.0)
        for (std::size_t c = 0; c < 3; ++c)
            ends.darkSurface[c] = sum[c] / used;
    return ends;
}

SampleRange WithinLegal(
    const SampleRange& pair, const Proc::Histogram& histogram, unsigned int count, const SampleRange& legal)
{
    // The share the library's default quantiles ignore at each end.
    const double allowed = 0.005 * double(count);
    double below = 0.0;
    for (unsigned int v = 0; v < std::min(legal.first, 256u); ++v)
        below += histogram[v];
    double above = 0.0;
    for (unsigned int v = legal.second; v < 256; ++v)
        above += histogram[v];
    SampleRange kept = pair;
    if (kept.first < legal.first && below <= allowed)
        kept.first = legal.first;
    if (kept.second > legal.second && above <= allowed)
        kept.second = legal.second;
    return kept;
}

double FadeOf(const SampleRange& content, const SampleRange& legal)
{
    if (content.first >= content.second || legal.first >= legal.second)
        return 0.0;
    const double width = double(legal.second - legal.first);
    const double lifted = (double(content.first) - double(legal.first)) / width;
    const double dimmed = (double(legal.second) - double(content.second)) / width;
    // A veil, a faded print or a flat scan lifts the darkest content and
    // dims the brightest together: from 2 % at both ends (the black level
    // tolerance of cameras and displays) a picture starts to look faded,
    // from 10 % (a print's blacks at a density of 1.0) fully.
    const double veil = std::min(lifted, dimmed);
    const double t = std::clamp((veil - 0.02) / (0.10 - 0.02), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

SceneKey KeyOf(const ContentMeasure& content, const SampleRange& target)
{
    const unsigned int quarter = (target.second - target.first) / 4;
    if (content.median < target.first + quarter && content.extremes.second + kUnseenLevels >= target.second)
        return SceneKey::Low;
    if (content.median >= target.second - quarter && content.extremes.second + kUnseenLevels >= target.second)
        return SceneKey::High;
    const SampleRange& pair = content.pair;
    if (pair.first < pair.second && content.extremes.first <= target.first + kUnseenLevels) {
        if (content.median >= pair.second - (pair.second - pair.first) / 4)
            return SceneKey::Misty;
        if (content.median >= pair.first + (pair.second - pair.first) / 2 && pair.second < target.second)
            return SceneKey::Bright;
    }
    return SceneKey::Normal;
}

double FadeOf(const ContentMeasure& content, const SampleRange& legal)
{
    return KeyOf(content, legal) == SceneKey::Normal ? FadeOf(content.pair, legal) : 0.0;
}

} // namespace autocorrect
