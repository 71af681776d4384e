/*
 * Builds diagnostic pictures as ordinary frames and saves them as PNG. Inputs are first brought to
 * three R'G'B' planes, except that the report takes its histograms from the Y'CbCr planes
 * themselves when the input is video. The preview overwrites half of one converted frame with the
 * other, while the report draws on a fixed-size canvas whose shapes all end in one clipped pixel
 * write. Saving goes through a temporary output that must be committed after the writer is done.
 */
#include "Pictures.h"

#include "ColorMath.h"
#include "Correction.h"
#include "FormatIO.h"
#include "OutputFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace autocorrect {

namespace {

// Grey becomes three copies of its one plane. Y'CbCr is decoded with the coding passed in, which
// replaces the frame's own, so that both sides of a comparison are decoded alike.
Frame AsRgb(const Frame& frame, const YCbCrCoding& coding)
{
    if (frame.model == ColorModel::Rgb)
        return frame;
    if (frame.model == ColorModel::Grey) {
        Frame rgb = frame;
        rgb.model = ColorModel::Rgb;
        rgb.planes = {frame.planes[0], frame.planes[0], frame.planes[0]};
        return rgb;
    }
    Frame coded = frame;
    coded.coding = coding;
    return ConvertToRgb(coded);
}

} // namespace

void WritePicture(const std::string& path, const Frame& picture)
{
    OutputFile output(path);
    StreamInfo info;
    info.format = FileFormat::Png;
    // An intent of 0 or more makes the PNG writer add an sRGB chunk; it takes this from info
    // because the format is set to Png.
    info.png.srgbIntent = 0;
    OpenPngWriter(output.GetSink(), info)->WriteFrame(picture);
    // Without this the destructor of output would delete the finished temporary.
    output.Commit();
}

Frame Preview(const Frame& before, const Frame& after, const YCbCrCoding& coding)
{
    Frame left = AsRgb(before, coding);
    const Frame right = AsRgb(after, coding);
    // The PNG writer adds an alpha channel when extra is not empty, so dropping it makes the
    // preview opaque.
    left.extra.clear();
    // The loop reads right at left's coordinates, so both frames must have the same size. With a
    // width of 9, middle is 4: columns 0 to 3 stay, 4 and 5 turn white, and 6 to 8 come from
    // after.
    const unsigned int middle = left.width / 2;
    for (std::size_t c = 0; c < 3; ++c)
        for (unsigned int y = 0; y < left.height; ++y)
            for (unsigned int x = middle; x < left.width; ++x)
                left.planes[c].At(x, y) = x < middle + 2 ? 255 : right.planes[c].At(x, y);
    return left;
}

namespace {

// A canvas with the few drawing operations the report needs.
struct Canvas {
    Frame frame;

    Canvas(unsigned int width, unsigned int height)
    {
        frame.model = ColorModel::Rgb;
        frame.width = width;
        frame.height = height;
        frame.planes.assign(3, Plane(width, height, 24));
    }
    // Every shape is drawn through here, so the bounds check clips them all and callers may pass
    // coordinates off the canvas.
    void Dot(int x, int y, const std::array<std::uint8_t, 3>& colour)
    {
        if (x < 0 || y < 0 || x >= int(frame.width) || y >= int(frame.height))
            return;
        for (std::size_t c = 0; c < 3; ++c)
            frame.planes[c].At(static_cast<unsigned int>(x), static_cast<unsigned int>(y)) = colour[c];
    }
    void Box(int x0, int y0, int w, int h, const std::array<std::uint8_t, 3>& colour)
    {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                Dot(x, y, colour);
    }
    void Line(int x0, int y0, int x1, int y1, const std::array<std::uint8_t, 3>& colour)
    {
        // One more than the longer distance, so a single point does not divide by zero. From x 0
        // to 3 there are 4 steps, which give 0, 0, 1, 2, 3: the end is reached and no column is
        // skipped.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
        for (int i = 0; i <= steps; ++i)
            Dot(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, colour);
    }
    // Digits, point and minus in a 3x5 font, scaled.
    void Text(int x, int y, const std::string& text, int scale, const std::array<std::uint8_t, 3>& colour)
    {
        // Each string holds five rows of three cells, top row first. Indexes 0 to 9 are the
        // digits, 10 the point and 11 the minus.
        static const char* const kGlyphs[] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                              "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                              "111101111101111", "111101111001111", "000000000000010", "000000111000000"};
        for (const char ch : text) {
            int glyph = -1;
            if (ch >= '0' && ch <= '9')
                glyph = ch - '0';
            else if (ch == '.')
                glyph = 10;
            else if (ch == '-')
                glyph = 11;
            if (glyph >= 0)
                for (int row = 0; row < 5; ++row)
                    for (int col = 0; col < 3; ++col)
                        if (kGlyphs[glyph][row * 3 + col] == '1')
                            Box(x + col * scale, y + row * scale, scale, scale, colour);
            // Three columns and a gap, so 12 pixels at scale 3. Characters without a glyph advance
            // too and leave a blank.
            x += 4 * scale;
        }
    }
};

// Indexed by plane, in the order Y, Cb, Cr; the table below is in the order R, G, B.
constexpr std::array<std::array<std::uint8_t, 3>, 3> kPlaneColours = {{{235, 235, 235}, {90, 150, 255}, {255, 90, 90}}};
constexpr std::array<std::array<std::uint8_t, 3>, 3> kChannelColours = {{{255, 80, 80}, {80, 220, 80}, {90, 140, 255}}};

void DrawHistogram(Canvas& canvas, int x0, int y0, const Plane& plane, const std::array<std::uint8_t, 3>& colour)
{
    unsigned int count = 0;
    const Vornak::Proc::Histogram h = PlaneHistogram(plane, count);
    // At least 1, so that a plane without samples does not divide by zero.
    const unsigned int peak = std::max(1u, *std::max_element(h.begin(), h.end()));
    for (int v = 0; v < 256; ++v) {
        // Scaled to the plane's own peak, so heights cannot be compared between panels: with a
        // peak of 400, a count of 100 gives 25. A count of zero still draws one dot on the base
        // line.
        const int height = static_cast<int>(100.0 * h[static_cast<std::size_t>(v)] / peak);
        canvas.Line(x0 + v, y0 + 100, x0 + v, y0 + 100 - height, colour);
    }
}

} // namespace

Frame ReportPicture(const Frame& before, const Frame& after, const Decisions& decisions)
{
    // Row 1: each plane's histogram before (left) and after (right). Row 2:
    // the stretch curves. Row 3: the white-balance matrix, cell by cell.
    Canvas canvas(560, 640);
    // The model of before decides for both frames, so after must have the same model for the
    // panels to match.
    const bool video = before.model == ColorModel::YCbCr;
    const auto& colours = video ? kPlaneColours : kChannelColours;
    const Frame in = video ? before : AsRgb(before, decisions.kind.coding);
    const Frame out = video ? after : AsRgb(after, decisions.kind.coding);
    for (std::size_t p = 0; p < in.planes.size() && p < 3; ++p) {
        // Panels are 110 apart and 101 high, so the third ends at 330, above the curves that start
        // at 350.
        const int y0 = 10 + static_cast<int>(p) * 110;
        canvas.Box(10, y0, 256, 101, {40, 40, 40});
        canvas.Box(290, y0, 256, 101, {40, 40, 40});
        DrawHistogram(canvas, 10, y0, in.planes[p], colours[p]);
        DrawHistogram(canvas, 290, y0, out.planes[p], colours[p]);
    }
    // Curves: input along x, output up.
    const int cx = 10;
    const int cy = 350;
    canvas.Box(cx, cy, 257, 257, {40, 40, 40});
    // The diagonal is the curve that changes nothing, for comparison.
    canvas.Line(cx, cy + 256, cx + 256, cy, {90, 90, 90});
    for (std::size_t i = 0; i < decisions.levels.size(); ++i) {
        const PlaneLevels& levels = decisions.levels[i];
        if (!levels.table)
            continue;
        const auto& colour = levels.plane == "R"   ? kChannelColours[0]
                             : levels.plane == "G" ? kChannelColours[1]
                             : levels.plane == "B" ? kChannelColours[2]
                             : levels.plane == "Cb" ? kPlaneColours[1]
                             : levels.plane == "Cr" ? kPlaneColours[2]
                                                    : kPlaneColours[0];
        // Each segment joins two neighbouring table entries. Rows grow downwards, so the output is
        // subtracted: 0 lands on cy + 256 and 255 on cy + 1.
        for (int v = 1; v < 256; ++v)
            canvas.Line(cx + v - 1, cy + 256 - (*levels.table)[static_cast<std::size_t>(v - 1)], cx + v,
                        cy + 256 - (*levels.table)[static_cast<std::size_t>(v)], colour);
    }
    // Matrix: each cell tinted by how far it is from the identity.
    const Matrix3 matrix = decisions.matrix.value_or(Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double deviation = matrix[r][c] - (r == c ? 1.0 : 0.0);
            // A deviation of 0.25 gives 150 and a channel of 210. The cap of 160 keeps the sum at
            // 220, within a byte; red marks values above the identity, blue those below.
            const int shade = static_cast<int>(std::clamp(std::fabs(deviation) * 600.0, 0.0, 160.0));
            const std::array<std::uint8_t, 3> cell =
                deviation >= 0 ? std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(60 + shade), 60, 60}
                               : std::array<std::uint8_t, 3>{60, 60, static_cast<std::uint8_t>(60 + shade)};
            // Cells are 84 by 82 with gaps of 4, so the last one ends at 550 by 604, inside the
            // canvas.
            const int x = 290 + c * 88;
            const int y = 350 + r * 86;
            canvas.Box(x, y, 84, 82, cell);
            char value[16];
            std::snprintf(value, sizeof value, "%.3f", matrix[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
            canvas.Text(x + 6, y + 34, value, 3, {240, 240, 240});
        }
    }
    return canvas.frame;
}

} // namespace autocorrect
