#include "report/Pictures.h"

#include "base/ColorMath.h"
#include "io/FormatIO.h"
#include "io/OutputFile.h"
#include "report/Canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace autocorrect {

namespace {

const Colour kSheetBackground = Colour::Rgb(24, 25, 28);
const Colour kSheetText = Colour::Rgb(234, 234, 234);
const Colour kSheetDim = Colour::Rgb(158, 162, 170);
const Colour kLabelBacking = Colour::Rgb(0, 0, 0, 0.58);
const Colour kLabelText = Colour::Rgb(255, 255, 255);

Frame AsRgb(const Frame& frame, const YCbCrCoding& coding)
{
    if (frame.model == ColorModel::Rgb) {
        Frame rgb = frame;
        rgb.extra.clear();
        return rgb;
    }
    if (frame.model == ColorModel::Grey) {
        Frame rgb = frame;
        rgb.model = ColorModel::Rgb;
        rgb.planes = {frame.planes[0], frame.planes[0], frame.planes[0]};
        rgb.extra.clear();
        return rgb;
    }
    Frame coded = frame;
    coded.coding = coding;
    coded.extra.clear();
    return ConvertToRgb(coded);
}

// A label on a translucent dark backing, so that it reads on any picture:
// at (x, top), x its left or right end.
void Label(Painter& painter, double x, double top, const std::string& text, double size, Align align)
{
    const Font font {size, true};
    const double width = painter.TextWidth(text, font);
    const double cap = painter.CapHeight(font);
    const double padX = std::round(size * 0.45);
    const double padY = std::round(size * 0.32);
    const double left = align == Align::Right ? x - width - 2 * padX : x;
    painter.Fill({left, top, width + 2 * padX, cap + 2 * padY}, kLabelBacking, size * 0.3);
    painter.Text({left + padX, top + padY + cap}, text, font, kLabelText);
}

// The labels' size for a picture: readable at 100 % on a small preview, not
// overwhelming on a large one.
double LabelSize(unsigned int width, unsigned int height)
{
    return std::clamp(std::round(std::min(width / 2.0, double(height)) / 22.0), 11.0, 40.0);
}

} // namespace

void WritePicture(const std::string& path, const Frame& picture)
{
    OutputFile output(path);
    StreamInfo info;
    info.format = FileFormat::Png;
    info.png.srgbIntent = 0;
    OpenPngWriter(output.GetSink(), info)->WriteFrame(picture);
    output.Commit();
}

Frame Preview(const Frame& before, const Frame& after, const YCbCrCoding& coding, PreviewLayout layout)
{
    // Side by side: twice as wide and the gap (a 240th of a side).
    const auto across = [layout](unsigned int width) {
        return layout == PreviewLayout::Side ? 2 * std::uint64_t {width} + std::max(4u, width / 240) : width;
    };
    const auto heightFor = [&before](unsigned int width) {
        return std::max(1u, static_cast<unsigned int>(std::lround(double(before.height) * width / before.width)));
    };
    // Larger than cairo draws: the preview shrunk to fit, its aspect kept.
    unsigned int width = before.width;
    if (!Drawable(across(width), before.height)) {
        const double wide = double(across(width));
        const double scale = std::min({double(kLargestSide) / wide, double(kLargestSide) / before.height,
            std::sqrt(double(std::numeric_limits<int>::max()) / 4 / (wide * before.height))});
        width = std::max(1u, static_cast<unsigned int>(double(width) * scale));
        while (width > 1 && !Drawable(across(width), heightFor(width)))
            --width;
    }
    const bool shrink = width != before.width;
    Frame left = shrink ? Thumbnail(before, coding, width) : AsRgb(before, coding);
    const Frame right = shrink ? Thumbnail(after, coding, width) : AsRgb(after, coding);
    const double size = LabelSize(left.width, left.height);
    const double margin = std::round(size * 0.6);
    if (layout == PreviewLayout::Side) {
        const unsigned int gap = std::max(4u, left.width / 240);
        Frame side;
        side.model = ColorModel::Rgb;
        side.width = left.width * 2 + gap;
        side.height = left.height;
        for (std::size_t c = 0; c < 3; ++c) {
            Plane plane(side.width, side.height, 24);
            for (unsigned int y = 0; y < side.height; ++y) {
                std::copy_n(left.planes[c].Row(y), left.width, plane.Row(y));
                std::copy_n(right.planes[c].Row(y), left.width, plane.Row(y) + left.width + gap);
            }
            side.planes.push_back(std::move(plane));
        }
        CairoPainter painter(side);
        Label(painter, margin, margin, "before", size, Align::Left);
        Label(painter, left.width + gap + margin, margin, "after", size, Align::Left);
        return painter.Picture();
    }
    const unsigned int middle = left.width / 2;
    for (std::size_t c = 0; c < 3; ++c)
        for (unsigned int y = 0; y < left.height; ++y)
            for (unsigned int x = middle; x < left.width; ++x)
                left.planes[c].At(x, y) = x < middle + 2 ? 255 : right.planes[c].At(x, y);
    // The labels either side of the line, at the top.
    CairoPainter painter(left);
    Label(painter, middle - margin, margin, "before", size, Align::Right);
    Label(painter, middle + 2 + margin, margin, "after", size, Align::Left);
    return painter.Picture();
}

Frame Thumbnail(const Frame& frame, const YCbCrCoding& coding, unsigned int width)
{
    width = std::clamp(width, 1u, std::max(frame.width, 1u));
    const auto height = static_cast<unsigned int>(
        std::max<long>(1, std::lround(double(frame.height) * double(width) / double(std::max(frame.width, 1u)))));
    // Y'CbCr is averaged in its own planes, each from its own size (an
    // affine decoding commutes with the mean), then decoded: no full-size
    // R'G'B' copy.
    Frame small;
    small.model = frame.model;
    small.subsampling = Subsampling::S444;
    small.coding = frame.coding;
    small.width = width;
    small.height = height;
    for (const Plane& plane : frame.planes)
        small.planes.push_back(AreaAverage(plane, width, height));
    return AsRgb(small, coding);
}

namespace {

constexpr double kSheetMargin = 20;
constexpr double kPairGap = 4;
constexpr double kCellGapX = 28;
constexpr double kCellGapY = 16;
constexpr double kNameBand = 24;
constexpr double kSheetHeader = 44;
// Up to this many pairs the pictures are kThumbnailWidth square, three pairs
// to a row; beyond, they shrink (to kSmallestBox at least) and the rows hold
// more, so that the sheet keeps about the same width and area.
constexpr std::size_t kFullSizePairs = 60;
constexpr double kSmallestBox = 64;

struct Sheet {
    double box = kThumbnailWidth; // each picture fitted into a box x box square
    std::size_t columns = 1;
    std::vector<double> rowHeights;
    double width = 0;
    double height = 0;

    double CellWidth() const { return 2 * box + kPairGap; }
    // A picture's size in its box, its aspect kept.
    std::pair<double, double> Fitted(const Frame& f) const
    {
        if (f.width == 0 || f.height == 0)
            return {box, 0};
        const double scale = std::min(box / f.width, box / f.height);
        return {std::round(f.width * scale), std::round(f.height * scale)};
    }
};

// The layout of a sheet of count pairs: the box, the columns and the width.
Sheet LayoutFor(std::size_t count)
{
    Sheet sheet;
    const double fullWidth = 3 * (2 * sheet.box + kPairGap) + 2 * kCellGapX;
    if (count > kFullSizePairs)
        sheet.box
            = std::max(kSmallestBox, std::floor(kThumbnailWidth * std::sqrt(double(kFullSizePairs) / double(count))));
    sheet.columns = std::clamp<std::size_t>(count, 1,
        std::max<std::size_t>(3, static_cast<std::size_t>((fullWidth + kCellGapX) / (sheet.CellWidth() + kCellGapX))));
    sheet.rowHeights.assign((count + sheet.columns - 1) / sheet.columns, 0.0);
    sheet.width = 2 * kSheetMargin + double(sheet.columns) * sheet.CellWidth() + double(sheet.columns - 1) * kCellGapX;
    return sheet;
}

double HeightOf(const Sheet& sheet)
{
    double height = kSheetMargin + kSheetHeader;
    for (double h : sheet.rowHeights)
        height += h + kNameBand + kCellGapY;
    return std::max(height + kSheetMargin - kCellGapY, 80.0);
}

Sheet SheetOf(const std::vector<ContactEntry>& entries)
{
    if (entries.size() > ContactSheetLimit())
        throw FormatError {"too many pictures for one contact sheet (" + std::to_string(entries.size()) + "; it holds "
            + std::to_string(ContactSheetLimit()) + ")"};
    Sheet sheet = LayoutFor(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        double& row = sheet.rowHeights[i / sheet.columns];
        row = std::max({row, sheet.Fitted(entries[i].before).second, sheet.Fitted(entries[i].after).second});
    }
    sheet.height = HeightOf(sheet);
    return sheet;
}

} // namespace

std::size_t ContactSheetLimit()
{
    // The largest count whose sheet fits even when every row is a box tall
    // (square or upright pictures); the height grows with the count.
    static const std::size_t limit = [] {
        std::size_t count = 1;
        const auto fits = [](std::size_t n) {
            Sheet sheet = LayoutFor(n);
            std::fill(sheet.rowHeights.begin(), sheet.rowHeights.end(), sheet.box);
            return HeightOf(sheet) <= kLargestSide && Drawable(static_cast<std::uint64_t>(sheet.width), kLargestSide);
        };
        while (fits(count + 1))
            ++count;
        return count;
    }();
    return limit;
}

Frame ContactThumbnail(const Frame& frame, const YCbCrCoding& coding)
{
    // An upright picture as tall as a landscape one is wide.
    const double width = frame.height > frame.width
        ? std::floor(double(kThumbnailWidth) * frame.width / std::max(frame.height, 1u))
        : double(kThumbnailWidth);
    return Thumbnail(frame, coding, std::max(1u, static_cast<unsigned int>(width)));
}

void DrawContactSheet(Painter& painter, const std::vector<ContactEntry>& entries)
{
    const Sheet sheet = SheetOf(entries);
    painter.Fill({0, 0, sheet.width, sheet.height}, kSheetBackground);
    const std::string count = std::to_string(entries.size()) + (entries.size() == 1 ? " picture" : " pictures");
    painter.Text({kSheetMargin, kSheetMargin + 16}, "autocorrect: " + count, Font {16, true}, kSheetText);
    painter.Text({kSheetMargin, kSheetMargin + 34}, "each pair: before (left), after (right)", Font {12}, kSheetDim);
    double top = kSheetMargin + kSheetHeader;
    const Font nameFont {12};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const double x = kSheetMargin + double(i % sheet.columns) * (sheet.CellWidth() + kCellGapX);
        const double rowHeight = sheet.rowHeights[i / sheet.columns];
        const ContactEntry& entry = entries[i];
        for (int side = 0; side < 2; ++side) {
            const Frame& picture = side == 0 ? entry.before : entry.after;
            if (picture.width == 0 || picture.height == 0)
                continue;
            const auto [w, h] = sheet.Fitted(picture);
            const double left = x + side * (sheet.box + kPairGap) + (sheet.box - w) / 2;
            const double y = top + (rowHeight - h) / 2;
            painter.Image(AsRgb(picture, entry.coding), {left, y, w, h});
            if (sheet.box >= 120) // smaller, the header's words serve
                Label(painter, left + 4, y + 4, side == 0 ? "before" : "after", 10, Align::Left);
        }
        painter.Text({x + sheet.CellWidth() / 2, top + rowHeight + 17},
            Shortened(painter, entry.name, nameFont, sheet.CellWidth()), nameFont, kSheetText, Align::Centre);
        if (i % sheet.columns == sheet.columns - 1)
            top += rowHeight + kNameBand + kCellGapY;
    }
}

Frame ContactSheet(const std::vector<ContactEntry>& entries)
{
    const Sheet sheet = SheetOf(entries);
    CairoPainter painter(
        static_cast<unsigned int>(sheet.width), static_cast<unsigned int>(sheet.height), kSheetBackground);
    DrawContactSheet(painter, entries);
    return painter.Picture();
}

} // namespace autocorrect
