#include "Corrections.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The library's levels chain: histogram, range or quantiles, the legal-range
// check, the target range, whether it is worth it, the table. The low end is
// measured on the first histogram, the high end on the last.
SampleRange MeasurePair(const std::vector<Proc::Histogram>& histograms, unsigned int count,
                        const CorrectionOptions& options)
{
    const std::vector<SampleRange> measured = options.levels == LevelsMode::Range
                                                  ? Proc::CalcRange(histograms)
                                                  : Proc::CalcQuantiles(histograms, count, options.quantiles);
    return {measured.front().first, measured.back().second};
}

// Widens a pair about its centre so that stretching it onto target gains at
// most maxGain, keeping it inside target.
SampleRange CapGain(const SampleRange& pair, const SampleRange& target, double maxGain)
{
    if (maxGain <= 0.0 || pair.first >= pair.second || target.first >= target.second)
        return pair;
    const double width = double(pair.second - pair.first);
    const double least = double(target.second - target.first) / maxGain;
    if (width >= least)
        return pair;
    const double centre = (double(pair.first) + double(pair.second)) / 2.0;
    double low = std::floor(centre - least / 2.0);
    double high = low + std::ceil(least);
    if (low < target.first) {
        high += target.first - low;
        low = target.first;
    }
    if (high > target.second) {
        low = std::max(double(target.first), low - (high - target.second));
        high = target.second;
    }
    return {static_cast<unsigned int>(low), static_cast<unsigned int>(high)};
}

// The table mixed entry-wise with the identity.
void MixWithIdentity(Proc::NormalizationTable& table, double strength)
{
    if (strength >= 1.0)
        return;
    for (std::size_t v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(std::lround(double(v) + strength * (double(table[v]) - double(v))));
}

PlaneLevels AnalyseLevels(const char* name, const std::vector<Proc::Histogram>& histograms, unsigned int count,
                          const SampleRange& legal, const CorrectionOptions& options, const FrameOverrides* overrides)
{
    PlaneLevels levels;
    levels.plane = name;
    levels.legal = legal;
    levels.own = MeasurePair(histograms, count, options);
    const SampleRange* forced = overrides ? overrides->Levels(name) : nullptr;
    std::vector<SampleRange> pairs = {forced ? *forced : levels.own};
    levels.measured = pairs[0];
    levels.uncapped = pairs[0];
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
    pairs[0] = CapGain(pairs[0], levels.target, options.maxGain);
    levels.measured = pairs[0];
    levels.table = Proc::CreateNormalizationTables(pairs, levels.target)[0];
    MixWithIdentity(*levels.table, options.strength);
    levels.stretched = true;
    if (pairs[0] == levels.target)
        levels.reason = "already spans the target range";
    else
        levels.reason = valid ? "stretched onto the legal range" : "outside the legal range: stretched onto full range";
    return levels;
}

PlaneLevels AnalyseLevels(const char* name, const Plane& plane, const SampleRange& legal, const CorrectionOptions& options,
                          const FrameOverrides* overrides)
{
    unsigned int count = 0;
    const std::vector<Proc::Histogram> histograms = {PlaneHistogram(plane, count)};
    return AnalyseLevels(name, histograms, count, legal, options, overrides);
}

void ApplyTable(Plane& plane, const Proc::NormalizationTable& table)
{
    // Eight samples per load and per store: byte by byte in place, every
    // load would wait on the store before it.
    std::uint8_t* samples = plane.samples.data();
    const std::size_t size = plane.samples.size();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t in;
        std::memcpy(&in, samples + i, 8);
        std::uint64_t out = 0;
        for (int k = 0; k < 8; ++k)
            out |= std::uint64_t{table[(in >> (8 * k)) & 0xFF]} << (8 * k);
        std::memcpy(samples + i, &out, 8);
    }
    for (; i < size; ++i)
        samples[i] = table[samples[i]];
}

std::uint8_t Clamp8(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Applies the levels. For Y'CbCr in luma mode the table that the chroma
// follows is handed back instead of applied, so that the saturation pass can
// apply both in one pass over the chroma.
void ApplyLevels(Frame& frame, const CorrectionOptions& options, Decisions& decisions,
                 std::optional<Proc::NormalizationTable>& chromaFollow, const FrameOverrides* overrides)
{
    const bool full = decisions.coding.fullRange;
    if (frame.model == ColorModel::YCbCr || frame.model == ColorModel::Grey) {
        const bool chroma = frame.HasChroma() && options.levelsPlanes == LevelsPlanes::All;
        static const char* const kNames[] = {"Y", "Cb", "Cr"};
        for (std::size_t p = 0; p < (chroma ? 3u : 1u); ++p) {
            PlaneLevels levels =
                AnalyseLevels(kNames[p], frame.planes[p], p == 0 ? LumaLegal(full) : ChromaLegal(full), options, overrides);
            if (levels.table)
                ApplyTable(frame.planes[p], *levels.table);
            decisions.levels.push_back(std::move(levels));
        }
        const PlaneLevels& luma = decisions.levels.front();
        if (!chroma && frame.HasChroma() && luma.stretched) {
            // The chroma follows the contrast of the luma stretch, as if one
            // curve had stretched R', G' and B': no hue shifts, and a faded
            // picture gets its colour back with its contrast.
            const double slope = double(luma.target.second - luma.target.first) /
                                 double(luma.measured.second - luma.measured.first);
            const SampleRange legal = ChromaLegal(full);
            Proc::NormalizationTable follow{};
            for (int v = 0; v < 256; ++v)
                follow[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp<long>(
                    std::lround(128.0 + (v - 128) * slope), long(legal.first), long(legal.second) - 1));
            MixWithIdentity(follow, options.strength);
            chromaFollow = follow;
        }
        return;
    }
    if (options.levelsPlanes == LevelsPlanes::All) {
        static const char* const kNames[] = {"R", "G", "B"};
        for (std::size_t p = 0; p < 3; ++p) {
            PlaneLevels levels = AnalyseLevels(kNames[p], frame.planes[p], LumaLegal(full), options, overrides);
            if (levels.table)
                ApplyTable(frame.planes[p], *levels.table);
            decisions.levels.push_back(std::move(levels));
        }
        return;
    }
    // One curve for R', G' and B', so that no hue shifts: its black point is
    // measured on the darkest channel of each pixel and its white point on
    // the brightest, so that a saturated colour is not pushed out of range.
    Plane darkest(frame.width, frame.height);
    Plane brightest(frame.width, frame.height);
    for (std::size_t i = 0; i < darkest.samples.size(); ++i) {
        const std::uint8_t r = frame.planes[0].samples[i];
        const std::uint8_t g = frame.planes[1].samples[i];
        const std::uint8_t b = frame.planes[2].samples[i];
        darkest.samples[i] = std::min({r, g, b});
        brightest.samples[i] = std::max({r, g, b});
    }
    unsigned int count = 0;
    const std::vector<Proc::Histogram> histograms = {PlaneHistogram(darkest, count), PlaneHistogram(brightest, count)};
    PlaneLevels levels = AnalyseLevels("RGB", histograms, count, LumaLegal(full), options, overrides);
    // Where the white balance found tinted greys, the channels' own black and
    // white points may pull away from the common ones as far as that
    // evidence goes: this removes what a 3x3 matrix cannot, a tint of the
    // blacks. Without grey surfaces the curve stays common.
    const double castEvidence = (decisions.whiteBalanceApplied && decisions.grey) ? decisions.grey->strength : 0.0;
    if (levels.table && castEvidence > 0.0) {
        static const char* const kNames[] = {"R", "G", "B"};
        for (std::size_t p = 0; p < 3; ++p) {
            unsigned int channelCount = 0;
            const std::vector<Proc::Histogram> channel = {PlaneHistogram(frame.planes[p], channelCount)};
            const SampleRange own = MeasurePair(channel, channelCount, options);
            const auto blend = [castEvidence](unsigned int common, unsigned int mine) {
                return static_cast<unsigned int>(std::lround(common + castEvidence * (double(mine) - double(common))));
            };
            PlaneLevels channelLevels = levels;
            channelLevels.plane = kNames[p];
            channelLevels.own = own;
            const SampleRange* forced = overrides ? overrides->Levels(kNames[p]) : nullptr;
            channelLevels.measured = forced ? *forced
                                            : SampleRange{blend(levels.measured.first, own.first),
                                                          blend(levels.measured.second, own.second)};
            channelLevels.uncapped = channelLevels.measured;
            if (channelLevels.measured.first < channelLevels.measured.second) {
                channelLevels.measured = CapGain(channelLevels.measured, levels.target, options.maxGain);
                channelLevels.table = Proc::CreateNormalizationTables({channelLevels.measured}, levels.target)[0];
                MixWithIdentity(*channelLevels.table, options.strength);
                ApplyTable(frame.planes[p], *channelLevels.table);
            }
            decisions.levels.push_back(std::move(channelLevels));
        }
        return;
    }
    if (levels.table)
        for (Plane& plane : frame.planes)
            ApplyTable(plane, *levels.table);
    decisions.levels.push_back(std::move(levels));
}

// The histogram of table applied to the samples that histogram counts.
Proc::Histogram Remap(const Proc::Histogram& histogram, const Proc::NormalizationTable& table)
{
    Proc::Histogram remapped{};
    for (std::size_t v = 0; v < 256; ++v)
        remapped[table[v]] += histogram[v];
    return remapped;
}

void ApplySaturation(Frame& frame, const CorrectionOptions& options, Decisions& decisions,
                     const std::optional<Proc::NormalizationTable>& chromaFollow, const FrameOverrides* overrides)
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
    Proc::Histogram uHistogram = PlaneHistogram(cb, count);
    unsigned int vCount = 0;
    Proc::Histogram vHistogram = PlaneHistogram(cr, vCount);
    if (chromaFollow) {
        // Measured as if the levels' chroma table had been applied.
        uHistogram = Remap(uHistogram, *chromaFollow);
        vHistogram = Remap(vHistogram, *chromaFollow);
    }
    decisions.reach = ChromaReach(uHistogram, vHistogram, count);
    const bool fixed = options.saturation == SaturationMode::Fixed;
    decisions.ownGain = fixed ? options.gain : Proc::CalcSaturation(uHistogram, vHistogram, count);
    decisions.gain = decisions.ownGain;
    if (fixed) {
        decisions.saturationReason = "given gain";
    } else if (overrides && overrides->gain) {
        decisions.gain = *overrides->gain;
        decisions.saturationReason = "smoothed over neighbouring frames";
    } else {
        decisions.saturationReason = decisions.reach ? "estimated from the chroma reach" : "no chroma to measure";
    }
    decisions.selectedGain = decisions.gain;
    decisions.gain = 1.0 + options.strength * (decisions.gain - 1.0);
    if (decisions.gain == 1.0 && fixed) {
        if (chromaFollow) {
            ApplyTable(cb, *chromaFollow);
            ApplyTable(cr, *chromaFollow);
        }
        return;
    }
    // Every entry is written by the library: no need to clear them first.
    auto tables = std::make_unique_for_overwrite<std::array<Proc::UVTable, 2>>();
    Proc::PrepareUVTransTables(decisions.gain, (*tables)[0], (*tables)[1]);
    const Proc::UVTable& newU = (*tables)[0];
    const Proc::UVTable& newV = (*tables)[1];
    decisions.saturationApplied = true;

    if (!rgb) {
        Proc::NormalizationTable follow;
        for (std::size_t v = 0; v < 256; ++v)
            follow[v] = chromaFollow ? (*chromaFollow)[v] : static_cast<std::uint8_t>(v);
        // Eight pairs per load and store, for the reason given in ApplyTable.
        std::uint8_t* us = cb.samples.data();
        std::uint8_t* vs = cr.samples.data();
        const std::size_t size = cb.samples.size();
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t u;
            std::uint64_t v;
            std::memcpy(&u, us + i, 8);
            std::memcpy(&v, vs + i, 8);
            std::uint64_t outU = 0;
            std::uint64_t outV = 0;
            for (int k = 0; k < 8; ++k) {
                const std::size_t index = std::size_t{follow[(v >> (8 * k)) & 0xFF]} * 256 + follow[(u >> (8 * k)) & 0xFF];
                outU |= std::uint64_t{newU[index]} << (8 * k);
                outV |= std::uint64_t{newV[index]} << (8 * k);
            }
            std::memcpy(us + i, &outU, 8);
            std::memcpy(vs + i, &outV, 8);
        }
        for (; i < size; ++i) {
            const std::size_t index = static_cast<std::size_t>(follow[vs[i]]) * 256 + follow[us[i]];
            us[i] = newU[index];
            vs[i] = newV[index];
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

// samples[x] = clamp((scale * samples[x] + share[x]) >> 16, 0, 255), in place.
void LumaRow(std::uint8_t* samples, const std::int32_t* share, std::int32_t scale, unsigned int width)
{
    unsigned int x = 0;
#if defined(__SSE2__)
    if (scale >= 0 && scale < (1 << 24)) {
        // The product in 32 bits from 16-bit halves of the scale.
        const __m128i scaleLow = _mm_set1_epi16(static_cast<short>(scale & 0xFFFF));
        const __m128i scaleHigh = _mm_set1_epi16(static_cast<short>(scale >> 16));
        const __m128i zero = _mm_setzero_si128();
        for (; x + 8 <= width; x += 8) {
            const __m128i luma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + x)), zero);
            const __m128i low = _mm_mullo_epi16(luma, scaleLow);
            const __m128i high = _mm_add_epi16(_mm_mulhi_epu16(luma, scaleLow), _mm_mullo_epi16(luma, scaleHigh));
            __m128i first = _mm_unpacklo_epi16(low, high);
            __m128i second = _mm_unpackhi_epi16(low, high);
            first = _mm_srai_epi32(_mm_add_epi32(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(share + x))), 16);
            second = _mm_srai_epi32(_mm_add_epi32(second, _mm_loadu_si128(reinterpret_cast<const __m128i*>(share + x + 4))), 16);
            const __m128i words = _mm_packs_epi32(first, second);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + x), _mm_packus_epi16(words, words));
        }
    }
#endif
    for (; x < width; ++x) {
        const std::int32_t v = (scale * samples[x] + share[x]) >> 16;
        samples[x] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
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
    // On Y'CbCr the R'G'B' matrix is one affine map of the code values,
    // evaluated in 16.16 fixed point.
    const Affine3 map = Compose(RgbToYCbCr(coding), Compose(linear, YCbCrToRgb(coding)));
    std::int32_t m[3][3];
    std::int32_t offset[3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m[r][c] = static_cast<std::int32_t>(std::lround(map.matrix[r][c] * 65536.0));
        offset[r] = static_cast<std::int32_t>(std::lround((map.offset[r] + 0.5) * 65536.0));
    }
    const auto clamp = [](std::int32_t fixed) {
        const std::int32_t v = fixed >> 16;
        return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    Plane& y = frame.planes[0];
    Plane& cb = frame.planes[1];
    Plane& cr = frame.planes[2];
    const unsigned int xStep = cb.width < frame.width ? 2 : 1;
    const unsigned int yStep = cb.height < frame.height ? 2 : 1;
    // Per chroma sample: the chroma's share of the new luma, then the new
    // chroma from the mean luma of the pixels the sample covers.
    std::vector<std::int32_t> lumaShare(cb.width);
    std::vector<std::int32_t> rowShare(frame.width);
    for (unsigned int cy = 0; cy < cb.height; ++cy) {
        const std::uint8_t* rows[2] = {y.Row(cy * yStep), y.Row(std::min(cy * yStep + yStep - 1, frame.height - 1))};
        std::uint8_t* us = cb.Row(cy);
        std::uint8_t* vs = cr.Row(cy);
        for (unsigned int cx = 0; cx < cb.width; ++cx) {
            const unsigned int x0 = cx * xStep;
            const unsigned int x1 = std::min(x0 + xStep - 1, frame.width - 1);
            const int sum = rows[0][x0] + rows[0][x1] + rows[1][x0] + rows[1][x1];
            const std::int32_t meanLuma = (sum + 2) >> 2;
            const std::int32_t u = us[cx];
            const std::int32_t v = vs[cx];
            lumaShare[cx] = m[0][1] * u + m[0][2] * v + offset[0];
            us[cx] = clamp(m[1][0] * meanLuma + m[1][1] * u + m[1][2] * v + offset[1]);
            vs[cx] = clamp(m[2][0] * meanLuma + m[2][1] * u + m[2][2] * v + offset[2]);
        }
        // The share of each luma sample: its chroma sample's, spread out.
        if (xStep == 2) {
            for (unsigned int cx = 0; cx < cb.width; ++cx) {
                rowShare[2 * cx] = lumaShare[cx];
                if (2 * cx + 1 < frame.width)
                    rowShare[2 * cx + 1] = lumaShare[cx];
            }
        } else {
            std::copy(lumaShare.begin(), lumaShare.end(), rowShare.begin());
        }
        for (unsigned int dy = 0; dy < yStep && cy * yStep + dy < frame.height; ++dy)
            LumaRow(y.Row(cy * yStep + dy), rowShare.data(), m[0][0], frame.width);
    }
}

void ApplyWhiteBalance(Frame& frame, const CorrectionOptions& options, Decisions& decisions,
                       const FrameOverrides* overrides)
{
    GreyEstimate grey;
    switch (options.grey) {
    case GreyMode::Auto:
        grey = EstimateGrey(frame, decisions.coding);
        decisions.ownGrey = grey;
        if (overrides && overrides->grey) {
            grey = *overrides->grey;
            grey.color = ToColor(grey.mean);
        }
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
    if (grey.source == "grey-world" && grey.pixels == 0) {
        grey.strength = 0.0;
        decisions.grey = grey;
        decisions.whiteBalanceReason = "no pixel that could be grey: left alone";
        return;
    }
    const Proc::Color color{grey.color[0], grey.color[1], grey.color[2], 0};
    std::vector<std::vector<double>> matrix = Proc::GetChromaticAdaptationTransformation(color, options.method);
    // Partial strength mixes the matrix with the identity.
    const double strength = grey.strength * options.strength;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix[r][c] = (r == c ? 1.0 : 0.0) + strength * (matrix[r][c] - (r == c ? 1.0 : 0.0));
    decisions.matrix = matrix;
    decisions.grey = grey;
    if (strength <= 0.0) {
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
    // About 16,000 pixels, spread over the frame, are plenty for a mean.
    const std::uint64_t total = static_cast<std::uint64_t>(frame.width) * frame.height;
    const auto step = static_cast<unsigned int>(std::max(1.0, std::ceil(std::sqrt(double(total) / 16384.0))));

    struct Sample {
        std::array<float, 3> rgb;
        float r, g, b; // chromaticity: shares of the sum
    };
    std::vector<Sample> samples;
    for (unsigned int y = step / 2; y < frame.height; y += step) {
        for (unsigned int x = step / 2; x < frame.width; x += step) {
            const std::array<std::uint8_t, 3> p = pixels.At(x, y);
            const int largest = std::max({p[0], p[1], p[2]});
            const double luma = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            // Clipped pixels have lost their colour; near-black ones are noise.
            if (largest >= 250 || luma < 16.0)
                continue;
            const float sum = float(p[0]) + float(p[1]) + float(p[2]);
            samples.push_back({{float(p[0]), float(p[1]), float(p[2])}, p[0] / sum, p[1] / sum, p[2] / sum});
        }
    }
    if (samples.empty())
        return grey;

    // Spread of all the chromaticities, for the report.
    double meanR = 0, meanG = 0, meanB = 0;
    for (const Sample& s : samples) {
        meanR += s.r;
        meanG += s.g;
        meanB += s.b;
    }
    meanR /= double(samples.size());
    meanG /= double(samples.size());
    meanB /= double(samples.size());
    double variance = 0;
    for (const Sample& s : samples)
        variance += (s.r - meanR) * (s.r - meanR) + (s.g - meanG) * (s.g - meanG) + (s.b - meanB) * (s.b - meanB);
    grey.spread = std::sqrt(variance / double(samples.size()));

    // The grey world of the surfaces that can be grey: strongly coloured
    // pixels (a blue sky, a lawn, an orange cat) say nothing about the light
    // and are left out. Starting from neutral, the mean moves to the tinted
    // greys of a cast and is refined around them.
    constexpr double kThird = 1.0 / 3.0;
    constexpr double kFarthestCast = 0.09; // chromaticity distance from neutral
    const auto squaredDistance = [](double r0, double g0, double b0, double r1, double g1, double b1) {
        return (r0 - r1) * (r0 - r1) + (g0 - g1) * (g0 - g1) + (b0 - b1) * (b0 - b1);
    };
    double centreR = kThird;
    double centreG = kThird;
    double centreB = kThird;
    std::array<double, 3> sum{};
    std::size_t used = 0;
    for (const double radius : {0.08, 0.06, 0.045, 0.045}) {
        std::array<double, 3> next{};
        std::size_t count = 0;
        for (const Sample& s : samples) {
            if (squaredDistance(s.r, s.g, s.b, centreR, centreG, centreB) >= radius * radius ||
                squaredDistance(s.r, s.g, s.b, kThird, kThird, kThird) >= kFarthestCast * kFarthestCast)
                continue;
            for (int c = 0; c < 3; ++c)
                next[c] += s.rgb[c];
            ++count;
        }
        if (count == 0)
            break;
        sum = next;
        used = count;
        const double all = sum[0] + sum[1] + sum[2];
        centreR = sum[0] / all;
        centreG = sum[1] / all;
        centreB = sum[2] / all;
    }
    grey.pixels = used;
    if (used == 0)
        return grey;
    grey.mean = {sum[0] / double(used), sum[1] / double(used), sum[2] / double(used)};
    grey.color = ToColor(grey.mean);
    grey.castOffset = std::sqrt(squaredDistance(centreR, centreG, centreB, kThird, kThird, kThird));
    // Confidence: enough grey surfaces, and a cast that light can plausibly
    // give. A scene with hardly any pixel near neutral keeps its colour.
    const double share = double(used) / double(samples.size());
    grey.strength = SmoothStep(0.003, 0.03, share) * (1.0 - SmoothStep(0.06, 0.085, grey.castOffset));
    return grey;
}

Decisions CorrectFrame(Frame& frame, const CorrectionOptions& options, const FrameOverrides* overrides)
{
    Decisions decisions;
    bool full = frame.fullRange;
    if (options.range == RangeChoice::Full)
        full = true;
    else if (options.range == RangeChoice::Limited)
        full = false;
    decisions.coding = {StandardFor(options, frame.height), full};

    if (options.whiteBalance && frame.HasChroma())
        ApplyWhiteBalance(frame, options, decisions, overrides);
    std::optional<Proc::NormalizationTable> chromaFollow;
    if (options.levels != LevelsMode::Off)
        ApplyLevels(frame, options, decisions, chromaFollow, overrides);
    if (options.saturation != SaturationMode::Off && frame.HasChroma()) {
        ApplySaturation(frame, options, decisions, chromaFollow, overrides);
    } else if (chromaFollow) {
        ApplyTable(frame.planes[1], *chromaFollow);
        ApplyTable(frame.planes[2], *chromaFollow);
    }
    return decisions;
}

} // namespace autocorrect
