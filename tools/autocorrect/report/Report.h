// The report of one frame's correction, laid out for a person: a title,
// each plane's histogram before, after the white balance (where the black
// and white points are measured, marked) and after, with the legal range on
// their axes; the curves applied, with a legend; the white balance's grey,
// strength and matrix, the saturation gain, and every decision's reason.
#pragma once

#include "correct/Decisions.h"
#include "report/Canvas.h"

#include <string>
#include <vector>

namespace autocorrect {

// One histogram of the report. Value v's bin is centred on
// plot.x + (v + 0.5) * plot.width / 256, and so are its tick labels and marks.
struct HistogramPanel {
    std::string plane; // "R", "G", "B", "Y", "Cb", "Cr"
    std::string column; // the column's heading: "before", "after white balance", "after"
    Rect plot; // the bars
    Rect area; // the bars with their marks' labels above and axis labels below
    bool marked = false; // the black and white points are marked on it
};

struct ReportLayout {
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<HistogramPanel> histograms;
    Rect curves; // the curves' plot: input 0..255 along x, output up
};

// Draws the report of before's correction into after through painter; title
// is its first line (e.g. the file and frame). Returns where its parts are.
ReportLayout DrawReport(
    Painter& painter, const Frame& before, const Frame& after, const Decisions& decisions, const std::string& title);

} // namespace autocorrect
