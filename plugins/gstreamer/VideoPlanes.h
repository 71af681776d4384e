// GStreamer's raw video frames to and from the tool's planes, in any layout
// GstVideoInfo describes by its components: planar, semi-planar (NV12's
// interleaved chroma) or packed (YUY2, RGBA), 8 bits or 9 to 16 bits in
// little-endian words at any shift (P010's samples in the high bits).
// Y'CbCr stays Y'CbCr, in the coding the caps' colorimetry gives; R'G'B' is
// corrected as the tool corrects a picture, the alpha as the frei0r filter
// carries it.
#pragma once

#include "base/Frame.h"

#include <gst/video/video.h>

namespace autocorrect::gst {

// Whether the element reads and writes the format (the formats of its pad
// templates).
bool Supported(GstVideoFormat format);
// The formats of its pad templates, for caps ("{ I420, NV12, ... }").
const char* SupportedFormats();

// The coding of a Y'CbCr stream from its colorimetry: full range for
// 0..255, limited otherwise (the tool's default for video); the BT.601 or
// BT.709 coefficients where the caps name them, the tool's own choice by
// the height (709 from 720 lines) for any other matrix.
YCbCrCoding CodingOf(const GstVideoInfo& info);

// Fills frame (its memory reused from the last call) from a mapped frame
// of a supported format.
void ReadFrame(const GstVideoFrame& video, Frame& frame);
// Writes frame's samples into a mapped frame of the layout it was read from
// (the alpha where the format has one: the frame's own, else opaque).
void WriteFrame(const Frame& frame, GstVideoFrame& video);

} // namespace autocorrect::gst
