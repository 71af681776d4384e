#include "Corrections.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace autocorrect {

namespace Proc = Vornak::Proc;

namespace {

SampleRange LumaLegal(bool fullRange)
{
    return fullRange ? Proc::JPEG_RANGE : Proc::MPEG_I_RANGE;
}

SampleRange ChromaLegal(bool fullRange)
{
    return fullRange ? Proc::JPEG_RANGE : Proc::MPEG_UV_RANGE;
}

YCbCrStandard StandardFor(const CorrectionOptions& options, unsigned int height)
{
    switch (options.matrix) {
    case MatrixChoice::Bt601:
        return YCbCrStandard::Bt601;
    case MatrixChoice::Bt709:
        return YCbCrStandard::Bt709;
    case MatrixChoice::Auto:
        break;
    }
    return DefaultStandard(height);
}

// The library's levels chain for one plane: histogram, range or quantiles,
// the legal-range check, the target range, whether it is worth it, the table.
PlaneLevels AnalyseLevels(const char* name, const Plane& plane, const SampleRange& legal, const CorrectionOptions& options)
{
    PlaneLevels levels;
    levels.plane = name;
    levels.legal = legal;
    unsigned int count = 0;
    const std::vector<Proc::Histogram> histograms = {PlaneHistogram(plane, count)};
    const std::vector<SampleRange> pairs = options.levels == LevelsMode::Range
                                         ? Proc::CalcRange(histograms)
                                         : Proc::CalcQuantiles(histograms, count, options.quantiles);
    levels.measured = pairs[0];
    const bool valid = Proc::ValidQuantile(pairs, legal);
    if (pairs[0].first > pairs[0].second) {
        levels.reason = "no samples to measure";
        return levels;
    }
    levels.target = Proc::UpdateRange(legal, pairs);
    if (!Proc::RescaleNeeded(pairs, levels.target)) {
        levels.reason = "narrower than a fifth of the target range: left alone";
        return levels;
    }
    levels.table = Proc::CreateNormalizationTables(pairs, levels.target)[0];
    levels.stretched = true;
    if (pairs[0] == levels.target)
        levels.reason = "already spans the target range";
    else
        levels.reason = valid ? "stretched onto the legal range" : "outside the legal range: stretched onto full range";
    return levels;
}

void ApplyTable(Plane& plane, const Proc::NormalizationTable& table)
{
    for (std::uint8_t& sample : plane.samples)
        sample = table[sample];
}

std::uint8_t Clamp8(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void ApplyLevels(Frame& frame, const CorrectionOptions& options, Decisions& decisions)
{
    const bool full = decisions.coding.fullRange;
    if (frame.model == ColorModel::YCbCr || frame.model == ColorModel::Grey) {
        const bool chroma = frame.HasChroma() && options.levelsPlanes == LevelsPlanes::All;
        static const char* const kNames[] = {"Y", "Cb", "Cr"};
        for (std::size_t p = 0; p < (chroma ? 3u : 1u); ++p) {
            PlaneLevels levels =
                AnalyseLevels(kNames[p], frame.planes[p], p == 0 ? LumaLegal(full) : ChromaLegal(full), options);
            if (levels.table)
                ApplyTable(frame.planes[p], *levels.table);
            decisions.levels.push_back(std::move(levels));
        }
        return;
    }
    if (options.levelsPlanes == LevelsPlanes::All) {
        static const char* const kNames[] = {"R", "G", "B"};
        for (std::size_t p = 0; p < 3; ++p) {
            PlaneLevels levels = AnalyseLevels(kNames[p], frame.planes[p], LumaLegal(full), options);
            if (levels.table)
                ApplyTable(frame.planes[p], *levels.table);
            decisions.levels.push_back(std::move(levels));
        }
        return;
    }
    // Luma of an R'G'B' picture: every channel moves by the change of its
    // pixel's luma, so hue and chroma stay as they are.
    const Plane luma = LumaOf(frame, decisions.coding.standard);
    PlaneLevels levels = AnalyseLevels("Y", luma, LumaLegal(full), options);
    if (levels.table) {
        const Proc::NormalizationTable& table = *levels.table;
        for (std::size_t i = 0; i < luma.samples.size(); ++i) {
            const int delta = table[luma.samples[i]] - luma.samples[i];
            for (Plane& plane : frame.planes)
                plane.samples[i] = Clamp8(plane.samples[i] + delta);
        }
    }
    decisions.levels.push_back(std::move(levels));
}

void ApplySaturation(Frame& frame, const CorrectionOptions& options, Decisions& decisions)
{
    // Chroma as the library expects it: limited-range coded pairs (Cb, Cr).
    // An R'G'B' picture is coded with the limited scaling, so that the
    // library's 16..240 clamp loses nothing; the change of each pair is then
    // added back to the pixel's R', G' and B'.
    const bool rgb = frame.model == ColorModel::Rgb;
    Plane cbPlane;
    Plane crPlane;
    if (rgb) {
        const FixedAffine toYCbCr(RgbToYCbCr({decisions.coding.standard, false}));
        cbPlane = Plane(frame.width, frame.height);
        crPlane = Plane(frame.width, frame.height);
        for (std::size_t i = 0; i < cbPlane.samples.size(); ++i) {
            const std::uint8_t r = frame.planes[0].samples[i];
            const std::uint8_t g = frame.planes[1].samples[i];
            const std::uint8_t b = frame.planes[2].samples[i];
            cbPlane.samples[i] = toYCbCr.Channel(1, r, g, b);
            crPlane.samples[i] = toYCbCr.Channel(2, r, g, b);
        }
    }
    Plane& cb = rgb ? cbPlane : frame.planes[1];
    Plane& cr = rgb ? crPlane : frame.planes[2];

    unsigned int count = 0;
    const Proc::Histogram uHistogram = PlaneHistogram(cb, count);
    unsigned int vCount = 0;
    const Proc::Histogram vHistogram = PlaneHistogram(cr, vCount);
    decisions.reach = ChromaReach(uHistogram, vHistogram, count);
    if (options.saturation == SaturationMode::Fixed) {
        decisions.gain = options.gain;
        decisions.saturationReason = "given gain";
    } else {
        decisions.gain = Proc::CalcSaturation(uHistogram, vHistogram, count);
        decisions.saturationReason = decisions.reach ? "estimated from the chroma reach" : "no chroma to measure";
    }
    if (options.saturation == SaturationMode::Fixed && options.gain == 1.0)
        return;
    auto tables = std::make_unique<std::array<Proc::UVTable, 2>>();
    Proc::PrepareUVTransTables(decisions.gain, (*tables)[0], (*tables)[1]);
    const Proc::UVTable& newU = (*tables)[0];
    const Proc::UVTable& newV = (*tables)[1];
    decisions.saturationApplied = true;

    if (!rgb) {
        for (std::size_t i = 0; i < cb.samples.size(); ++i) {
            const std::size_t index = static_cast<std::size_t>(cr.samples[i]) * 256 + cb.samples[i];
            cb.samples[i] = newU[index];
            cr.samples[i] = newV[index];
        }
        return;
    }
    // R'G'B' change per unit of Cb and Cr change, in 16.16 fixed point.
    const Affine3 toRgb = YCbCrToRgb({decisions.coding.standard, false});
    std::array<std::array<std::int32_t, 511>, 3> fromCb{};
    std::array<std::array<std::int32_t, 511>, 3> fromCr{};
    for (int c = 0; c < 3; ++c)
        for (int d = -255; d <= 255; ++d) {
            fromCb[c][d + 255] = static_cast<std::int32_t>(std::lround(toRgb.matrix[c][1] * d * 65536.0));
            fromCr[c][d + 255] = static_cast<std::int32_t>(std::lround(toRgb.matrix[c][2] * d * 65536.0 + 32768.0));
        }
    for (std::size_t i = 0; i < cb.samples.size(); ++i) {
        const std::size_t index = static_cast<std::size_t>(cr.samples[i]) * 256 + cb.samples[i];
        const int du = newU[index] - cb.samples[i] + 255;
        const int dv = newV[index] - cr.samples[i] + 255;
        if (du == 255 && dv == 255)
            continue;
        for (int c = 0; c < 3; ++c) {
            const std::int32_t delta = (fromCb[c][du] + fromCr[c][dv]) >> 16;
            frame.planes[c].samples[i] = Clamp8(frame.planes[c].samples[i] + delta);
        }
    }
}

// The pixel's R'G'B', from whatever the frame holds.
class PixelReader {
public:
    PixelReader(const Frame& frame, const YCbCrCoding& coding)
        : frame_(frame), toRgb_(std::make_unique<FixedAffine>(YCbCrToRgb(coding)))
    {
        if (frame.model == ColorModel::YCbCr && frame.HasChroma()) {
            xShift_ = frame.planes[1].width < frame.width ? 1 : 0;
            yShift_ = frame.planes[1].height < frame.height ? 1 : 0;
        }
    }

    std::array<std::uint8_t, 3> At(unsigned int x, unsigned int y) const
    {
        if (frame_.model == ColorModel::Rgb)
            return {frame_.planes[0].At(x, y), frame_.planes[1].At(x, y), frame_.planes[2].At(x, y)};
        const std::uint8_t luma = frame_.planes[0].At(x, y);
        if (!frame_.HasChroma())
            return {luma, luma, luma};
        const std::uint8_t u = frame_.planes[1].At(x >> xShift_, y >> yShift_);
        const std::uint8_t v = frame_.planes[2].At(x >> xShift_, y >> yShift_);
        return {toRgb_->Channel(0, luma, u, v), toRgb_->Channel(1, luma, u, v), toRgb_->Channel(2, luma, u, v)};
    }

private:
    const Frame& frame_;
    std::unique_ptr<FixedAffine> toRgb_;
    unsigned int xShift_ = 0;
    unsigned int yShift_ = 0;
};

// The colour handed to the library: the mean scaled so that its largest
// channel is 255 (the adaptation depends only on the chromaticity), which
// keeps the most of it in 8 bits.
std::array<std::uint8_t, 3> ToColor(const std::array<double, 3>& mean)
{
    const double largest = std::max({mean[0], mean[1], mean[2]});
    if (!(largest > 0.0))
        return {0, 0, 0};
    std::array<std::uint8_t, 3> color{};
    for (int c = 0; c < 3; ++c)
        color[c] = static_cast<std::uint8_t>(std::lround(std::clamp(mean[c] * 255.0 / largest, 0.0, 255.0)));
    return color;
}

double SmoothStep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void ApplyColorMatrix(Frame& frame, const std::vector<std::vector<double>>& matrix, const YCbCrCoding& coding)
{
    const Affine3 linear = Affine3::Linear(matrix);
    if (frame.model == ColorModel::Rgb) {
        const FixedAffine map(linear);
        for (std::size_t i = 0; i < frame.planes[0].samples.size(); ++i) {
            const std::uint8_t r = frame.planes[0].samples[i];
            const std::uint8_t g = frame.planes[1].samples[i];
            const std::uint8_t b = frame.planes[2].samples[i];
            for (int c = 0; c < 3; ++c)
                frame.planes[c].samples[i] = map.Channel(c, r, g, b);
        }
        return;
    }
    // On Y'CbCr the R'G'B' matrix is one affine map of the code values.
    const FixedAffine map(Compose(RgbToYCbCr(coding), Compose(linear, YCbCrToRgb(coding))));
    Plane& y = frame.planes[0];
    const Plane cb = frame.planes[1];
    const Plane cr = frame.planes[2];
    const unsigned int xStep = cb.width < frame.width ? 2 : 1;
    const unsigned int yStep = cb.height < frame.height ? 2 : 1;
    // Chroma from the mean luma of the pixels each chroma sample covers.
    for (unsigned int cy = 0; cy < cb.height; ++cy) {
        for (unsigned int cx = 0; cx < cb.width; ++cx) {
            unsigned int sum = 0;
            unsigned int n = 0;
            for (unsigned int dy = 0; dy < yStep && cy * yStep + dy < frame.height; ++dy)
                for (unsigned int dx = 0; dx < xStep && cx * xStep + dx < frame.width; ++dx) {
                    sum += y.At(cx * xStep + dx, cy * yStep + dy);
                    ++n;
                }
            const auto meanLuma = static_cast<std::uint8_t>((sum + n / 2) / n);
            frame.planes[1].At(cx, cy) = map.Channel(1, meanLuma, cb.At(cx, cy), cr.At(cx, cy));
            frame.planes[2].At(cx, cy) = map.Channel(2, meanLuma, cb.At(cx, cy), cr.At(cx, cy));
        }
    }
    for (unsigned int row = 0; row < frame.height; ++row) {
        std::uint8_t* ys = y.Row(row);
        const std::uint8_t* us = cb.Row(row / yStep);
        const std::uint8_t* vs = cr.Row(row / yStep);
        for (unsigned int x = 0; x < frame.width; ++x)
            ys[x] = map.Channel(0, ys[x], us[x / xStep], vs[x / xStep]);
    }
}

void ApplyWhiteBalance(Frame& frame, const CorrectionOptions& options, Decisions& decisions)
{
    GreyEstimate grey;
    switch (options.grey) {
    case GreyMode::Auto:
        grey = EstimateGrey(frame, decisions.coding);
        break;
    case GreyMode::Given:
        grey.source = "given";
        grey.color = options.greyColor;
        grey.mean = {double(grey.color[0]), double(grey.color[1]), double(grey.color[2])};
        break;
    case GreyMode::Pixel: {
        grey.source = "pixel";
        const PixelReader pixels(frame, decisions.coding);
        grey.color = pixels.At(std::min(options.greyX, frame.width - 1), std::min(options.greyY, frame.height - 1));
        grey.mean = {double(grey.color[0]), double(grey.color[1]), double(grey.color[2])};
        break;
    }
    }
    const Proc::Color color{grey.color[0], grey.color[1], grey.color[2], 0};
    std::vector<std::vector<double>> matrix = Proc::GetChromaticAdaptationTransformation(color, options.method);
    if (grey.source == "grey-world" && grey.pixels == 0) {
        decisions.grey = grey;
        decisions.whiteBalanceReason = "no pixel between near-black and clipped: left alone";
        return;
    }
    // Partial strength mixes the matrix with the identity.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix[r][c] = (r == c ? 1.0 : 0.0) + grey.strength * (matrix[r][c] - (r == c ? 1.0 : 0.0));
    decisions.matrix = matrix;
    decisions.grey = grey;
    if (grey.strength <= 0.0) {
        decisions.whiteBalanceReason = "the colour looks like the scene's own: left alone";
        return;
    }
    ApplyColorMatrix(frame, matrix, decisions.coding);
    decisions.whiteBalanceApplied = true;
    decisions.whiteBalanceReason = grey.strength < 1.0 ? "partly corrected: the colour may be the scene's own"
                                                       : "corrected towards neutral";
}

} // namespace

Vornak::Proc::Histogram PlaneHistogram(const Plane& plane, unsigned int& count)
{
    // The library only reads through the view.
    const Proc::Details::PlaneTemplate<0> view(const_cast<std::uint8_t*>(plane.samples.data()), plane.width,
                                               plane.height, static_cast<std::ptrdiff_t>(plane.width));
    return Proc::CalculateHist(view, count);
}

std::optional<unsigned int> ChromaReach(const Vornak::Proc::Histogram& u, const Vornak::Proc::Histogram& v,
                                        unsigned int count)
{
    const unsigned int tail = count >> 14;
    const auto low = [tail](const Vornak::Proc::Histogram& h) -> std::optional<int> {
        unsigned int sum = 0;
        for (int k = 0; k < 256; ++k)
            if ((sum += h[static_cast<std::size_t>(k)]) > tail)
                return k;
        return std::nullopt;
    };
    const auto high = [tail](const Vornak::Proc::Histogram& h) -> std::optional<int> {
        unsigned int sum = 0;
        for (int k = 255; k >= 0; --k)
            if ((sum += h[static_cast<std::size_t>(k)]) > tail)
                return k;
        return std::nullopt;
    };
    const auto lu = low(u), lv = low(v), hu = high(u), hv = high(v);
    if (!lu || !lv || !hu || !hv)
        return std::nullopt;
    const int lowest = std::min(*lu, *lv);
    const int highest = std::max(*hu, *hv);
    return static_cast<unsigned int>(std::max(std::abs(lowest - 128), std::abs(highest - 128)));
}

GreyEstimate EstimateGrey(const Frame& frame, const YCbCrCoding& coding)
{
    GreyEstimate grey;
    grey.source = "grey-world";
    const PixelReader pixels(frame, coding);
    // About half a million pixels are plenty for a mean.
    const std::uint64_t total = static_cast<std::uint64_t>(frame.width) * frame.height;
    const auto step = static_cast<unsigned int>(std::max(1.0, std::ceil(std::sqrt(double(total) / 500000.0))));
    std::array<double, 3> sum{};
    double sumR = 0, sumG = 0, sumRR = 0, sumGG = 0;
    std::uint64_t n = 0;
    for (unsigned int y = step / 2; y < frame.height; y += step) {
        for (unsigned int x = step / 2; x < frame.width; x += step) {
            const std::array<std::uint8_t, 3> p = pixels.At(x, y);
            const int largest = std::max({p[0], p[1], p[2]});
            const double luma = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            // Clipped pixels have lost their colour; near-black ones are noise.
            if (largest >= 250 || luma < 16.0)
                continue;
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
            const double s = double(p[0]) + p[1] + p[2];
            const double r = p[0] / s;
            const double g = p[1] / s;
            sumR += r;
            sumG += g;
            sumRR += r * r;
            sumGG += g * g;
            ++n;
        }
    }
    grey.pixels = n;
    if (n == 0)
        return grey;
    const double count = double(n);
    grey.mean = {sum[0] / count, sum[1] / count, sum[2] / count};
    grey.color = ToColor(grey.mean);
    const double meanSum = grey.mean[0] + grey.mean[1] + grey.mean[2];
    const double r = grey.mean[0] / meanSum;
    const double g = grey.mean[1] / meanSum;
    grey.castOffset = std::hypot(r - 1.0 / 3.0, g - 1.0 / 3.0);
    const double meanR = sumR / count;
    const double meanG = sumG / count;
    grey.spread = std::sqrt(std::max(0.0, sumRR / count - meanR * meanR + sumGG / count - meanG * meanG));
    // A cast moves every colour of a varied scene alike: the mean moves by
    // less than the colours spread. A scene of one hue (a sunset, a lawn, a
    // brown drink) has its colours gathered around a mean far from neutral.
    const double dominance = grey.castOffset / std::max(grey.spread, 1e-6);
    grey.strength = 1.0 - SmoothStep(1.0, 2.5, dominance);
    return grey;
}

Decisions CorrectFrame(Frame& frame, const CorrectionOptions& options)
{
    Decisions decisions;
    bool full = frame.fullRange;
    if (options.range == RangeChoice::Full)
        full = true;
    else if (options.range == RangeChoice::Limited)
        full = false;
    decisions.coding = {StandardFor(options, frame.height), full};

    if (options.whiteBalance && frame.HasChroma())
        ApplyWhiteBalance(frame, options, decisions);
    if (options.levels != LevelsMode::Off)
        ApplyLevels(frame, options, decisions);
    if (options.saturation != SaturationMode::Off && frame.HasChroma())
        ApplySaturation(frame, options, decisions);
    return decisions;
}

} // namespace autocorrect
