#include "report/Report.h"

#include "correct/Correction.h"
#include "correct/Levels.h"
#include "report/Pictures.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace autocorrect {

namespace {

// A dark page, like a video scope: the planes' colours read best on it.
const Colour kBackground = Colour::Rgb(24, 25, 28);
const Colour kPanel = Colour::Rgb(36, 38, 43);
const Colour kGrid = Colour::Rgb(62, 65, 72);
const Colour kText = Colour::Rgb(234, 234, 234);
const Colour kDim = Colour::Rgb(158, 162, 170);
const Colour kLegal = Colour::Rgb(224, 170, 66);
const Colour kOutside = Colour::Rgb(224, 170, 66, 0.09);
const Colour kMark = Colour::Rgb(252, 252, 252);
const Colour kRed = Colour::Rgb(238, 94, 94);
const Colour kGreen = Colour::Rgb(90, 202, 112);
const Colour kBlue = Colour::Rgb(96, 150, 252);
const Colour kLuma = Colour::Rgb(226, 226, 226);

const Font kTitleFont {20, true};
const Font kSubtitleFont {13};
const Font kHeadingFont {14, true};
const Font kBodyFont {13};
const Font kNoteFont {11};
const Font kTickFont {10};
const Font kPlaneFont {15, true};
const Font kMonoFont {13, false, true};

// The page: margins, the plane names' column, the histograms' columns.
constexpr double kMargin = 24;
constexpr double kPageWidth = 912;
constexpr double kNameColumn = 40;
constexpr double kColumnGap = 28;
constexpr double kHistogramTop = 130;
constexpr double kMarkBand = 18;
constexpr double kPlotHeight = 84;
constexpr double kAxisBand = 18;
constexpr double kRowGap = 12;
constexpr double kCurveSize = 256;
constexpr double kLine = 19; // body text line height
constexpr double kKeyColumn = 86; // the keys of the text rows

Colour PlaneColour(const std::string& plane)
{
    if (plane == "R" || plane == "Cr")
        return kRed;
    if (plane == "G")
        return kGreen;
    if (plane == "B" || plane == "Cb")
        return kBlue;
    if (plane == "Y")
        return kLuma;
    return kText;
}

std::string DisplayName(const std::string& plane)
{
    return plane == "RGB" ? "R, G, B" : plane;
}

std::string Range(unsigned int low, unsigned int high)
{
    return std::to_string(low) + "\u2013" + std::to_string(high);
}

// The plane names of a frame, in plane order.
std::vector<std::string> PlaneNames(const Frame& frame)
{
    if (frame.model == ColorModel::Rgb)
        return {"R", "G", "B"};
    if (frame.model == ColorModel::YCbCr && frame.planes.size() >= 3)
        return {"Y", "Cb", "Cr"};
    return {"Y"};
}

// The levels whose black and white points plane p went through, if any.
const PlaneLevels* LevelsOf(const Decisions& d, const std::string& plane)
{
    for (const PlaneLevels& levels : d.levels)
        if (levels.plane == plane)
            return &levels;
    if (d.kind.model == ColorModel::Rgb)
        for (const PlaneLevels& levels : d.levels)
            if (levels.plane == "RGB")
                return &levels;
    return nullptr;
}

SampleRange LegalOf(const Decisions& d, const std::string& plane)
{
    if (const PlaneLevels* levels = LevelsOf(d, plane))
        return levels->legal;
    const bool full = d.kind.coding.fullRange;
    return plane == "Cb" || plane == "Cr" ? ChromaLegal(full) : LumaLegal(full);
}

std::vector<std::string> Wrap(Painter& painter, const std::string& text, const Font& font, double width)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && painter.TextWidth(longer, font) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        start = end + 1;
    }
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

// One histogram column: its heading, a note under it, its picture.
struct Column {
    std::string heading;
    std::string note;
    const Frame* frame = nullptr;
    bool marked = false;
};

// One curve of the curves plot: the planes whose tables are this one.
struct Curve {
    std::vector<std::string> planes;
    std::optional<kernels::Table> table; // none: unchanged
    std::string label;
};

// A line of the text column: a key (e.g. "grey") and its text, or the matrix.
struct TextRow {
    std::string key;
    Colour keyColour = kDim;
    std::string text;
    Colour colour = kText;
    const Matrix3* matrix = nullptr;
    bool boldKey = false; // a plane's name
};

struct Section {
    std::string heading;
    std::vector<TextRow> rows;
};

// Everything the report says, before it is laid out.
struct Content {
    std::string title;
    std::string subtitle;
    std::vector<std::string> planes;
    std::vector<Column> columns;
    std::vector<std::vector<Vornak::Proc::Histogram>> histograms; // [column][plane]
    std::vector<Curve> curves;
    std::vector<Section> sections;
    bool limited = false;
};

std::string Subtitle(const Frame& before, const Decisions& d)
{
    std::string text = std::to_string(before.width) + " \u00d7 " + std::to_string(before.height) + " ";
    if (before.model == ColorModel::Rgb)
        text += "R'G'B' picture";
    else if (before.model == ColorModel::Grey)
        text += "grey picture";
    else if (before.planes.size() < 3)
        text += "Y' (monochrome) video";
    else
        text += std::string("Y'CbCr ")
            + (before.subsampling == Subsampling::S420        ? "4:2:0"
                    : before.subsampling == Subsampling::S422 ? "4:2:2"
                                                              : "4:4:4")
            + " video";
    if (before.model == ColorModel::YCbCr && d.kind.chroma)
        text += d.kind.coding.standard == YCbCrStandard::Bt709 ? ", BT.709" : ", BT.601";
    if (d.kind.coding.fullRange)
        text += ", full range (0\u2013255)";
    else if (before.model == ColorModel::YCbCr && d.kind.chroma)
        text += ", limited range (luma 16\u2013235, chroma 16\u2013240)";
    else
        text += ", limited range (16\u2013235)";
    return text;
}

std::string Applied(const Decisions& d)
{
    std::vector<std::string> parts;
    if (d.WhiteBalanced())
        parts.push_back("white balance");
    if (std::any_of(d.planeTables.begin(), d.planeTables.end(), [](const auto& t) { return t.has_value(); }))
        parts.push_back("levels");
    if (d.Saturated())
        parts.push_back("saturation");
    if (parts.empty())
        return "nothing changed";
    std::string text = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text + " applied";
}

std::vector<Curve> Curves(const Decisions& d, const std::vector<std::string>& planes)
{
    std::vector<Curve> curves;
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const std::optional<kernels::Table>& table = d.planeTables[p];
        auto same = std::find_if(curves.begin(), curves.end(), [&](const Curve& c) { return c.table == table; });
        if (same == curves.end()) {
            curves.push_back({{planes[p]}, table, ""});
        } else {
            same->planes.push_back(planes[p]);
        }
    }
    for (Curve& curve : curves) {
        curve.label = curve.planes[0];
        for (std::size_t i = 1; i < curve.planes.size(); ++i)
            curve.label += ", " + curve.planes[i];
        if (!curve.table)
            curve.label += " unchanged";
        else if (curve.planes[0] == "Cb" && !LevelsOf(d, "Cb"))
            curve.label += ": follow the luma's contrast";
        else if (curve.planes.size() == 3)
            curve.label += ": one curve";
    }
    return curves;
}

// Where the grey came from.
std::string GreySource(const GreyEstimate& g)
{
    if (g.source == "estimated")
        return "estimated from the brightest surfaces and the near-greys";
    if (g.source == "pixel")
        return "the colour of the pixel given";
    return g.source;
}

Section WhiteBalanceSection(const Decisions& d)
{
    Section s {"White balance", {}};
    if (d.grey) {
        const GreyEstimate& g = *d.grey;
        s.rows.push_back({"grey", kDim,
            "R' " + Fixed(g.mean[0], 1) + "  G' " + Fixed(g.mean[1], 1) + "  B' " + Fixed(g.mean[2], 1)});
        s.rows.push_back({"", kDim, GreySource(g), kDim});
        s.rows.push_back({"strength", kDim,
            Fixed(g.strength, 2) + " (cast " + Fixed(g.castOffset, 3) + " from neutral, spread " + Fixed(g.spread, 3)
                + ")"});
    }
    if (!d.whiteBalanceReason.empty())
        s.rows.push_back({"why", kDim, d.whiteBalanceReason});
    if (d.matrix)
        s.rows.push_back({"matrix", kDim, "", kText, &*d.matrix});
    else if (d.grey)
        s.rows.push_back({"matrix", kDim, "none applied", kDim});
    if (s.rows.empty())
        s.rows.push_back({"", kDim, d.kind.chroma ? "off" : "a picture without colour has none to balance", kDim});
    return s;
}

Section LevelsSection(const Decisions& d)
{
    Section s {"Levels", {}};
    if (!d.levels.empty() && !d.levelsMode.empty())
        s.rows.push_back({"mode", kDim, "--levels=" + d.levelsMode, kDim});
    for (const PlaneLevels& l : d.levels) {
        std::string text;
        if (l.used.first > l.used.second) {
            text = "no black and white points";
        } else {
            const SampleRange& points = l.stretched ? l.stretch : l.used;
            text = "black " + std::to_string(points.first) + ", white " + std::to_string(std::min(points.second, 255u));
            if (l.stretched)
                text += " \u2192 " + Range(l.target.first, l.target.second - 1);
        }
        s.rows.push_back({DisplayName(l.plane), PlaneColour(l.plane), text, kText, nullptr, true});
        const auto pair = [](const SampleRange& r) {
            return std::to_string(r.first) + ", " + std::to_string(std::min(r.second, 255u));
        };
        if (l.stretched && l.capped)
            s.rows.push_back({"", kDim, "widened from " + pair(l.used) + " by the gain cap", kDim});
        if (l.own != l.used && l.own.first <= l.own.second)
            s.rows.push_back({"", kDim, "this frame alone: " + pair(l.own), kDim});
        s.rows.push_back({"", kDim, l.reason, kDim});
    }
    if (s.rows.empty())
        s.rows.push_back({"", kDim, "off", kDim});
    return s;
}

Section SaturationSection(const Decisions& d)
{
    Section s {"Saturation", {}};
    if (d.estimatedGain) {
        std::string text = Fixed(d.gain, 3) + " on the chroma (Cb, Cr)";
        if (!d.Saturated())
            text += ": no change";
        if (*d.estimatedGain != d.gain)
            text += ", " + Fixed(*d.estimatedGain, 3) + " at full strength";
        if (d.measured.reach)
            text += "; chroma reach " + std::to_string(*d.measured.reach);
        s.rows.push_back({"gain", kDim, text});
    }
    if (!d.saturationReason.empty())
        s.rows.push_back({"why", kDim, d.saturationReason});
    if (s.rows.empty())
        s.rows.push_back({"", kDim, d.kind.chroma ? "off" : "a picture without colour has none to saturate", kDim});
    return s;
}

Content Describe(
    const Frame& before, const Frame& balanced, const Frame& after, const Decisions& d, const std::string& title)
{
    Content c;
    c.title = title.empty() ? "autocorrect report" : title;
    c.subtitle = Subtitle(before, d);
    c.planes = PlaneNames(before);
    const bool measuredAfterBalance = d.WhiteBalanced() && !d.levels.empty();
    const std::string measuredHere = d.levels.empty() ? "" : "black and white points measured here";
    c.columns.push_back({"before", measuredAfterBalance ? "the input" : measuredHere, &before, !measuredAfterBalance});
    if (measuredAfterBalance)
        c.columns.push_back({"after white balance", measuredHere, &balanced, true});
    c.columns.push_back({"after", Applied(d), &after, false});
    for (const Column& column : c.columns) {
        std::vector<Vornak::Proc::Histogram> histograms;
        for (std::size_t p = 0; p < c.planes.size(); ++p) {
            unsigned int count = 0;
            histograms.push_back(PlaneHistogram(column.frame->planes[p], count));
        }
        c.histograms.push_back(std::move(histograms));
    }
    c.curves = Curves(d, c.planes);
    c.sections = {WhiteBalanceSection(d), LevelsSection(d), SaturationSection(d)};
    c.limited = !d.kind.coding.fullRange;
    return c;
}

// Value v's bin centre on a plot.
double BinX(const Rect& plot, double v)
{
    return plot.x + (v + 0.5) * plot.width / 256.0;
}

// The height of a bar: the square root of its count over the tallest's, so
// that the thin tails the black and white points cut show, and the comb a
// stretch leaves (every other bin empty, its neighbours doubled) does not
// flatten the rest.
double BarHeight(const Vornak::Proc::Histogram& h, std::size_t v, double peak)
{
    return peak > 0 ? std::sqrt(double(h[v]) / peak) : 0.0;
}

// Tick labels under an axis: 0, 128, 255 and the legal range's ends, the
// legal ones winning where two would overlap.
void DrawAxisLabels(Painter& painter, const Rect& plot, const SampleRange& legal, double baseline)
{
    struct Tick {
        unsigned int value;
        bool legal;
    };
    std::vector<Tick> ticks;
    if (legal.first > 0)
        ticks.push_back({legal.first, true});
    if (legal.second < 256)
        ticks.push_back({legal.second - 1, true});
    for (unsigned int value : {0u, 128u, 255u}) {
        const double x = BinX(plot, value);
        const double width = painter.TextWidth(std::to_string(value), kTickFont);
        const bool clear = std::all_of(ticks.begin(), ticks.end(), [&](const Tick& t) {
            if (!t.legal)
                return true;
            const double other = painter.TextWidth(std::to_string(t.value), kTickFont);
            return std::fabs(BinX(plot, t.value) - x) >= (width + other) / 2 + 3;
        });
        if (clear)
            ticks.push_back({value, false});
    }
    for (const Tick& t : ticks)
        painter.Text({BinX(plot, t.value), baseline}, std::to_string(t.value), kTickFont, t.legal ? kLegal : kDim,
            Align::Centre);
}

void DrawHistogram(Painter& painter, const HistogramPanel& panel, const Vornak::Proc::Histogram& h,
    const SampleRange& legal, const Colour& colour, const PlaneLevels* levels)
{
    const Rect& plot = panel.plot;
    const double bin = plot.width / 256.0;
    painter.Fill(plot, kPanel);
    // Outside the legal range: tinted.
    const double legalLeft = BinX(plot, legal.first) - bin / 2;
    const double legalRight = BinX(plot, std::min(legal.second, 256u) - 1) + bin / 2;
    if (legalLeft > plot.x)
        painter.Fill({plot.x, plot.y, legalLeft - plot.x, plot.height}, kOutside);
    if (legalRight < plot.Right())
        painter.Fill({legalRight, plot.y, plot.Right() - legalRight, plot.height}, kOutside);
    for (int quarter = 1; quarter < 4; ++quarter) {
        const double x = plot.x + plot.width * quarter / 4.0;
        painter.Line({x, plot.y}, {x, plot.Bottom()}, kGrid.WithAlpha(0.5), 1);
    }

    const double peak = *std::max_element(h.begin(), h.end());
    std::vector<Point> bars = {{plot.x, plot.Bottom()}};
    for (std::size_t v = 0; v < 256; ++v) {
        const double top = plot.Bottom() - BarHeight(h, v, peak) * (plot.height - 4);
        const double left = plot.x + double(v) * bin;
        bars.push_back({left, top});
        bars.push_back({left + bin, top});
    }
    bars.push_back({plot.Right(), plot.Bottom()});
    painter.Shape(bars, colour.WithAlpha(0.88));

    // The axis: the legal range as a bar along it, its ends labelled.
    painter.Line({plot.x, plot.Bottom() + 0.5}, {plot.Right(), plot.Bottom() + 0.5}, kGrid, 1);
    painter.Fill({legalLeft, plot.Bottom(), legalRight - legalLeft, 3}, kLegal);
    DrawAxisLabels(painter, plot, legal, plot.Bottom() + 15);

    if (!panel.marked || !levels || levels->used.first > levels->used.second)
        return;
    // The black and white points: a line through the bars, a pointer and a
    // label above. Points left alone are dashed.
    const SampleRange& points = levels->stretched ? levels->stretch : levels->used;
    const Dashes dash = levels->stretched ? Dashes {} : Dashes {3, 3, 0};
    const double labelY = plot.y - 6;
    for (int end = 0; end < 2; ++end) {
        const unsigned int value = std::min(end == 0 ? points.first : points.second, 255u);
        const double x = BinX(plot, value);
        painter.Line({x, plot.y - 3}, {x, plot.Bottom()}, kMark.WithAlpha(0.9), 1.5, dash);
        painter.Shape({{x - 4, plot.y - 5}, {x + 4, plot.y - 5}, {x, plot.y}}, kMark);
        const std::string label = (end == 0 ? "black " : "white ") + std::to_string(value);
        const double width = painter.TextWidth(label, kNoteFont);
        if (end == 0)
            painter.Text({std::max(x - 6, plot.x + width), labelY}, label, kNoteFont, kText, Align::Right);
        else
            painter.Text({std::min(x + 6, plot.Right() - width), labelY}, label, kNoteFont, kText, Align::Left);
    }
}

void DrawCurves(Painter& painter, const Rect& plot, const std::vector<Curve>& curves)
{
    painter.Fill(plot, kPanel);
    for (int quarter = 1; quarter < 4; ++quarter) {
        const double x = plot.x + plot.width * quarter / 4.0;
        const double y = plot.y + plot.height * quarter / 4.0;
        painter.Line({x, plot.y}, {x, plot.Bottom()}, kGrid.WithAlpha(0.5), 1);
        painter.Line({plot.x, y}, {plot.Right(), y}, kGrid.WithAlpha(0.5), 1);
    }
    const auto at = [&](double in, double out) {
        return Point {BinX(plot, in), plot.Bottom() - (out + 0.5) * plot.height / 256.0};
    };
    painter.Line(at(0, 0), at(255, 255), kDim, 1, {4, 4, 0});
    for (const Curve& curve : curves) {
        if (!curve.table)
            continue;
        std::vector<Point> line;
        for (std::size_t v = 0; v < 256; ++v)
            line.push_back(at(double(v), (*curve.table)[v]));
        // Planes sharing a curve take turns along it in short dashes.
        const double k = double(curve.planes.size());
        for (std::size_t i = 0; i < curve.planes.size(); ++i)
            painter.Polyline(line, PlaneColour(curve.planes[i]), 2,
                i == 0 ? Dashes {} : Dashes {6, 6 * (k - 1), 6 * (k - double(i))});
    }
    painter.Line({plot.x, plot.Bottom() + 0.5}, {plot.Right(), plot.Bottom() + 0.5}, kGrid, 1);
    for (unsigned int v : {0u, 128u, 255u}) {
        painter.Text({BinX(plot, v), plot.Bottom() + 15}, std::to_string(v), kTickFont, kDim, Align::Centre);
        painter.Text({plot.x - 6, at(0, v).y + 3.5}, std::to_string(v), kTickFont, kDim, Align::Right);
    }
    painter.Text({plot.Right(), plot.Bottom() + 30}, "input \u2192", kNoteFont, kDim, Align::Right);
    painter.Text({plot.x + 6, plot.y + 15}, "\u2191 output", kNoteFont, kDim);
}

// The curves' legend, in rows as wide as width; returns its height.
double DrawLegend(Painter& painter, double x, double y, double width, const std::vector<Curve>& curves, bool draw)
{
    double cx = x;
    double cy = y;
    const auto item = [&](const std::string& label, const std::vector<std::string>& planes, bool identity) {
        const double w = 24 + painter.TextWidth(label, kNoteFont) + 16;
        if (cx > x && cx + w > x + width) {
            cx = x;
            cy += 17;
        }
        if (draw) {
            const Point a {cx, cy - 4}, b {cx + 18, cy - 4};
            if (identity) {
                painter.Line(a, b, kDim, 1, {4, 4, 0});
            } else {
                const double k = double(planes.size());
                for (std::size_t i = 0; i < planes.size(); ++i)
                    painter.Line(a, b, PlaneColour(planes[i]), 2,
                        i == 0 ? Dashes {} : Dashes {6, 6 * (k - 1), 6 * (k - double(i))});
            }
            painter.Text({cx + 24, cy}, label, kNoteFont, kText);
        }
        cx += w;
    };
    for (const Curve& curve : curves)
        item(curve.label, curve.planes, !curve.table);
    if (std::all_of(curves.begin(), curves.end(), [](const Curve& c) { return c.table.has_value(); }))
        item("no change", {}, true);
    return cy - y + 17;
}

// The text column: sections of keyed rows; returns the bottom.
double DrawSections(Painter& painter, double x, double y, double width, const std::vector<Section>& sections)
{
    for (const Section& section : sections) {
        painter.Text({x, y}, section.heading, kHeadingFont, kText);
        painter.Line({x, y + 6.5}, {x + width, y + 6.5}, kGrid, 1);
        y += 6 + kLine;
        for (const TextRow& row : section.rows) {
            if (!row.key.empty())
                painter.Text({x, y}, row.key, Font {13, row.boldKey}, row.keyColour);
            const double textX = x + kKeyColumn;
            if (row.matrix) {
                static const char* const kChannels[] = {"R'", "G'", "B'"};
                const Colour channel[] = {kRed, kGreen, kBlue};
                constexpr double kCell = 74;
                for (std::size_t c = 0; c < 3; ++c)
                    painter.Text({textX + 28 + kCell * double(c + 1), y}, std::string("in ") + kChannels[c], kNoteFont,
                        kDim, Align::Right);
                for (std::size_t r = 0; r < 3; ++r) {
                    y += kLine;
                    painter.Text({textX, y}, std::string("out ") + kChannels[r], kNoteFont, channel[r]);
                    for (std::size_t c = 0; c < 3; ++c) {
                        const double value = (*row.matrix)[r][c];
                        const bool identity = std::fabs(value - (r == c ? 1.0 : 0.0)) < 0.0005;
                        painter.Text({textX + 28 + kCell * double(c + 1), y}, Fixed(value, 3), kMonoFont,
                            identity ? kDim : kText, Align::Right);
                    }
                }
                y += kLine;
                continue;
            }
            for (const std::string& line : Wrap(painter, row.text, kBodyFont, width - kKeyColumn)) {
                painter.Text({textX, y}, line, kBodyFont, row.colour);
                y += kLine;
            }
        }
        y += 12;
    }
    return y;
}

ReportLayout LayOut(const Content& c)
{
    ReportLayout layout;
    const std::size_t columns = c.columns.size();
    const double inner = kPageWidth - 2 * kMargin - kNameColumn;
    const double plotWidth = columns >= 3 ? 256 : (inner - kColumnGap * double(columns - 1)) / double(columns);
    const double gap = columns > 1 ? (inner - plotWidth * double(columns)) / double(columns - 1) : 0;
    const double rowHeight = kMarkBand + kPlotHeight + kAxisBand + kRowGap;
    for (std::size_t p = 0; p < c.planes.size(); ++p)
        for (std::size_t k = 0; k < columns; ++k) {
            HistogramPanel panel;
            panel.plane = c.planes[p];
            panel.column = c.columns[k].heading;
            panel.marked = c.columns[k].marked;
            const double x = kMargin + kNameColumn + double(k) * (plotWidth + gap);
            const double top = kHistogramTop + double(p) * rowHeight;
            panel.area = {x, top, plotWidth, kMarkBand + kPlotHeight + kAxisBand};
            panel.plot = {x, top + kMarkBand, plotWidth, kPlotHeight};
            layout.histograms.push_back(panel);
        }
    const double bottomTop = kHistogramTop + double(c.planes.size()) * rowHeight + 34;
    layout.curves = {kMargin + kNameColumn, bottomTop + 30, kCurveSize, kCurveSize};
    layout.width = static_cast<unsigned int>(kPageWidth);
    return layout;
}

// Lays out and paints c through painter.
ReportLayout Paint(Painter& painter, const Content& c, const Decisions& decisions)
{
    ReportLayout layout = LayOut(c);

    // What the height depends on is measured first: the legend's rows and
    // the wrapped text.
    const Rect curves = layout.curves;
    const double legendHeight = DrawLegend(painter, curves.x, curves.y, kCurveSize + 24, c.curves, false);
    Rect plot = curves;
    plot.y += legendHeight + 8;
    layout.curves = plot;
    const double textX = curves.Right() + 56;
    const double textWidth = kPageWidth - kMargin - textX;
    RecordingPainter measure;
    const double textBottom = DrawSections(measure, textX, curves.y - 30 + 14, textWidth, c.sections);
    layout.height = static_cast<unsigned int>(std::ceil(std::max(plot.Bottom() + 34, textBottom - 12) + kMargin - 8));

    painter.Fill({0, 0, double(layout.width), double(layout.height)}, kBackground);
    painter.Text(
        {kMargin, kMargin + 18}, Shortened(painter, c.title, kTitleFont, kPageWidth - 2 * kMargin), kTitleFont, kText);
    painter.Text({kMargin, kMargin + 40}, c.subtitle, kSubtitleFont, kDim);

    for (std::size_t k = 0; k < c.columns.size(); ++k) {
        const HistogramPanel& first = layout.histograms[k];
        const double centre = first.plot.x + first.plot.width / 2;
        painter.Text({centre, kHistogramTop - 26}, c.columns[k].heading, kHeadingFont, kText, Align::Centre);
        painter.Text({centre, kHistogramTop - 10}, c.columns[k].note, kNoteFont, kDim, Align::Centre);
    }
    for (std::size_t p = 0; p < c.planes.size(); ++p) {
        const std::string& plane = c.planes[p];
        const PlaneLevels* levels = LevelsOf(decisions, plane);
        const SampleRange legal = LegalOf(decisions, plane);
        for (std::size_t k = 0; k < c.columns.size(); ++k)
            DrawHistogram(painter, layout.histograms[p * c.columns.size() + k], c.histograms[k][p], legal,
                PlaneColour(plane), levels);
        const Rect& row = layout.histograms[p * c.columns.size()].plot;
        painter.Text({kMargin, row.y + row.height / 2 + painter.CapHeight(kPlaneFont) / 2}, plane, kPlaneFont,
            PlaneColour(plane));
    }

    // The key to the marks, under the histograms.
    const Rect& last = layout.histograms.back().area;
    const double keyY = last.Bottom() + 22;
    double x = kMargin + kNameColumn;
    painter.Fill({x, keyY - 6, 18, 3}, kLegal);
    std::string legalText
        = c.limited ? "legal range (its ends labelled), tinted outside" : "legal range: the full 0\u2013255";
    painter.Text({x + 24, keyY}, legalText, kNoteFont, kDim);
    x += 24 + painter.TextWidth(legalText, kNoteFont) + 24;
    if (!decisions.levels.empty()) {
        painter.Line({x + 9, keyY - 11}, {x + 9, keyY + 2}, kMark, 1.5);
        const std::string marks = "black and white points (samples beyond them clip)";
        painter.Text({x + 24, keyY}, marks, kNoteFont, kDim);
        x += 24 + painter.TextWidth(marks, kNoteFont) + 24;
    }
    painter.Text({x, keyY}, "bar heights: \u221a count", kNoteFont, kDim);

    painter.Text({curves.x, curves.y - 16}, "Curves applied", kHeadingFont, kText);
    painter.Line({curves.x, curves.y - 9.5}, {curves.x + kCurveSize, curves.y - 9.5}, kGrid, 1);
    DrawLegend(painter, curves.x, curves.y + 6, kCurveSize + 24, c.curves, true);
    DrawCurves(painter, plot, c.curves);
    DrawSections(painter, textX, curves.y - 16, textWidth, c.sections);
    return layout;
}

// The picture as the white balance leaves it, where the levels measure their
// points: the record's matrix alone, through the applier.
Frame Balanced(const Frame& before, const Decisions& decisions)
{
    if (!decisions.WhiteBalanced())
        return {};
    Frame balanced = before;
    Decisions matrixOnly;
    matrixOnly.kind = decisions.kind;
    matrixOnly.matrix = decisions.matrix;
    Apply(balanced, matrixOnly);
    return balanced;
}

} // namespace

ReportLayout DrawReport(
    Painter& painter, const Frame& before, const Frame& after, const Decisions& decisions, const std::string& title)
{
    const Frame balanced = Balanced(before, decisions);
    return Paint(painter, Describe(before, balanced, after, decisions, title), decisions);
}

Frame ReportPicture(const Frame& before, const Frame& after, const Decisions& decisions, const std::string& title)
{
    const Frame balanced = Balanced(before, decisions);
    const Content content = Describe(before, balanced, after, decisions, title);
    // Laid out once without pixels to learn the height, then painted.
    RecordingPainter measure;
    const ReportLayout layout = Paint(measure, content, decisions);
    CairoPainter painter(layout.width, layout.height, kBackground);
    Paint(painter, content, decisions);
    return painter.Picture();
}

} // namespace autocorrect
