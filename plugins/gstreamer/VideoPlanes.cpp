/*
 * Copies samples between mapped GStreamer frames and the tool's planes. ComponentOf reduces a
 * format to a pointer, stride, step and shift for each component, so the same loops serve planar,
 * semi-planar and packed layouts. ReadFrame fills an 8-bit plane for each colour component, with a
 * 16-bit one beside it when the depth is above 8, and WriteFrame goes back through the same
 * description. Both rely on the format being one of kFormats, the list behind Supported and
 * SupportedFormats.
 */
#include "VideoPlanes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace autocorrect::gst {

namespace {

// Every layout GstVideoInfo describes by components of whole bytes or
// little-endian words; 4:1:1, 4:1:0, tiled and bit-packed formats are not
// among them.
constexpr GstVideoFormat kFormats[] = {
    GST_VIDEO_FORMAT_I420,
    GST_VIDEO_FORMAT_YV12,
    GST_VIDEO_FORMAT_NV12,
    GST_VIDEO_FORMAT_NV21,
    GST_VIDEO_FORMAT_Y42B,
    GST_VIDEO_FORMAT_NV16,
    GST_VIDEO_FORMAT_YUY2,
    GST_VIDEO_FORMAT_UYVY,
    GST_VIDEO_FORMAT_Y444,
    GST_VIDEO_FORMAT_NV24,
    GST_VIDEO_FORMAT_I420_10LE,
    GST_VIDEO_FORMAT_I422_10LE,
    GST_VIDEO_FORMAT_Y444_10LE,
    GST_VIDEO_FORMAT_P010_10LE,
    GST_VIDEO_FORMAT_I420_12LE,
    GST_VIDEO_FORMAT_I422_12LE,
    GST_VIDEO_FORMAT_Y444_12LE,
    GST_VIDEO_FORMAT_Y444_16LE,
    GST_VIDEO_FORMAT_GRAY8,
    GST_VIDEO_FORMAT_GRAY16_LE,
    GST_VIDEO_FORMAT_RGBA,
    GST_VIDEO_FORMAT_BGRA,
    GST_VIDEO_FORMAT_ARGB,
    GST_VIDEO_FORMAT_ABGR,
    GST_VIDEO_FORMAT_RGBx,
    GST_VIDEO_FORMAT_BGRx,
    GST_VIDEO_FORMAT_xRGB,
    GST_VIDEO_FORMAT_xBGR,
    GST_VIDEO_FORMAT_RGB,
    GST_VIDEO_FORMAT_BGR,
};

// Joins the bytes one by one, so the result is the same on a host of either byte order and at an
// odd address: 0x34, 0x12 gives 0x1234.
std::uint16_t LoadWord(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// The counterpart of LoadWord; bits of word above the low 16 are dropped.
void StoreWord(std::uint8_t* at, std::uint32_t word)
{
    at[0] = static_cast<std::uint8_t>(word);
    at[1] = static_cast<std::uint8_t>(word >> 8);
}

// Where one component's samples lie in a mapped frame.
struct Component {
    std::uint8_t* data;
    int stride; // bytes from row to row
    // 1 in I420's planes, 2 for NV12's chroma and YUY2's luma, 4 for RGBA.
    int step; // bytes from sample to sample
    unsigned int width;
    unsigned int height;
    // 6 for P010_10LE, whose ten bits sit at the top of the word; 0 for I420_10LE.
    unsigned int shift; // of a sample within its word
};

// The byte offset of component c within its pixel. GStreamer 1.22's table
// gives the semi-planar formats of words (P010_10LE) the offsets of their
// 8-bit kin (Cr at byte 1, inside Cb's word); their own is one word on.
int OffsetOf(const GstVideoFormatInfo* format, int c)
{
    const int offset = static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(format, c));
    const int bytes = GST_VIDEO_FORMAT_INFO_DEPTH(format, 0) > 8 ? 2 : 1;
    // Semi-planar here means that components 1 and 2 share a plane and that a pixel step is
    // exactly one pair of them. Packed YUY2 (step 4) and RGB (step 3 or 4) fail the last test and
    // keep the table's offsets.
    const bool semiPlanar = c >= 1 && c <= 2 && GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format) >= 3
        && GST_VIDEO_FORMAT_INFO_PLANE(format, 1) == GST_VIDEO_FORMAT_INFO_PLANE(format, 2)
        && GST_VIDEO_FORMAT_INFO_PSTRIDE(format, c) == 2 * bytes;
    if (!semiPlanar || bytes == 1)
        return offset;
    const int other = static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(format, 3 - c));
    // Only the order of the two offsets is used, not their values, so P010_10LE gets Cb at 0 and
    // Cr at 2 whether the table says 0 and 1 or 0 and 2.
    return offset > other ? bytes : 0;
}

Component ComponentOf(const GstVideoFrame& video, int c)
{
    const GstVideoFormatInfo* format = video.info.finfo;
    // Component and plane numbers can differ: YV12 keeps component 1 (Cb) in plane 2. Asking the
    // format keeps the tool's planes in component order.
    const guint plane = GST_VIDEO_FORMAT_INFO_PLANE(format, c);
    // The offset comes from OffsetOf rather than from GStreamer's own component pointer, which
    // would take the table's value. Width and height are the component's, already subsampled. The
    // pointer is writable although video is const, so whoever reads through it must not store.
    return {static_cast<std::uint8_t*>(video.data[plane]) + OffsetOf(format, c), GST_VIDEO_FRAME_COMP_STRIDE(&video, c),
        GST_VIDEO_FRAME_COMP_PSTRIDE(&video, c), static_cast<unsigned int>(GST_VIDEO_FRAME_COMP_WIDTH(&video, c)),
        static_cast<unsigned int>(GST_VIDEO_FRAME_COMP_HEIGHT(&video, c)), GST_VIDEO_FORMAT_INFO_SHIFT(format, c)};
}

void Size(Plane& plane, unsigned int width, unsigned int height)
{
    plane.width = width;
    plane.height = height;
    // Widened before multiplying, so the product is not cut to 32 bits. A resize to the same or a
    // smaller size keeps the memory, which lets a reused frame avoid new allocations.
    plane.samples.resize(std::size_t {width} * height);
}

void ReadBytes(const Component& from, Plane& to)
{
    Size(to, from.width, from.height);
    for (unsigned int y = 0; y < from.height; ++y) {
        // Rows are located by the stride, since a mapped row may be padded beyond its samples; the
        // signed type also keeps a negative stride valid.
        const std::uint8_t* row = from.data + std::ptrdiff_t {from.stride} * y;
        std::uint8_t* out = to.Row(y);
        if (from.step == 1) {
            std::memcpy(out, row, from.width);
        } else {
            for (unsigned int x = 0; x < from.width; ++x)
                out[x] = row[std::ptrdiff_t {from.step} * x];
        }
    }
}

// As the tool reads Y4M's words: a sample above the depth's largest (the
// unused high bits set) is taken as the largest.
void ReadWords(const Component& from, unsigned int depth, Plane& top, WidePlane& wide)
{
    Size(top, from.width, from.height);
    wide.width = from.width;
    wide.height = from.height;
    wide.samples.resize(top.samples.size());
    const std::uint32_t max = MaxSample(depth);
    for (unsigned int y = 0; y < from.height; ++y) {
        const std::uint8_t* row = from.data + std::ptrdiff_t {from.stride} * y;
        std::uint16_t* samples = wide.Row(y);
        std::uint8_t* tops = top.Row(y);
        for (unsigned int x = 0; x < from.width; ++x) {
            // The shift comes before the limit: P010's 0xFFC0 becomes 1023. Without the limit, a
            // stray 1024 in a 10-bit stream would give 256 for the 8-bit plane below, which wraps
            // to 0 and turns white into black.
            const std::uint32_t sample
                = std::min<std::uint32_t>(LoadWord(row + std::ptrdiff_t {from.step} * x) >> from.shift, max);
            samples[x] = static_cast<std::uint16_t>(sample);
            // The top eight bits, for example 512 >> 2 = 128 at depth 10. The depth must be at
            // least 8.
            tops[x] = static_cast<std::uint8_t>(sample >> (depth - 8));
        }
    }
}

// The size comes from the target, so the plane must be at least as large. In a packed layout only
// this component's bytes are touched, and the others are left for their own calls.
void WriteBytes(const Plane& from, const Component& to)
{
    for (unsigned int y = 0; y < to.height; ++y) {
        const std::uint8_t* row = from.Row(y);
        std::uint8_t* out = to.data + std::ptrdiff_t {to.stride} * y;
        if (to.step == 1) {
            std::memcpy(out, row, to.width);
        } else {
            for (unsigned int x = 0; x < to.width; ++x)
                out[std::ptrdiff_t {to.step} * x] = row[x];
        }
    }
}

// Undoes the shift of ReadWords: 1023 goes back to P010 as 0xFFC0, with the unused low bits zero.
// Samples must already lie within the depth, as nothing limits them here.
void WriteWords(const WidePlane& from, const Component& to)
{
    for (unsigned int y = 0; y < to.height; ++y) {
        const std::uint16_t* row = from.Row(y);
        std::uint8_t* out = to.data + std::ptrdiff_t {to.stride} * y;
        for (unsigned int x = 0; x < to.width; ++x)
            StoreWord(out + std::ptrdiff_t {to.step} * x, std::uint32_t {row[x]} << to.shift);
    }
}

void Fill(const Component& to, std::uint8_t value)
{
    for (unsigned int y = 0; y < to.height; ++y) {
        std::uint8_t* out = to.data + std::ptrdiff_t {to.stride} * y;
        for (unsigned int x = 0; x < to.width; ++x)
            out[std::ptrdiff_t {to.step} * x] = value;
    }
}

// W_SUB and H_SUB are powers of two to divide by: I420 has 1 and 1, YUY2 has 1 and 0. Any
// horizontal subsampling is taken as a halving, which holds because kFormats has no 4:1:1 or
// 4:1:0.
Subsampling SubsamplingOf(const GstVideoFormatInfo* format)
{
    if (GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format) == 1)
        return Subsampling::Mono;
    if (GST_VIDEO_FORMAT_INFO_W_SUB(format, 1) == 0)
        return Subsampling::S444;
    return GST_VIDEO_FORMAT_INFO_H_SUB(format, 1) == 0 ? Subsampling::S422 : Subsampling::S420;
}

} // namespace

bool Supported(GstVideoFormat format)
{
    return std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats);
}

const char* SupportedFormats()
{
    // Built once, at the first call, and kept for the life of the program, so the pointer returned
    // stays valid.
    static const std::string text = [] {
        std::string list = "{ ";
        for (GstVideoFormat format : kFormats)
            list += std::string(list.size() > 2 ? ", " : "") + gst_video_format_to_string(format);
        return list + " }";
    }();
    return text.c_str();
}

YCbCrCoding CodingOf(const GstVideoInfo& info)
{
    const GstVideoColorimetry& colorimetry = info.colorimetry;
    YCbCrCoding coding;
    coding.fullRange = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    switch (colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT601:
        coding.standard = YCbCrStandard::Bt601;
        break;
    case GST_VIDEO_COLOR_MATRIX_BT709:
        coding.standard = YCbCrStandard::Bt709;
        break;
    default:
        coding.standard = DefaultStandard(static_cast<unsigned int>(GST_VIDEO_INFO_HEIGHT(&info)));
        break;
    }
    return coding;
}

void ReadFrame(const GstVideoFrame& video, Frame& frame)
{
    const GstVideoFormatInfo* format = video.info.finfo;
    const bool rgb = GST_VIDEO_FORMAT_INFO_IS_RGB(format);
    // Alpha is not counted; it goes to frame.extra below.
    const unsigned int colours = rgb || !GST_VIDEO_FORMAT_INFO_IS_GRAY(format) ? 3 : 1;
    frame.width = static_cast<unsigned int>(GST_VIDEO_FRAME_WIDTH(&video));
    frame.height = static_cast<unsigned int>(GST_VIDEO_FRAME_HEIGHT(&video));
    frame.depth = static_cast<unsigned int>(GST_VIDEO_FRAME_COMP_DEPTH(&video, 0));
    frame.space = nullptr;
    frame.y4mParameters.clear();
    if (rgb) {
        // As the frei0r filter and the tool take a picture.
        frame.model = ColorModel::Rgb;
        frame.subsampling = Subsampling::S444;
        frame.coding = {YCbCrStandard::Bt709, true};
    } else {
        frame.model = ColorModel::YCbCr;
        frame.subsampling = SubsamplingOf(format);
        frame.coding = CodingOf(video.info);
    }
    frame.planes.resize(colours);
    // Shrinking to none matters when the frame was last filled from a deeper format: its old words
    // would otherwise stay beside the new 8-bit planes.
    frame.wide.resize(frame.depth > 8 ? colours : 0);
    frame.wideExtra.clear();
    for (unsigned int c = 0; c < colours; ++c) {
        const Component component = ComponentOf(video, static_cast<int>(c));
        if (frame.depth > 8)
            ReadWords(component, frame.depth, frame.planes[c], frame.wide[c]);
        else
            ReadBytes(component, frame.planes[c]);
    }
    frame.extra.clear();
    if (GST_VIDEO_FORMAT_INFO_HAS_ALPHA(format)) {
        // A fully opaque frame is measured as a picture without alpha.
        frame.extra.resize(1);
        // Reading bytes is enough, since the formats with alpha in kFormats all have 8-bit
        // components.
        ReadBytes(ComponentOf(video, GST_VIDEO_COMP_A), frame.extra[0]);
        const std::vector<std::uint8_t>& alpha = frame.extra[0].samples;
        if (std::all_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a == 255; }))
            frame.extra.clear();
    }
}

void WriteFrame(const Frame& frame, GstVideoFrame& video)
{
    const GstVideoFormatInfo* format = video.info.finfo;
    for (std::size_t c = 0; c < frame.planes.size(); ++c) {
        const Component component = ComponentOf(video, static_cast<int>(c));
        if (frame.IsWide())
            WriteWords(frame.wide[c], component);
        else
            WriteBytes(frame.planes[c], component);
    }
    if (GST_VIDEO_FORMAT_INFO_HAS_ALPHA(format)) {
        // ReadFrame leaves extra empty when every alpha was 255, so filling with 255 restores what
        // was read.
        const Component alpha = ComponentOf(video, GST_VIDEO_COMP_A);
        if (frame.extra.empty())
            Fill(alpha, 255);
        else
            WriteBytes(frame.extra[0], alpha);
    } else if (GST_VIDEO_FORMAT_INFO_IS_RGB(format) && GST_VIDEO_FORMAT_INFO_PSTRIDE(format, 0) == 4) {
        // RGBx and its kin: the padding byte is the one no colour takes
        // (the four offsets add up to 6), set so that the output does not
        // depend on what the buffer held.
        int offsets = 0;
        for (int c = 0; c < 3; ++c)
            offsets += static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(format, c));
        // Component 0 lends its stride, step and size, which are the same for the padding byte of
        // each pixel.
        Component padding = ComponentOf(video, 0);
        // 6 less the colours' offsets is the padding's place in the pixel, and component 0's own
        // offset, already in data, is taken off. For xRGB the offsets 1, 2, 3 give 0, so data
        // moves back by 1; for RGBx 0, 1, 2 give 3.
        padding.data += 6 - offsets - static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(format, 0));
        Fill(padding, 255);
    }
}

} // namespace autocorrect::gst
