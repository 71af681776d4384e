// Small generated clips for the element's tests, raw video buffers made from
// them (4:4:4 and R'G'B' written here, every other layout by GStreamer's own
// converter), and the element in a GstHarness.
#pragma once

#include "base/Frame.h"

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <string>
#include <vector>

namespace autocorrect::gst::test {

constexpr unsigned int kWidth = 161; // odd: chroma of half a pixel more
constexpr unsigned int kHeight = 91;

// The built-in scene, damaged (faded, colour-cast, dull), as limited-range
// BT.601 Y'CbCr 4:4:4 at depth, kWidth x kHeight; brighter by lift levels.
Frame Damaged(unsigned int depth = 8, int lift = 0);
// Another shot: the damaged scene mirrored, with a warmer cast.
Frame OtherShot(unsigned int depth = 8);
// A fade of frames frames: the damaged scene lifted by 4 more levels each
// frame, so that each frame's corrections differ from its neighbours'.
std::vector<Frame> Fade(unsigned int frames, unsigned int depth = 8);

// The damaged scene as R'G'B', with an alpha ramp where alpha.
Frame DamagedRgb(bool alpha);

// Caps of a format at the fixtures' size, 25 frames a second, with
// colorimetry (e.g. "bt601"; empty: GStreamer's default for the size).
std::string CapsOf(GstVideoFormat format, const std::string& colorimetry = "bt601");
GstVideoInfo InfoOf(GstVideoFormat format, const std::string& colorimetry = "bt601");

// A Y'CbCr 4:4:4 frame as a buffer of Y444, Y444_10LE, _12LE or _16LE by its
// depth (or GRAY8 / GRAY16_LE of its luma, with gray); an R'G'B' frame as
// RGBA (opaque without alpha).
GstBuffer* Buffer444(const Frame& frame, bool gray = false);
// buffer (of from) in another layout, by GStreamer's converter (nearest
// chroma, no dither: the samples as they are where the layouts agree).
GstBuffer* Convert(GstBuffer* buffer, const GstVideoInfo& from, const GstVideoInfo& to);
// The bytes of every sample of a buffer, row by row, without padding.
std::vector<std::uint8_t> Samples(GstBuffer* buffer, const GstVideoInfo& info);

// GStreamer, initialised once in a registry of the tests' own with the
// system's plugins of TEST_SYSTEM_PLUGINS alone, and the element's plugin
// loaded from the build; fails the test when it cannot be.
void LoadPlugin();

// The element in a harness, its source pad's caps set.
struct Element {
    explicit Element(const std::string& caps);
    ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    void SetUint(const char* property, guint value);
    void SetDouble(const char* property, double value);
    void SetString(const char* property, const char* value);
    // Takes the buffer; its timestamp frame / 25 s.
    GstFlowReturn Push(GstBuffer* buffer, unsigned int frame);
    void PushEvent(GstEvent* event);
    // The buffers that came out so far, in order (taken from the harness).
    std::vector<GstBuffer*> Pull();
    // Every buffer and event that left the element, in order: "buffer 3"
    // (its frame by its timestamp), "event tag", ...
    std::vector<std::string> Log() const;

    GstHarness* harness;
    std::vector<std::string> log;
};

// Each buffer's samples.
std::vector<std::vector<std::uint8_t>> SamplesOf(const std::vector<GstBuffer*>& buffers, const GstVideoInfo& info);
void Unref(std::vector<GstBuffer*>& buffers);

} // namespace autocorrect::gst::test
