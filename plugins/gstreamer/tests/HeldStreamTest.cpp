// The stream of held frames from the inside: when each frame comes out, and
// which frames its window takes.
#include "HeldStream.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace autocorrect::gst::test {
namespace {

using Samples = std::vector<std::vector<std::uint8_t>>;

// Copies the 8-bit planes, so it suits clips of depth 8, which the fixtures make by default.
Samples SamplesOfFrame(const Frame& frame)
{
    Samples samples;
    for (const Plane& plane : frame.planes)
        samples.push_back(plane.samples);
    return samples;
}

CorrectionSettings Smoothed(unsigned int smooth)
{
    CorrectionSettings settings;
    settings.smooth = smooth;
    return settings;
}

// Every frame of clip through one stream, to its end.
std::vector<Samples> RunClip(const std::vector<Frame>& clip, unsigned int smooth)
{
    HeldStream stream(Smoothed(smooth));
    std::vector<Samples> out;
    Decisions decisions;
    for (const Frame& frame : clip) {
        stream.Add(frame);
        // Takes frames as soon as they are ready, as a live stream would, so the result also
        // covers what the stream keeps between calls.
        while (stream.Ready())
            out.push_back(SamplesOfFrame(stream.Take(decisions)));
    }
    // The last frames wait for neighbours that never come; End makes them ready with the window
    // they have.
    stream.End();
    while (stream.Ready())
        out.push_back(SamplesOfFrame(stream.Take(decisions)));
    return out;
}

// The end is exclusive: Part(clip, 5, 10) holds frames 5 to 9.
std::vector<Frame> Part(const std::vector<Frame>& clip, std::size_t first, std::size_t last)
{
    return {clip.begin() + static_cast<std::ptrdiff_t>(first), clip.begin() + static_cast<std::ptrdiff_t>(last)};
}

TEST(HeldStream, FrameKComesOutWhenFrameKPlusSmoothPlusOneHasGoneIn)
{
    const std::vector<Frame> clip = Fade(12);
    for (const unsigned int smooth : {0u, 1u, 3u, 7u}) {
        SCOPED_TRACE("smooth " + std::to_string(smooth));
        // With smoothing, a frame waits for one frame more than smooth: 4 for smooth 3. Without it
        // there is no wait at all.
        const unsigned int delay = smooth == 0 ? 0 : smooth + 1;
        EXPECT_EQ(HeldStream::Delay(smooth), delay);
        HeldStream stream(Smoothed(smooth));
        Decisions decisions;
        std::size_t taken = 0;
        for (std::size_t added = 0; added < clip.size(); ++added) {
            stream.Add(clip[added]);
            // Frames 0 .. added - delay can be out.
            const std::size_t due = added + 1 >= delay ? added + 1 - delay : 0;
            while (stream.Ready()) {
                stream.Take(decisions);
                ++taken;
            }
            // For smooth 3 the delay is 4: after frames 0 to 3 nothing is out, after frame 4 one
            // frame is, after frame 11 eight are. The condition in due keeps the unsigned
            // subtraction from wrapping while fewer frames than the delay have gone in.
            EXPECT_EQ(taken, due) << "after frame " << added;
            EXPECT_EQ(stream.Held(), added + 1 - taken);
        }
        stream.End();
        while (stream.Ready()) {
            stream.Take(decisions);
            ++taken;
        }
        EXPECT_EQ(taken, clip.size());
        EXPECT_EQ(stream.Held(), 0u);
    }
}

TEST(HeldStream, SmoothingChangesAFadesFrames)
{
    // The fixture the tests below rely on: in a fade, a frame's window
    // corrects it otherwise than it is corrected alone.
    const std::vector<Frame> clip = Fade(6);
    const std::vector<Samples> alone = RunClip(clip, 0);
    const std::vector<Samples> smoothed = RunClip(clip, 2);
    ASSERT_EQ(alone.size(), clip.size());
    ASSERT_EQ(smoothed.size(), clip.size());
    // Checks frames 1 to 4, which have a neighbour on both sides; the first and last are left out.
    for (std::size_t k = 1; k + 1 < clip.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_NE(alone[k], smoothed[k]);
    }
}

TEST(HeldStream, WindowsStopAtACut)
{
    // Two shots, each a fade: each frame is corrected as in a stream of its
    // own shot alone.
    std::vector<Frame> first = Fade(5);
    std::vector<Frame> second;
    for (int lift = 0; lift < 5; ++lift) {
        Frame frame = OtherShot();
        // Plane 0 is luma, so this shot brightens by 0, 3, 6, 9 and 12 levels while its cast stays
        // the same.
        for (std::uint8_t& v : frame.planes[0].samples)
            v = ClampToByte(v + 3 * lift);
        second.push_back(frame);
    }
    std::vector<Frame> clip = first;
    clip.insert(clip.end(), second.begin(), second.end());
    // With smooth 3 and five frames a shot, windows would cross the cut if nothing stopped them:
    // frame 2 would reach frame 5, the first of the second shot.
    std::vector<Samples> expected = RunClip(first, 3);
    const std::vector<Samples> after = RunClip(second, 3);
    expected.insert(expected.end(), after.begin(), after.end());
    const std::vector<Samples> got = RunClip(clip, 3);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(got[k], expected[k]);
    }
}

TEST(HeldStream, AfterAResetFramesAreCorrectedAsAStreamStartingThere)
{
    const std::vector<Frame> clip = Fade(10);
    const std::vector<Samples> fresh = RunClip(Part(clip, 5, 10), 2);
    const std::vector<Samples> continued = RunClip(clip, 2);

    HeldStream stream(Smoothed(2));
    Decisions decisions;
    // Nothing is taken here, so frames that are already ready are dropped by the reset along with
    // the waiting ones.
    for (std::size_t k = 0; k < 5; ++k)
        stream.Add(clip[k]);
    stream.Reset();
    EXPECT_EQ(stream.Held(), 0u);
    std::vector<Samples> got;
    for (std::size_t k = 5; k < 10; ++k) {
        stream.Add(clip[k]);
        while (stream.Ready())
            got.push_back(SamplesOfFrame(stream.Take(decisions)));
    }
    stream.End();
    while (stream.Ready())
        got.push_back(SamplesOfFrame(stream.Take(decisions)));
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 5));
        EXPECT_EQ(got[k], fresh[k]);
        // The first two frames' windows reached back before the reset.
        if (k < 2) {
            // With smooth 2, frame 5's window in the whole clip starts at frame 3 and frame 6's at
            // frame 4, both before the reset. Frame 7's starts at frame 5, so from there on the
            // two runs needn't differ.
            EXPECT_NE(got[k], continued[k + 5]);
        }
    }
}

} // namespace
} // namespace autocorrect::gst::test
