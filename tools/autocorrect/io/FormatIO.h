// One reader/writer pair per format behind one interface.
#pragma once

#include "base/Frame.h"
#include "base/Md5.h"
#include "io/Stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace autocorrect {

enum class FileFormat {
    Y4m,
    Png,
    Jpeg,
};

// One PNG text chunk (tEXt, zTXt or iTXt), as libpng gives it.
struct PngText {
    int compression = -1; // PNG_TEXT_COMPRESSION_NONE (tEXt), _zTXt, PNG_ITXT_COMPRESSION_NONE or _zTXt
    std::string key;
    std::string text;
    std::string language; // iTXt only
    std::string translated; // iTXt only: the key in the language
};

// One JPEG marker segment kept from the input: its marker code (JPEG_APP0 +
// n, JPEG_COM) and its payload after the length.
struct JpegMarker {
    int code = 0;
    std::vector<std::uint8_t> data;
    std::uint64_t position = 0; // the payload's offset in the file
};

struct MultiPicture;

// What a writer needs to know of the input to mirror it.
struct StreamInfo {
    FileFormat format = FileFormat::Png;
    unsigned int width = 0;
    unsigned int height = 0;
    ColorModel model = ColorModel::Rgb;
    Subsampling subsampling = Subsampling::S444;
    bool fullRange = true;
    bool hasAlpha = false;
    unsigned int depth = 8; // bits per sample

    // Y4M: the header's tags after the signature, as read (W, H, F, I, A, C,
    // X...), passed through to a Y4M output.
    std::vector<std::string> y4mTags;
    // Y4M: how the frames are interlaced, when they are ("top field first",
    // "bottom field first", "mixed"); empty for progressive or unknown.
    std::string interlacing;

    // PNG: colour-space chunks passed through to a PNG output.
    struct PngColorInfo {
        bool hasGamma = false;
        std::uint32_t gamma = 0; // scaled by 100000
        int srgbIntent = -1; // -1: no sRGB chunk
        std::string iccName;
        std::vector<std::uint8_t> iccProfile;
        bool hasPhys = false;
        std::uint32_t physX = 0, physY = 0;
        int physUnit = 0;
        // Chromaticities (scaled by 100000): white x, y, red, green, blue.
        bool hasChrm = false;
        std::array<std::int32_t, 8> chrm {};
        // Background colour in the image's own colour type and depth (after
        // the expansion of palettes and of grey below 8 bits).
        bool hasBackground = false;
        std::uint16_t backgroundRed = 0, backgroundGreen = 0, backgroundBlue = 0, backgroundGrey = 0;
        bool hasTime = false;
        std::array<std::uint16_t, 6> time {}; // year, month, day, hour, minute, second
        std::vector<PngText> texts; // in file order, before and after the image data
        std::vector<std::uint8_t> exif; // the eXIf chunk: EXIF from its TIFF header on
    } png;

    // JPEG: the APP1 (EXIF, XMP), APP2 (ICC), APP13 (IPTC) and COM segments,
    // in file order, copied to a JPEG output; and the JFIF header's density.
    struct JpegInfo {
        // The quality (1..100 on the libjpeg scale) whose standard tables are
        // nearest the file's quantisation tables; 0: not known.
        int quality = 0;
        // The file's own bytes, filled in as it is read (whole once its frame
        // is), for a picture the corrections leave alone; none, or not whole,
        // when the file was too large to keep.
        struct Original {
            std::vector<std::uint8_t> bytes;
            bool whole = false;
        };
        std::shared_ptr<Original> original;
        std::vector<JpegMarker> markers;
        // A multi-picture file's (CIPA DC-007: an MPF index in APP2) pictures
        // after the first, read after it (io/Mpf.h); none without an index.
        std::shared_ptr<MultiPicture> multiPicture;
        bool jfif = false;
        int densityUnit = 0; // 0: aspect ratio only, 1: dots per inch, 2: per cm
        unsigned int xDensity = 1, yDensity = 1;
        bool progressive = false;
    } jpeg;
};

// How a writer writes, beyond what the input dictates.
struct WriterOptions {
    // JPEG quality, 1..100 (the libjpeg scale); 0: a JPEG input's own (as
    // estimated from its quantisation tables), else 92.
    int quality = 0;
    // JPEG chroma subsampling (S420, S422 or S444; Mono is taken as S420);
    // none: the input's where it was 4:4:4, 4:2:2 or 4:2:0, else 4:2:0 below
    // quality 90 and 4:4:4 from 90 up.
    std::optional<Subsampling> subsampling;
    // Write a picture whose alpha the output format cannot hold without it;
    // otherwise such a writer is refused.
    bool dropAlpha = false;
    // PNG zlib level, 0..9. 1, with the sub, up and Paeth row filters, is
    // both faster and smaller than level 3 with every filter tried on
    // photographs (docs/benchmarks.md, "PNG's default level"); from 4 up
    // every filter is tried, as libpng does.
    int pngLevel = 1;
    // Threads a writer may use for one large picture (PNG: its image data
    // deflated in bands).
    unsigned int threads = 1;
};

struct ReaderLimits {
    std::uint64_t maxPixels = 100'000'000;
    // An animated PNG is read as its first picture alone (the still libpng
    // reads); otherwise it is refused.
    bool firstFrame = false;
};

class FrameReader {
public:
    virtual ~FrameReader() = default;
    const StreamInfo& Info() const { return info_; }
    // The next frame; false at the clean end of the input. Throws FormatError.
    virtual bool ReadFrame(Frame& frame) = 0;
    // Reads a frame's samples into it, on any thread.
    using Loader = std::function<void(Frame&)>;
    // ReadFrame, except that a reader that can (an 8-bit Y4M file) takes
    // only the frame's layout and moves past its samples, which load reads
    // later (before the frame is used, while this reader lives; again into a
    // frame whose samples were let go); the others read the whole frame and
    // leave load empty.
    virtual bool ReadFrameLater(Frame& frame, Loader& load)
    {
        load = nullptr;
        return ReadFrame(frame);
    }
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
    // WriteFrame for a frame the corrections left exactly as it was read: a
    // writer that can writes the input's own bytes instead (a JPEG into a
    // JPEG, not coded again); digest as WriteFrame gives it.
    virtual void WriteUnchanged(const Frame& frame, Md5* digest = nullptr) { WriteFrame(frame, digest); }
    // The digest WriteFrame would give frame, made without writing it, on
    // any thread (while other frames are written); false where a writer
    // makes it only as it writes (then digest is left as it was).
    virtual bool DigestOf(const Frame& /*frame*/, Md5& /*digest*/) const { return false; }
    // False when this format holds no further frame (a PNG holds one).
    virtual bool AcceptsMoreFrames() const { return true; }
};

// Detects the format from the first bytes and reads the header.
std::unique_ptr<FrameReader> OpenReader(Reader& input, const ReaderLimits& limits);

// The format named by a file name's extension, if any.
std::optional<FileFormat> FormatFromName(const std::string& name);

// input describes the stream the frames come from (its format, depth and
// metadata); frames are converted to what the output format holds by the
// writer (Y'CbCr to R'G'B' for PNG, R'G'B' to 4:4:4 Y'CbCr for Y4M, to
// full-range BT.601 Y'CbCr for JPEG) at the input's depth where the format
// holds it (16-bit PNG for deeper input, Y4M at the input's depth, JPEG 8
// bits). Throws FormatError when the output cannot hold the input's alpha and
// options.dropAlpha is not set.
std::unique_ptr<FrameWriter> OpenWriter(
    FileFormat format, Sink& output, const StreamInfo& input, const WriterOptions& options = {});

std::unique_ptr<FrameReader> OpenY4mReader(Reader& input, const ReaderLimits& limits);
std::unique_ptr<FrameWriter> OpenY4mWriter(Sink& output, const StreamInfo& input, const WriterOptions& options = {});
std::unique_ptr<FrameReader> OpenPngReader(Reader& input, const ReaderLimits& limits);
std::unique_ptr<FrameWriter> OpenPngWriter(Sink& output, const StreamInfo& input, const WriterOptions& options = {});
// How a Y'CbCr JPEG is read: decoded to R'G'B' by libjpeg (what the tool
// does), or as its planes (4:4:4, 4:2:2 and 4:2:0 as coded, other samplings
// upsampled to 4:4:4 by libjpeg; see Jpeg.cpp for why not). Either way
// Info().subsampling is the file's (4:4:4 for samplings a frame cannot hold).
enum class JpegDecoding { Rgb, Planes };
std::unique_ptr<FrameReader> OpenJpegReader(
    Reader& input, const ReaderLimits& limits, JpegDecoding decoding = JpegDecoding::Rgb);
std::unique_ptr<FrameWriter> OpenJpegWriter(Sink& output, const StreamInfo& input, const WriterOptions& options = {});
// The quality (1..100) whose standard tables, as libjpeg scales them, are
// nearest a file's luminance and chrominance quantisation tables (64 entries
// each in natural order; the second may be null), the highest among equals;
// 0 without a luminance table.
int EstimateJpegQuality(const std::array<const std::uint16_t*, 2>& tables);

// The EXIF, ICC and XMP of an input in any format (EXIF from its TIFF header
// on; the ICC profile whole; the XMP packet), for a writer of another format.
struct PortableMetadata {
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> icc;
    std::string iccName; // the name a PNG gives its profile
    std::string xmp;
};
PortableMetadata MetadataOf(const StreamInfo& input);

// The orientation an EXIF block (from its TIFF header on) gives the picture,
// 1 to 8 (1: as stored); 0 when it gives none.
int ExifOrientation(const std::vector<std::uint8_t>& exif);

// One line on standard error about what a reader or writer could not keep
// ("autocorrect: warning: " and message).
void Warn(const std::string& message);

} // namespace autocorrect
