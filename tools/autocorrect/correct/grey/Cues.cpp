#include "correct/grey/Cues.h"

#include "correct/ContentLevels.h"

#include <algorithm>
#include <cmath>

namespace autocorrect::grey {

namespace {

// The sampled pixels' darkest channel's black and brightest channel's
// white, read as the levels read the content's (kContentClipPercent beyond
// each), as a half-open pair.
SampleRange PixelEnds(const std::vector<std::array<std::uint8_t, 3>>& pixels)
{
    Vornak::Proc::Histogram lows {};
    Vornak::Proc::Histogram highs {};
    for (const std::array<std::uint8_t, 3>& p : pixels) {
        ++lows[std::min({p[0], p[1], p[2]})];
        ++highs[std::max({p[0], p[1], p[2]})];
    }
    const std::vector<SampleRange> ends = Vornak::Proc::CalcQuantiles(
        {lows, highs}, static_cast<unsigned int>(pixels.size()), {kContentClipPercent, kContentClipPercent});
    return {ends[0].first, ends[1].second};
}

// x to the power kMinkowski (6) and kMinkowski / 2, by multiplication: a
// twentieth of the cost of pow, within an ulp or two of it.
static_assert(kMinkowski == 6.0);
double ToMinkowski(double x)
{
    const double square = x * x;
    return square * square * square;
}
double ToHalfMinkowski(double x)
{
    return x * x * x;
}

// How far the brightest cells, surfaceAngle degrees off the white patch,
// are one surface, with the two angles scaled by scale.
double OneSurface(double surfaceAngle, double scale = 1.0)
{
    return 1.0 - SmoothStep(kOneSurface * scale, kTwoSurfaces * scale, surfaceAngle);
}

// Whether a cast is within a cue's reach: up to strongest, and not at all
// beyond. A cue trusted less and less as its cast grows corrects a cast
// past its strongest in part, which leaves a weaker cast that a second look
// trusts more and corrects in full (the quality benchmark's BytheWater
// under a yellow cast of its highlights: 15 degrees at 0.19, then 12 at 1):
// a cast is taken for the light's or for the scene's own colour, not for a
// part of either.
double WithinReach(double cast, double strongest)
{
    return cast < strongest ? 1.0 : 0.0;
}

// LightCast for one cue alone, which claims less: from twice the residual
// tint, up to strongest.
double LightCastOfOneCue(double cast, double strongest = kStrongestOneCue)
{
    return SmoothStep(2.0 * kNeutralEnough, 2.0 * kCorrected, cast) * WithinReach(cast, strongest);
}

// A white clipped in one channel. A strong cast (tungsten light in a
// daylight preset, a 3500 K lamp) drives a white surface's strongest channel
// into the clip, so that the white patch shows less of the cast than the
// light gives: (255, 212, 120) for a white under tungsten light, whose greys
// lie at about 20 degrees (the light's white, x 0.448 y 0.407, against
// D65's, in R'G'B'). Such a white is still the light's colour in its other
// two channels, which keep the light's ratio. So one clipped white counts
// up to a tungsten light's cast, beyond the one-cue limit, when
//   - exactly one of its channels is clipped in every pixel of its cell
//     (two clipped channels say nothing of their ratio: a toned or sunlit
//     yellow highlight);
//   - its two others lie within a lamp's reach of each other: tungsten
//     light leaves a white's blue at 0.56 of its green in R'G'B' and no
//     common light goes far below, where a yellow petal's blue lies under
//     half its green;
//   - the darks lean as the white does, their channel that the white has
//     less of not above the other: a light tints the whole range, where a
//     sunset's glow is yellow over purple shadows;
//   - the brightest cells are of its colour within half the one-surface
//     angles: a clipped white is flat (0 to 0.8 degrees off its white
//     patch) where clipped sunlit petals vary (1.8 to 3).
// Its trust (0..1) in the light's colour; veil is the darkest surfaces'
// colour (VeilOf).
double ClippedWhiteTrust(const Rgb& white, double surfaceAngle, const Rgb& veil)
{
    constexpr double kLampRatio = 0.55; // tungsten light's blue to green, 0.56, and a little below
    constexpr double kBeyondLamps = 0.45; // under half: a yellow petal's
    constexpr double kTungstenCast = 20.0; // the greys' cast under tungsten light
    constexpr double kFlatWhite = 0.5; // the one-surface angles scaled: a clipped white is flat
    // The darks' ratio of the white's weaker channel to its stronger one,
    // from leaning as the white does to leaning against it; two levels added
    // to each, so that the darks' grain does not tip the balance.
    constexpr double kDarksEven = 1.0;
    constexpr double kDarksAgainst = 1.3;
    constexpr double kGrain = 2.0;
    const auto clipped = std::find_if(white.begin(), white.end(), [](double v) { return v >= kAtClip; });
    if (clipped == white.end())
        return 0.0;
    const std::size_t c = static_cast<std::size_t>(clipped - white.begin());
    std::size_t high = c == 0 ? 1 : 0;
    std::size_t low = c == 2 ? 1 : 2;
    if (white[low] > white[high])
        std::swap(low, high);
    // The white patch's channels are all above 0 (WhitePatch).
    if (white[high] >= kClipped)
        return 0.0;
    const double darks = (veil[low] + kGrain) / (veil[high] + kGrain);
    return OneSurface(surfaceAngle, kFlatWhite) * SmoothStep(kBeyondLamps, kLampRatio, white[low] / white[high])
        * (1.0 - SmoothStep(kDarksEven, kDarksAgainst, darks))
        * LightCastOfOneCue(Angle(white, kNeutral), kTungstenCast);
}

} // namespace

Veil VeilOf(const Cells& grid)
{
    // Each channel's value under which 1 % of the visible cells lie (a few
    // stray cells, such as the colour fringes of subsampled chroma at sharp
    // edges, do not count), and the ends of the darkest and brightest
    // channels over all cells.
    std::array<std::vector<double>, 3> values;
    for (std::vector<double>& v : values)
        v.reserve(grid.cells.size());
    double low = 255.0;
    double high = 0.0;
    for (const Cell& cell : grid.cells) {
        if (cell.weight < 0.5)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            values[c].push_back(cell.rgb[c]);
        low = std::min({low, cell.rgb[0], cell.rgb[1], cell.rgb[2]});
        high = std::max(high, Largest(cell.rgb));
    }
    Veil veil;
    if (values[0].empty())
        return veil;
    const std::size_t k = values[0].size() / 100;
    for (std::size_t c = 0; c < 3; ++c) {
        std::nth_element(values[c].begin(), values[c].begin() + static_cast<std::ptrdiff_t>(k), values[c].end());
        veil.colour[c] = values[c][k];
    }
    if (high < low)
        return veil;
    veil.fade = FadeOf(
        {static_cast<unsigned int>(std::lround(low)), static_cast<unsigned int>(std::lround(high)) + 1}, {0, 256});
    // A picture looks faded only as far as its pixels say so too: a cell's
    // mean lifts the blacks of thin dark details (cables, branches,
    // lettering) that the levels keep at black. (The pixels are counted only
    // when the cells look faded, most pictures' frames not.)
    if (veil.fade > 0.0 && !grid.pixels.empty()) {
        veil.pixelEnds = PixelEnds(grid.pixels);
        veil.fade = std::min(veil.fade, FadeOf(*veil.pixelEnds, {0, 256}));
    }
    return veil;
}

Stretch LevelsStretchOf(const Veil& veil)
{
    Stretch stretch;
    const SampleRange ends = veil.pixelEnds.value_or(SampleRange {0, 256});
    if (ends.first >= ends.second)
        return stretch;
    stretch.black = double(ends.first);
    stretch.scale = 256.0 / double(ends.second - ends.first);
    return stretch;
}

Cells Stretched(const Cells& grid, const Stretch& stretch)
{
    Cells out;
    out.columns = grid.columns;
    out.rows = grid.rows;
    out.cells = grid.cells;
    for (Cell& cell : out.cells) {
        for (double& v : cell.rgb)
            v = (v - stretch.black) * stretch.scale;
        cell.usable = Usable(cell);
    }
    return out;
}

// White patch: each channel's largest value over the cells. The brightest
// surfaces of a photograph (highlights, white objects, clipped areas) are
// white under the light that lit them, so under a cast their channels keep
// its ratios; this is the estimate that finds the casts of a camera's wrong
// preset and of a fluorescent tube, whose highlights keep the tint.
std::optional<Rgb> WhitePatch(const Cells& grid)
{
    Rgb top {};
    bool any = false;
    for (const Cell& cell : grid.cells) {
        if (cell.weight < 0.5 || Luma(cell.rgb) < kNoiseLuma)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            top[c] = std::max(top[c], cell.rgb[c]);
        any = true;
    }
    if (!any || !(std::min({top[0], top[1], top[2]}) > 0.0))
        return std::nullopt;
    return top;
}

// Shades of grey (Finlayson & Trezzi 2004): the Minkowski p-norm of each
// channel over the usable cells, between the grey world (p = 1) and the
// white patch (p = infinity).
std::optional<Rgb> ShadesOfGrey(const Cells& grid)
{
    Rgb sum {};
    double weight = 0.0;
    for (const Cell& cell : grid.cells) {
        if (!cell.usable)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            sum[c] += cell.weight * ToMinkowski(cell.rgb[c] / 255.0);
        weight += cell.weight;
    }
    if (!(weight > 0.0))
        return std::nullopt;
    Rgb norm {};
    for (std::size_t c = 0; c < 3; ++c)
        norm[c] = 255.0 * std::pow(sum[c] / weight, 1.0 / kMinkowski);
    if (!(std::min({norm[0], norm[1], norm[2]}) > 0.0))
        return std::nullopt;
    return norm;
}

// Grey edge, first order (van de Weijer, Gevers & Gijsenij 2007): the
// Minkowski p-norm of each channel's derivative magnitude. The cells are
// the smoothing; the differences run between neighbouring usable cells.
std::optional<Rgb> GreyEdge(const Cells& grid)
{
    Rgb sum {};
    double weight = 0.0;
    const auto at = [&grid](unsigned int column, unsigned int row) -> const Cell& {
        return grid.cells[std::size_t {row} * grid.columns + column];
    };
    for (unsigned int row = 0; row + 1 < grid.rows; ++row)
        for (unsigned int column = 0; column + 1 < grid.columns; ++column) {
            const Cell& here = at(column, row);
            const Cell& right = at(column + 1, row);
            const Cell& below = at(column, row + 1);
            if (!here.usable || !right.usable || !below.usable)
                continue;
            for (std::size_t c = 0; c < 3; ++c) {
                const double dx = (right.rgb[c] - here.rgb[c]) / 255.0;
                const double dy = (below.rgb[c] - here.rgb[c]) / 255.0;
                sum[c] += ToHalfMinkowski(dx * dx + dy * dy);
            }
            weight += 1.0;
        }
    if (!(weight > 0.0))
        return std::nullopt;
    Rgb norm {};
    for (std::size_t c = 0; c < 3; ++c)
        norm[c] = std::pow(sum[c] / weight, 1.0 / kMinkowski);
    if (!(std::min({norm[0], norm[1], norm[2]}) > 0.0))
        return std::nullopt;
    return norm;
}

// The grey world of the surfaces that can be grey: strongly coloured cells
// (a blue sky, a lawn, an orange cat) say nothing about the light and are
// left out. Starting from neutral, the mean moves to the tinted greys of a
// cast and is refined around them; the first, widest circle reaches the
// greys of a tungsten cast in a daylight preset (about 0.12 from neutral in
// chromaticity), the farthest limit somewhat beyond.

std::optional<GreySurfaces> GreySurfacesOf(const Cells& grid)
{
    constexpr double kThird = 1.0 / 3.0;
    constexpr double kFarthestCast = 0.16;
    const auto squaredDistance = [](const Rgb& a, const Rgb& b) {
        return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    };
    const Rgb neutral = {kThird, kThird, kThird};
    GreySurfaces result;
    std::vector<std::pair<Rgb, const Cell*>> candidates;
    for (const Cell& cell : grid.cells)
        if (cell.usable) {
            result.usable += cell.weight;
            const Rgb chroma = Chromaticity(cell.rgb);
            if (squaredDistance(chroma, neutral) < kFarthestCast * kFarthestCast)
                candidates.emplace_back(chroma, &cell);
        }
    Rgb centre = neutral;
    bool found = false;
    for (const double radius : {0.12, 0.08, 0.06, 0.045, 0.045}) {
        Rgb sum {};
        double used = 0.0;
        for (const auto& [chroma, cell] : candidates) {
            if (squaredDistance(chroma, centre) >= radius * radius)
                continue;
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += cell->weight * cell->rgb[c];
            used += cell->weight;
        }
        if (!(used > 0.0))
            break;
        result.mean = {sum[0] / used, sum[1] / used, sum[2] / used};
        result.used = used;
        centre = Chromaticity(result.mean);
        found = true;
    }
    if (!found)
        return std::nullopt;
    return result;
}

BrightestCells BrightestOf(const Cells& grid)
{
    std::vector<std::pair<double, const Cell*>> visible;
    for (const Cell& cell : grid.cells)
        if (cell.weight >= 0.5 && Luma(cell.rgb) >= kNoiseLuma)
            visible.emplace_back(Luma(cell.rgb), &cell);
    BrightestCells result;
    if (visible.empty())
        return result;
    const std::size_t top = std::max<std::size_t>(1, visible.size() / 500);
    std::partial_sort(visible.begin(), visible.begin() + static_cast<std::ptrdiff_t>(top), visible.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < top; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            result.mean[c] += visible[i].second->rgb[c] / double(top);
    result.cells = top;
    return result;
}

Evidence EvidenceOf(const Cells& grid)
{
    Evidence e;
    e.white = WhitePatch(grid);
    e.surfaces = GreySurfacesOf(grid);
    e.shades = ShadesOfGrey(grid);
    e.edges = GreyEdge(grid);
    e.veil = VeilOf(grid);
    e.brightest = BrightestOf(grid);
    if (e.surfaces)
        e.greySurfaces = Chromaticity(e.surfaces->mean);
    if (!e.white)
        return e;
    const Rgb& white = *e.white;
    e.whitePatch = Chromaticity(white);
    e.whiteCast = Angle(white, kNeutral);
    if (e.surfaces) {
        e.agreement = Angle(e.whitePatch, e.greySurfaces);
        e.enoughGreys = SmoothStep(kFewGreys, kEnoughGreys, e.surfaces->used / e.surfaces->usable);
    }
    e.surfaceAngle = Angle(e.brightest.mean, white);
    if (e.veil.fade > 0.0)
        e.veilAngle = Angle(e.veil.colour, white);
    return e;
}

// A cast of the light (or of a camera's preset, or a screen's tint) moves
// the brightest surfaces and the mid-tone greys alike, since both scale
// with a gain of each channel; a scene's own colour (a lawn, a sunset,
// sand) moves them apart. Shades of grey and grey edge vote as far as they
// agree with the two. It counts only as far as the white patch itself
// leans beyond the residual tint: a neutral white with near-greys that lean
// a few degrees shows the scene's colours among its greys (beige walls,
// foliage in the shade), not a light.
std::optional<Cue> Agreement(const Evidence& e)
{
    if (!e.surfaces)
        return std::nullopt;
    const double agree = (1.0 - SmoothStep(kAgree, kDisagree, e.agreement)) * e.enoughGreys;
    const Rgb centre = Chromaticity({e.whitePatch[0] + e.greySurfaces[0], e.whitePatch[1] + e.greySurfaces[1],
        e.whitePatch[2] + e.greySurfaces[2]});
    Rgb sum {};
    double votes = 0.0;
    const auto vote = [&](const Rgb& chroma, double w) {
        for (std::size_t c = 0; c < 3; ++c)
            sum[c] += w * chroma[c];
        votes += w;
    };
    vote(e.whitePatch, 1.0);
    vote(e.greySurfaces, 1.0);
    for (const std::optional<Rgb>& other : {e.shades, e.edges})
        if (other)
            vote(Chromaticity(*other), 1.0 - SmoothStep(kAgree, kDisagree, Angle(Chromaticity(*other), centre)));
    const Rgb estimate = {sum[0] / votes, sum[1] / votes, sum[2] / votes};
    return Cue {
        estimate, agree * LightCast(Angle(estimate, kNeutral)) * SmoothStep(kNeutralEnough, kCorrected, e.whiteCast)};
}

// The brightest surface carries all three channel maxima at once (a white
// or grey object, a specular highlight, a lamp): it is one surface under
// the light. A scene without white reaches its channel maxima on different
// surfaces (a yellow petal's red and green, a sky's blue).
Cue OneWhiteSurface(const Evidence& e)
{
    return {e.whitePatch, OneSurface(e.surfaceAngle) * LightCastOfOneCue(e.whiteCast)};
}

Cue ClippedWhite(const Evidence& e)
{
    return {e.whitePatch, ClippedWhiteTrust(*e.white, e.surfaceAngle, e.veil.colour)};
}

// How far a colour (a chromaticity) carries the white patch's cast (0..1):
// its distance from the white's chromaticity against the white's own from
// neutral. A cast of the light tints the lifted blacks in the white's ratio
// (under half of its distance off: the veil's grain and the dark colours
// under it); a grey veil, a plain fade's lifted black, lies a whole
// distance off however small the white's cast, where the angle between two
// colours near grey (the veil angle) is small for it all the same: the
// plain fades of the quality benchmark, their veils grey and their whites
// tinted by a degree or two of the scene's own, were corrected in full by
// the veil alone (print-lifted: Aqua's cyan white, Fruits').
double CarriesTheCast(const Rgb& chroma, const Evidence& e)
{
    double off = 0.0;
    double cast = 0.0;
    for (std::size_t c = 0; c < 3; ++c) {
        off += (chroma[c] - e.whitePatch[c]) * (chroma[c] - e.whitePatch[c]);
        cast += (e.whitePatch[c] - 1.0 / 3) * (e.whitePatch[c] - 1.0 / 3);
    }
    return cast > 0.0 ? 1.0 - SmoothStep(0.5, 1.0, std::sqrt(off / cast)) : 0.0;
}

// A fade desaturates a scene's colours into near-greys and its brightest
// surface into a muted one, so the clear cues count only as far as the
// picture does not look faded. There the veil decides: when the darkest
// surfaces are of the highlights' colour, one tint lies over the whole
// tonal range, which no scene's own colour gives (colours do not tint the
// blacks).
Cue VeilOfTheLight(const Evidence& e)
{
    return {e.whitePatch,
        (1.0 - SmoothStep(kAgree, kDisagree, e.veilAngle)) * CarriesTheCast(Chromaticity(e.veil.colour), e)
            * LightCast(e.whiteCast)};
}

namespace {

// How far the veil does not contradict a faded cue: a cast of the light or
// the camera tints the lifted blacks as it tints the whites, a toned
// print's blacks are of another colour than its whites.
double VeilAgrees(const Evidence& e)
{
    return 1.0 - SmoothStep(kDisagree, 2.0 * kDisagree, e.veilAngle);
}

} // namespace

std::optional<Cue> FadedAgreement(const Evidence& e)
{
    if (!e.surfaces)
        return std::nullopt;
    const double tight = 1.0 - SmoothStep(kAgree * kFadedAngles, kDisagree * kFadedAngles, e.agreement);
    return Cue {e.whitePatch, tight * VeilAgrees(e) * e.enoughGreys * LightCast(e.whiteCast)};
}

// Its cast within half the one cue's reach: the fade mutes a yellow
// flower's 20 degrees to 11, beyond it. A flat scene looks faded for want
// of dark surfaces, and is corrected by this cue.
Cue FadedWhiteSurface(const Evidence& e)
{
    return {e.whitePatch,
        OneSurface(e.surfaceAngle, kFadedAngles) * LightCastOfOneCue(e.whiteCast, kStrongestOneCue * kFadedAngles)
            * VeilAgrees(e)};
}

std::vector<Cue> ClearCues(const Evidence& e)
{
    std::vector<Cue> cues;
    if (const std::optional<Cue> agreement = Agreement(e))
        cues.push_back(*agreement);
    cues.push_back(OneWhiteSurface(e));
    cues.push_back(ClippedWhite(e));
    return cues;
}

std::vector<Cue> ClearReading(const Cells& grid, const Evidence& e)
{
    const Stretch stretch = e.veil.fade > 0.0 ? LevelsStretchOf(e.veil) : Stretch {};
    if (!(e.veil.fade > 0.0) || stretch.scale > kMurkiestFade) {
        std::vector<Cue> cues = ClearCues(e);
        for (Cue& cue : cues)
            cue.trust *= 1.0 - e.veil.fade;
        return cues;
    }
    const Evidence after = EvidenceOf(Stretched(grid, stretch));
    Evidence stretched = e;
    stretched.agreement = after.agreement;
    stretched.enoughGreys = after.enoughGreys;
    if (!after.surfaces)
        stretched.surfaces.reset();
    std::vector<Cue> cues;
    if (std::optional<Cue> agreement = Agreement(stretched)) {
        agreement->estimate = e.whitePatch;
        cues.push_back(*agreement);
    }
    if (after.white) {
        Evidence surface = after;
        surface.whitePatch = e.whitePatch;
        for (const Cue& cue : {OneWhiteSurface(surface), ClippedWhite(surface)})
            cues.push_back(cue);
    }
    return cues;
}

std::vector<Cue> FadedCues(const Evidence& e)
{
    std::vector<Cue> cues;
    if (!(e.veil.fade > 0.0))
        return cues;
    cues.push_back(VeilOfTheLight(e));
    if (const std::optional<Cue> agreement = FadedAgreement(e))
        cues.push_back(*agreement);
    cues.push_back(FadedWhiteSurface(e));
    return cues;
}

double LightCast(double cast)
{
    return SmoothStep(kNeutralEnough, kCorrected, cast) * WithinReach(cast, kStrongestCast);
}

} // namespace autocorrect::grey
