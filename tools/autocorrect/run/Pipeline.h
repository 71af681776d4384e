// Read, measure, decide, apply and write every frame of a stream, in
// constant memory: frames are measured and applied on worker threads and
// written in order, so that the output does not depend on the thread count.
#pragma once

#include "correct/Decisions.h"
#include "correct/SceneCuts.h"
#include "io/FormatIO.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace autocorrect {

struct PipelineOptions {
    CorrectionOptions corrections;
    ReaderLimits limits;
    std::optional<FileFormat> outputFormat; // default: the input's
    WriterOptions writer; // JPEG quality and subsampling, --drop-alpha
    bool md5 = false;
    // Count the samples outside the legal range of limited video, before and
    // after (for --stats and --check-legal).
    bool legalShares = false;
    // Find each frame's scene change for the reports (--stats) even without
    // smoothing; smoothing always finds them.
    bool sceneReports = false;
    // Worker threads measuring and applying frames.
    unsigned int threads = 1;
    // The memory a stream's frames held for a smoothing window may take,
    // asked for on its first frame, once the run's threads are made (none:
    // what the window needs; no function: no budget). Where the window would
    // take more, a stream that can be read again (an 8-bit Y4M file) lets each
    // frame go once it is measured and reads it again to apply it, so that
    // the whole window is smoothed over; one that cannot (a pipe) is smoothed
    // over the window that fits, which onWarning tells.
    std::function<std::optional<std::uint64_t>()> memoryBudget;
    // Temporal smoothing: the measured black and white points, saturation
    // gain and grey are averaged over the frames within this many before and
    // after, never across a scene cut. 0: every frame on its own.
    unsigned int smooth = 0;
    // The scene change (0..1, see SceneChange) above which a new scene starts.
    double sceneThreshold = kDefaultSceneThreshold;
    // A slice of the stream: frames first .. first + count - 1 are written
    // (count none: to the end); with smoothing, the frames up to smooth + 2
    // before it and smooth + 1 after it are read for their measurements, so
    // that slices joined give the output of one run.
    std::uint64_t firstFrame = 0;
    std::optional<std::uint64_t> frameCount;
    // false: measure and decide only (the decisions reach onFrame), write
    // nothing.
    bool write = true;
    // The frame handed to onCapture with its input, its output and its
    // decisions (exports, previews and reports of one frame).
    std::optional<std::uint64_t> captureFrame;
    std::function<void(const Frame& before, const Frame& after, const Decisions&)> onCapture;
    // One line about the input that the user should know, not an error (an
    // interlaced stream, a slice reaching past the end).
    std::function<void(const std::string&)> onWarning;
};

// Share of samples outside the legal range of one plane, before and after.
struct LegalShare {
    std::string plane;
    double before = 0.0;
    double after = 0.0;
};

struct FrameReport {
    std::uint64_t index = 0; // in the input stream
    std::optional<std::uint64_t> total; // frames in the input, when known
    const Decisions* decisions = nullptr;
    std::string md5; // when asked for
    std::vector<LegalShare> legal; // limited-range video only
    bool sceneCut = false; // this frame starts a new scene
    SceneChange change; // from the frame before
};

struct PipelineResult {
    std::uint64_t frames = 0; // written (or decided, when not writing)
    bool truncatedToOneFrame = false; // more frames than the output format holds
    bool illegalOutput = false; // some output sample outside the legal range
    // The most frames whose samples were in memory at once (a frame let go
    // after its measurement counts again only once it is read again).
    std::uint64_t heldFrames = 0;
};

// Throws FormatError for bad input or failed output (after writing every
// frame before a frame that could not be read), for a slice that selects no
// frame of the input (nothing written then, not even a header), and what the
// library throws.
PipelineResult RunPipeline(Reader& input, Sink& output, const PipelineOptions& options,
    const std::function<void(const FrameReport&)>& onFrame = {});

} // namespace autocorrect
