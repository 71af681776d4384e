// Pictures of corrections for a person: a labelled before/after preview, the
// report of a frame's correction, and a contact sheet of many corrections.
// All are R'G'B' frames, drawn with cairo in DejaVu Sans.
#pragma once

#include "correct/Decisions.h"

#include <string>
#include <vector>

namespace autocorrect {

enum class PreviewLayout {
    Split, // the picture's left half before, its right half after, a white line between
    Side, // before and after side by side, twice as wide
};

// before and after (R'G'B', grey, or Y'CbCr decoded with coding) in one
// picture, each labelled "before" and "after" on a translucent backing.
Frame Preview(
    const Frame& before, const Frame& after, const YCbCrCoding& coding, PreviewLayout layout = PreviewLayout::Split);

// The report of before's correction into after by decisions: each plane's
// histograms (before, after the white balance when there is one, after)
// with the legal range and the black and white points marked, the curves
// applied with a legend, the white balance, levels and saturation written
// out with their reasons. title heads it (e.g. the file and the frame: any
// text, shortened in the middle when too long).
Frame ReportPicture(const Frame& before, const Frame& after, const Decisions& decisions, const std::string& title = "");

// frame (R'G'B', grey, or Y'CbCr decoded with coding) shrunk to width
// pixels across (never enlarged), each pixel the mean of the area it
// covers; the height keeps the aspect ratio. R'G'B'.
Frame Thumbnail(const Frame& frame, const YCbCrCoding& coding, unsigned int width);

// The width a contact sheet draws each picture at.
inline constexpr unsigned int kThumbnailWidth = 240;

// frame's Thumbnail for a contact sheet: fitted into a kThumbnailWidth
// square (an upright picture shrunk to kThumbnailWidth tall), so that a
// sheet's pictures hold little memory and each can be drawn.
Frame ContactThumbnail(const Frame& frame, const YCbCrCoding& coding);

// One correction on a contact sheet: its name (printable text, e.g. the file
// name) and its pictures, best already shrunk with Thumbnail to
// kThumbnailWidth so that a sheet of many holds little memory.
struct ContactEntry {
    std::string name;
    Frame before;
    Frame after;
    YCbCrCoding coding; // for Y'CbCr pictures
};

// The entries' before/after pairs in a grid, the name under each pair: up to
// 60 pairs three to a row, each picture fitted into a kThumbnailWidth
// square; more pairs get smaller squares (64 pixels at least) and more to a
// row, the sheet keeping its width (about 1550 pixels) and about its area,
// and so its memory (docs/benchmarks.md, "The contact sheet's memory"). Throws
// FormatError for more than ContactSheetLimit entries.
Frame ContactSheet(const std::vector<ContactEntry>& entries);

// The most entries a contact sheet holds whatever their pictures' shapes
// (2,826): what a batch is checked against before it starts.
std::size_t ContactSheetLimit();

// The same, drawn through painter (of the size ContactSheet gives).
class Painter;
void DrawContactSheet(Painter& painter, const std::vector<ContactEntry>& entries);

// Writes an R'G'B' or grey picture to a PNG file (replaced only when
// complete). Throws FormatError.
void WritePicture(const std::string& path, const Frame& picture);

} // namespace autocorrect
