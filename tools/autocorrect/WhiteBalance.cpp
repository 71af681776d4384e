/*
 * Finds a colour in the picture that ought to be grey and derives from it the matrix that removes
 * the colour cast. GreyFor picks the source: an estimate over the frame, a given colour or one
 * pixel. DecideWhiteBalance then takes that estimate, possibly averaged over frames, and blends
 * the library's adaptation matrix with the identity according to confidence and the user's
 * strength. PixelReader gives the estimate, the pixel lookup and CompareMethods the same RGB view
 * of RGB, grey and subsampled YCbCr frames.
 */
#include "WhiteBalance.h"

#include "ColorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace autocorrect {

namespace {

// The colour handed to the library: the mean scaled so that its largest
// channel is 255 (the adaptation depends only on the chromaticity), which
// keeps the most of it in 8 bits.
std::array<std::uint8_t, 3> ToColor(const std::array<double, 3>& mean)
{
    const double largest = std::max({mean[0], mean[1], mean[2]});
    // Avoids dividing by zero for a black mean. Written as a negation so that a NaN maximum ends
    // here too.
    if (!(largest > 0.0))
        return {0, 0, 0};
    std::array<std::uint8_t, 3> color{};
    // A mean of (100, 80, 50) becomes (255, 204, 128): the ratios stay and only the rounding to 8
    // bits is lost.
    for (int c = 0; c < 3; ++c)
        color[c] = static_cast<std::uint8_t>(std::lround(std::clamp(mean[c] * 255.0 / largest, 0.0, 255.0)));
    return color;
}

// Rises smoothly from 0 at edge0 to 1 at edge1 and is flat outside them, so that a measurement
// drifting across a threshold changes the result gradually. Halfway between the edges it gives
// 0.5. The edges must differ, as their distance is the divisor.
double SmoothStep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

} // namespace

PixelReader::PixelReader(const Frame& frame, const YCbCrCoding& coding)
    : frame_(frame), toRgb_(FixedAffine(YCbCrToRgb(coding)).Tables())
{
    // Subsampling is read off the plane sizes, each direction on its own. With chroma halved both
    // ways, pixel (5, 3) uses the chroma sample at (2, 1); with only the width halved it uses (2,
    // 3).
    if (frame.model == ColorModel::YCbCr && frame.HasChroma()) {
        xShift_ = frame.planes[1].width < frame.width ? 1 : 0;
        yShift_ = frame.planes[1].height < frame.height ? 1 : 0;
    }
}

std::array<std::uint8_t, 3> PixelReader::At(unsigned int x, unsigned int y) const
{
    if (frame_.model == ColorModel::Rgb)
        return {frame_.planes[0].At(x, y), frame_.planes[1].At(x, y), frame_.planes[2].At(x, y)};
    const std::uint8_t luma = frame_.planes[0].At(x, y);
    if (!frame_.HasChroma())
        return {luma, luma, luma};
    const std::uint8_t u = frame_.planes[1].At(x >> xShift_, y >> yShift_);
    const std::uint8_t v = frame_.planes[2].At(x >> xShift_, y >> yShift_);
    std::array<std::uint8_t, 3> rgb{};
    // The table entries are scaled by 65536, so each channel is three lookups, a sum and a shift.
    // The clamp is needed because many YCbCr triples lie outside the RGB cube and would give
    // values below 0 or above 255.
    for (std::size_t c = 0; c < 3; ++c)
        rgb[c] = ClampToByte((toRgb_[c][0][luma] + toRgb_[c][1][u] + toRgb_[c][2][v]) >> 16);
    return rgb;
}

// Grey-world estimate in three passes: collect usable samples on a coarse grid, measure their
// spread, then narrow in on the near-neutral ones. When no sample is usable, it returns with
// little more than the source set. When none is near neutral, pixels is 0, which
// DecideWhiteBalance takes as "leave alone".
GreyEstimate EstimateGrey(const Frame& frame, const YCbCrCoding& coding)
{
    GreyEstimate grey;
    grey.source = "grey-world";
    const PixelReader pixels(frame, coding);
    const LumaWeights weights = WeightsOf(YCbCrStandard::Bt709);
    // About 16,000 pixels, spread over the frame, are plenty for a mean.
    const std::uint64_t total = static_cast<std::uint64_t>(frame.width) * frame.height;
    // The step grows with the square root of the area: 1920x1080 gives sqrt(126.6) = 11.25,
    // rounded up to 12, and so 160 x 90 = 14400 samples. Frames of up to 16384 pixels are read
    // completely. Starting at half a step centres the grid in the frame.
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
            const double luma = weights.kr * p[0] + weights.kg * p[1] + weights.kb * p[2];
            // Clipped pixels have lost their colour; near-black ones are noise.
            if (largest >= 250 || luma < 16.0)
                continue;
            // Dividing by the sum removes brightness: (100, 80, 20) and (50, 40, 10) both become
            // (0.5, 0.4, 0.1). The luma test above also guarantees that the sum is not zero.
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
    // An absolute limit on top of the moving radius: without it the centre could walk step by step
    // towards a large coloured surface and take that for grey.
    constexpr double kFarthestCast = 0.09; // chromaticity distance from neutral
    const auto squaredDistance = [](double r0, double g0, double b0, double r1, double g1, double b1) {
        return (r0 - r1) * (r0 - r1) + (g0 - g1) * (g0 - g1) + (b0 - b1) * (b0 - b1);
    };
    double centreR = kThird;
    double centreG = kThird;
    double centreB = kThird;
    std::array<double, 3> sum{};
    std::size_t used = 0;
    // Each round averages the samples near the current centre and moves the centre to their mean.
    // The wide first radius catches tinted greys, the smaller ones shed coloured pixels, and the
    // repeated last one lets the mean settle. In the first round the centre is neutral and 0.08 is
    // below kFarthestCast, so the second test only matters once the centre has moved.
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
        // The centre may have moved to where no sample is close enough. The sum and count of the
        // previous round then stand; used stays 0 only if the first round found nothing.
        if (count == 0)
            break;
        sum = next;
        used = count;
        // The centre comes from the summed RGB values, so bright samples weigh more than dark
        // ones, unlike in the plain mean of chromaticities used for the spread.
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
    // Both factors must be high. A share of 0.3 % or less, or a cast of 0.085 or more, gives 0; a
    // share of at least 3 % with a cast up to 0.06 gives 1. In between they multiply: a share of
    // 0.0165 and a cast of 0.0725 give 0.5 * 0.5 = 0.25.
    grey.strength = SmoothStep(0.003, 0.03, share) * (1.0 - SmoothStep(0.06, 0.085, grey.castOffset));
    return grey;
}

GreyEstimate GreyFor(const Frame& frame, const YCbCrCoding& coding, const CorrectionOptions& options)
{
    GreyEstimate grey;
    switch (options.grey) {
    case GreyMode::Auto:
        return EstimateGrey(frame, coding);
    case GreyMode::Given:
        grey.source = "given";
        grey.color = options.greyColor;
        break;
    case GreyMode::Pixel:
        // Coordinates count from 0, so width - 1 and height - 1 are the last valid ones. This must
        // come before the read below.
        if (options.greyX >= frame.width || options.greyY >= frame.height)
            throw FormatError{"--grey=@" + std::to_string(options.greyX) + "," + std::to_string(options.greyY) +
                              " is outside the " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                              " picture"};
        grey.source = "pixel";
        grey.color = PixelReader(frame, coding).At(options.greyX, options.greyY);
        // No scaling of the channels can bring a zero up to the level of the others, so such a
        // pixel is refused instead of being handed to the adaptation.
        if (grey.color[0] == 0 || grey.color[1] == 0 || grey.color[2] == 0)
            throw FormatError{"--grey=@" + std::to_string(options.greyX) + "," + std::to_string(options.greyY) +
                              ": the pixel's colour (" + std::to_string(grey.color[0]) + ", " +
                              std::to_string(grey.color[1]) + ", " + std::to_string(grey.color[2]) +
                              ") has a channel at 0 and cannot be neutral"};
        break;
    }
    // Reached only for a given colour or a pixel; the automatic estimate has already returned with
    // its own mean. Filling the mean keeps the report meaningful for these sources as well.
    grey.mean = {double(grey.color[0]), double(grey.color[1]), double(grey.color[2])};
    return grey;
}

void DecideWhiteBalance(const GreyEstimate& estimate, const CorrectionOptions& options, Decisions& d)
{
    if (!options.whiteBalance || !d.kind.chroma)
        return;
    // A copy, because strength and colour may be changed below. It is stored in d.grey even when
    // nothing is corrected, so that the report can show what was measured; d.matrix is written
    // only at the end.
    GreyEstimate grey = estimate;
    if (grey.source == "grey-world") {
        if (grey.pixels == 0) {
            grey.strength = 0.0;
            d.grey = grey;
            d.whiteBalanceReason = "no pixel that could be grey: left alone";
            return;
        }
        // The mean may come from several frames: the colour follows it.
        grey.color = ToColor(grey.mean);
    }
    d.grey = grey;
    // The confidence of the estimate times the user's setting, so either one at 0 leaves the
    // picture alone.
    const double strength = grey.strength * options.strength;
    if (strength <= 0.0) {
        d.whiteBalanceReason = "the colour looks like the scene's own: left alone";
        return;
    }
    const std::vector<std::vector<double>> adaptation = Vornak::Proc::GetChromaticAdaptationTransformation(
        Vornak::Proc::Color{grey.color[0], grey.color[1], grey.color[2], 0}, options.method);
    // Partial strength mixes the matrix with the identity.
    Matrix3 matrix{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            // At strength 0.5 a diagonal entry of 1.2 becomes 1.1 and an off-diagonal 0.1 becomes
            // 0.05; at 1 the result is the library's matrix itself.
            const double identity = r == c ? 1.0 : 0.0;
            matrix[r][c] = identity + strength * (adaptation[r][c] - identity);
        }
    d.matrix = matrix;
    // The wording follows the estimate's confidence alone: a user strength of 0.5 on a fully
    // confident estimate still reads "corrected towards neutral".
    d.whiteBalanceReason =
        grey.strength < 1.0 ? "partly corrected: the colour may be the scene's own" : "corrected towards neutral";
}

const char* MethodName(Method method)
{
    switch (method) {
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02:
        return "cat02";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::VonKries:
        return "von-kries";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Bradford:
        return "bradford";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Sharp:
        return "sharp";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Cmccat2000:
        return "cmccat2000";
    }
    return "unknown";
}

// Tries each adaptation method at full strength on the picture before correction and lists its
// matrix with the share of pixels it would push out of range. It reads every pixel once per
// method, so its cost grows with the frame size, unlike the sampled estimate.
std::string CompareMethods(const Frame& before, const Decisions& decisions)
{
    std::array<std::uint8_t, 3> grey = {128, 128, 128};
    if (decisions.grey)
        grey = decisions.grey->color;
    const PixelReader pixels(before, decisions.kind.coding);
    std::string text;
    char line[160];
    std::snprintf(line, sizeof line, "grey colour (%u, %u, %u)\n", grey[0], grey[1], grey[2]);
    text += line;
    // The cast relies on the five methods being numbered 0 to 4 without gaps; a method added to
    // the library's enum needs this bound and MethodName extended.
    for (int m = 0; m < 5; ++m) {
        const auto method = static_cast<Method>(m);
        const auto matrix = Vornak::Proc::GetChromaticAdaptationTransformation(
            Vornak::Proc::Color{grey[0], grey[1], grey[2], 0}, method);
        std::size_t clipped = 0;
        const std::size_t count = std::size_t{before.width} * before.height;
        for (unsigned int y = 0; y < before.height; ++y)
            for (unsigned int x = 0; x < before.width; ++x) {
                const std::array<std::uint8_t, 3> p = pixels.At(x, y);
                for (std::size_t r = 0; r < 3; ++r) {
                    const double v = matrix[r][0] * p[0] + matrix[r][1] * p[1] + matrix[r][2] * p[2];
                    // Half a level of slack on each side: -0.4 or 255.4 still rounds to a valid
                    // byte and loses nothing. The break counts a pixel once even if several
                    // channels overflow.
                    if (v < -0.5 || v > 255.5) {
                        ++clipped;
                        break;
                    }
                }
            }
        std::snprintf(line, sizeof line, "%-11s clips %6.3f %% of the pixels\n", MethodName(method),
                      count ? 100.0 * double(clipped) / double(count) : 0.0);
        text += line;
        for (const auto& row : matrix) {
            std::snprintf(line, sizeof line, "    %10.6f %10.6f %10.6f\n", row[0], row[1], row[2]);
            text += line;
        }
    }
    return text;
}

} // namespace autocorrect
