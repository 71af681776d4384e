// The cues of the grey estimate. What the cells show of the light (the
// white patch, the near-greys, shades of grey, grey edge, the brightest
// cells, a faded picture's veil) is the evidence; each cue reads it as an
// estimate of the light's colour with a trust (0..1). The picture is read
// two ways, as it is (the clear cues) and as a faded one (the faded cues);
// Combine (Combine.h) weighs the two readings.
#pragma once

#include "correct/grey/Cells.h"

#include <optional>
#include <vector>

namespace autocorrect::grey {

// Two cues within kAgree degrees of each other see one light; beyond
// kDisagree they see two colours of the scene: under a cast the white patch
// and the near-greys of a photograph lie within about 2 degrees, in a scene
// whose colour is its own 5 to 30 apart.
constexpr double kAgree = 2.0;
constexpr double kDisagree = 5.0;
// A fade brings the scene's colours, and the cues that see them, to half
// their angles or closer: the faded cues' angles are scaled by this.
constexpr double kFadedAngles = 0.5;
// A cast beyond that of tungsten light in a daylight preset (about 11
// degrees in R'G'B') is more likely the scene's own colour: the cues trust
// none from kStrongestCast on.
constexpr double kStrongestCast = 15.0;
// A residual tint under about a degree (some two levels of a mid grey) is
// left alone: correcting it again would only move a corrected picture.
constexpr double kNeutralEnough = 1.0;
constexpr double kCorrected = 2.0;
// Fewer surfaces that could be grey than these shares of the usable cells
// leave the grey world without evidence.
constexpr double kFewGreys = 0.003;
constexpr double kEnoughGreys = 0.03;
// The brightest cells within kOneSurface degrees of the white patch's
// colour are one surface, beyond kTwoSurfaces the maxima lie on different
// ones: a white or grey object's within a degree under any cast, a lawn's,
// flowers' or sand's 2 to 20 degrees off.
constexpr double kOneSurface = 2.0;
constexpr double kTwoSurfaces = 4.0;
// One cue alone acts on casts up to the strongest common one (tungsten
// light in a daylight preset, as a white that does not clip shows it,
// about 11 degrees), and not beyond.
constexpr double kStrongestOneCue = 12.0;
// The grey-edge and shades-of-grey norm: p = 6, the value Finlayson & Trezzi
// (2004) and van de Weijer, Gevers & Gijsenij (2007) found best on their
// sets of real photographs.
constexpr double kMinkowski = 6.0;

// The darkest surfaces of a faded picture: the colour of its veil (a faded
// print's base, a flat scan's, a flare's), and how faded it looks.
struct Veil {
    Rgb colour {}; // each channel's value under which 1 % of the visible cells lie
    double fade = 0.0; // how faded the picture looks (FadeOf), 0..1
    // The sampled pixels' darkest channel's black and brightest channel's
    // white, read as the levels read the content's; counted only where the
    // cells look faded.
    std::optional<SampleRange> pixelEnds;
};
Veil VeilOf(const Cells& grid);

// The levels' one curve as the grey estimate foresees it, out = (in -
// black) * scale: the sampled pixels' ends (Veil::pixelEnds) stretched onto
// the full range.
struct Stretch {
    double black = 0.0;
    double scale = 1.0;
};
Stretch LevelsStretchOf(const Veil& veil);
// The cells as the stretch leaves them (not clipped), their usable flags
// read again, without pixels.
Cells Stretched(const Cells& grid, const Stretch& stretch);
// The levels cap a stretch at twice the contrast (Levels.cpp), within which
// the fades of prints and scans lie, the murkiest scan (6..62 % of the
// range) needing 1.8: a stretch beyond that is more likely a flat scene's
// (fog, pale wood, a grey sky) than a fade's.
constexpr double kMurkiestFade = 1.8;

// Each channel's largest value over the visible cells (none: nothing visible).
std::optional<Rgb> WhitePatch(const Cells& grid);
// Minkowski p-norm of the channels over the usable cells.
std::optional<Rgb> ShadesOfGrey(const Cells& grid);
// Minkowski p-norm of the channels' derivatives between usable cells.
std::optional<Rgb> GreyEdge(const Cells& grid);

// The grey world of the cells that can be grey.
struct GreySurfaces {
    Rgb mean {};
    double used = 0.0; // weight of the cells in the mean
    double usable = 0.0; // weight of all usable cells
};
std::optional<GreySurfaces> GreySurfacesOf(const Cells& grid);

// The mean colour of the top 0.2 % of the visible cells by luma (at least one).
struct BrightestCells {
    Rgb mean {};
    std::uint64_t cells = 0;
};
BrightestCells BrightestOf(const Cells& grid);

// What the cues are read from, measured once. Chromaticities are zero and
// angles at their defaults where there is nothing to measure.
struct Evidence {
    std::optional<Rgb> white; // the white patch (WhitePatch); none: nothing visible
    Rgb whitePatch {}; // its chromaticity
    std::optional<GreySurfaces> surfaces;
    Rgb greySurfaces {}; // their chromaticity
    std::optional<Rgb> shades;
    std::optional<Rgb> edges;
    Veil veil;
    BrightestCells brightest;
    double whiteCast = 0.0; // degrees between the white patch and neutral
    double agreement = 0.0; // degrees between the white patch and the near-greys
    double surfaceAngle = 0.0; // degrees between the white patch and the brightest cells
    double veilAngle = 90.0; // degrees between the veil and the white patch (a faded picture)
    double enoughGreys = 0.0; // how far the near-greys are enough to count, 0..1
};
Evidence EvidenceOf(const Cells& grid);

// An estimate of the light's colour (a chromaticity) and the trust in it.
struct Cue {
    Rgb estimate {};
    double trust = 0.0;
};

// The cues below read an Evidence with a white patch.

// The picture read as it is:
//   Agreement: the white patch and the near-greys see one light (none
//     without near-greys).
std::optional<Cue> Agreement(const Evidence& e);
//   One white surface: the brightest cells carry all three channel maxima.
Cue OneWhiteSurface(const Evidence& e);
//   A white clipped in one channel still shows the light in the other two.
Cue ClippedWhite(const Evidence& e);
// The picture read as a faded one:
//   Veil: the darkest surfaces are of the highlights' colour.
Cue VeilOfTheLight(const Evidence& e);
//   Faded agreement: the agreement within the faded angles, the veil not
//     contradicting it (none without near-greys).
std::optional<Cue> FadedAgreement(const Evidence& e);
//   Faded white surface: one white surface within the faded angles.
Cue FadedWhiteSurface(const Evidence& e);

// Each reading's cues, in the order above; no faded cues for a picture that
// does not look faded.
std::vector<Cue> ClearCues(const Evidence& e);
std::vector<Cue> FadedCues(const Evidence& e);

// The clear cues as Combine weighs them. A fade draws a scene's colours
// into near-greys and its brightest surface into a muted one, and the
// levels give them back: of a faded picture whose stretch lies within
// kMurkiestFade every clear cue is read on the cells as the stretch leaves
// them, as the corrected picture shows it and as a second pass reads it,
// and counts in full (read on the faded picture, weighed by 1 - fade, the
// one-surface cues were found again at full weight by the second pass);
// their estimate is the white patch as it is, the colour the white balance
// acts on before the stretch. A picture that is not faded, or whose
// stretch passes kMurkiestFade, keeps the cues as it is, each weighed by
// how far it does not look faded.
std::vector<Cue> ClearReading(const Cells& grid, const Evidence& e);

// How plausible a cast of this many degrees is as a light's that should be
// corrected (0..1): a residual tint under kNeutralEnough is left, one from
// kStrongestCast on is the scene's colour.
double LightCast(double cast);

} // namespace autocorrect::grey
