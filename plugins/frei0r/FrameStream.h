// The corrections of a stream whose frames arrive one at a time and must be
// returned at once (a frei0r instance): each frame is measured, and with
// smoothing decided on the weighted mean of its own measurement and those
// of the frames before it in its scene, as far back as asked. Nothing looks
// ahead, so the tool's cut rule is applied with what is known: a frame that
// differs from the one before starts a scene of its own for now, and once
// the next frame shows whether the change lasted (a cut) or was a flash, the
// next frames' windows follow the tool's verdict.
//
// A frame whose time is not the next frame's (a seek, a jump, a repeat)
// drops everything kept, so that each frame after a jump is corrected as if
// the stream started there.
#pragma once

#include "correct/Decisions.h"
#include "correct/SceneCuts.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace autocorrect::frei0r {

struct StreamSettings {
    CorrectionOptions corrections;
    // Frames before the current one that smoothing looks back over (0: each
    // frame on its own).
    unsigned int lookBack = 0;
    // The scene change (0..1) above which a new scene starts.
    double sceneThreshold = kDefaultSceneThreshold;
};

class FrameStream {
public:
    explicit FrameStream(const StreamSettings& settings);

    // New settings; the frames kept are dropped unless only the strength
    // changed (the measurements do not depend on it).
    void Configure(const StreamSettings& settings);
    const StreamSettings& Settings() const { return settings_; }

    // The decisions for frame, shown at time (in the host's unit: the
    // interval between frames is learnt from the first two after a drop).
    // Throws what Measure throws.
    Decisions Next(double time, const Frame& frame);

    // Drops the frames kept, as a seek does.
    void Drop();

    // Frames whose measurements are kept (the current one included).
    std::size_t Kept() const { return history_.size(); }
    // Whether the last frame given was taken as following the one before.
    bool Continued() const { return continued_; }

private:
    bool Follows(double time);

    struct Entry {
        Measurement measurement;
        bool cut = false; // starts a scene
    };

    StreamSettings settings_;
    std::deque<Entry> history_; // oldest first, the current frame last
    SceneCutFinder cuts_;
    std::size_t added_ = 0; // frames since the last drop
    std::optional<double> lastTime_;
    std::optional<double> step_;
    bool continued_ = false;
};

} // namespace autocorrect::frei0r
