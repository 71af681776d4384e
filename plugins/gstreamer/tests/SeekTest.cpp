// A real seek in a real pipeline: filesrc ! y4mdec ! vornakautocorrect !
// appsink on a Y4M fade, seeked with gst_element_seek to a frame in the
// middle. The frames from there are corrected as the element corrects a
// file that starts there, not with the history before the seek. Skipped
// where GStreamer's y4mdec (gstreamer1.0-plugins-bad) or appsink are
// missing.
#include "Fixtures.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace autocorrect::gst::test {
namespace {

// At 25 frames per second, frame 6 lies 240 ms into the 12-frame clip. Six frames come before it
// and six follow from it on, itself included.
constexpr unsigned int kFrames = 12;
constexpr unsigned int kSeekTo = 6;

// The fade's frames first .. last - 1 as an I420 Y4M file.
std::string WriteClip(const std::string& name, unsigned int first, unsigned int last)
{
    // The process id keeps test processes running at the same time from overwriting each other's
    // clips.
    const std::string path = ::testing::TempDir() + name + "-" + std::to_string(getpid()) + ".y4m";
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F25:1 Ip A1:1 C420jpeg\n";
    const GstVideoInfo y444 = InfoOf(GST_VIDEO_FORMAT_Y444);
    const GstVideoInfo i420 = InfoOf(GST_VIDEO_FORMAT_I420);
    // The fade is made at full length even for the tail, so frame k has the same picture in both
    // files.
    const std::vector<Frame> clip = Fade(kFrames);
    for (unsigned int k = first; k < last; ++k) {
        GstBuffer* made = Buffer444(clip[k]);
        GstBuffer* frame = Convert(made, y444, i420);
        const std::vector<std::uint8_t> samples = Samples(frame, i420);
        out << "FRAME\n";
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
        gst_buffer_unref(made);
        gst_buffer_unref(frame);
    }
    // The stream closes on return, which flushes the file before a pipeline opens it.
    return path;
}

// Owns one pipeline and its sink. Construction leaves it stopped; Pause or Play sets it going.
struct Pipeline {
    explicit Pipeline(const std::string& file)
    {
        GError* error = nullptr;
        // With sync=false the sink hands frames over without waiting for their presentation time.
        const std::string description
            = "filesrc location=\"" + file + "\" ! y4mdec ! vornakautocorrect smooth=3 ! appsink name=out sync=false";
        pipeline = gst_parse_launch(description.c_str(), &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
        }
        // This lookup returns a reference of its own, so the destructor releases the sink as well
        // as the pipeline.
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    }
    ~Pipeline()
    {
        // An element must be back in the NULL state before its last reference goes.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    bool Pause()
    {
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        // The state change may finish asynchronously, once a first frame has reached the sink, so
        // wait up to ten seconds for it.
        return gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    }

    // Every frame to the end, with its number by its timestamp.
    std::vector<std::pair<unsigned int, std::vector<std::uint8_t>>> Play()
    {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        std::vector<std::pair<unsigned int, std::vector<std::uint8_t>>> frames;
        const GstVideoInfo i420 = InfoOf(GST_VIDEO_FORMAT_I420, "");
        // A null sample means either end of stream or a ten-second timeout; the check after the
        // loop tells them apart.
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            // Rounds PTS * 25 / GST_SECOND: 240000000 ns gives 6, and so does 239999999, which
            // truncation would turn into 5.
            const auto frame
                = static_cast<unsigned int>(gst_util_uint64_scale_round(GST_BUFFER_PTS(buffer), 25, GST_SECOND));
            // The buffer belongs to the sample, so its contents are taken before the sample is
            // released.
            frames.emplace_back(frame, Samples(buffer, i420));
            gst_sample_unref(sample);
        }
        EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
        return frames;
    }

    GstElement* pipeline;
    GstElement* sink;
};

TEST(Seek, FramesAfterASeekAreCorrectedAsAFileStartingThere)
{
    LoadPlugin();
    for (const char* factory : {"filesrc", "y4mdec", "appsink"})
        if (GstElementFactory* found = gst_element_factory_find(factory))
            gst_object_unref(found);
        else
            GTEST_SKIP() << "skipped: GStreamer's " << factory << " is not installed";

    const std::string whole = WriteClip("whole", 0, kFrames);
    const std::string tail = WriteClip("tail", kSeekTo, kFrames);
    std::vector<std::pair<unsigned int, std::vector<std::uint8_t>>> continued;
    std::vector<std::pair<unsigned int, std::vector<std::uint8_t>>> fresh;
    {
        Pipeline run(whole);
        continued = run.Play();
    }
    {
        Pipeline run(tail);
        fresh = run.Play();
    }
    Pipeline seeked(whole);
    // Pausing first pushes at least one frame through the element, so it has seen a picture from
    // before the seek.
    ASSERT_TRUE(seeked.Pause());
    // The target is 1000000000 * 6 / 25 = 240000000 ns. FLUSH discards what is already queued, the
    // waiting first frame included; ACCURATE asks for exactly this position.
    ASSERT_TRUE(gst_element_seek_simple(seeked.pipeline, GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
        gst_util_uint64_scale_int(GST_SECOND, kSeekTo, 25)));
    // The flush costs the sink its waiting frame, so the pause has to complete again.
    ASSERT_EQ(gst_element_get_state(seeked.pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    const std::vector<std::pair<unsigned int, std::vector<std::uint8_t>>> after = seeked.Play();
    // Removed ahead of the assertions, since a failing ASSERT leaves the test at once.
    std::remove(whole.c_str());
    std::remove(tail.c_str());

    // The sizes are settled first because the comparisons below index all three vectors.
    ASSERT_EQ(continued.size(), kFrames);
    ASSERT_EQ(fresh.size(), kFrames - kSeekTo);
    ASSERT_EQ(after.size(), kFrames - kSeekTo);
    for (std::size_t k = 0; k < after.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + kSeekTo));
        // Only the seeked run's number is checked: the tail file's timestamps start again from
        // zero.
        EXPECT_EQ(after[k].first, k + kSeekTo);
        EXPECT_EQ(after[k].second, fresh[k].second);
    }
    // Without the reset, the frame seeked to would have been corrected with
    // the three before it.
    EXPECT_NE(after[0].second, continued[kSeekTo].second);
}

} // namespace
} // namespace autocorrect::gst::test
