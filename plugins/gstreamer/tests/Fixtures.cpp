/*
 * Builds the test clips, turns them into raw video buffers and drives the element with them. One
 * damaged scene is rendered once and shared; the frames are made from copies of it in R'G'B' and
 * then converted to Y'CbCr where a test wants that. Buffer444 writes a frame into a buffer,
 * Convert gives the buffer another layout, and Samples reads it back as bytes that can be
 * compared. Element loads the plugin before it makes its harness, and logs what leaves the source
 * pad. Push gives a buffer reference away; Pull hands out references that the caller must drop, as
 * Unref does.
 */
#include "Fixtures.h"

#include "base/ColorMath.h"
#include "scene/DemoScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace autocorrect::gst::test {

namespace {

const Frame& DamagedScene()
{
    // Rendered at the first call and kept for the whole run, so tests share one scene; callers
    // must copy it before they change samples.
    static const Frame frame = DamageDemoScene(RenderDemoScene(kWidth, kHeight));
    return frame;
}

// Takes the frame by value, so the shared scene stays as it is. The sum is an int and is clamped
// before it is narrowed: 250 + 8 would otherwise wrap to 2.
Frame Lifted(Frame rgb, int lift)
{
    for (Plane& plane : rgb.planes)
        for (std::uint8_t& v : plane.samples)
            v = ClampToByte(v + lift);
    return rgb;
}

constexpr YCbCrCoding kCoding {YCbCrStandard::Bt601, false};

// Low byte first whatever the host's byte order, as the _LE formats need: 0x0123 is stored as
// 0x23, 0x01.
void StoreWord(std::uint8_t* at, std::uint16_t word)
{
    at[0] = static_cast<std::uint8_t>(word);
    at[1] = static_cast<std::uint8_t>(word >> 8);
}

// Must agree with the way Buffer444 stores samples: one byte up to depth 8, two above. Grey has
// just these two formats, so a deeper grey frame goes into 16 bits unscaled.
GstVideoFormat Format444(unsigned int depth, bool gray)
{
    if (gray)
        return depth > 8 ? GST_VIDEO_FORMAT_GRAY16_LE : GST_VIDEO_FORMAT_GRAY8;
    switch (depth) {
    case 8:
        return GST_VIDEO_FORMAT_Y444;
    case 10:
        return GST_VIDEO_FORMAT_Y444_10LE;
    case 12:
        return GST_VIDEO_FORMAT_Y444_12LE;
    default:
        return GST_VIDEO_FORMAT_Y444_16LE;
    }
}

GstPadProbeReturn LogData(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* log = static_cast<std::vector<std::string>*>(data);
    // The probe type is a set of flags, hence the bit tests. A timestamp turns back into its frame
    // number: frame 3 is at 120 ms, and 120000000 * 25 / GST_SECOND is 3. A frame lasts exactly 40
    // ms, so nothing is lost in the division.
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        log->push_back("buffer " + std::to_string(GST_BUFFER_PTS(buffer) * 25 / GST_SECOND));
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        log->push_back(std::string("event ") + GST_EVENT_TYPE_NAME(GST_PAD_PROBE_INFO_EVENT(info)));
    }
    // OK lets the data pass on, so that logging doesn't change what the harness receives.
    return GST_PAD_PROBE_OK;
}

} // namespace

Frame Damaged(unsigned int depth, int lift)
{
    // The lift is added to the 8-bit R'G'B' samples before the conversion, so a given lift means
    // the same change of the picture at each depth.
    return ConvertToYCbCrAt(Lifted(DamagedScene(), lift), kCoding, Subsampling::S444, depth);
}

Frame OtherShot(unsigned int depth)
{
    return ConvertToYCbCrAt(OtherShotOf(DamagedScene()), kCoding, Subsampling::S444, depth);
}

std::vector<Frame> Fade(unsigned int frames, unsigned int depth)
{
    std::vector<Frame> clip;
    // Frame 0 is the plain damaged scene, frame 1 is lifted by 4, frame 5 by 20.
    for (unsigned int i = 0; i < frames; ++i)
        clip.push_back(Damaged(depth, static_cast<int>(4 * i)));
    return clip;
}

Frame DamagedRgb(bool alpha)
{
    Frame frame = DamagedScene();
    if (alpha)
        frame.extra.push_back(AlphaRamp(kWidth, kHeight));
    return frame;
}

GstVideoInfo InfoOf(GstVideoFormat format, const std::string& colorimetry)
{
    GstCaps* caps = gst_caps_from_string(CapsOf(format, colorimetry).c_str());
    GstVideoInfo info;
    // The test of caps comes first, so a string that doesn't parse never reaches the video info
    // call. The caps are released before the throw below, which keeps the failing path from
    // leaking them.
    const bool ok = caps && gst_video_info_from_caps(&info, caps);
    if (caps)
        gst_caps_unref(caps);
    if (!ok)
        throw std::runtime_error("no video info for " + CapsOf(format, colorimetry));
    return info;
}

std::string CapsOf(GstVideoFormat format, const std::string& colorimetry)
{
    std::string caps = std::string("video/x-raw,format=") + gst_video_format_to_string(format)
        + ",width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight) + ",framerate=25/1";
    const GstVideoFormatInfo* finfo = gst_video_format_get_info(format);
    // R'G'B' and grey formats get no colorimetry even when one is passed, so the default "bt601"
    // is harmless for RGBA.
    if (!colorimetry.empty() && !GST_VIDEO_FORMAT_INFO_IS_RGB(finfo) && !GST_VIDEO_FORMAT_INFO_IS_GRAY(finfo))
        caps += ",colorimetry=" + colorimetry;
    return caps;
}

// Returns a new buffer that the caller owns. The buffer is sized for kWidth x kHeight while the
// loops run over the frame's own size, so the frame must not be larger than the fixtures.
GstBuffer* Buffer444(const Frame& frame, bool gray)
{
    const bool rgb = frame.model == ColorModel::Rgb;
    const GstVideoInfo info = InfoOf(rgb ? GST_VIDEO_FORMAT_RGBA : Format444(frame.depth, gray));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame video;
    if (!gst_video_frame_map(&video, &info, buffer, GST_MAP_WRITE))
        throw std::runtime_error("cannot map a buffer");
    for (unsigned int y = 0; y < frame.height; ++y) {
        if (rgb) {
            auto* row = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0))
                + static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0)) * y;
            for (unsigned int x = 0; x < frame.width; ++x) {
                for (unsigned int c = 0; c < 3; ++c)
                    row[4 * x + c] = frame.planes[c].At(x, y);
                row[4 * x + 3] = frame.extra.empty() ? 255 : frame.extra[0].At(x, y);
            }
            continue;
        }
        // Grey takes the luma plane alone and drops the chroma. Rows are found by the stride,
        // since a row can be padded: 161 bytes of Y444 luma take a stride of 164 in GStreamer's
        // default layout.
        for (unsigned int p = 0; p < (gray ? 1u : 3u); ++p) {
            auto* row = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, p))
                + static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&video, p)) * y;
            for (unsigned int x = 0; x < frame.width; ++x) {
                // Deeper samples are in wide, not in planes, and take two bytes each: sample 10
                // starts at byte 20.
                if (frame.depth > 8)
                    StoreWord(row + 2 * x, frame.wide[p].At(x, y));
                else
                    row[x] = frame.planes[p].At(x, y);
            }
        }
    }
    gst_video_frame_unmap(&video);
    return buffer;
}

GstBuffer* Convert(GstBuffer* buffer, const GstVideoInfo& from, const GstVideoInfo& to)
{
    // No dither and nearest chroma keep the converter from inventing values, so that samples
    // survive a change of layout. The converter takes ownership of config, which is why it isn't
    // freed here.
    GstStructure* config
        = gst_structure_new("GstVideoConverter", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
            GST_VIDEO_DITHER_NONE, GST_VIDEO_CONVERTER_OPT_CHROMA_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
            GST_VIDEO_RESAMPLER_METHOD_NEAREST, GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u, nullptr);
    GstVideoConverter* converter
        = gst_video_converter_new(const_cast<GstVideoInfo*>(&from), const_cast<GstVideoInfo*>(&to), config);
    if (!converter)
        throw std::runtime_error("no converter");
    // The result is a new buffer; the source is just read and remains the caller's to release.
    GstBuffer* out = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&to), nullptr);
    GstVideoFrame in;
    GstVideoFrame result;
    if (!gst_video_frame_map(&in, &from, buffer, GST_MAP_READ))
        throw std::runtime_error("cannot map a buffer");
    if (!gst_video_frame_map(&result, &to, out, GST_MAP_WRITE))
        throw std::runtime_error("cannot map a buffer");
    gst_video_converter_frame(converter, &in, &result);
    gst_video_frame_unmap(&result);
    gst_video_frame_unmap(&in);
    gst_video_converter_free(converter);
    return out;
}

std::vector<std::uint8_t> Samples(GstBuffer* buffer, const GstVideoInfo& info)
{
    GstVideoFrame video;
    if (!gst_video_frame_map(&video, &info, buffer, GST_MAP_READ))
        throw std::runtime_error("cannot map a buffer");
    std::vector<std::uint8_t> bytes;
    const GstVideoFormatInfo* format = info.finfo;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&video); ++p) {
        // A row: as far as its farthest component reaches.
        std::size_t rowBytes = 0;
        int rows = 0;
        for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format); ++c) {
            if (GST_VIDEO_FORMAT_INFO_PLANE(format, c) != p)
                continue;
            // Components can share a plane, so the widest one decides. In YUY2 at width 161, luma
            // reaches 161 * 2 = 322 bytes but chroma 81 * 4 = 324, and 324 is taken. In NV12's
            // second plane it is 81 * 2 = 162.
            rowBytes = std::max(rowBytes,
                static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&video, c))
                    * static_cast<std::size_t>(GST_VIDEO_FRAME_COMP_PSTRIDE(&video, c)));
            // Subsampled planes have fewer rows: 91 lines of I420 luma go with 46 of chroma.
            rows = std::max(rows, GST_VIDEO_FRAME_COMP_HEIGHT(&video, c));
        }
        for (int y = 0; y < rows; ++y) {
            const auto* row = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, p))
                + static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&video, p)) * static_cast<std::size_t>(y);
            // Copies rowBytes and not the stride: padding bytes hold no samples and could differ
            // between equal pictures.
            bytes.insert(bytes.end(), row, row + rowBytes);
        }
    }
    gst_video_frame_unmap(&video);
    return bytes;
}

void LoadPlugin()
{
    // The lambda returns normally even on failure, so it isn't run again; the kept message makes
    // each later call throw as well.
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        // A registry of the tests' own, of the system's plugins in one
        // folder only (none, or those a test needs).
        g_setenv("GST_REGISTRY", TEST_REGISTRY, TRUE);
        // The environment has to be set before gst_init, which reads it when it sets up the
        // registry.
        g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", TEST_SYSTEM_PLUGINS, TRUE);
        g_setenv("GST_PLUGIN_PATH_1_0", TEST_SYSTEM_PLUGINS, TRUE);
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        GstPlugin* plugin = gst_plugin_load_file(PLUGIN_FILE, &error);
        if (!plugin) {
            failure = std::string("cannot load " PLUGIN_FILE ": ") + (error ? error->message : "?");
            g_clear_error(&error);
            return;
        }
        // Drops just the reference that loading returned; the registry keeps its own, so the
        // plugin stays loaded.
        gst_object_unref(plugin);
    });
    if (!failure.empty())
        throw std::runtime_error(failure);
}

Element::Element(const std::string& caps)
{
    LoadPlugin();
    harness = gst_harness_new("vornakautocorrect");
    if (!harness)
        throw std::runtime_error("no vornakautocorrect element");
    GstPad* src = gst_element_get_static_pad(harness->element, "src");
    // The probe goes in before the caps are set, so that events the caps bring about are logged
    // too. It holds the address of log, which is one reason an Element can't be copied.
    gst_pad_add_probe(src,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), LogData, &log,
        nullptr);
    gst_object_unref(src);
    gst_harness_set_src_caps_str(harness, caps.c_str());
}

Element::~Element()
{
    // Members are destroyed after this body, so log is still there for whatever passes the probe
    // during teardown.
    gst_harness_teardown(harness);
}

void Element::SetUint(const char* property, guint value)
{
    // A variadic call reads the value by the property's own type, so the property must be an
    // unsigned int here and a double in SetDouble.
    g_object_set(harness->element, property, value, nullptr);
}

void Element::SetDouble(const char* property, double value)
{
    g_object_set(harness->element, property, value, nullptr);
}

void Element::SetString(const char* property, const char* value)
{
    // As gst-launch-1.0 sets it: a string, or an enum by its nick.
    gst_util_set_object_arg(G_OBJECT(harness->element), property, value);
}

GstFlowReturn Element::Push(GstBuffer* buffer, unsigned int frame)
{
    // Frame 3 gets 3 * GST_SECOND / 25 = 120 ms, which LogData turns back into "buffer 3".
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(GST_SECOND, static_cast<gint>(frame), 25);
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
    return gst_harness_push(harness, buffer);
}

void Element::PushEvent(GstEvent* event)
{
    gst_harness_push_event(harness, event);
}

std::vector<GstBuffer*> Element::Pull()
{
    std::vector<GstBuffer*> buffers;
    // Doesn't wait: an empty queue gives null and ends the loop, so call it after the pushes whose
    // output is wanted.
    while (GstBuffer* buffer = gst_harness_try_pull(harness))
        buffers.push_back(buffer);
    return buffers;
}

std::vector<std::string> Element::Log() const
{
    return log;
}

std::vector<std::vector<std::uint8_t>> SamplesOf(const std::vector<GstBuffer*>& buffers, const GstVideoInfo& info)
{
    std::vector<std::vector<std::uint8_t>> samples;
    for (GstBuffer* buffer : buffers)
        samples.push_back(Samples(buffer, info));
    return samples;
}

void Unref(std::vector<GstBuffer*>& buffers)
{
    for (GstBuffer* buffer : buffers)
        gst_buffer_unref(buffer);
    // Emptied so that a second call can't release the same buffers again.
    buffers.clear();
}

} // namespace autocorrect::gst::test
