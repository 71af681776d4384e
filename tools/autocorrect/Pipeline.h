// Read, correct and write every frame of a stream, in constant memory.
#pragma once

#include "Corrections.h"
#include "FormatIO.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace autocorrect {

struct PipelineOptions {
    CorrectionOptions corrections;
    ReaderLimits limits;
    std::optional<FileFormat> outputFormat; // default: the input's
    bool md5 = false;
    // Frames corrected at once, each on its own thread; they are written in
    // order. Memory holds this many frames.
    unsigned int threads = 1;
    // Temporal smoothing: the measured black and white points, saturation
    // gain and grey are averaged over the frames within this many before and
    // after, never across a scene cut. 0: every frame on its own.
    unsigned int smooth = 0;
    // Scene cut: the change of the histograms between two frames (0..1, see
    // HistogramChange) above which a new scene starts.
    double sceneThreshold = 0.4;
    // The frame handed to onCapture with its input, its output and its
    // decisions (exports, previews and reports of one frame).
    std::optional<std::uint64_t> captureFrame;
    std::function<void(const Frame& before, const Frame& after, const Decisions&)> onCapture;
};

// Share of samples outside the legal range of one plane, before and after.
struct LegalShare {
    std::string plane;
    double before = 0.0;
    double after = 0.0;
};

struct FrameReport {
    std::uint64_t index = 0;
    std::optional<std::uint64_t> total; // frames in the input, when known
    const Decisions* decisions = nullptr;
    std::string md5; // when asked for
    std::vector<LegalShare> legal; // limited-range video only
    bool sceneCut = false;         // this frame starts a scene (smoothing)
    double histogramChange = 0.0;  // from the frame before (smoothing)
};

struct PipelineResult {
    std::uint64_t frames = 0;
    bool truncatedToOneFrame = false; // more frames than the output format holds
    bool illegalOutput = false;       // some output sample outside the legal range
    StreamInfo input;
};

// How much the distribution of a frame differs from another's: the total
// variation distance of the normalised histograms (0 identical, 1 disjoint),
// luma weighted 1/4 and each chroma plane 3/8, so that a change of brightness
// alone (the flicker that smoothing removes) counts less than a new scene.
double HistogramChange(const std::vector<Vornak::Proc::Histogram>& a, const std::vector<Vornak::Proc::Histogram>& b);

// Throws FormatError for bad input or failed output, and what the library
// throws.
PipelineResult RunPipeline(Reader& input, Sink& output, const PipelineOptions& options,
                           const std::function<void(const FrameReport&)>& onFrame = {});

} // namespace autocorrect
