#include "correct/Levels.h"

#include "base/ColorMath.h"
#include "correct/ContentLevels.h"
#include "correct/grey/Cells.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace autocorrect {

namespace Proc = Vornak::Proc;

namespace {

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

// The default levels' rules, on the content's points (ContentLevels.h).
//
// A stretch of more than kLowContrastCap (content on less than half its
// range) more likely shows a scene that is flat by nature (fog, a pale
// wall, a grey sky) than a fade, and doubles the noise with the contrast:
// the fades and exposure errors of prints and scans stay within it (a print
// faded to 14..86 % needs 1.4, a murky scan in 6..62 % needs 1.8).
constexpr double kLowContrastCap = 2.0;
// A stretch that moves no level of the content by more than kUnseenLevels
// is left out: the picture already spans its range, the change would be
// invisible but for its clipping, and a second pass over a corrected
// picture would move it again.
constexpr int kUnseen = int(kUnseenLevels);
// A picture whose samples already reach within kUnseen of black and of
// white, and whose content would gain less than a tenth more contrast, spans
// its range: the stretch would only clip its own thin highlights and
// shadows (grass blades in the sun, the glints of water).
constexpr double kSpanGain = 1.1;

// A fade is told from a scene flat by nature by its evidence: both ends
// moved in (the content's black lifted and its white dimmed by a tenth of
// the range or more, where FadeOf is whole: a veil, a print's base, contrast
// lowered about the middle), and the tones spread over the range they were
// pressed into as a picture's spread over the whole one (the median in its
// middle half). A fog, a grey sky or a pale wall piles its tones up at one
// end of a short range, or reaches one end. A fade is undone in full, up to
// kFadeCap (a print faded to a quarter of its range; beyond it the 8-bit
// steps of the faded picture would show as bands four levels apart).
constexpr double kFadeCap = 4.0;
bool LooksFaded(const ContentMeasure& content, const SampleRange& target)
{
    const SampleRange& pair = content.pair;
    if (pair.first >= pair.second || FadeOf(pair, target) < 1.0)
        return false;
    const unsigned int quarter = (pair.second - pair.first) / 4;
    return content.median >= pair.first + quarter && content.median < pair.second - quarter;
}

// A keyed scene (ContentLevels.h) gets only the end on the side of its key
// stretched (the blacks of a night to black, the whites of a fog to white);
// the other end stays where it is, so that a night is not brightened into
// day nor a fog darkened into a clear day, and a second pass finds nothing
// more to do.

bool Reaches(const SampleRange& extremes, const SampleRange& target)
{
    return extremes.first <= target.first + kUnseen && extremes.second + kUnseen >= target.second;
}

double GainOf(const SampleRange& pair, const SampleRange& target)
{
    return pair.first < pair.second ? double(target.second - target.first) / double(pair.second - pair.first) : 1.0;
}

// The largest change the table makes to a level of the content.
int LargestMove(const kernels::Table& table, const SampleRange& content)
{
    int largest = 0;
    for (unsigned int v = content.first; v < std::min(content.second, 256u); ++v)
        largest = std::max(largest, std::abs(int(table[v]) - int(v)));
    return largest;
}

// The table mixed entry-wise with the identity.
void MixWithIdentity(kernels::Table& table, double strength)
{
    if (strength >= 1.0)
        return;
    for (std::size_t v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(std::lround(double(v) + strength * (double(table[v]) - double(v))));
}

// The library's table, with the entries outside the target range (which it
// leaves 0) sent to the nearer end instead: a sample below the black point
// goes to the bottom, one above the white point to the top, never to black.
// Limited-range video holds such samples (super-white highlights, the
// ignored 0.5 % tails).
kernels::Table StretchTable(const SampleRange& pair, const SampleRange& target)
{
    kernels::Table table = Proc::CreateNormalizationTables({pair}, target)[0];
    const std::size_t low = std::min<std::size_t>(target.first, 256);
    const std::size_t high = std::min<std::size_t>(target.second, 256);
    if (low < high) {
        std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(low), table[low]);
        std::fill(table.begin() + static_cast<std::ptrdiff_t>(high), table.end(), table[high - 1]);
    }
    return table;
}

// The stretch of black..white onto target: the library's table where the
// points are whole levels, else the same line rounded the same way (the
// points of a smoothed window lie between levels).
kernels::Table StretchTable(double black, double white, const SampleRange& target)
{
    if (black == std::floor(black) && white == std::floor(white))
        return StretchTable({static_cast<unsigned int>(black), static_cast<unsigned int>(white)}, target);
    const double lo = double(target.first);
    const double top = double(target.second) - 1.0;
    const double scale = double(target.second - target.first) / (white - black);
    kernels::Table table {};
    for (int v = 0; v < 256; ++v) {
        const double x = v < black ? lo : v >= white ? top : ((double(v) - black) * scale + lo) + 0.5;
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp(std::floor(x), lo, top));
    }
    return table;
}

// The stretch table and line of levels (its stretch and fraction) after
// --strength.
void MakeStretch(PlaneLevels& levels, const CorrectionOptions& options)
{
    kernels::Table table = StretchTable(levels.Black(), levels.White(), levels.target);
    MixWithIdentity(table, options.strength);
    levels.table = table;
    levels.line = kernels::StretchLine(
        levels.Black(), levels.White(), levels.target.first, levels.target.second, options.strength);
}

// The library's chain on one pair: the legal-range check, the target range,
// whether stretching is worth it, the table. fraction: the smoothed points'
// parts of a level beyond used, kept on the ends that follow them (not on
// an end a key holds at the target, nor on a pair the gain cap widened).
PlaneLevels DecidePlane(const std::string& name, const SampleRange& own, const SampleRange& used,
    const SampleRange& legal, const CorrectionOptions& options, const ContentMeasure* content = nullptr,
    const std::array<double, 2>& fraction = {0.0, 0.0}, bool whiteOfItsOwn = true)
{
    PlaneLevels levels;
    levels.plane = name;
    levels.legal = legal;
    levels.own = own;
    levels.used = used;
    levels.stretch = used;
    const std::vector<SampleRange> pairs = {used};
    const bool valid = Proc::ValidQuantile(pairs, legal);
    if (used.first > used.second) {
        levels.reason = "no samples to measure";
        return levels;
    }
    levels.target = Proc::UpdateRange(legal, pairs);
    if (!Proc::RescaleNeeded(pairs, levels.target)) {
        levels.reason = "narrower than a fifth of the target range: left alone";
        return levels;
    }
    if (content) {
        SceneKey key = KeyOf(*content, levels.target);
        if (key == SceneKey::Bright && !whiteOfItsOwn)
            key = SceneKey::Normal;
        SampleRange keyed = used;
        if (key == SceneKey::Low || key == SceneKey::Misty || key == SceneKey::Bright)
            keyed.second = levels.target.second;
        else if (key == SceneKey::High)
            keyed.first = levels.target.first;
        const double cap = options.maxGain > 0.0                             ? options.maxGain
            : key == SceneKey::Normal && LooksFaded(*content, levels.target) ? kFadeCap
                                                                             : kLowContrastCap;
        levels.stretch = CapGain(keyed, levels.target, cap);
        const bool capped = levels.stretch != keyed;
        if (!capped)
            levels.fraction
                = {keyed.first == used.first ? fraction[0] : 0.0, keyed.second == used.second ? fraction[1] : 0.0};
        // One level of headroom at each end that moves: the content's
        // darkest level goes to 1 and its brightest to 254, so that only
        // what was black or white already ends there (the flat top of a
        // camera's highlight shoulder keeps its detail).
        if (levels.stretch.first > levels.target.first)
            --levels.stretch.first;
        if (levels.stretch.second < levels.target.second)
            ++levels.stretch.second;
        kernels::Table table = StretchTable(levels.Black(), levels.White(), levels.target);
        if (LargestMove(table, used) <= kUnseen
            || (Reaches(content->extremes, levels.target) && GainOf(levels.stretch, levels.target) <= kSpanGain)) {
            levels.reason = key == SceneKey::Low ? "a low-key scene whose blacks are black: left alone"
                : key == SceneKey::High          ? "a high-key scene whose whites are white: left alone"
                : key == SceneKey::Misty         ? "a misty scene whose blacks are black: left alone"
                : key == SceneKey::Bright        ? "a bright scene whose blacks are black: left alone"
                                                 : "already spans its range: left alone";
            return levels;
        }
        MakeStretch(levels, options);
        levels.stretched = true;
        levels.capped = capped;
        if (key == SceneKey::Low)
            levels.reason = "a low-key scene: its blacks stretched, its whites kept";
        else if (key == SceneKey::High)
            levels.reason = "a high-key scene: its whites stretched, its blacks kept";
        else if (key == SceneKey::Misty)
            levels.reason = "a misty scene: its blacks stretched, its whites kept";
        else if (key == SceneKey::Bright)
            levels.reason = "a bright scene with no white: its blacks stretched, its whites kept";
        else if (capped)
            levels.reason = "a low-contrast scene: the stretch capped";
        else
            levels.reason = "content stretched onto the legal range";
        return levels;
    }
    levels.stretch = CapGain(used, levels.target, options.maxGain);
    levels.capped = levels.stretch != used;
    if (!levels.capped)
        levels.fraction = fraction;
    MakeStretch(levels, options);
    levels.stretched = true;
    if (levels.stretch == levels.target && !levels.Fractional())
        levels.reason = "already spans the target range";
    else
        levels.reason = valid ? "stretched onto the legal range" : "outside the legal range: stretched onto full range";
    return levels;
}

SampleRange Pair(const Measurement& measured, const std::string& plane)
{
    const SampleRange* pair = measured.Levels(plane);
    return pair ? *pair : SampleRange {256, 0};
}

// The content measure that turns on the default levels' rules, or none for
// the measures the user gave.
const ContentMeasure* ContentOf(const Measurement& used, const CorrectionOptions& options)
{
    return options.ContentLevels() && used.content ? &*used.content : nullptr;
}

// The chroma table that follows a luma stretch's contrast, as if one curve
// had stretched R', G' and B': no hue shifts, and a faded picture gets its
// colour back with its contrast.
kernels::Table FollowingChroma(const PlaneLevels& luma, bool fullRange, double strength)
{
    const double slope = double(luma.target.second - luma.target.first) / (luma.White() - luma.Black());
    const SampleRange legal = ChromaLegal(fullRange);
    kernels::Table follow {};
    for (int v = 0; v < 256; ++v)
        follow[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(
            std::clamp<long>(std::lround(128.0 + (v - 128) * slope), long(legal.first), long(legal.second) - 1));
    MixWithIdentity(follow, strength);
    return follow;
}

// Each channel's ends or one curve. One curve for R', G' and B' keeps the
// hues: the tint of a picture is the white balance's, and the scene's own
// colours (a sunset, a lawn) set the ends of their channels apart as they
// set the bulk apart. A veil (a faded print's tinted base, a flare, a cast
// in the shadows) lifts the channels' blacks apart under everything: then
// the darkest surface carries every channel's black at once, the lift is
// no larger than a veil's, and the whites do not lean the same way (a
// colour of the scene that fills the range leans at both ends). There each
// channel's black goes to black, where these leave no visible doubt.
//
// Channels' blacks within kUnseenLevels of each other show no tint.
// A veil lifts the blacks by at most a faded print's base (the quality
// benchmark's faded prints: 14 % of the range, 36 levels) and tints it by a
// part of that, so channels' blacks further apart than kStrongestVeil
// (about 13 % of the range) are less and less taken for one, and beyond
// kBeyondVeil (19 %) not at all: the darks of a sunset without shadows,
// of a lawn with no soil.
constexpr double kStrongestVeil = 48.0;
constexpr double kBeyondVeil = 64.0;
// The darkest surface's tint (its channels above its darkest one) matches
// the blacks' within half their spread: the darks' own grain and colour
// tint it by a little; where it lies a whole spread off, the channels'
// blacks lie on different surfaces (a deep blue's red, a lawn's blue).
constexpr double kSurfaceMatches = 0.5;
constexpr double kSurfaceDiffers = 1.0;
// The whites lean as the blacks do by this share of the blacks' lift
// (projected on it): a quarter is within a veil's reach into the
// highlights, three quarters is the scene's colour across the range.
constexpr double kWhitesKept = 0.5;
constexpr double kWhitesLean = 1.0;

// A veil shows on a dark surface: where the darkest surface is lighter
// than a quarter of the range (pale wood, a bright beach), its channels'
// differences are its own colour, not a veil over black.
constexpr double kDarkSurface = 64.0;
// A veil's colour is a light's: from warm to cool along the daylight and
// lamp colours, whose green lies between their red and blue (R' >= G' >=
// B' or the reverse). Blacks lifted in green or in magenta beyond what a
// light gives (kUnseenLevels off the light's line) lie on a surface of
// that colour: a dark hedge, foliage in the shade, a purple coat.
double OffLight(const std::array<double, 3>& lift)
{
    const double low = std::min(lift[0], lift[2]);
    const double high = std::max(lift[0], lift[2]);
    return std::max({0.0, lift[1] - high, low - lift[1]});
}
constexpr double kNoDarkSurface = 96.0;
// Over a picture that already spans its range (the one curve leaves it
// alone), channels' blacks within kShadowsOwnTint of each other are the
// shadows' own colour (a blue shade under the sky, warm earth), not a veil:
// a veil lifts a picture's black with its shadows, and setting such blacks
// one by one moved the quality benchmark's undamaged photographs by 3 to
// 12 levels, while the colour balance of the shadows it repairs puts them
// 29 or more apart (fitted part).
constexpr double kShadowsOwnTint = 2.0 * kUnseenLevels;
// A lift in doubt by less than a level is made whole: it rounds the same.
constexpr double kWholeLift = 1.0;

struct ChannelEnds {
    std::array<double, 3> lift {}; // each channel's black above the darkest channel's
    std::array<double, 3> drop {}; // each channel's white below the brightest channel's (a grade)
    double trust = 0.0;
    std::string reason;
};

double Step(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double Luma709(const std::array<double, 3>& c)
{
    const LumaWeights w = WeightsOf(YCbCrStandard::Bt709);
    return w.kr * c[0] + w.kg * c[1] + w.kb * c[2];
}

// A grade of every tone (a colour balance of the shadows, mid-tones and
// highlights, a warm or cool filter, an offset of each channel) lifts the
// channels' blacks apart as a veil does and leans their whites the same way:
// ffmpeg's colorbalance weighs the highlights by about half the shadows, an
// offset by as much; the quality benchmark's warm and cool grades and its
// warm veils lean them by 0.5 to 1.2 of the lift. Whites that lean by a
// quarter of the lift or less are within a veil's reach into the
// highlights, and the black alone is set; whites that lean by more than
// half as much again as the blacks are lifted are the scene's colour or a
// gain of a channel, which is the white balance's to judge. Between, where
// the darkest surface carries every channel's black as for a veil, each
// channel's black and white are set on their own, but only where that
// brings the near-greys nearer neutral than the one curve does: a grade
// tints the mid-tones as it tints the ends, and a scene whose colour differs
// by tone (a golden light on the highlights and the shadows over grey
// mid-tones) is tinted, not undone, by it. Each channel's own ends are the
// exact inverse of such a straight change of every tone; the one curve
// stretches the tint with the contrast (the benchmark's Swallowtail under a
// warm grade: 8.8 degrees before, 17.2 after the one curve).
constexpr double kVeilIntoHighlights = 0.25;
constexpr double kGradeLean = 1.5;

// The near-greys (R'G'B', as the white balance leaves them) as the one curve
// from black leaves them and as each channel's own ends leave them, in
// degrees from neutral; nullopt without near-greys.
std::optional<std::pair<double, double>> GreysAngles(
    const ChannelEndsMeasure& m, const std::optional<std::array<double, 3>>& greys)
{
    if (!greys)
        return std::nullopt;
    const double lowest = std::min({m.black[0], m.black[1], m.black[2]});
    std::array<double, 3> common {};
    std::array<double, 3> own {};
    for (std::size_t c = 0; c < 3; ++c) {
        common[c] = (*greys)[c] - lowest;
        own[c] = ((*greys)[c] - m.black[c]) / std::max(1.0, m.white[c] - m.black[c]);
    }
    if (std::min({common[0], common[1], common[2]}) <= 0.0 || std::min({own[0], own[1], own[2]}) <= 0.0)
        return std::nullopt;
    return std::pair<double, double> {grey::Angle(common, grey::kNeutral), grey::Angle(own, grey::kNeutral)};
}

ChannelEnds ChannelEndsOf(const ChannelEndsMeasure& m, SceneKey key, bool spans,
    const std::optional<std::array<double, 3>>& greys, double stretchedDarkLuma)
{
    ChannelEnds ends;
    const double lowest = std::min({m.black[0], m.black[1], m.black[2]});
    const double darkest = std::min({m.darkSurface[0], m.darkSurface[1], m.darkSurface[2]});
    const double dimmest = std::min({m.white[0], m.white[1], m.white[2]});
    double spread = 0.0;
    double mismatch = 0.0;
    double projected = 0.0;
    double norm = 0.0;
    for (std::size_t c = 0; c < 3; ++c) {
        ends.lift[c] = m.black[c] - lowest;
        spread = std::max(spread, ends.lift[c]);
        mismatch = std::max(mismatch, std::abs((m.darkSurface[c] - darkest) - ends.lift[c]));
        // The whites' lean: each channel's white above the dimmest one's,
        // projected on the blacks' lift.
        projected += ends.lift[c] * (m.white[c] - dimmest);
        norm += ends.lift[c] * ends.lift[c];
    }
    if (spread <= double(kUnseenLevels)) {
        ends.reason = "the channels' blacks lie together";
        return ends;
    }
    if (spans && spread <= kShadowsOwnTint) {
        char text[160];
        std::snprintf(text, sizeof text,
            "the channels' blacks lie %.0f levels apart over a picture that spans its range: its shadows' own colour",
            spread);
        ends.reason = text;
        return ends;
    }
    if (key == SceneKey::High) {
        ends.reason = "a high-key scene keeps its blacks";
        return ends;
    }
    const double whites = projected / norm;
    const double veil = (1.0 - Step(kStrongestVeil, kBeyondVeil, spread))
        * (1.0 - Step(kDarkSurface, kNoDarkSurface, Luma709(m.darkSurface)))
        * (1.0 - Step(double(kUnseenLevels), 2.0 * kUnseenLevels, OffLight(ends.lift)));
    const double surface = 1.0 - Step(kSurfaceMatches, kSurfaceDiffers, mismatch / spread);
    const double kept = 1.0 - Step(kWhitesKept, kWhitesLean, whites);
    // Each channel's black is set in full or not at all: a black lifted in
    // part leaves the channels' blacks a part apart, a veil that a second
    // look trusts more and lifts again (the quality benchmark's Drop under
    // a magenta cast: a quarter of its 37 levels, then half of the rest,
    // then two thirds). In full where the part that the signs leave in
    // doubt is within kWholeLift (a part and the whole give the same
    // levels); else the one curve keeps the hues, as for a scene's colours.
    const double signs = veil * surface * kept;
    ends.trust = signs > 0.0 && (1.0 - signs) * spread <= kWholeLift ? 1.0 : 0.0;
    const double whiteSpread = std::max({m.white[0], m.white[1], m.white[2]}) - dimmest;
    // A grade's blacks are read with the darkest surface as the stretch
    // leaves it: a fade lifts the darks of a graded print past a dark
    // surface's luma, the stretch takes them back under it, and a second
    // look at the corrected picture would find the grade there (the
    // benchmark's Drop under a warm veil: one curve, then its grade on the
    // second pass, 21 levels). A veil alone keeps the darkest surface as it
    // is: pale wood's warm grain, stretched from a luma of 100 to black, is
    // still the wood's colour.
    const double darkAfter = 1.0 - Step(kDarkSurface, kNoDarkSurface, stretchedDarkLuma);
    const double darkBefore = 1.0 - Step(kDarkSurface, kNoDarkSurface, Luma709(m.darkSurface));
    const double blacks = (darkBefore > 0.0 ? veil / darkBefore * darkAfter : 0.0) * surface;
    if (blacks > 0.0 && (1.0 - blacks) * spread <= kWholeLift && whiteSpread > double(kUnseenLevels)
        && whites > kVeilIntoHighlights && whites <= kGradeLean) {
        const auto angles = GreysAngles(m, greys);
        if (angles && angles->second < angles->first) {
            const double brightest = dimmest + whiteSpread;
            for (std::size_t c = 0; c < 3; ++c)
                ends.drop[c] = brightest - m.white[c];
            ends.trust = 1.0;
            char text[220];
            std::snprintf(text, sizeof text,
                "the channels' blacks lie %.0f levels apart on the darkest surface and their whites %.0f apart the "
                "same way, which brings the near-greys from %.1f to %.1f degrees off neutral: a grade of every tone",
                spread, whiteSpread, angles->first, angles->second);
            ends.reason = text;
            return ends;
        }
    }
    char text[200];
    if (signs <= 0.0) {
        std::snprintf(text, sizeof text, "the channels' blacks lie %.0f levels apart, but %s", spread,
            veil <= 0.0          ? "not as a veil lifts them: the scene's own colours"
                : surface <= 0.0 ? "on different surfaces: the scene's own colours"
                                 : "the whites lean as the blacks do: the scene's colour spans the range");
    } else if (ends.trust <= 0.0) {
        std::snprintf(text, sizeof text,
            "the channels' blacks lie %.0f levels apart, a veil's signs only in part (%.2f): a part of the lift "
            "would be lifted again",
            spread, signs);
    } else {
        std::snprintf(text, sizeof text,
            "the channels' blacks lie %.0f levels apart, all on the darkest surface, the whites not leaning with "
            "them: a veil",
            spread);
    }
    ends.reason = text;
    return ends;
}

// The common curve with each channel's black raised by its lift and, for a
// grade, its white lowered by its drop (as far as trusted): d.levels gets R,
// G and B.
void EachChannelsBlack(
    const PlaneLevels& common, const ChannelEnds& ends, const CorrectionOptions& options, bool smoothed, Decisions& d)
{
    static const char* const kChannels[] = {"R", "G", "B"};
    const SampleRange target = common.target;
    const SampleRange base = common.stretched ? common.stretch : target;
    for (std::size_t p = 0; p < 3; ++p) {
        PlaneLevels levels = common;
        levels.plane = kChannels[p];
        const double exact = ends.trust * ends.lift[p];
        const auto lift = static_cast<unsigned int>(std::lround(exact));
        const double exactDrop = ends.trust * ends.drop[p];
        const auto drop = static_cast<unsigned int>(std::lround(exactDrop));
        const unsigned int white = std::max(base.second - std::min(drop, base.second), base.first + 2);
        levels.stretch = {std::min(base.first + lift, white - 1), white};
        // Smoothed, the lift and the drop are kept exact as the points are.
        if (smoothed && levels.stretch.first == base.first + lift)
            levels.fraction[0] += exact - double(lift);
        if (smoothed && levels.stretch.second + drop == base.second)
            levels.fraction[1] -= exactDrop - double(drop);
        levels.table.reset();
        levels.line.reset();
        levels.stretched = levels.stretch != target || levels.Fractional();
        if (levels.stretched) {
            MakeStretch(levels, options);
            if (!common.stretched)
                levels.reason = "its black to black (a veil), the rest already spans its range";
        }
        d.planeTables[p] = levels.table;
        d.planeLines[p] = levels.line;
        d.levels.push_back(std::move(levels));
    }
}

// Whether a picture's white short of white may be its own, as a bright
// scene's is (ContentLevels.h): only where its blacks lie on a surface (its
// darkest percent of pixels by luma under kBrightsDarkSurface), not in the
// coloured fringes of a few pixels along a JPEG's sharp edges, which reach
// black under a veil too; and where the white balance did not dim
// it (its matrix scaled down to keep the highlights: the brightest channel's
// white before the balance, each channel's white over its gain, reached
// white). Pictures only: video has no channel ends to read.
// Measured: the darkest percent of the quality benchmark's bright photographs
// that reach black lies at a luma of 18 (a cat's fur) and 39 (barriers in
// the sun), that of a lifted test picture whose 4:2:0 JPEG fringes reach
// black at 56, and of a shore whose blacks are thin cables at 75: three
// quarters of the veil's dark surface lies between.
constexpr double kBrightsDarkSurface = 0.75 * kDarkSurface;
bool WhiteOfItsOwn(const Measurement& used, const Decisions& d, const SampleRange& target)
{
    if (!used.channelEnds || Luma709(used.channelEnds->darkSurface) >= kBrightsDarkSurface)
        return false;
    if (!d.matrix)
        return true;
    double before = 0.0;
    for (std::size_t c = 0; c < 3; ++c)
        before = std::max(before, (*d.matrix)[c][c] > 0.0 ? used.channelEnds->white[c] / (*d.matrix)[c][c] : 256.0);
    return before + double(kUnseen) < double(target.second);
}

// The near-greys of the grey estimate (the mean of the cells that can be
// grey, its chromaticity at the level of the light's colour) as the white
// balance leaves them; nullopt without an estimate that found them.
std::optional<std::array<double, 3>> NearGreys(const Measurement& used, const Decisions& d)
{
    if (!used.grey || used.grey->source != "estimated")
        return std::nullopt;
    const GreyEstimate& g = *used.grey;
    const double level = g.mean[0] + g.mean[1] + g.mean[2];
    if (!(level > 0.0) || !(g.greySurfaces[0] + g.greySurfaces[1] + g.greySurfaces[2] > 0.0))
        return std::nullopt;
    std::array<double, 3> greys {};
    for (std::size_t c = 0; c < 3; ++c)
        greys[c] = g.greySurfaces[c] * level;
    if (!d.matrix)
        return greys;
    std::array<double, 3> balanced {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            balanced[r] += (*d.matrix)[r][c] * greys[c];
    return balanced;
}

// The luma of a colour as the one curve leaves it.
double StretchedLuma(const std::array<double, 3>& c, const PlaneLevels& common)
{
    if (!common.stretched)
        return Luma709(c);
    const double scale = double(common.target.second - common.target.first) / (common.White() - common.Black());
    return (Luma709(c) - common.Black()) * scale + double(common.target.first);
}

void DecideYCbCr(const Measurement& own, const Measurement& used, const CorrectionOptions& options, Decisions& d)
{
    const bool full = d.kind.coding.fullRange;
    const std::vector<std::string> names = LevelsPlanesOf(d.kind, options);
    for (std::size_t p = 0; p < names.size(); ++p) {
        PlaneLevels levels = DecidePlane(names[p], Pair(own, names[p]), Pair(used, names[p]),
            p == 0 ? LumaLegal(full) : ChromaLegal(full), options, p == 0 ? ContentOf(used, options) : nullptr,
            used.LevelsFraction(names[p]), WhiteOfItsOwn(used, d, LumaLegal(full)));
        d.planeTables[p] = levels.table;
        d.planeLines[p] = levels.line;
        d.levels.push_back(std::move(levels));
    }
    const PlaneLevels& luma = d.levels.front();
    if (names.size() == 1 && d.kind.chroma && luma.stretched) {
        const kernels::Table follow = FollowingChroma(luma, full, options.strength);
        d.planeTables[1] = follow;
        d.planeTables[2] = follow;
        d.planeLines[1] = d.planeLines[2]
            = kernels::NeutralLine(double(luma.target.second - luma.target.first) / (luma.White() - luma.Black()),
                ChromaLegal(full).first, ChromaLegal(full).second, options.strength);
    }
}

void DecideRgb(const Measurement& own, const Measurement& used, const CorrectionOptions& options, Decisions& d)
{
    const SampleRange legal = LumaLegal(d.kind.coding.fullRange);
    static const char* const kChannels[] = {"R", "G", "B"};
    if (options.levelsPlanes == LevelsPlanes::All) {
        for (std::size_t p = 0; p < 3; ++p) {
            PlaneLevels levels = DecidePlane(kChannels[p], Pair(own, kChannels[p]), Pair(used, kChannels[p]), legal,
                options, nullptr, used.LevelsFraction(kChannels[p]));
            d.planeTables[p] = levels.table;
            d.planeLines[p] = levels.line;
            d.levels.push_back(std::move(levels));
        }
        return;
    }
    PlaneLevels levels = DecidePlane("RGB", Pair(own, "RGB"), Pair(used, "RGB"), legal, options,
        ContentOf(used, options), used.LevelsFraction("RGB"), WhiteOfItsOwn(used, d, legal));
    if (ContentOf(used, options) && used.channelEnds) {
        const ChannelEnds ends
            = ChannelEndsOf(*used.channelEnds, used.content ? KeyOf(*used.content, levels.target) : SceneKey::Normal,
                !levels.stretched, NearGreys(used, d), StretchedLuma(used.channelEnds->darkSurface, levels));
        d.channelEndsTrust = ends.trust;
        d.channelEndsReason = ends.reason;
        d.channelEnds = ends.trust > 0.0 ? "each channel" : "one curve";
        if (ends.trust > 0.0) {
            EachChannelsBlack(levels, ends, options, !used.levelsFraction.empty(), d);
            return;
        }
    }
    for (std::size_t p = 0; p < 3; ++p) {
        d.planeTables[p] = levels.table;
        d.planeLines[p] = levels.line;
    }
    d.levels.push_back(std::move(levels));
}

} // namespace

SampleRange LumaLegal(bool fullRange)
{
    return fullRange ? Proc::JPEG_RANGE : Proc::MPEG_I_RANGE;
}

SampleRange ChromaLegal(bool fullRange)
{
    return fullRange ? Proc::JPEG_RANGE : Proc::MPEG_UV_RANGE;
}

SampleRange MeasurePair(
    const std::vector<Proc::Histogram>& histograms, unsigned int count, const CorrectionOptions& options)
{
    const std::vector<SampleRange> measured = options.levels == LevelsMode::Range
        ? Proc::CalcRange(histograms)
        : Proc::CalcQuantiles(histograms, count, options.quantiles);
    return {measured.front().first, measured.back().second};
}

std::vector<std::string> LevelsPlanesOf(const PictureKind& kind, const CorrectionOptions& options)
{
    if (kind.model == ColorModel::Rgb)
        return options.levelsPlanes == LevelsPlanes::All ? std::vector<std::string> {"R", "G", "B"}
                                                         : std::vector<std::string> {"RGB"};
    if (kind.chroma && options.levelsPlanes == LevelsPlanes::All)
        return {"Y", "Cb", "Cr"};
    return {"Y"};
}

void DecideLevels(
    const Measurement& own, const Measurement& used, const CorrectionOptions& options, bool smoothed, Decisions& d)
{
    if (options.levels == LevelsMode::Off)
        return;
    if (d.kind.model == ColorModel::Rgb)
        DecideRgb(own, used, options, d);
    else
        DecideYCbCr(own, used, options, d);
    if (smoothed)
        for (PlaneLevels& levels : d.levels)
            levels.reason += " (points smoothed over neighbouring frames)";
}

} // namespace autocorrect
