/*
 * Measures frames as they come in, queues them and gives them out in order, each corrected from
 * its neighbours in the same scene. Add fills window_ and pending_ together, FindScenes numbers
 * scenes as far as cuts are known, and Take decides and corrects the oldest frame once Ready
 * holds. Frame numbers count from the stream's start, so window_ is indexed by the number less
 * windowStart_.
 */
#include "HeldStream.h"

#include "correct/Correction.h"
#include "correct/Smoothing.h"

#include <cassert>
#include <utility>

namespace autocorrect::gst {

HeldStream::HeldStream(const CorrectionSettings& settings)
    : settings_(settings)
    , weights_(SmoothingWeights(settings.smooth))
    , cuts_(settings.sceneThreshold)
{
}

void HeldStream::Reset()
{
    *this = HeldStream(settings_);
}

void HeldStream::Add(Frame frame)
{
    Decisions decisions = Measure(frame, settings_.corrections);
    // The signature must be taken before frame is moved into pending_ below.
    if (settings_.smooth > 0)
        cuts_.Add(SignatureOf(frame));
    window_.push_back({decisions.measured, decisions.kind, 0});
    pending_.push_back({std::move(frame), std::move(decisions)});
    ++added_;
    FindScenes();
}

// As the tool's pipeline: a frame's cut is known once the frame after it is
// measured (or the stream ended); without smoothing every frame is a scene of
// its own, and nothing waits.
void HeldStream::FindScenes()
{
    if (settings_.smooth == 0) {
        for (; scened_ < added_; ++scened_)
            window_[static_cast<std::size_t>(scened_ - windowStart_)].scene = ++scene_;
        return;
    }
    while (scened_ < added_ && cuts_.Known(static_cast<std::size_t>(scened_), ended_)) {
        const auto k = static_cast<std::size_t>(scened_);
        scene_ += cuts_.IsCut(k, ended_) ? 1 : 0;
        window_[static_cast<std::size_t>(scened_ - windowStart_)].scene = scene_;
        ++scened_;
        cuts_.Forget(k + 1);
    }
}

bool HeldStream::Ready() const
{
    if (pending_.empty())
        return false;
    if (ended_)
        return true;
    // With smooth 3, frame 0 waits until scened_ is 4: the scene of frame 3, the last in its
    // window, is then known.
    return taken_ + settings_.smooth < scened_;
}

Frame HeldStream::Take(Decisions& decisions)
{
    assert(Ready());
    // End only sets a flag, so the last frames get their scenes here, before the window is
    // gathered.
    if (ended_)
        FindScenes();
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    const std::uint64_t k = taken_++;
    const std::uint64_t radius = settings_.smooth;
    if (radius == 0) {
        decisions = std::move(next.decisions);
    } else {
        const auto slot
            = [this](std::uint64_t j) -> const Slot& { return window_[static_cast<std::size_t>(j - windowStart_)]; };
        const Slot& middle = slot(k);
        std::vector<std::pair<const Measurement*, double>> window;
        // Unsigned, so clamped at the start: with radius 2, frame 1 gathers from frame 0 on, and
        // its weights start at index 1.
        const std::uint64_t first = k >= radius ? k - radius : 0;
        for (std::uint64_t j = first; j <= k + radius && j < scened_; ++j)
            if (slot(j).scene == middle.scene)
                window.emplace_back(&slot(j).measurement, weights_[static_cast<std::size_t>(j + radius - k)]);
        // window points into window_, so this must come before the slots are dropped below.
        decisions = Decide(middle.kind, next.decisions.measured, SmoothMeasurement(window, middle.measurement),
            settings_.corrections, true);
    }
    // Measurements before the next frame's window are no longer needed.
    while (windowStart_ + radius < taken_ && !window_.empty()) {
        window_.pop_front();
        ++windowStart_;
    }
    Apply(next.frame, decisions);
    return std::move(next.frame);
}

} // namespace autocorrect::gst
