#include "base/ColorMath.h"
#include "correct/Alpha.h"
#include "correct/ContentLevels.h"
#include "correct/Correction.h"
#include "correct/Levels.h"
#include "correct/Options.h"
#include "correct/Saturation.h"
#include "correct/Unseen.h"
#include "correct/WhiteBalance.h"

#include <algorithm>
#include <cmath>

namespace autocorrect {

namespace Proc = Vornak::Proc;

namespace {

// The histogram of the table applied to the samples that histogram counts.
Proc::Histogram Remap(const Proc::Histogram& histogram, const std::optional<kernels::Table>& table)
{
    if (!table)
        return histogram;
    Proc::Histogram remapped {};
    for (std::size_t v = 0; v < 256; ++v)
        remapped[(*table)[v]] += histogram[v];
    return remapped;
}

// The rows that CalculateHist samples of a plane, as a plane of their own:
// its histogram reads every row (at most 1079), so it equals the histogram
// of the whole plane.
Plane SampledRowsOf(const Plane& plane)
{
    const std::vector<unsigned int> rows = HistogramRows(plane.height);
    Plane out(plane.width, static_cast<unsigned int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::copy_n(plane.Row(rows[i]), plane.width, out.Row(static_cast<unsigned int>(i)));
    return out;
}

// A plane of this thread's measurements, its memory kept from one frame to
// the next (no allocation, no zeroed pages): width x height samples left as
// they were, for the caller to overwrite.
Plane& ScratchPlane(std::size_t slot, unsigned int width, unsigned int height)
{
    thread_local std::array<Plane, 3> planes;
    Plane& plane = planes[slot];
    plane.width = width;
    plane.height = height;
    plane.samples.resize(std::size_t {width} * height);
    return plane;
}

// The rows that CalculateHist samples of a plane: the plane itself when
// they are all its rows, else SampledRowsOf it in a scratch plane.
const Plane& SampledRowsIn(const Plane& plane, std::size_t slot)
{
    const std::vector<unsigned int> rows = HistogramRows(plane.height);
    if (rows.size() == plane.height)
        return plane;
    Plane& out = ScratchPlane(slot, plane.width, static_cast<unsigned int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::copy_n(plane.Row(rows[i]), plane.width, out.Row(static_cast<unsigned int>(i)));
    return out;
}

class Measurer {
public:
    Measurer(const Frame& frame, const CorrectionOptions& options, Decisions& d)
        : frame_(frame)
        , options_(options)
        , d_(d)
    {
    }

    void MeasureWhiteBalance()
    {
        if (!options_.whiteBalance || !d_.kind.chroma)
            return;
        d_.measured.grey = GreyFor(frame_, d_.kind.coding, options_);
        DecideWhiteBalance(*d_.measured.grey, options_, d_);
    }

    void MeasureLevelsAndSaturation()
    {
        const bool levels = options_.levels != LevelsMode::Off;
        const bool saturation = options_.saturation == SaturationMode::Auto && d_.kind.chroma;
        if (frame_.model == ColorModel::Rgb)
            MeasureRgb(levels, saturation);
        else
            MeasureYCbCr(levels, saturation);
        DecideSaturation(d_.measured, options_, false, d_);
        if (options_.saturation == SaturationMode::Auto)
            d_.measured.colourBack = d_.estimatedGain;
    }

private:
    void AddPair(const std::string& plane, const std::vector<Proc::Histogram>& histograms, unsigned int count)
    {
        d_.measured.levels.emplace_back(plane, MeasurePair(histograms, count, options_));
    }

    // The histogram of a plane of sampled rows, each sample weighed by its
    // pixel's alpha where the frame has one.
    static Proc::Histogram HistogramOf(const Plane& plane, const Plane* weights, unsigned int& count)
    {
        return weights ? WeightedHistogram(plane, *weights, count) : PlaneHistogram(plane, count);
    }

    // The rows CalculateHist samples of the luma, and of the chroma, as the
    // white balance leaves them: each chroma row is computed once, with the
    // luma rows it covers that are sampled.
    void BalancedPlanes(bool luma, bool chroma, Plane*& sampledY, Plane*& sampledU, Plane*& sampledV)
    {
        const Plane& lumaPlane = frame_.planes[0];
        const Plane& cb = frame_.planes[1];
        const Plane& cr = frame_.planes[2];
        const unsigned int xStep = cb.width < frame_.width ? 2 : 1;
        const unsigned int yStep = cb.height < frame_.height ? 2 : 1;
        const kernels::FixedYCbCrMap map = ToFixedYCbCrMap(
            Compose(RgbToYCbCr(d_.kind.coding), Compose(Affine3::Linear(*d_.matrix), YCbCrToRgb(d_.kind.coding))));
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        // Where each sampled row goes in its scratch plane.
        std::vector<std::size_t> lumaSlot(frame_.height, kNone);
        std::vector<std::size_t> chromaSlot(cb.height, kNone);
        const std::vector<unsigned int> lumaRows = HistogramRows(frame_.height);
        const std::vector<unsigned int> chromaRows = HistogramRows(cb.height);
        for (std::size_t i = 0; i < lumaRows.size(); ++i)
            lumaSlot[lumaRows[i]] = i;
        for (std::size_t i = 0; i < chromaRows.size(); ++i)
            chromaSlot[chromaRows[i]] = i;
        // Every row of these is written below.
        sampledY = &ScratchPlane(0, frame_.width, luma ? static_cast<unsigned int>(lumaRows.size()) : 0);
        sampledU = &ScratchPlane(1, cb.width, chroma ? static_cast<unsigned int>(chromaRows.size()) : 0);
        sampledV = &ScratchPlane(2, cb.width, chroma ? static_cast<unsigned int>(chromaRows.size()) : 0);
        std::vector<std::uint8_t> scratchU(cb.width);
        std::vector<std::uint8_t> scratchV(cb.width);
        std::vector<std::int32_t> share(frame_.width);
        for (unsigned int cy = 0; cy < cb.height; ++cy) {
            const unsigned int top = cy * yStep;
            const unsigned int end = std::min(top + yStep, frame_.height);
            bool lumaSampled = false;
            for (unsigned int row = top; row < end; ++row)
                lumaSampled |= luma && lumaSlot[row] != kNone;
            const bool chromaSampled = chroma && chromaSlot[cy] != kNone;
            if (!lumaSampled && !chromaSampled)
                continue;
            std::uint8_t* uOut
                = chromaSampled ? sampledU->Row(static_cast<unsigned int>(chromaSlot[cy])) : scratchU.data();
            std::uint8_t* vOut
                = chromaSampled ? sampledV->Row(static_cast<unsigned int>(chromaSlot[cy])) : scratchV.data();
            kernels::AffineChromaRow(map, lumaPlane.Row(top), lumaPlane.Row(end - 1), frame_.width, xStep, cb.Row(cy),
                cr.Row(cy), uOut, vOut, share.data(), cb.width);
            for (unsigned int row = top; row < end; ++row)
                if (luma && lumaSlot[row] != kNone)
                    kernels::AffineLumaRow(lumaPlane.Row(row), share.data(), map.m[0][0],
                        sampledY->Row(static_cast<unsigned int>(lumaSlot[row])), frame_.width);
        }
    }

    void MeasureYCbCr(bool levels, bool saturation)
    {
        const bool chromaLevels = levels && d_.kind.chroma && options_.levelsPlanes == LevelsPlanes::All;
        const bool chroma = chromaLevels || saturation;
        const bool luma = levels || saturation;
        const Plane empty;
        const Plane* sampledY = &empty;
        const Plane* sampledU = &empty;
        const Plane* sampledV = &empty;
        if (d_.WhiteBalanced()) {
            Plane* y = nullptr;
            Plane* u = nullptr;
            Plane* v = nullptr;
            BalancedPlanes(luma, chroma, y, u, v);
            sampledY = y;
            sampledU = u;
            sampledV = v;
        } else {
            if (luma)
                sampledY = &SampledRowsIn(frame_.planes[0], 0);
            // Only the histograms of the chroma are taken: CalculateHist of
            // a plane reads the same rows as of their copy.
            const bool weighed = AlphaOf(frame_) != nullptr;
            if (chroma) {
                sampledU = weighed ? &SampledRowsIn(frame_.planes[1], 1) : &frame_.planes[1];
                sampledV = weighed ? &SampledRowsIn(frame_.planes[2], 2) : &frame_.planes[2];
            }
        }
        std::optional<Plane> lumaWeights;
        std::optional<Plane> chromaWeights;
        if (const Plane* alpha = AlphaOf(frame_)) {
            lumaWeights = AlphaRows(*alpha, HistogramRows(frame_.height));
            if (chroma) {
                const Plane& cb = frame_.planes[1];
                chromaWeights = ChromaWeights(*alpha, HistogramRows(cb.height), cb.width,
                    cb.width < frame_.width ? 2 : 1, cb.height < frame_.height ? 2 : 1);
            }
        }
        const Plane* yWeights = lumaWeights ? &*lumaWeights : nullptr;
        const Plane* cWeights = chromaWeights ? &*chromaWeights : nullptr;

        unsigned int lumaCount = 0;
        unsigned int chromaCount = 0;
        Proc::Histogram u {};
        Proc::Histogram v {};
        if (chroma) {
            u = HistogramOf(*sampledU, cWeights, chromaCount);
            v = HistogramOf(*sampledV, cWeights, chromaCount);
        }
        if (luma) {
            unsigned int count = 0;
            const Proc::Histogram y = HistogramOf(*sampledY, yWeights, count);
            d_.measured.content = MeasureContent(*sampledY, y, count, yWeights);
            d_.measured.content->pair
                = WithinLegal(d_.measured.content->pair, y, count, LumaLegal(d_.kind.coding.fullRange));
        }

        if (levels) {
            if (options_.ContentLevels()) {
                d_.measured.levels.emplace_back("Y", d_.measured.content->pair);
            } else {
                const Proc::Histogram y = HistogramOf(*sampledY, yWeights, lumaCount);
                AddPair("Y", {y}, lumaCount);
            }
            if (chromaLevels) {
                AddPair("Cb", {u}, chromaCount);
                AddPair("Cr", {v}, chromaCount);
            }
            DecideLevels(d_.measured, d_.measured, options_, false, d_);
        }
        if (saturation) {
            // As the levels' chroma tables leave the chroma.
            const Proc::Histogram uAfter = Remap(u, d_.planeTables[1]);
            const Proc::Histogram vAfter = Remap(v, d_.planeTables[2]);
            d_.measured.reach = ChromaReach(uAfter, vAfter, chromaCount);
            d_.measured.gain = Proc::CalcSaturation(uAfter, vAfter, chromaCount);
        }
    }

    void MeasureRgb(bool levels, bool saturation)
    {
        if (!levels && !saturation)
            return;
        // The sampled rows of R', G' and B' as the white balance leaves them.
        const std::vector<unsigned int> rows = HistogramRows(frame_.height);
        std::array<Plane, 3> rgb
            = {SampledRowsOf(frame_.planes[0]), SampledRowsOf(frame_.planes[1]), SampledRowsOf(frame_.planes[2])};
        const std::size_t samples = rgb[0].samples.size();
        if (d_.WhiteBalanced())
            kernels::AffineRgbRow(FixedAffine(Affine3::Linear(*d_.matrix)).Tables(), rgb[0].samples.data(),
                rgb[1].samples.data(), rgb[2].samples.data(), samples);
        std::optional<Plane> alphaRows;
        if (const Plane* alpha = AlphaOf(frame_))
            alphaRows = AlphaRows(*alpha, rows);
        const Plane* weights = alphaRows ? &*alphaRows : nullptr;

        // The black point is measured on each pixel's darkest channel, the
        // white point on its brightest, so that a saturated colour is not
        // pushed out of range by the common curve.
        Plane darkest(rgb[0].width, rgb[0].height);
        Plane brightest(rgb[0].width, rgb[0].height);
        kernels::MinMaxRow(rgb[0].samples.data(), rgb[1].samples.data(), rgb[2].samples.data(), darkest.samples.data(),
            brightest.samples.data(), samples);
        // The key from the luma (BT.709 weights in 1/256), so that a bright
        // saturated colour (a yellow petal) does not count as a light tone.
        Plane luma(rgb[0].width, rgb[0].height);
        kernels::Luma709Row(
            rgb[0].samples.data(), rgb[1].samples.data(), rgb[2].samples.data(), luma.samples.data(), samples);
        d_.measured.content = MeasureContent(darkest, brightest, luma, weights);

        if (levels) {
            unsigned int count = 0;
            static const char* const kChannels[] = {"R", "G", "B"};
            if (options_.levelsPlanes == LevelsPlanes::Luma) {
                if (options_.ContentLevels()) {
                    d_.measured.levels.emplace_back("RGB", d_.measured.content->pair);
                    d_.measured.channelEnds = MeasureChannelEnds(rgb, luma, weights);
                } else {
                    const Proc::Histogram low = HistogramOf(darkest, weights, count);
                    const Proc::Histogram high = HistogramOf(brightest, weights, count);
                    AddPair("RGB", {low, high}, count);
                }
            } else {
                for (std::size_t c = 0; c < 3; ++c) {
                    const Proc::Histogram channel = HistogramOf(rgb[c], weights, count);
                    AddPair(kChannels[c], {channel}, count);
                }
            }
            DecideLevels(d_.measured, d_.measured, options_, false, d_);
        }
        if (saturation) {
            for (std::size_t c = 0; c < 3; ++c)
                if (d_.planeTables[c])
                    kernels::ApplyTable(rgb[c].samples.data(), samples, *d_.planeTables[c]);
            d_.measured.saturationLimit = SaturationLimit(rgb, weights, d_.kind.coding.standard);
            // Chroma as the library expects it: the limited-range coding, so
            // that its 16..240 clamp loses nothing.
            Plane cb(rgb[0].width, rgb[0].height);
            Plane cr(rgb[0].width, rgb[0].height);
            kernels::ChromaOfRgbRow(FixedAffine(RgbToYCbCr({d_.kind.coding.standard, false})).Tables(),
                rgb[0].samples.data(), rgb[1].samples.data(), rgb[2].samples.data(), cb.samples.data(),
                cr.samples.data(), samples);
            unsigned int count = 0;
            const Proc::Histogram u = HistogramOf(cb, weights, count);
            const Proc::Histogram v = HistogramOf(cr, weights, count);
            d_.measured.reach = ChromaReach(u, v, count);
            d_.measured.gain = Proc::CalcSaturation(u, v, count);
        }
    }

    const Frame& frame_;
    const CorrectionOptions& options_;
    Decisions& d_;
};

} // namespace

std::vector<unsigned int> HistogramRows(unsigned int height)
{
    // Single precision, as the library computes the step.
    const auto step = static_cast<unsigned int>(std::ceil(static_cast<float>(height) / 1079.0f));
    std::vector<unsigned int> rows;
    for (std::uint64_t y = 0; y < height; y += step)
        rows.push_back(static_cast<unsigned int>(y));
    return rows;
}

Proc::Histogram PlaneHistogram(const Plane& plane, unsigned int& count)
{
    // The library only reads through the view.
    const Proc::Details::PlaneTemplate<0> view(const_cast<std::uint8_t*>(plane.samples.data()), plane.width,
        plane.height, static_cast<std::ptrdiff_t>(plane.width));
    return Proc::CalculateHist(view, count);
}

PictureKind KindOf(const Frame& frame, const CorrectionOptions& options)
{
    PictureKind kind;
    kind.model = frame.model;
    kind.chroma = frame.HasChroma();
    kind.coding = frame.coding;
    if (options.range == RangeChoice::Full)
        kind.coding.fullRange = true;
    else if (options.range == RangeChoice::Limited)
        kind.coding.fullRange = false;
    if (options.matrix == MatrixChoice::Bt601)
        kind.coding.standard = YCbCrStandard::Bt601;
    else if (options.matrix == MatrixChoice::Bt709)
        kind.coding.standard = YCbCrStandard::Bt709;
    else if (frame.model != ColorModel::YCbCr)
        kind.coding.standard = DefaultStandard(frame.height);
    return kind;
}

Decisions Measure(const Frame& frame, const CorrectionOptions& options)
{
    Decisions d;
    d.kind = KindOf(frame, options);
    d.levelsMode = LevelsText(options);
    Measurer measurer(frame, options, d);
    measurer.MeasureWhiteBalance();
    measurer.MeasureLevelsAndSaturation();
    if (TriesUnseen(d.kind, options)) {
        d.measured.change = MeasureChange(frame, d);
        if (d.measured.change)
            LeaveAloneIfUnseen(*d.measured.change, d);
    }
    return d;
}

Decisions Decide(const PictureKind& kind, const Measurement& own, const Measurement& used,
    const CorrectionOptions& options, bool smoothed)
{
    Decisions d;
    d.kind = kind;
    d.measured = own;
    d.levelsMode = LevelsText(options);
    if (used.grey)
        DecideWhiteBalance(*used.grey, options, d);
    DecideLevels(own, used, options, smoothed, d);
    DecideSaturation(used, options, smoothed, d);
    if (!smoothed && used.change && TriesUnseen(kind, options))
        LeaveAloneIfUnseen(*used.change, d);
    return d;
}

} // namespace autocorrect
