// The pictures as a person reads them: the report's words and numbers are
// there, its marks sit at the decided points on the axes its tick labels
// give, its curves are the tables applied; the preview labels its halves;
// thumbnails average the area they cover; the contact sheet names each pair.
// Read through the recording painter (the same layout as the picture).
#include "report/Pictures.h"
#include "base/ColorMath.h"
#include "correct/Correction.h"
#include "report/Canvas.h"
#include "report/Report.h"
#include "scene/DemoScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace autocorrect::testing {
namespace {

// Draws the correction's pictures from small generated scenes and compares what was drawn with the
// decisions behind it. The report and the contact sheet go through a RecordingPainter, whose list
// of drawn items the tests search by text, kind and position. Previews and thumbnails come back as
// frames whose samples are read directly. For a report, Measure decides on the untouched frame,
// Apply then changes a copy, and DrawReport needs both frames along with the decisions. The layout
// it returns tells the tests where to look among the recorded items.
Frame Scene(unsigned int width = 160, unsigned int height = 90)
{
    return DamageDemoScene(RenderDemoScene(width, height));
}

// The standard follows from the frame's height. The false leaves the samples in the limited range,
// on which the marks test relies when it looks for axis labels at 16, 235 and 240.
Frame Video(const Frame& rgb, Subsampling subsampling = Subsampling::S420)
{
    return ConvertToYCbCr(rgb, {DefaultStandard(rgb.height), false}, subsampling);
}

// Keeps the recording together with the layout and decisions it belongs to. Pointers returned by
// Texts and TextAt point into painter.drawn, so the Drawing has to outlive them.
struct Drawing {
    RecordingPainter painter;
    ReportLayout layout;
    Decisions decisions;
};

// The report of frame's correction with options, recorded.
std::unique_ptr<Drawing> Report(
    const Frame& frame, const CorrectionOptions& options, const std::string& title = "scene.png, frame 0")
{
    auto drawing = std::make_unique<Drawing>();
    drawing->decisions = Measure(frame, options);
    // Apply works in place, so it gets a copy: DrawReport still needs the uncorrected frame for
    // its "before" side.
    Frame after = frame;
    Apply(after, drawing->decisions);
    drawing->layout = DrawReport(drawing->painter, frame, after, drawing->decisions, title);
    return drawing;
}

// Collects pointers into painter.drawn, in drawing order; they go stale if the painter records
// more or is destroyed. A text counts as within the rectangle by its anchor point alone, wherever
// its letters extend. A null rectangle takes the texts of the whole page.
std::vector<const Drawn*> Texts(const RecordingPainter& painter, const Rect* within = nullptr)
{
    std::vector<const Drawn*> texts;
    for (const Drawn& d : painter.drawn)
        if (d.kind == Drawn::Kind::Text && (!within || within->Contains(d.points[0])))
            texts.push_back(&d);
    return texts;
}

// Every text of the report in drawing order, one space between: wrapped
// lines read as one.
std::string AllText(const RecordingPainter& painter)
{
    std::string all;
    for (const Drawn* d : Texts(painter))
        all += d->text + " ";
    return all;
}

// Compares the whole text, so looking for "0" does not find "128 0" or "0.5". The first match in
// drawing order wins, and null means there is none, which callers assert before they read a
// position.
const Drawn* TextAt(const RecordingPainter& painter, const Rect& within, const std::string& text)
{
    for (const Drawn* d : Texts(painter, &within))
        if (d->text == text)
            return d;
    return nullptr;
}

// A maxGain of 0 stands for no cap given; the marks test checks for a value above 0 to know that a
// case has one.
CorrectionOptions Options(LevelsPlanes planes, bool whiteBalance = true, double maxGain = 0.0)
{
    CorrectionOptions options;
    options.levelsPlanes = planes;
    options.whiteBalance = whiteBalance;
    options.maxGain = maxGain;
    return options;
}

TEST(Pictures, TheReportSaysWhatWasDoneAndWhy)
{
    struct Case {
        const char* label;
        Frame frame;
        CorrectionOptions options;
        std::vector<std::string> planes;
    };
    CorrectionOptions levelsOff;
    levelsOff.levels = LevelsMode::Off;
    const Case cases[] = {
        {"R'G'B'", Scene(), Options(LevelsPlanes::Luma), {"R", "G", "B"}},
        {"4:2:0, every plane, no white balance", Video(Scene()), Options(LevelsPlanes::All, false), {"Y", "Cb", "Cr"}},
        {"4:2:0, levels off", Video(Scene()), levelsOff, {"Y", "Cb", "Cr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A matrix whose entries round to zero from below: printed without a
        // minus sign, unlike one that rounds to -0.001.
        Decisions decisions = Measure(c.frame, c.options);
        // The entries are changed before Apply and DrawReport, so both work from the same
        // decisions. Without white balance there may be no matrix, hence the guard.
        if (decisions.matrix) {
            (*decisions.matrix)[0][2] = -0.0004;
            (*decisions.matrix)[1][0] = -0.0006;
        }
        Frame after = c.frame;
        Apply(after, decisions);
        RecordingPainter painter;
        const double width = DrawReport(painter, c.frame, after, decisions, "\u201cscene.png\u201d, frame 7").width;
        const std::string all = AllText(painter);
        EXPECT_NE(all.find("\u201cscene.png\u201d, frame 7"), std::string::npos);
        // A title too long for the page: shortened in the middle.
        const std::string name = "\u201c" + std::string(150, 'a') + std::string(150, 'z') + ".png\u201d, frame 7";
        // A second recorder keeps the overlong title out of the first one, whose texts are counted
        // and measured below. The name holds 150 a's and then 150 z's, so finding "aaa…zzz" shows
        // that the cut removes the middle and leaves letters of both halves beside the ellipsis.
        RecordingPainter titled;
        DrawReport(titled, c.frame, after, decisions, name);
        const std::string shortened = AllText(titled);
        EXPECT_NE(shortened.find("\u201caaa"), std::string::npos);
        EXPECT_NE(shortened.find("aaa\u2026zzz"), std::string::npos);
        EXPECT_NE(shortened.find("zzz.png\u201d, frame 7"), std::string::npos);

        for (const char* heading : {"before", "after"})
            EXPECT_EQ(std::count_if(painter.drawn.begin(), painter.drawn.end(),
                          [&](const Drawn& d) { return d.text == heading; }),
                1)
                << heading;
        for (const std::string& plane : c.planes)
            EXPECT_TRUE(std::any_of(painter.drawn.begin(), painter.drawn.end(), [&](const Drawn& d) {
                return d.text == plane;
            })) << plane;
        // Every decision's reason, in words.
        for (const PlaneLevels& levels : decisions.levels) {
            EXPECT_NE(all.find(levels.reason), std::string::npos) << levels.plane;
            EXPECT_NE(all.find("black " + std::to_string(levels.stretch.first)), std::string::npos);
        }
        // The list of levels is empty exactly when levels are off. This also keeps the loop above
        // from passing on an empty list in a case that should have levels.
        EXPECT_EQ(decisions.levels.empty(), c.options.levels == LevelsMode::Off);
        ASSERT_FALSE(decisions.saturationReason.empty());
        EXPECT_NE(all.find(decisions.saturationReason), std::string::npos);
        EXPECT_NE(all.find(Fixed(decisions.gain, 3)), std::string::npos);
        if (c.options.whiteBalance) {
            ASSERT_TRUE(decisions.grey && decisions.matrix);
            EXPECT_NE(all.find(decisions.whiteBalanceReason), std::string::npos);
            EXPECT_NE(all.find(Fixed(decisions.grey->strength, 2)), std::string::npos);
            EXPECT_NE(all.find("R' " + Fixed(decisions.grey->mean[0], 1)), std::string::npos);
            // Each entry has to be a text of its own, equal to its value at three decimals; a
            // number inside a longer sentence does not count.
            for (const auto& row : *decisions.matrix)
                for (const double value : row)
                    EXPECT_TRUE(std::any_of(painter.drawn.begin(), painter.drawn.end(), [&](const Drawn& d) {
                        return d.text == Fixed(value, 3);
                    })) << value;
            // The two entries set above, as printed: -0.0004 becomes 0.000 and -0.0006 becomes
            // -0.001. The spaces come from AllText and keep the search from matching part of a
            // longer number.
            EXPECT_NE(all.find(" 0.000 "), std::string::npos);
            EXPECT_NE(all.find(" -0.001 "), std::string::npos);
        }
        // Stands outside the white balance branch, so a negative zero anywhere in the report
        // fails, in every case of the table.
        EXPECT_EQ(all.find("-0.000"), std::string::npos);
        // Nothing runs off the page.
        for (const Drawn* d : Texts(painter)) {
            const double w = painter.TextWidth(d->text, d->font);
            // The anchor is the text's left edge, middle or right edge, depending on its
            // alignment. A text 40 wide anchored at x = 100 thus starts at 100, 80 or 60, and its
            // right end is 40 further on in each case.
            const double left = d->points[0].x - (d->align == Align::Left ? 0 : d->align == Align::Centre ? w / 2 : w);
            EXPECT_GE(left, 0) << d->text;
            EXPECT_LE(left + w, width) << d->text;
        }
    }
}

// Reads each histogram as a person would: two tick labels give the scale, and the vertical marks
// are converted from page positions back to sample values. Those values are compared with the
// decided stretch, so the test depends on no scale factor of the drawing code.
TEST(Pictures, TheMarksSitAtTheDecidedBlackAndWhitePoints)
{
    struct Case {
        const char* label;
        Frame frame;
        CorrectionOptions options;
        std::string markedColumn;
    };
    const Case cases[] = {
        // The gain cap widens the points: the marks follow the stretch, not
        // the measured pair.
        {"R'G'B', gain cap", Scene(), Options(LevelsPlanes::Luma, true, 1.6), "after white balance"},
        {"4:2:0, every plane", Video(Scene()), Options(LevelsPlanes::All, false), "before"},
        {"4:2:0, luma", Video(Scene()), Options(LevelsPlanes::Luma), "after white balance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto report = Report(c.frame, c.options);
        const Decisions& d = report->decisions;
        // The case proves something only if the cap really moved the points. Were stretch and used
        // equal, marks drawn at the wrong pair would pass unnoticed.
        if (c.options.maxGain > 0) {
            ASSERT_NE(d.levels[0].stretch, d.levels[0].used);
        }
        std::size_t marked = 0;
        for (const HistogramPanel& panel : report->layout.histograms) {
            SCOPED_TRACE(panel.plane + " " + panel.column);
            // The axis as its tick labels give it.
            const Drawn* zero = TextAt(report->painter, panel.area, "0");
            const Drawn* middle = TextAt(report->painter, panel.area, "128");
            ASSERT_TRUE(zero && middle);
            // Linear scale through the anchors of "0" and "128". With these at x = 40 and x = 296,
            // a line at x = 72 reads (72 - 40) * 128 / 256 = 16.
            const auto value
                = [&](double x) { return (x - zero->points[0].x) * 128.0 / (middle->points[0].x - zero->points[0].x); };
            // The legal range's ends are labelled where they are.
            const SampleRange legal = c.frame.model == ColorModel::Rgb ? SampleRange {0, 256}
                : panel.plane == "Y"                                   ? SampleRange {16, 236}
                                                                       : SampleRange {16, 241};
            if (legal.first > 0) {
                const Drawn* low = TextAt(report->painter, panel.area, std::to_string(legal.first));
                const Drawn* high = TextAt(report->painter, panel.area, std::to_string(legal.second - 1));
                ASSERT_TRUE(low && high);
                EXPECT_NEAR(value(low->points[0].x), legal.first, 1e-9);
                EXPECT_NEAR(value(high->points[0].x), legal.second - 1, 1e-9);
            }
            // The marks: lines reaching above the bars.
            std::vector<double> marks;
            // Page y grows downwards, so a line that reaches above the bars has an end with a
            // smaller y than the plot's top. Vertical lines that stay inside the plot are passed
            // over. The marks are kept in drawing order, and the checks below expect black before
            // white.
            for (const Drawn& line : report->painter.drawn)
                if (line.kind == Drawn::Kind::Line && panel.area.Contains(line.points[0])
                    && line.points[0].x == line.points[1].x
                    && std::min(line.points[0].y, line.points[1].y) < panel.plot.y)
                    marks.push_back(value(line.points[0].x));
            // A plane's own points, or the common curve's on each of R', G'
            // and B'.
            const PlaneLevels* levels = nullptr;
            // The common curve is stored once under the name "RGB" but applies to three panels.
            // The length check limits that match to one-letter names, and of those "Y" is not
            // found in "RGB", so a luma panel needs levels of its own.
            for (const PlaneLevels& l : d.levels)
                if (l.plane == panel.plane
                    || (l.plane == "RGB" && panel.plane.size() == 1
                        && std::string("RGB").find(panel.plane) != std::string::npos))
                    levels = &l;
            // Marks belong to the column showing the samples that the levels were measured on.
            // Panels of another column, or of a plane without decided levels, must have none.
            if (panel.column != c.markedColumn || !levels) {
                EXPECT_TRUE(marks.empty());
                continue;
            }
            ++marked;
            EXPECT_TRUE(panel.marked);
            ASSERT_EQ(marks.size(), 2u);
            EXPECT_NEAR(marks[0], levels->stretch.first, 1e-9);
            EXPECT_NEAR(marks[1], levels->stretch.second, 1e-9);
            EXPECT_TRUE(TextAt(report->painter, panel.area, "black " + std::to_string(levels->stretch.first)));
            EXPECT_TRUE(TextAt(report->painter, panel.area, "white " + std::to_string(levels->stretch.second)));
        }
        // Makes sure that the loop met the panels it should have: a single "RGB" entry marks three
        // panels, while otherwise each entry marks one.
        EXPECT_EQ(marked, d.levels.size() == 1 && d.levels[0].plane == "RGB" ? 3u : d.levels.size());
    }
}

// Looks for each plane's lookup table among the polylines that start inside the curve plot, then
// counts how many different tables there are. Planes may share one polyline, since the search does
// not use up a line once it is found.
TEST(Pictures, TheReportDrawsTheCurvesApplied)
{
    struct Case {
        const char* label;
        Frame frame;
        CorrectionOptions options;
        std::size_t curves; // distinct tables
        std::vector<std::string> legend;
    };
    CorrectionOptions levelsOff;
    levelsOff.levels = LevelsMode::Off;
    const Case cases[] = {
        // Every channel against its own range: one curve each.
        {"R'G'B', every channel", Scene(120, 80), Options(LevelsPlanes::All), 3, {"R", "G", "B"}},
        {"R'G'B', one curve", Scene(120, 80), Options(LevelsPlanes::Luma, false), 1, {"R, G, B: one curve"}},
        {"4:2:0, luma", Video(Scene()), Options(LevelsPlanes::Luma), 2, {"Y", "Cb, Cr: follow the luma's contrast"}},
        {"levels off", Scene(120, 80), levelsOff, 0, {"R, G, B unchanged"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto report = Report(c.frame, c.options);
        const Rect& plot = report->layout.curves;
        std::vector<const Drawn*> lines;
        for (const Drawn& d : report->painter.drawn)
            if (d.kind == Drawn::Kind::Polyline && plot.Contains(d.points[0]))
                lines.push_back(&d);
        // Each plane's table, entry by entry, on the plot's 0..255 square.
        std::size_t distinct = 0;
        for (std::size_t p = 0; p < 3; ++p) {
            const auto& table = report->decisions.planeTables[p];
            if (!table)
                continue;
            const auto drawn = std::find_if(lines.begin(), lines.end(), [&](const Drawn* line) {
                if (line->points.size() != 256)
                    return false;
                // Each of the 256 values is drawn at the middle of its step, with y counted up
                // from the plot's bottom. On a plot 512 wide and high, value 0 lies 1 from the
                // left edge and value 255 lies 511 from it; an output of 255 lies 511 above the
                // bottom.
                for (std::size_t v = 0; v < 256; ++v)
                    if (std::fabs(plot.Bottom() - (double((*table)[v]) + 0.5) * plot.height / 256.0 - line->points[v].y)
                            > 1e-9
                        || std::fabs(plot.x + (double(v) + 0.5) * plot.width / 256.0 - line->points[v].x) > 1e-9)
                        return false;
                return true;
            });
            EXPECT_NE(drawn, lines.end()) << p;
            // Adds one only when no earlier plane has an equal table. For tables A, B, B the
            // planes add 1, 1 and 0, which makes two curves. The first plane has nothing before
            // it, and none_of on an empty range is true.
            distinct += std::none_of(report->decisions.planeTables.begin(),
                report->decisions.planeTables.begin() + static_cast<std::ptrdiff_t>(p),
                [&](const auto& other) { return other == table; });
        }
        EXPECT_EQ(distinct, c.curves);
        for (const std::string& label : c.legend)
            EXPECT_TRUE(std::any_of(report->painter.drawn.begin(), report->painter.drawn.end(), [&](const Drawn& d) {
                return d.text == label;
            })) << label;
    }
}

// All three channels hold the same value, so the tests may sample whichever plane they like.
Frame Uniform(unsigned int width, unsigned int height, std::uint8_t value)
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = width;
    frame.height = height;
    frame.planes.assign(3, Plane(width, height, value));
    return frame;
}

// The flat levels 200 and 70 make each side recognisable from a single sample. Neither reaches
// 250, so brighter samples must come from the label or the dividing line.
TEST(Pictures, ThePreviewLabelsBeforeAndAfterSplitOrSideBySide)
{
    const Frame before = Uniform(320, 180, 200);
    const Frame after = Uniform(320, 180, 70);
    const YCbCrCoding coding;
    // White text on a dark backing in a corner of a side; the picture
    // itself elsewhere.
    const auto labelled = [](const Frame& picture, unsigned int x0, unsigned int x1, std::uint8_t under) {
        // Counts over the top 40 rows of the given columns. Backing is what lies below half the
        // picture's own level: under 100 on the side of 200, under 35 on the side of 70. An
        // unlabelled flat picture scores zero on both counts.
        std::size_t text = 0, backing = 0;
        for (unsigned int y = 0; y < 40; ++y)
            for (unsigned int x = x0; x < x1; ++x) {
                const std::uint8_t v = picture.planes[1].At(x, y);
                text += v >= 250;
                backing += v < under / 2;
            }
        return text > 30 && backing > 200;
    };
    const Frame split = Preview(before, after, coding, PreviewLayout::Split);
    ASSERT_EQ(split.width, 320u);
    ASSERT_EQ(split.height, 180u);
    EXPECT_TRUE(labelled(split, 60, 160, 200));
    // Starts at column 162 to keep clear of the dividing line, whose white samples would otherwise
    // count as text.
    EXPECT_TRUE(labelled(split, 162, 262, 70));
    EXPECT_EQ(split.planes[0].At(10, 170), 200);
    EXPECT_EQ(split.planes[0].At(160, 170), 255); // the line between
    EXPECT_EQ(split.planes[0].At(310, 170), 70);

    const Frame side = Preview(before, after, coding, PreviewLayout::Side);
    // Two pictures of 320 with a gap of 4 between them: the second starts at column 324 and ends
    // at 643.
    ASSERT_EQ(side.width, 644u);
    ASSERT_EQ(side.height, 180u);
    EXPECT_TRUE(labelled(side, 0, 100, 200));
    EXPECT_TRUE(labelled(side, 324, 424, 70));
    EXPECT_EQ(side.planes[2].At(319, 170), 200);
    EXPECT_EQ(side.planes[2].At(324, 170), 70);
    EXPECT_EQ(side.planes[2].At(643, 10), 70);
}

TEST(Pictures, AThumbnailAveragesTheAreaEachPixelCovers)
{
    // Six columns to four: each output pixel covers one and a half.
    Frame ramp = Uniform(6, 2, 0);
    for (unsigned int x = 0; x < 6; ++x)
        for (unsigned int y = 0; y < 2; ++y)
            ramp.planes[0].At(x, y) = static_cast<std::uint8_t>(30 * x + 60 * y);
    const Frame small = Thumbnail(ramp, {}, 4);
    ASSERT_EQ(small.width, 4u);
    // In proportion the height would be 2 * 4 / 6 = 1.33, which comes to one row covering both
    // input rows. The second row is 60 brighter, so their mean adds 30 to the first row's average.
    ASSERT_EQ(small.height, 1u);
    // (0 + 30 / 2) / 1.5 + 30, ..., the two rows' mean.
    const std::uint8_t expected[] = {40, 80, 130, 170};
    // The second pixel covers half of column 1 and all of column 2: (30 / 2 + 60) / 1.5 = 50, and
    // with the rows' 30 that is 80.
    for (unsigned int x = 0; x < 4; ++x)
        EXPECT_EQ(small.planes[0].At(x, 0), expected[x]) << x;
    EXPECT_EQ(small.planes[1].At(2, 0), 0);

    // Video is averaged in its own planes (the chroma from its own size),
    // then decoded: four coloured quadrants come out where they were, as
    // from the R'G'B' picture, within the coding's rounding.
    Frame quadrants = Uniform(64, 36, 0);
    const std::uint8_t colours[4][3] = {{200, 40, 40}, {40, 180, 60}, {50, 60, 210}, {220, 200, 60}};
    // The index counts quadrants row by row: 0 and 1 at the top, 2 and 3 at the bottom. The edges
    // at 32 and 18 are even, so they fall between the 2x2 blocks that share a chroma sample in
    // 4:2:0.
    for (unsigned int y = 0; y < 36; ++y)
        for (unsigned int x = 0; x < 64; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                quadrants.planes[c].At(x, y) = colours[(y >= 18) * 2 + (x >= 32)][c];
    const YCbCrCoding limited {YCbCrStandard::Bt601, false};
    const Frame video = ConvertToYCbCr(quadrants, limited, Subsampling::S420);
    const Frame thumb = Thumbnail(video, limited, 16);
    const Frame reference = Thumbnail(quadrants, {}, 16);
    ASSERT_EQ(thumb.model, ColorModel::Rgb);
    ASSERT_EQ(thumb.width, 16u);
    ASSERT_EQ(thumb.height, 9u);
    ASSERT_EQ(reference.height, 9u);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < thumb.planes[c].samples.size(); ++i)
            ASSERT_NEAR(thumb.planes[c].samples[i], reference.planes[c].samples[i], 2) << c << " " << i;
    // Samples from corners, away from the quadrants' edges: blue of the top right colour is 60, of
    // the bottom left one 210. This ties the reference itself to known values, as the comparison
    // above only shows that the two thumbnails agree.
    EXPECT_EQ(reference.planes[2].At(15, 0), 60);
    EXPECT_EQ(reference.planes[2].At(0, 8), 210);
    // A requested width beyond the picture's own does not enlarge it.
    EXPECT_EQ(Thumbnail(video, limited, 1000).width, 64u);
}

TEST(Pictures, TheContactSheetNamesEachPairUnderIt)
{
    const std::string longName(200, 'x');
    std::vector<ContactEntry> entries;
    for (int i = 0; i < 4; ++i) {
        // The last entry is square, to test the fitting, and being the fourth it also opens the
        // second row. The third has a name far too long for its pair.
        const Frame picture = Uniform(i == 3 ? 90 : 160, 90, static_cast<std::uint8_t>(50 * i));
        entries.push_back(
            {i == 2 ? longName : "photo " + std::to_string(i) + ".png", Thumbnail(picture, {}, 160), picture, {}});
    }
    RecordingPainter painter;
    DrawContactSheet(painter, entries);
    std::vector<const Drawn*> images;
    for (const Drawn& d : painter.drawn)
        if (d.kind == Drawn::Kind::Image)
            images.push_back(&d);
    // Two images per entry, before and then after, which is why the loop reads indices 2 * i and 2
    // * i + 1.
    ASSERT_EQ(images.size(), 8u);
    const Frame sheet = ContactSheet(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const Rect& before = images[2 * i]->rect;
        const Rect& after = images[2 * i + 1]->rect;
        // Three pairs to a row, the pictures at the thumbnail width (the
        // square one fitted into the square), after to the right of before.
        EXPECT_EQ(std::max(after.width, after.height), double(kThumbnailWidth));
        EXPECT_EQ(after.width / after.height, entries[i].after.width / double(entries[i].after.height));
        EXPECT_GT(after.x, before.Right());
        EXPECT_EQ(before.y > images[0]->rect.y, i >= 3);
        EXPECT_LE(after.Right(), sheet.width);
        EXPECT_LE(after.Bottom(), sheet.height);
        // The name centred under its pair, shortened to the pair's width.
        const double centre = (before.x + after.Right()) / 2;
        // The fourth pair stands in the same column as the first, so its name also lies below the
        // first pair and near its centre. The search takes the earliest match, which relies on
        // names being drawn in the order of the entries.
        const auto name = std::find_if(painter.drawn.begin(), painter.drawn.end(), [&](const Drawn& d) {
            return d.kind == Drawn::Kind::Text && std::fabs(d.points[0].x - centre) < 3
                && d.points[0].y > std::max(before.Bottom(), after.Bottom()) && d.align == Align::Centre;
        });
        ASSERT_NE(name, painter.drawn.end());
        if (i == 2) {
            EXPECT_NE(name->text.find("\u2026"), std::string::npos);
            EXPECT_LE(painter.TextWidth(name->text, name->font), after.Right() - before.x);
        } else {
            EXPECT_EQ(name->text, entries[i].name);
        }
    }

    // A large batch: smaller pictures, more to a row, about the same width;
    // one too large for a picture is refused before anything is allocated.
    const ContactEntry small {"a.png", Uniform(16, 9, 100), Uniform(16, 9, 100), {}};
    std::vector<ContactEntry> many(2000, small);
    RecordingPainter large;
    DrawContactSheet(large, many);
    double right = 0, bottom = 0, widest = 0;
    std::size_t pictures = 0;
    for (const Drawn& d : large.drawn)
        if (d.kind == Drawn::Kind::Image) {
            ++pictures;
            right = std::max(right, d.rect.Right());
            bottom = std::max(bottom, d.rect.Bottom());
            widest = std::max(widest, d.rect.width);
        }
    EXPECT_EQ(pictures, 4000u);
    EXPECT_LT(widest, double(kThumbnailWidth) / 2);
    // The small sheet of four entries serves as the yardstick for the page width, with 40 to spare
    // because the columns need not fill it exactly.
    EXPECT_LE(right, sheet.width + 40.0);
    EXPECT_LT(bottom, 32767.0);
    // Keeps the 2000 entries and adds copies of the same one up to 20000, so that the number of
    // pairs alone makes the sheet too large.
    many.resize(20000, small);
    EXPECT_THROW(ContactSheet(many), FormatError);
}

// cairo draws pictures of up to 32767 pixels a side: a preview of a wider
// or taller picture is shrunk to fit, its aspect kept, its halves still the
// before and the after; an image larger than cairo draws is shrunk before
// it is drawn into its place.
TEST(Pictures, PicturesLargerThanCairoDrawsAreShrunkToFit)
{
    const struct {
        const char* label;
        unsigned int width, height;
        PreviewLayout layout;
        unsigned int expectedWidth, expectedHeight;
    } cases[] = {
        // 40000 x 8 to 32767 across: 8 * 32767 / 40000 = 6.55, rounded.
        {"wide, split", 40000, 8, PreviewLayout::Split, 32767, 7},
        // Side by side: 2w + w / 240 <= 32767 gives w = 16349 (16349 * 2 + 68
        // = 32766; 16350 gives 32768): 40000 x 8 to 16349 x 3.27.
        {"wide, side by side", 40000, 8, PreviewLayout::Side, 2 * 16349 + 68, 3},
        {"tall, split", 6, 40000, PreviewLayout::Split, 4, 26667},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Frame preview
            = Preview(Uniform(c.width, c.height, 200), Uniform(c.width, c.height, 70), YCbCrCoding {}, c.layout);
        EXPECT_EQ(preview.width, c.expectedWidth);
        EXPECT_EQ(preview.height, c.expectedHeight);
        EXPECT_LE(preview.width, kLargestSide);
        EXPECT_LE(preview.height, kLargestSide);
        // Below the labels: before on the left, after on the right (past the
        // split's line of two pixels).
        const unsigned int y = preview.height - 1;
        EXPECT_EQ(preview.planes[0].At(0, y), 200);
        if (preview.width > 8) {
            EXPECT_EQ(preview.planes[0].At(preview.width - 1, y), 70);
        }
    }
    // cairo's other limit: the rows' bytes within an int.
    EXPECT_TRUE(Drawable(32767, 16384)); // 32767 * 4 * 16384 = 2147418112
    EXPECT_FALSE(Drawable(32767, 16385)); // 2147549180 > 2^31 - 1
    EXPECT_FALSE(Drawable(32768, 1));

    // An image too large for cairo, drawn into a square of a small canvas.
    CairoPainter painter(20, 20, Colour::Rgb(0, 0, 0));
    painter.Image(Uniform(40000, 2, 90), {5, 5, 10, 10});
    const Frame drawn = painter.Picture();
    EXPECT_EQ(drawn.planes[0].At(10, 10), 90);
    EXPECT_EQ(drawn.planes[0].At(2, 2), 0);
}

// A contact sheet's pictures are fitted into 240-pixel squares; however many
// they are, ContactSheetLimit of them fit one sheet whatever their shapes,
// and a batch is checked against it before it runs. By hand: from 844 pairs
// on, the boxes are 64 pixels (240 * sqrt(60 / n) floored); a row then holds
// (1508 + 28) / (2 * 64 + 4 + 28) = 9.6, so 9 pairs, and is 64 + 24 + 16 = 104
// pixels tall at most; the sheet 64 + 104 * rows + 4 <= 32767 holds 314
// rows: 2826 pairs.
TEST(Pictures, AContactSheetHoldsAKnownNumberOfPicturesOfAnyShape)
{
    EXPECT_EQ(ContactSheetLimit(), 2826u);
    const ContactEntry upright {"a.png", Uniform(9, 16, 100), Uniform(9, 16, 100), {}};
    std::vector<ContactEntry> full(ContactSheetLimit(), upright);
    RecordingPainter painter;
    DrawContactSheet(painter, full);
    double bottom = 0;
    for (const Drawn& d : painter.drawn)
        if (d.kind == Drawn::Kind::Image || d.kind == Drawn::Kind::Text)
            bottom = std::max(bottom, d.kind == Drawn::Kind::Image ? d.rect.Bottom() : d.points[0].y);
    EXPECT_LE(bottom, double(kLargestSide));
    full.push_back(upright);
    EXPECT_THROW(ContactSheet(full), FormatError);

    // Thumbnails for a sheet: a landscape picture 240 wide, an upright one
    // 240 tall, never enlarged.
    EXPECT_EQ(ContactThumbnail(Uniform(1000, 500, 1), {}).width, 240u);
    const Frame tall = ContactThumbnail(Uniform(100, 2000, 1), {});
    EXPECT_EQ(tall.height, 240u);
    EXPECT_EQ(tall.width, 12u);
    EXPECT_EQ(ContactThumbnail(Uniform(30, 20, 1), {}).width, 30u);
}

} // namespace
} // namespace autocorrect::testing
