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
};

struct FrameReport {
    std::uint64_t index = 0;
    std::optional<std::uint64_t> total; // frames in the input, when known
    const Decisions* decisions = nullptr;
    std::string md5; // when asked for
};

struct PipelineResult {
    std::uint64_t frames = 0;
    bool truncatedToOneFrame = false; // more frames than the output format holds
    StreamInfo input;
};

// Throws FormatError for bad input or failed output, and what the library
// throws.
PipelineResult RunPipeline(Reader& input, Sink& output, const PipelineOptions& options,
                           const std::function<void(const FrameReport&)>& onFrame = {});

} // namespace autocorrect
