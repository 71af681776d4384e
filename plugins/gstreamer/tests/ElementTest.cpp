// The element as a pipeline sees it, in a GstHarness: its properties, the
// frames it holds and the latency it reports, the events between frames,
// and what a seek, a flush, a new segment or stream and a change of its
// properties do to the frames held and to the next ones.
#include "Fixtures.h"

#include "correct/Options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace autocorrect::gst::test {
namespace {

using Outputs = std::vector<std::vector<std::uint8_t>>;

const GstVideoInfo& I420()
{
    static const GstVideoInfo info = [] {
        LoadPlugin();
        return InfoOf(GST_VIDEO_FORMAT_I420);
    }();
    return info;
}

// The fade as I420 buffers.
GstBuffer* FadeFrame(unsigned int k)
{
    static const std::vector<Frame> clip = Fade(12);
    GstBuffer* y444 = Buffer444(clip.at(k));
    GstBuffer* i420 = Convert(y444, InfoOf(GST_VIDEO_FORMAT_Y444), I420());
    gst_buffer_unref(y444);
    return i420;
}

// Frames first .. last - 1 of the fade through a new element with smooth,
// to the end of the stream.
Outputs Fresh(unsigned int first, unsigned int last, unsigned int smooth, double strength = 1.0)
{
    Element element(CapsOf(GST_VIDEO_FORMAT_I420));
    element.SetUint("smooth", smooth);
    element.SetDouble("strength", strength);
    for (unsigned int k = first; k < last; ++k)
        EXPECT_EQ(element.Push(FadeFrame(k), k), GST_FLOW_OK);
    element.PushEvent(gst_event_new_eos());
    std::vector<GstBuffer*> buffers = element.Pull();
    Outputs out = SamplesOf(buffers, I420());
    Unref(buffers);
    return out;
}

// The log after the events the harness sends first (stream-start, caps,
// segment).
std::vector<std::string> AfterStart(const std::vector<std::string>& log)
{
    std::size_t first = 0;
    while (first < log.size() && log[first].rfind("event ", 0) == 0)
        ++first;
    return {log.begin() + static_cast<std::ptrdiff_t>(first), log.end()};
}

TEST(Element, PropertiesStartAtTheToolsDefaults)
{
    Element element(CapsOf(GST_VIDEO_FORMAT_I420));
    GObject* object = G_OBJECT(element.harness->element);
    double strength = 0;
    double threshold = 0;
    guint smooth = 7;
    g_object_get(object, "strength", &strength, "scene-threshold", &threshold, "smooth", &smooth, nullptr);
    EXPECT_EQ(strength, 1.0);
    EXPECT_EQ(threshold, 0.15);
    EXPECT_EQ(smooth, 0u);
    struct Case {
        const char* property;
        const char* value;
    };
    for (const Case& c : {Case {"white-balance", "gains"}, Case {"levels", "content"}, Case {"saturation", "auto"},
             Case {"range", "auto"}, Case {"matrix", "auto"}}) {
        SCOPED_TRACE(c.property);
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), c.property);
        ASSERT_NE(spec, nullptr);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, spec->value_type);
        g_object_get_property(object, c.property, &value);
        gchar* text = G_VALUE_HOLDS_STRING(&value)
            ? g_value_dup_string(&value)
            : g_strdup(g_enum_get_value(G_ENUM_CLASS(g_type_class_peek(spec->value_type)), g_value_get_enum(&value))
                           ->value_nick);
        EXPECT_STREQ(text, c.value);
        g_free(text);
        g_value_unset(&value);
    }
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), "smooth");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(G_PARAM_SPEC_UINT(spec)->maximum, 1000u);
}

// docs/gstreamer.md's table of properties: each of the element's own, in
// its order, with the type, range and default that gst-inspect-1.0 shows.
TEST(Element, TheDocumentListsEachPropertyAsTheElementHasIt)
{
    Element element(CapsOf(GST_VIDEO_FORMAT_I420));
    std::ifstream document(DOCS_DIR "/gstreamer.md");
    ASSERT_TRUE(document) << DOCS_DIR "/gstreamer.md";
    std::vector<std::vector<std::string>> rows;
    bool inSection = false;
    for (std::string line; std::getline(document, line);) {
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## Properties";
        if (!inSection || line.rfind("| `", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::size_t from = 1;
        for (std::size_t bar = line.find(" | ", from); bar != std::string::npos; bar = line.find(" | ", from)) {
            cells.push_back(line.substr(from + 1, bar - from - 1));
            from = bar + 2;
        }
        rows.push_back(cells);
    }
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element.harness->element), &count);
    std::vector<GParamSpec*> own;
    for (guint i = 0; i < count; ++i)
        if (specs[i]->owner_type == G_OBJECT_TYPE(element.harness->element))
            own.push_back(specs[i]);
    g_free(specs);
    ASSERT_EQ(rows.size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        GParamSpec* spec = own[i];
        SCOPED_TRACE(spec->name);
        ASSERT_GE(rows[i].size(), 3u);
        EXPECT_EQ(rows[i][0], "`" + std::string(spec->name) + "`");
        if (G_IS_PARAM_SPEC_DOUBLE(spec)) {
            const GParamSpecDouble* d = G_PARAM_SPEC_DOUBLE(spec);
            EXPECT_EQ(rows[i][1], "double " + NumberText(d->minimum) + ".." + NumberText(d->maximum));
            EXPECT_EQ(rows[i][2], NumberText(d->default_value));
        } else if (G_IS_PARAM_SPEC_UINT(spec)) {
            const GParamSpecUInt* u = G_PARAM_SPEC_UINT(spec);
            EXPECT_EQ(rows[i][1], "uint " + std::to_string(u->minimum) + ".." + std::to_string(u->maximum));
            EXPECT_EQ(rows[i][2], std::to_string(u->default_value));
        } else if (G_IS_PARAM_SPEC_ENUM(spec)) {
            const GParamSpecEnum* e = G_PARAM_SPEC_ENUM(spec);
            EXPECT_EQ(rows[i][1], "enum");
            EXPECT_EQ(
                rows[i][2], "`" + std::string(g_enum_get_value(e->enum_class, e->default_value)->value_nick) + "`");
        } else {
            EXPECT_EQ(rows[i][1], "string");
            EXPECT_EQ(rows[i][2], "`" + std::string(G_PARAM_SPEC_STRING(spec)->default_value) + "`");
        }
    }
}

TEST(Element, ABadTextIsRefusedAndTheValueKept)
{
    Element element(CapsOf(GST_VIDEO_FORMAT_I420));
    struct Case {
        const char* property;
        const char* good;
        const char* bad;
    };
    for (const Case& c : {Case {"saturation", "1.5", "5"}, Case {"saturation", "off", "much"},
             Case {"levels", "quantiles:1,2", "quantiles:60,50"}, Case {"levels", "range", "darker"}}) {
        SCOPED_TRACE(std::string(c.property) + " " + c.bad);
        element.SetString(c.property, c.good);
        element.SetString(c.property, c.bad);
        gchar* text = nullptr;
        g_object_get(element.harness->element, c.property, &text, nullptr);
        EXPECT_STREQ(text, c.good);
        g_free(text);
    }
}

TEST(Element, ReportsTheFramesItHoldsAsLatency)
{
    struct Case {
        guint smooth;
        GstClockTime latency; // at 25 frames a second
    };
    for (const Case& c : {Case {0, 0}, Case {1, 80 * GST_MSECOND}, Case {4, 200 * GST_MSECOND}}) {
        SCOPED_TRACE("smooth " + std::to_string(c.smooth));
        Element element(CapsOf(GST_VIDEO_FORMAT_I420));
        element.SetUint("smooth", c.smooth);
        EXPECT_EQ(element.Push(FadeFrame(0), 0), GST_FLOW_OK);
        EXPECT_EQ(gst_harness_query_latency(element.harness), c.latency);
    }
}

TEST(Element, HoldsSmoothPlusOneFramesAndDrainsThemAtTheEnd)
{
    Element element(CapsOf(GST_VIDEO_FORMAT_I420));
    element.SetUint("smooth", 3);
    std::vector<GstBuffer*> out;
    for (unsigned int k = 0; k < 8; ++k) {
        ASSERT_EQ(element.Push(FadeFrame(k), k), GST_FLOW_OK);
        std::vector<GstBuffer*> now = element.Pull();
        // Frame k - 4 once frame k is in.
        EXPECT_EQ(now.size(), k >= 4 ? 1u : 0u) << "after frame " << k;
        out.insert(out.end(), now.begin(), now.end());
    }
    element.PushEvent(gst_event_new_eos());
    std::vector<GstBuffer*> rest = element.Pull();
    EXPECT_EQ(rest.size(), 4u);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), 8u);
    for (unsigned int k = 0; k < out.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(GST_BUFFER_PTS(out[k]), gst_util_uint64_scale_int(GST_SECOND, static_cast<gint>(k), 25));
        EXPECT_EQ(GST_BUFFER_DURATION(out[k]), GST_SECOND / 25);
    }
    Unref(out);
    const std::vector<std::string> log = AfterStart(element.Log());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "event eos");
}

TEST(Element, EventsBetweenFramesKeepTheirPlace)
{
    Element element(CapsOf(GST_VIDEO_FORMAT_I420));
    element.SetUint("smooth", 2);
    for (unsigned int k = 0; k < 6; ++k) {
        ASSERT_EQ(element.Push(FadeFrame(k), k), GST_FLOW_OK);
        if (k == 1)
            element.PushEvent(gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, gst_structure_new_empty("marker")));
    }
    element.PushEvent(gst_event_new_eos());
    std::vector<GstBuffer*> out = element.Pull();
    Unref(out);
    const std::vector<std::string> expected = {
        "buffer 0", "buffer 1", "event custom-downstream", "buffer 2", "buffer 3", "buffer 4", "buffer 5", "event eos"};
    EXPECT_EQ(AfterStart(element.Log()), expected);
}

TEST(Element, AFlushASegmentOrAStreamStartsTheCorrectionsAfresh)
{
    // A seek delivers a flush and a new segment; a non-flushing seek or a
    // playlist a new segment or stream alone.
    const Outputs fresh = Fresh(6, 10, 3);
    const Outputs continued = Fresh(0, 10, 3);
    const Outputs before = Fresh(0, 6, 3); // the first six frames, ended there
    struct Case {
        const char* label;
        bool flush;
        bool stream;
    };
    for (const Case& c : {Case {"flush and segment", true, false}, Case {"segment", false, false},
             Case {"stream start and segment", false, true}}) {
        SCOPED_TRACE(c.label);
        Element element(CapsOf(GST_VIDEO_FORMAT_I420));
        element.SetUint("smooth", 3);
        for (unsigned int k = 0; k < 6; ++k)
            ASSERT_EQ(element.Push(FadeFrame(k), k), GST_FLOW_OK);
        std::vector<GstBuffer*> first = element.Pull();
        if (c.flush) {
            element.PushEvent(gst_event_new_flush_start());
            element.PushEvent(gst_event_new_flush_stop(TRUE));
        }
        if (c.stream)
            element.PushEvent(gst_event_new_stream_start("second"));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        element.PushEvent(gst_event_new_segment(&segment));
        std::vector<GstBuffer*> drained = element.Pull();
        for (unsigned int k = 6; k < 10; ++k)
            ASSERT_EQ(element.Push(FadeFrame(k), k), GST_FLOW_OK);
        element.PushEvent(gst_event_new_eos());
        std::vector<GstBuffer*> after = element.Pull();

        // Before: the two frames out before the cut, as in any run; the
        // four held are dropped by a flush, else corrected as at an end.
        const Outputs firstOut = SamplesOf(first, I420());
        ASSERT_EQ(firstOut.size(), 2u);
        EXPECT_EQ(firstOut[0], before[0]);
        EXPECT_EQ(firstOut[1], before[1]);
        const Outputs drainedOut = SamplesOf(drained, I420());
        if (c.flush) {
            EXPECT_TRUE(drainedOut.empty());
        } else {
            ASSERT_EQ(drainedOut.size(), 4u);
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_EQ(drainedOut[k], before[k + 2]) << "frame " << k + 2;
        }
        // After: as a stream starting there, which differs from the frames
        // of an uncut run.
        const Outputs afterOut = SamplesOf(after, I420());
        ASSERT_EQ(afterOut.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(afterOut[k], fresh[k]) << "frame " << k + 6;
        EXPECT_NE(afterOut[0], continued[6]);
        Unref(first);
        Unref(drained);
        Unref(after);
    }
}

// Frames 0 .. 9 of the fade through one element with smooth=2, property
// set to value (as gst-launch-1.0 sets it) before frame 6, to the end.
Outputs ChangedAtSix(const char* property, const char* value)
{
    Element element(CapsOf(GST_VIDEO_FORMAT_I420));
    element.SetUint("smooth", 2);
    for (unsigned int k = 0; k < 10; ++k) {
        if (k == 6)
            element.SetString(property, value);
        EXPECT_EQ(element.Push(FadeFrame(k), k), GST_FLOW_OK);
    }
    element.PushEvent(gst_event_new_eos());
    std::vector<GstBuffer*> out = element.Pull();
    const Outputs got = SamplesOf(out, I420());
    Unref(out);
    return got;
}

TEST(Element, ANewStrengthKeepsTheFramesHeldAnotherSmoothingDrainsThem)
{
    {
        SCOPED_TRACE("strength");
        const Outputs full = Fresh(0, 10, 2);
        const Outputs half = Fresh(0, 10, 2, 0.5);
        const Outputs got = ChangedAtSix("strength", "0.5");
        ASSERT_EQ(got.size(), 10u);
        // Frames 0 .. 2 were out before the change; the others come out at
        // the new strength, nothing drained: frames 3 .. 7 on windows that
        // reach frames measured before the change (the levels are measured
        // after the white balance, at its strength), frames 8 and 9 on
        // frames measured after it alone.
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            if (k < 3)
                EXPECT_EQ(got[k], full[k]);
            else if (k < 8)
                EXPECT_NE(got[k], full[k]);
            else
                EXPECT_EQ(got[k], half[k]);
        }
    }
    {
        SCOPED_TRACE("smooth");
        const Outputs before = Fresh(0, 6, 2);
        const Outputs after = Fresh(6, 10, 0);
        const Outputs got = ChangedAtSix("smooth", "0");
        ASSERT_EQ(got.size(), 10u);
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], k < 6 ? before[k] : after[k - 6]) << "frame " << k;
    }
}

} // namespace
} // namespace autocorrect::gst::test
