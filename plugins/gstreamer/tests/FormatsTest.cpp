// Every format of the pad templates: read and written sample for sample,
// and corrected alike in every layout of the same samples (the layouts made
// and read back by GStreamer's own converter); and the coding each
// colorimetry gives.
#include "Fixtures.h"
#include "VideoPlanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace autocorrect::gst::test {
namespace {

// The element's output for one buffer (taken) of info's layout, read back
// in the layout of back, with properties.
std::vector<std::uint8_t> CorrectedAs(GstBuffer* buffer, const GstVideoInfo& info, const std::string& caps,
    const GstVideoInfo& back, double strength = 1.0, const char* range = "auto", const char* matrix = "auto")
{
    // The caps are set by the constructor and the properties before the first buffer, so that the
    // one frame is corrected with them.
    Element element(caps);
    element.SetDouble("strength", strength);
    element.SetString("range", range);
    element.SetString("matrix", matrix);
    EXPECT_EQ(element.Push(buffer, 0), GST_FLOW_OK);
    // One frame has no later ones to wait for; the end of the stream makes the element give up
    // what it still holds.
    element.PushEvent(gst_event_new_eos());
    std::vector<GstBuffer*> out = element.Pull();
    EXPECT_EQ(out.size(), 1u);
    std::vector<std::uint8_t> samples;
    // EXPECT_EQ doesn't stop the function. Without output the samples stay empty and the caller's
    // comparison fails, instead of out[0] reading past the end.
    if (!out.empty()) {
        // Convert is given info for the output, so the element must keep the layout it was fed. It
        // makes a new buffer even when back is the same layout, hence the separate release.
        GstBuffer* converted = Convert(out[0], info, back);
        samples = Samples(converted, back);
        gst_buffer_unref(converted);
    }
    Unref(out);
    return samples;
}

// The same in the buffer's own layout.
std::vector<std::uint8_t> Corrected(GstBuffer* buffer, const GstVideoInfo& info, const std::string& caps,
    double strength = 1.0, const char* range = "auto", const char* matrix = "auto")
{
    return CorrectedAs(buffer, info, caps, info, strength, range, matrix);
}

// The formats that hold the same samples, the first made from the fixture,
// the others converted from it.
struct Group {
    const char* label;
    GstVideoFormat source; // Buffer444's format
    std::vector<GstVideoFormat> formats;
    bool alpha = false; // the R'G'B' fixture with an alpha ramp (else opaque)
};

// Each format stands in just one group, because the first test compares the number of entries with
// the number of formats listed. The first format of a group is the reference for the others. The
// R'G'B' layouts without alpha form their own group, made from an opaque picture, since they
// couldn't give an alpha ramp back.
std::vector<Group> Groups()
{
    return {
        {"4:2:0", GST_VIDEO_FORMAT_Y444,
            {GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_NV21}},
        {"4:2:2", GST_VIDEO_FORMAT_Y444,
            {GST_VIDEO_FORMAT_Y42B, GST_VIDEO_FORMAT_NV16, GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY}},
        {"4:4:4", GST_VIDEO_FORMAT_Y444, {GST_VIDEO_FORMAT_Y444, GST_VIDEO_FORMAT_NV24}},
        {"4:2:0 10-bit", GST_VIDEO_FORMAT_Y444_10LE, {GST_VIDEO_FORMAT_I420_10LE, GST_VIDEO_FORMAT_P010_10LE}},
        {"4:2:2 10-bit", GST_VIDEO_FORMAT_Y444_10LE, {GST_VIDEO_FORMAT_I422_10LE}},
        {"4:4:4 10-bit", GST_VIDEO_FORMAT_Y444_10LE, {GST_VIDEO_FORMAT_Y444_10LE}},
        {"4:2:0 12-bit", GST_VIDEO_FORMAT_Y444_12LE, {GST_VIDEO_FORMAT_I420_12LE}},
        {"4:2:2 12-bit", GST_VIDEO_FORMAT_Y444_12LE, {GST_VIDEO_FORMAT_I422_12LE}},
        {"4:4:4 12-bit", GST_VIDEO_FORMAT_Y444_12LE, {GST_VIDEO_FORMAT_Y444_12LE}},
        {"4:4:4 16-bit", GST_VIDEO_FORMAT_Y444_16LE, {GST_VIDEO_FORMAT_Y444_16LE}},
        {"grey", GST_VIDEO_FORMAT_GRAY8, {GST_VIDEO_FORMAT_GRAY8}},
        {"grey 16-bit", GST_VIDEO_FORMAT_GRAY16_LE, {GST_VIDEO_FORMAT_GRAY16_LE}},
        {"R'G'B'A", GST_VIDEO_FORMAT_RGBA,
            {GST_VIDEO_FORMAT_RGBA, GST_VIDEO_FORMAT_BGRA, GST_VIDEO_FORMAT_ARGB, GST_VIDEO_FORMAT_ABGR}, true},
        {"R'G'B'", GST_VIDEO_FORMAT_RGBA,
            {GST_VIDEO_FORMAT_RGBx, GST_VIDEO_FORMAT_BGRx, GST_VIDEO_FORMAT_xRGB, GST_VIDEO_FORMAT_xBGR,
                GST_VIDEO_FORMAT_RGB, GST_VIDEO_FORMAT_BGR}},
    };
}

// The frame's depth has to match the format that the caller passes to InfoOf, or the buffer would
// be read with the wrong sample size. The alpha flag matters for RGBA alone. The caller owns the
// buffer.
GstBuffer* SourceOf(GstVideoFormat source, bool alpha)
{
    switch (source) {
    case GST_VIDEO_FORMAT_RGBA:
        return Buffer444(DamagedRgb(alpha));
    case GST_VIDEO_FORMAT_GRAY8:
        return Buffer444(Damaged(8), true);
    case GST_VIDEO_FORMAT_GRAY16_LE:
        return Buffer444(Damaged(16), true);
    case GST_VIDEO_FORMAT_Y444_10LE:
        return Buffer444(Damaged(10));
    case GST_VIDEO_FORMAT_Y444_12LE:
        return Buffer444(Damaged(12));
    case GST_VIDEO_FORMAT_Y444_16LE:
        return Buffer444(Damaged(16));
    default:
        return Buffer444(Damaged(8));
    }
}

TEST(Formats, EveryTemplateFormatIsTested)
{
    LoadPlugin();
    std::string tested = "{ ";
    std::size_t count = 0;
    for (const Group& group : Groups())
        for (GstVideoFormat format : group.formats) {
            EXPECT_TRUE(Supported(format)) << gst_video_format_to_string(format);
            ++count;
        }
    // Names are separated by commas, so there is one more name than commas: "{ I420, NV12 }" has
    // one comma and two names. Equal counts, with each entry supported and none repeated, mean
    // that no listed format is left out.
    std::size_t listed = 1;
    for (const char* c = SupportedFormats(); *c; ++c)
        listed += *c == ',' ? 1 : 0;
    EXPECT_EQ(count, listed) << SupportedFormats();
}

TEST(Formats, AtStrengthZeroEverySampleComesOutAsItWent)
{
    LoadPlugin();
    for (const Group& group : Groups()) {
        const GstVideoInfo source = InfoOf(group.source);
        for (GstVideoFormat format : group.formats) {
            SCOPED_TRACE(gst_video_format_to_string(format));
            const GstVideoInfo info = InfoOf(format);
            GstBuffer* made = SourceOf(group.source, group.alpha);
            // A subsampled layout loses chroma here: 4:2:0 keeps 81 x 46 of the 161 x 91 chroma
            // samples. So the output can't be compared with made, but with the input after the
            // same trip there and back.
            GstBuffer* in = Convert(made, source, info);
            gst_buffer_unref(made);
            // Compared in the fixture's own layout.
            GstBuffer* inBack = Convert(in, info, source);
            // Read before the push, because CorrectedAs gives the input buffer away.
            const std::vector<std::uint8_t> before = Samples(inBack, source);
            gst_buffer_unref(inBack);
            EXPECT_EQ(CorrectedAs(in, info, CapsOf(format), source, 0.0), before);
        }
    }
}

TEST(Formats, EveryLayoutOfTheSameSamplesIsCorrectedAlike)
{
    LoadPlugin();
    for (const Group& group : Groups()) {
        SCOPED_TRACE(group.label);
        const GstVideoInfo source = InfoOf(group.source);
        const GstVideoFormat first = group.formats.front();
        const GstVideoInfo firstInfo = InfoOf(first);
        GstBuffer* made = SourceOf(group.source, group.alpha);
        // The loss of chroma happens once, here. The other layouts are converted from this
        // reference and not from the fixture, so they start from the very same samples.
        GstBuffer* reference = Convert(made, source, firstInfo);
        gst_buffer_unref(made);
        const std::vector<std::uint8_t> input = Samples(reference, firstInfo);
        // The push consumes a reference; the extra one keeps the buffer alive for the conversions
        // in the loop.
        const std::vector<std::uint8_t> expected = Corrected(gst_buffer_ref(reference), firstInfo, CapsOf(first));
        // Without this, an element that passes frames through unchanged would satisfy the
        // comparisons below.
        EXPECT_NE(expected, input) << "not corrected";
        for (GstVideoFormat format : group.formats) {
            SCOPED_TRACE(gst_video_format_to_string(format));
            const GstVideoInfo info = InfoOf(format);
            GstBuffer* in = Convert(reference, firstInfo, info);
            // Read back in the first format's layout, so that the bytes stand in the same order.
            // The first format goes through the loop as well, which checks that a second run gives
            // the same result.
            EXPECT_EQ(CorrectedAs(in, info, CapsOf(format), firstInfo), expected);
        }
        gst_buffer_unref(reference);
    }
}

TEST(Formats, TheColorimetryGivesTheCoding)
{
    LoadPlugin();
    struct Case {
        const char* colorimetry;
        unsigned int height;
        YCbCrCoding coding;
    };
    // A matrix the tool knows wins over the height: bt601 stays so at 1080 lines, and bt709 at
    // 480. Otherwise the height decides, and the cases at 719 and 720 lines stand on either side
    // of the step from BT.601 to BT.709.
    const Case cases[] = {
        {"bt601", 480, {YCbCrStandard::Bt601, false}}, {"bt709", 480, {YCbCrStandard::Bt709, false}},
        {"bt601", 1080, {YCbCrStandard::Bt601, false}},
        {"1:4:0:0", 480, {YCbCrStandard::Bt601, true}}, // 0..255, BT.601
        {"1:3:5:1", 1080, {YCbCrStandard::Bt709, true}}, // 0..255, BT.709
        // Matrices the tool has no choice for: its own by the height.
        {"bt2020", 1080, {YCbCrStandard::Bt709, false}}, {"bt2020", 576, {YCbCrStandard::Bt601, false}},
        {"smpte240m", 719, {YCbCrStandard::Bt601, false}},
        {"2:0:0:0", 720, {YCbCrStandard::Bt709, false}}, // limited, no matrix named
        {"0:0:0:0", 480, {YCbCrStandard::Bt601, false}}, // nothing known: the tool's defaults
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colorimetry) + " at " + std::to_string(c.height) + " lines");
        const std::string text = "video/x-raw,format=I420,width=640,height=" + std::to_string(c.height)
            + ",framerate=25/1,colorimetry=" + c.colorimetry;
        GstCaps* caps = gst_caps_from_string(text.c_str());
        // These checks are ASSERTs because the lines after them use the pointer and then the
        // filled info.
        ASSERT_NE(caps, nullptr);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
        gst_caps_unref(caps);
        const YCbCrCoding coding = CodingOf(info);
        EXPECT_EQ(coding.standard, c.coding.standard);
        EXPECT_EQ(coding.fullRange, c.coding.fullRange);
    }
}

TEST(Formats, TheRangeAndMatrixPropertiesOverrideTheCaps)
{
    // As --range and --matrix override a Y4M header: the caps' full-range
    // BT.709 frame corrected with range=limited matrix=601 as the same
    // samples under limited BT.601 caps, and otherwise than under their own.
    LoadPlugin();
    const GstVideoInfo y444 = InfoOf(GST_VIDEO_FORMAT_Y444);
    // Describes where the samples lie, which is the same for both colorimetries. The element
    // learns of the coding from the caps string alone, and the samples are read back without a
    // change of matrix.
    const GstVideoInfo i420 = InfoOf(GST_VIDEO_FORMAT_I420);
    GstBuffer* made = Buffer444(Damaged(8));
    GstBuffer* in = Convert(made, y444, i420);
    gst_buffer_unref(made);
    const std::string full709 = CapsOf(GST_VIDEO_FORMAT_I420, "1:3:5:1");
    const std::string limited601 = CapsOf(GST_VIDEO_FORMAT_I420, "bt601");
    // Each run consumes one reference to the same buffer, so that the five results differ by caps
    // and properties alone.
    const std::vector<std::uint8_t> overridden = Corrected(gst_buffer_ref(in), i420, full709, 1.0, "limited", "601");
    const std::vector<std::uint8_t> plain = Corrected(gst_buffer_ref(in), i420, limited601);
    const std::vector<std::uint8_t> own = Corrected(gst_buffer_ref(in), i420, full709);
    // Sets the range and leaves the matrix to the caps, to show that one property works without
    // the other.
    const std::vector<std::uint8_t> fullOnly = Corrected(gst_buffer_ref(in), i420, limited601, 1.0, "full");
    const std::vector<std::uint8_t> bothBy709 = Corrected(gst_buffer_ref(in), i420, limited601, 1.0, "full", "709");
    gst_buffer_unref(in);
    EXPECT_EQ(overridden, plain);
    // Shows that the caps do change the result; if they didn't, the equality above would prove
    // nothing.
    EXPECT_NE(own, plain);
    EXPECT_NE(fullOnly, plain);
    // The override in the other direction: limited BT.601 caps with full and 709 give what
    // full-range BT.709 caps give by themselves.
    EXPECT_EQ(bothBy709, own);
}

} // namespace
} // namespace autocorrect::gst::test
