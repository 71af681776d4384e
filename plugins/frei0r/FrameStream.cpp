#include "FrameStream.h"

#include "correct/Correction.h"
#include "correct/RecordFields.h"
#include "correct/Smoothing.h"

#include <cmath>
#include <utility>
#include <vector>

namespace autocorrect::frei0r {

namespace {

// How far a frame's time may stray from the expected one and still follow
// the frame before, as a share of the interval between frames.
constexpr double kTimeTolerance = 0.25;

} // namespace

FrameStream::FrameStream(const StreamSettings& settings)
    : settings_(settings)
    , cuts_(settings.sceneThreshold)
{
}

void FrameStream::Configure(const StreamSettings& settings)
{
    const bool keep = settings.lookBack == settings_.lookBack && settings.sceneThreshold == settings_.sceneThreshold
        && SameMeasures(settings.corrections, settings_.corrections);
    settings_ = settings;
    if (!keep)
        Drop();
}

void FrameStream::Drop()
{
    history_.clear();
    cuts_ = SceneCutFinder(settings_.sceneThreshold);
    added_ = 0;
    lastTime_.reset();
    step_.reset();
}

bool FrameStream::Follows(double time)
{
    if (!lastTime_ || !std::isfinite(time))
        return false;
    const double interval = time - *lastTime_;
    if (!step_) {
        // The second frame after a drop: any later time is the next frame's.
        if (!(interval > 0.0))
            return false;
        step_ = interval;
        return true;
    }
    return std::fabs(interval - *step_) <= kTimeTolerance * *step_;
}

Decisions FrameStream::Next(double time, const Frame& frame)
{
    continued_ = Follows(time);
    if (!continued_)
        Drop();
    lastTime_ = time;

    Decisions decisions = Measure(frame, settings_.corrections);
    if (settings_.lookBack == 0)
        return decisions;

    cuts_.Add(SignatureOf(frame));
    const std::size_t k = added_++;
    // The frame before is now known to have started a scene or not; this
    // one, until the next frame tells, starts one where it differs.
    if (k >= 1 && !history_.empty())
        history_.back().cut = cuts_.IsCut(k - 1, false);
    history_.push_back({decisions.measured, cuts_.IsCut(k, true)});
    cuts_.Forget(k);
    while (history_.size() > std::size_t {settings_.lookBack} + 1)
        history_.pop_front();

    // The window: back from this frame to the start of its scene.
    std::size_t first = history_.size() - 1;
    while (first > 0 && !history_[first].cut)
        --first;
    const std::size_t size = history_.size() - first;
    if (size == 1)
        return decisions;
    const std::vector<double> weights = WindowWeights(size);
    std::vector<std::pair<const Measurement*, double>> window;
    window.reserve(size);
    for (std::size_t j = first; j < history_.size(); ++j)
        window.emplace_back(&history_[j].measurement, weights[j - first]);
    const Measurement smoothed = SmoothMeasurement(window, decisions.measured);
    return Decide(decisions.kind, decisions.measured, smoothed, settings_.corrections, true);
}

} // namespace autocorrect::frei0r
