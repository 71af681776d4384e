// The corrections of a stream whose frames may be held back (a GStreamer
// element): frames go in one at a time and come out in order, each decided
// as the tool's pipeline decides it. With smoothing over N frames, a frame's
// window reaches N frames ahead and the cut at its last frame is known only
// once the frame after it is measured, so frame k comes out when frame
// k + N + 1 has gone in, or at the end; without smoothing, at once.
#pragma once

#include "correct/Decisions.h"
#include "correct/OptionTable.h"
#include "correct/SceneCuts.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace autocorrect::gst {

class HeldStream {
public:
    // The corrections, the smoothing (smooth: the tool's --smooth) and the
    // scene-cut threshold.
    explicit HeldStream(const CorrectionSettings& settings);

    const CorrectionSettings& Settings() const { return settings_; }
    // Settings that differ only in what is decided from the measurements
    // (OptionStage::Decide: the strength): the frames held keep theirs and
    // are decided with these when they come out.
    void Redecide(const CorrectionSettings& settings) { settings_ = settings; }

    // Measures the next frame and holds it. Throws what Measure throws (the
    // stream is then as before the call).
    void Add(Frame frame);
    // The stream ends (for now): every frame held can come out.
    void End() { ended_ = true; }
    // Whether the next frame can come out.
    bool Ready() const;
    // The next frame, corrected, and its decisions; Ready() must hold. Throws
    // what Apply throws (the frame is then dropped).
    Frame Take(Decisions& decisions);
    // Forgets every frame held and measured: the next frame starts a
    // stream (after a seek or a flush; or after End, once the frames are
    // taken).
    void Reset();

    // Frames held (added and not yet taken).
    std::size_t Held() const { return pending_.size(); }
    // The most frames a frame waits behind before it comes out.
    static unsigned int Delay(unsigned int smooth) { return smooth > 0 ? smooth + 1 : 0; }

private:
    void FindScenes();

    struct Pending {
        Frame frame;
        Decisions decisions; // as measured
    };
    // A frame's measurement while it may still be inside a window.
    struct Slot {
        Measurement measurement;
        PictureKind kind;
        std::uint64_t scene = 0;
    };

    CorrectionSettings settings_;
    std::vector<double> weights_;
    SceneCutFinder cuts_;
    std::deque<Pending> pending_; // frames taken_ .. added_ - 1
    std::deque<Slot> window_; // frames windowStart_ .. added_ - 1
    std::uint64_t windowStart_ = 0;
    std::uint64_t added_ = 0;
    std::uint64_t scened_ = 0; // frames whose scene is known
    std::uint64_t taken_ = 0;
    std::uint64_t scene_ = 0;
    bool ended_ = false;
};

} // namespace autocorrect::gst
