// What the default levels measure of a picture's content: black and white
// points that come from its surfaces, not from a few point lights, glints or
// stray samples, the extremes of all its samples, and the median tone that
// tells a scene's key.
#pragma once

#include "correct/Decisions.h"

namespace autocorrect {

// The black and white points and the median of a picture, from the plane
// that sets its black point (low: the darkest channel of R'G'B', or luma) and
// the one that sets its white point (high: the brightest channel, or luma),
// both the rows that the histograms sample, with their weights (alpha) or
// none; the median is that of key (the luma). The pair is half-open like
// the library's pairs, (256, 0) when nothing is visible.
ContentMeasure MeasureContent(const Plane& low, const Plane& high, const Plane& key, const Plane* weights);
// The same of one plane (luma) that sets both points and the median, whose
// histogram (of count weighed samples) the caller has already.
ContentMeasure MeasureContent(
    const Plane& luma, const Vornak::Proc::Histogram& histogram, unsigned int count, const Plane* weights);

// Each channel's black and white points (as the content's, kContentClipPercent
// beyond each) and the mean colour of the darkest kDarkSurfaceShare of the
// pixels by luma, from the sampled rows of R', G' and B' (after the white
// balance), their luma and weights (alpha) or none.
ChannelEndsMeasure MeasureChannelEnds(const std::array<Plane, 3>& rgb, const Plane& luma, const Plane* weights);
// The darkest surfaces: the darkest percent of the pixels by luma, enough
// to be a surface (a shadow, a dark coat), few enough to be the darkest one.
constexpr float kDarkSurfacePercent = 1.0f;

// The content's pair of limited-range video kept inside the legal range
// where no more than 0.5 % of the samples (histogram, of count) lie beyond
// it at that end: a sharpening's overshoot or a camera's super-white is no
// part of the picture's tones, and the stretch sends it to the end. More
// (full-range content in a limited-range stream) leaves the pair as it is,
// and the library's chain falls back to the full range.
SampleRange WithinLegal(
    const SampleRange& pair, const Vornak::Proc::Histogram& histogram, unsigned int count, const SampleRange& legal);

// How faded a picture looks, 0..1, from how far its content's black point
// is lifted and its white point dimmed within the legal range.
double FadeOf(const SampleRange& content, const SampleRange& legal);

// At most this share of the content (in percent: one sample in ten
// thousand) is clipped at each end, spots aside. Each clipped sample is
// detail lost: measured on the quality benchmark's photographs, clipping a
// tenth of a percent instead burnt the flat tops of highlight shoulders and
// moved the repaired pictures farther from the originals (median MAD 12.7
// against 11.3).
constexpr float kContentClipPercent = 0.01f;

// Levels that a change of at most this many (2 % of the range) leaves
// looking the same.
constexpr unsigned int kUnseenLevels = 5;

// A picture whose median lies in the lowest quarter of its range and whose
// lights still reach white is low key (a night with its lamps, a dark
// interior with a window); one whose median lies in the highest quarter and
// whose whites reach white is high key (fog, snow, a pale wall in the sun):
// in the sense photographers give the words, the key is the scene's own,
// and its far end lies where the scene puts it. Without the lights the dark
// histogram is an under-exposure, without the whites the pale one a dimmed
// picture. A picture whose blacks reach black and whose median lies in the
// highest quarter of its own tonal range, however short of white that range
// ends, is misty: most of its surfaces are its lightest ones, a fog, mist
// or haze with something dark before it, and the fog's grey is the scene's
// own white. An under-exposure keeps its median near the middle of its
// range (at 0.375 of it in the quality benchmark's), and a pale surface
// without blacks (sand, bleached wood) is no mist but a faded or dimmed
// picture when it is short of white.
//
// A picture whose blacks reach black and whose median lies in the upper half
// of its own tonal range, short of white, is bright: a close-up of a lit
// subject with nothing white in it (fur, skin, wood, a flower in the sun).
// Its white is the subject's lightest tone, not a white dimmed: it keeps its
// whites as a misty one does. An exposure error dims the median with the
// white (a gain keeps their ratio; the quality benchmark's under-exposure and
// darkening curves leave the median at 0.375 and 0.4 of the range), so a
// dim picture's median lies in its lower half.
enum class SceneKey { Normal, Low, High, Misty, Bright };
SceneKey KeyOf(const ContentMeasure& content, const SampleRange& target);

// FadeOf for the content of a picture of normal key; 0 for a keyed scene.
double FadeOf(const ContentMeasure& content, const SampleRange& legal);

// Each sample replaced by the smallest (erode) or largest (dilate) of the
// samples within radius of it, rows and columns alike; samples whose weight
// is 0 take no part (null weights: all take part).
Plane Erode(const Plane& plane, const Plane* weights, unsigned int radius);
Plane Dilate(const Plane& plane, const Plane* weights, unsigned int radius);

// The histogram (as PlaneHistogram, or WeightedHistogram with weights) of
// plane opened (Dilate of its Erode) with every sample that stands out of
// that surface by more than an eighth of the range (a spot) replaced by it.
Vornak::Proc::Histogram DespottedHistogram(const Plane& plane, const Plane* weights, unsigned int radius);

// The radius of the spots that the content's points ignore in a picture
// of width pixels.
unsigned int SpotRadius(unsigned int width);

} // namespace autocorrect
