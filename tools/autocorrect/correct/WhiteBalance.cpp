#include "correct/WhiteBalance.h"

#include "base/ColorMath.h"
#include "base/RgbSpace.h"
#include "correct/grey/Cells.h"
#include "correct/grey/Clipping.h"
#include "correct/grey/Combine.h"
#include "correct/grey/Cues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace autocorrect {

// The grey estimate's reading of the picture, its cues and their rule are
// in grey/; here they are put together and told.
using grey::Angle;
using grey::kNeutral;
using grey::Rgb;
using grey::ToColor;

namespace {

// Why an estimate is left alone or only partly corrected.
std::string Why(const GreyEstimate& estimate)
{
    if (estimate.castAngle <= grey::kNeutralEnough)
        return "already neutral";
    if (estimate.castAngle >= grey::kStrongestCast && estimate.strength <= 0.0)
        return "a cast stronger than light gives: the colour looks like the scene's own";
    if (estimate.strength <= 0.0)
        return "no white surface, and neither the near-greys nor a veil share the highlights' colour: the colour "
               "looks like the scene's own";
    if (estimate.clipLimited)
        return "weakened so as to clip no colour";
    return "the cues agree only in part";
}

// What the cues measured, as the estimate reports it.
void Report(const grey::Evidence& e, GreyEstimate& estimate)
{
    if (e.white)
        estimate.whitePatch = e.whitePatch;
    if (e.surfaces)
        estimate.greySurfaces = e.greySurfaces;
    if (e.shades)
        estimate.shadesOfGrey = grey::Chromaticity(*e.shades);
    if (e.edges)
        estimate.greyEdge = grey::Chromaticity(*e.edges);
    if (!e.white)
        return;
    estimate.agreement = e.agreement;
    estimate.surfaceAngle = e.surfaceAngle;
    estimate.veilAngle = e.veilAngle;
}

} // namespace

void PixelReader::Row::Gather(
    const std::uint32_t* xs, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) const
{
    if (rgb) {
        for (std::size_t i = 0; i < count; ++i) {
            r[i] = first[xs[i]];
            g[i] = second[xs[i]];
            b[i] = third[xs[i]];
        }
        return;
    }
    if (!second) {
        for (std::size_t i = 0; i < count; ++i)
            r[i] = g[i] = b[i] = first[xs[i]];
        return;
    }
    if (pairs)
        kernels::DecodeAtPaired(*pairs, first, second, third, xShift, xs, count, r, g, b);
    else
        kernels::DecodeAt(*toRgb, first, second, third, xShift, xs, count, r, g, b);
}

PixelReader::PixelReader(const Frame& frame, const YCbCrCoding& coding)
    : frame_(frame)
    , toRgb_(FixedAffine(YCbCrToRgb(coding)).Tables())
{
    if (frame.model == ColorModel::YCbCr && frame.HasChroma()) {
        pairs_ = kernels::PairTablesOf(toRgb_);
        xShift_ = frame.planes[1].width < frame.width ? 1 : 0;
        yShift_ = frame.planes[1].height < frame.height ? 1 : 0;
    }
}

GreyEstimate EstimateGrey(const Frame& frame, const YCbCrCoding& coding, Method method, bool channelGains)
{
    GreyEstimate result;
    result.source = "estimated";
    result.strength = 0.0;
    result.mixing = channelGains ? 0.0 : 1.0;
    result.space = frame.space;
    const PixelReader pixels(frame, coding);
    const grey::Cells grid = grey::CellsOf(frame, pixels);
    for (std::size_t c = 0; c < 3; ++c)
        result.highlights[c] = grey::Highlight(grid.unclipped[c]);
    result.spread = grey::ChromaSpread(grid);
    const grey::Evidence evidence = grey::EvidenceOf(grid);
    Report(evidence, result);
    if (!evidence.white)
        return result; // nothing visible

    const grey::Cue light
        = grey::Combine(grey::ClearReading(grid, evidence), grey::FadedCues(evidence), evidence.veil.fade);
    const Rgb& colour = light.estimate;
    result.strength = light.trust;
    // The light's colour at the level of the near-greys (else of the
    // brightest cells), from as many pixels as went into either.
    const std::optional<grey::GreySurfaces>& surfaces = evidence.surfaces;
    const grey::BrightestCells& brightest = evidence.brightest;
    const double level = surfaces ? surfaces->mean[0] + surfaces->mean[1] + surfaces->mean[2]
                                  : brightest.mean[0] + brightest.mean[1] + brightest.mean[2];
    result.mean = {colour[0] * level, colour[1] * level, colour[2] * level};
    result.color = ToColor(result.mean);
    result.pixels = std::max<std::uint64_t>(
        surfaces ? static_cast<std::uint64_t>(std::ceil(surfaces->used)) : 0, brightest.cells);
    result.castAngle = Angle(colour, kNeutral);
    result.castOffset = std::sqrt((colour[0] - 1.0 / 3) * (colour[0] - 1.0 / 3)
        + (colour[1] - 1.0 / 3) * (colour[1] - 1.0 / 3) + (colour[2] - 1.0 / 3) * (colour[2] - 1.0 / 3));
    grey::LimitClipping(result, method, grid.pixels);
    return result;
}

GreyEstimate GreyFor(const Frame& frame, const YCbCrCoding& coding, const CorrectionOptions& options)
{
    GreyEstimate grey;
    switch (options.grey) {
    case GreyMode::Auto:
        return EstimateGrey(frame, coding, options.method, options.channelGains);
    case GreyMode::Given:
        grey.source = "given";
        grey.color = options.greyColor;
        break;
    case GreyMode::Pixel:
        if (options.greyX >= frame.width || options.greyY >= frame.height)
            throw FormatError {"--grey=@" + std::to_string(options.greyX) + "," + std::to_string(options.greyY)
                + " is outside the " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " picture"};
        grey.source = "pixel";
        grey.color = PixelReader(frame, coding).At(options.greyX, options.greyY);
        if (grey.color[0] == 0 || grey.color[1] == 0 || grey.color[2] == 0)
            throw FormatError {"--grey=@" + std::to_string(options.greyX) + "," + std::to_string(options.greyY)
                + ": the pixel's colour (" + std::to_string(grey.color[0]) + ", " + std::to_string(grey.color[1]) + ", "
                + std::to_string(grey.color[2]) + ") has a channel at 0 and cannot be neutral"};
        break;
    }
    grey.mean = {double(grey.color[0]), double(grey.color[1]), double(grey.color[2])};
    grey.mixing = options.channelGains ? 0.0 : 1.0;
    grey.space = frame.space;
    return grey;
}

namespace {

// The gain of each channel that takes the grey where the adaptation takes
// it (a channel at 0 keeps the adaptation's own diagonal).
Rgb ChannelGains(const std::vector<std::vector<double>>& adaptation, const std::array<std::uint8_t, 3>& grey)
{
    Rgb gains {};
    for (std::size_t r = 0; r < 3; ++r) {
        double out = 0.0;
        for (std::size_t c = 0; c < 3; ++c)
            out += adaptation[r][c] * double(grey[c]);
        gains[r] = grey[r] > 0 ? out / double(grey[r]) : adaptation[r][r];
    }
    return gains;
}

// The library's adaptation for the grey of a picture in primaries of its
// own (its ICC profile's): the library's white balance in those primaries,
// XYZ2RGB_p C RGB2XYZ_p in place of sRGB's. The library works in sRGB, on
// code values as it takes them (for linear light: a gain is a gain under a
// power-law curve, and the adaptation's matrix is applied to R'G'B' as it
// is): it is handed the grey in sRGB's primaries, M g, and its matrix A
// comes back as M^-1 A M. Each row is then scaled so that the grey lands
// exactly where the library lands its 8-bit colour, brought back: the
// colour is the grey scaled and rounded.
std::vector<std::vector<double>> AdaptationIn(
    const RgbSpace& space, const std::array<std::uint8_t, 3>& grey, Method method)
{
    const Rgb code = {double(grey[0]), double(grey[1]), double(grey[2])};
    Rgb inSrgb {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            inSrgb[r] += space.toSrgb[r][c] * code[c];
    const std::array<std::uint8_t, 3> color = ToColor(inSrgb);
    const std::vector<std::vector<double>> adaptation = Vornak::Proc::GetChromaticAdaptationTransformation(
        Vornak::Proc::Color {color[0], color[1], color[2], 0}, method);
    const double scale = std::max({inSrgb[0], inSrgb[1], inSrgb[2]}) / 255.0;
    Rgb landed {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            landed[r] += adaptation[r][c] * double(color[c]) * scale;
    Rgb target {};
    std::vector<std::vector<double>> moved(3, std::vector<double>(3, 0.0));
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            target[r] += space.fromSrgb[r][c] * landed[c];
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j)
                    moved[r][c] += space.fromSrgb[r][i] * adaptation[i][j] * space.toSrgb[j][c];
        }
    for (std::size_t r = 0; r < 3; ++r) {
        const double row = moved[r][0] * code[0] + moved[r][1] * code[1] + moved[r][2] * code[2];
        if (row > 0.0 && target[r] > 0.0)
            for (double& m : moved[r])
                m *= target[r] / row;
    }
    return moved;
}

} // namespace

Matrix3 BalanceMatrix(const GreyEstimate& grey, double strength, Method method, double* headroom)
{
    const std::vector<std::vector<double>> adaptation = grey.space
        ? AdaptationIn(*grey.space, grey.color, method)
        : Vornak::Proc::GetChromaticAdaptationTransformation(
            Vornak::Proc::Color {grey.color[0], grey.color[1], grey.color[2], 0}, method);
    // The adaptation with its mixing of the channels kept only in part: the
    // rest of each row becomes the gain of its own channel that sends the
    // grey where the adaptation sends it, so that the grey comes out the
    // same whatever the mixing. Gains alone are the default (channelGains):
    // a white balance set for the wrong light, a camera's preset and a
    // filter's tint scale each channel, in linear light and so in R'G'B'
    // too (a power-law coding keeps a gain a gain), and gains undo that;
    // the adaptation's mixing is meant for linear tristimulus values, and
    // on R'G'B' code values it bends saturated colours (gains come back
    // closer on every kind of cast but an adaptation's own).
    const Rgb gains = ChannelGains(adaptation, grey.color);
    Matrix3 adapted {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            adapted[r][c] = grey.mixing >= 1.0
                ? adaptation[r][c]
                : grey.mixing * adaptation[r][c] + (r == c ? (1.0 - grey.mixing) * gains[r] : 0.0);
    // Partial strength mixes the matrix with the identity.
    Matrix3 matrix {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            const double identity = r == c ? 1.0 : 0.0;
            matrix[r][c] = identity + strength * (adapted[r][c] - identity);
        }
    // Highlights kept: where the matrix would push the brightest unclipped
    // samples of a channel past white (a channel the cast had dimmed, of a
    // bright background), the whole matrix is scaled down just enough; the
    // levels that follow measure the result.
    double peak = 0.0;
    for (std::size_t r = 0; r < 3; ++r) {
        double row = 0.0;
        for (std::size_t c = 0; c < 3; ++c)
            row += std::max(0.0, matrix[r][c]) * grey.highlights[c];
        peak = std::max(peak, row);
    }
    const double scale = peak > 255.0 ? 255.0 / peak : 1.0;
    for (auto& row : matrix)
        for (double& m : row)
            m *= scale;
    if (headroom)
        *headroom = scale;
    return matrix;
}

void DecideWhiteBalance(const GreyEstimate& estimate, const CorrectionOptions& options, Decisions& d)
{
    if (!options.whiteBalance || !d.kind.chroma)
        return;
    GreyEstimate grey = estimate;
    const bool estimated = grey.source == "estimated";
    if (estimated) {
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
    const double strength = grey.strength * options.strength;
    if (strength <= 0.0) {
        d.whiteBalanceReason = (estimated ? Why(grey) : std::string("strength 0")) + ": left alone";
        return;
    }
    double headroom = 1.0;
    d.matrix = BalanceMatrix(grey, strength, options.method, &headroom);
    d.whiteBalanceReason = grey.strength < 1.0 ? "partly corrected: " + Why(grey) : "corrected towards neutral";
    if (!options.channelGains && grey.mixing < 1.0) {
        char mixed[96];
        std::snprintf(mixed, sizeof mixed, " (the channels' mixing kept at %.2f so as to clip no colour)", grey.mixing);
        d.whiteBalanceReason += mixed;
    }
    if (headroom < 1.0) {
        char scaled[64];
        std::snprintf(scaled, sizeof scaled, " (scaled by %.3f to keep the highlights)", headroom);
        d.whiteBalanceReason += scaled;
    }
    if (grey.space)
        d.whiteBalanceReason += ", in the primaries of its ICC profile (" + grey.space->name + ")";
}

const char* MethodName(Method method)
{
    for (const auto& [name, named] : kMethodNames)
        if (named == method)
            return name;
    return "unknown";
}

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
    // The gains first (the default), then the five adaptations.
    std::vector<std::pair<std::string, std::vector<std::vector<double>>>> matrices;
    for (int m = 0; m < 5; ++m) {
        const auto method = static_cast<Method>(m);
        matrices.emplace_back(MethodName(method),
            Vornak::Proc::GetChromaticAdaptationTransformation(
                Vornak::Proc::Color {grey[0], grey[1], grey[2], 0}, method));
    }
    {
        const Rgb gains = ChannelGains(matrices[0].second, grey);
        std::vector<std::vector<double>> diagonal(3, std::vector<double>(3, 0.0));
        for (std::size_t r = 0; r < 3; ++r)
            diagonal[r][r] = gains[r];
        matrices.insert(matrices.begin(), {"gains", diagonal});
    }
    for (const auto& [name, matrix] : matrices) {
        std::size_t clipped = 0;
        const std::size_t count = std::size_t {before.width} * before.height;
        for (unsigned int y = 0; y < before.height; ++y)
            for (unsigned int x = 0; x < before.width; ++x) {
                const std::array<std::uint8_t, 3> p = pixels.At(x, y);
                for (std::size_t r = 0; r < 3; ++r) {
                    const double v = matrix[r][0] * p[0] + matrix[r][1] * p[1] + matrix[r][2] * p[2];
                    if (v < -0.5 || v > 255.5) {
                        ++clipped;
                        break;
                    }
                }
            }
        std::snprintf(line, sizeof line, "%-11s clips %6.3f %% of the pixels\n", name.c_str(),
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
