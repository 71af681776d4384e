// One reader/writer pair per format behind one interface.
#pragma once

#include "Frame.h"
#include "Md5.h"
#include "Stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace autocorrect {

enum class FileFormat {
    Y4m,
    Png,
};

// What a writer needs to know of the input to mirror it.
struct StreamInfo {
    FileFormat format = FileFormat::Png;
    unsigned int width = 0;
    unsigned int height = 0;
    ColorModel model = ColorModel::Rgb;
    Subsampling subsampling = Subsampling::S444;
    bool fullRange = true;
    bool hasAlpha = false;

    // Y4M: the header's tags after the signature, as read (W, H, F, I, A, C,
    // X...), passed through to a Y4M output.
    std::vector<std::string> y4mTags;

    // PNG: colour-space chunks passed through to a PNG output.
    struct PngColorInfo {
        bool hasGamma = false;
        std::uint32_t gamma = 0; // scaled by 100000
        int srgbIntent = -1;     // -1: no sRGB chunk
        std::string iccName;
        std::vector<std::uint8_t> iccProfile;
        bool hasPhys = false;
        std::uint32_t physX = 0, physY = 0;
        int physUnit = 0;
    } png;
};

struct ReaderLimits {
    std::uint64_t maxPixels = 100'000'000;
};

class FrameReader {
public:
    virtual ~FrameReader() = default;
    const StreamInfo& Info() const { return info_; }
    // The next frame; false at the clean end of the input. Throws FormatError.
    virtual bool ReadFrame(Frame& frame) = 0;
    // Number of frames when the input size tells it.
    virtual std::optional<std::uint64_t> FrameCountHint() const { return std::nullopt; }

protected:
    StreamInfo info_;
};

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Writes frame; digest, when given, is updated with the frame's pixels
    // exactly as the file holds them (planar for Y4M, interleaved for PNG).
    virtual void WriteFrame(const Frame& frame, Md5* digest = nullptr) = 0;
    // False when this format holds no further frame (a PNG holds one).
    virtual bool AcceptsMoreFrames() const { return true; }
};

// Detects the format from the first bytes and reads the header.
std::unique_ptr<FrameReader> OpenReader(Reader& input, const ReaderLimits& limits);

// The format named by a file name's extension, if any.
std::optional<FileFormat> FormatFromName(const std::string& name);

// input describes the stream the frames come from; frames are converted to
// what the output format holds (YCbCr to RGB for PNG, RGB to 4:4:4 YCbCr for
// Y4M) by the writer.
std::unique_ptr<FrameWriter> OpenWriter(FileFormat format, Sink& output, const StreamInfo& input);

std::unique_ptr<FrameReader> OpenY4mReader(Reader& input, const ReaderLimits& limits);
std::unique_ptr<FrameWriter> OpenY4mWriter(Sink& output, const StreamInfo& input);
std::unique_ptr<FrameReader> OpenPngReader(Reader& input, const ReaderLimits& limits);
std::unique_ptr<FrameWriter> OpenPngWriter(Sink& output, const StreamInfo& input);

} // namespace autocorrect
