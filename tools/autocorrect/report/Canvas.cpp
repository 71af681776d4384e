/*
 * Draws report pictures on a cairo image surface and hands the pixels back as three 8-bit colour
 * planes. CairoPainter does the drawing, and RecordingPainter stores the calls in order instead,
 * but both measure text through the same cairo code, so a layout comes out the same on either. A
 * Frame enters by being packed into 32-bit words and leaves through Picture by the reverse step; a
 * frame too large for cairo is first reduced by area averaging. Font faces are shared by all
 * painters, while font, colour and dash are state of each painter's cairo context, set again
 * before use.
 */
#include "report/Canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace autocorrect {

namespace {

// Family names for the last fallback in Faces, cairo's toy fonts; the fontconfig patterns there
// name the same families with a weight added.
constexpr const char* kSans = "DejaVu Sans";
constexpr const char* kMono = "DejaVu Sans Mono";

// The file fontconfig gives for a pattern, looked up in a configuration of
// our own that is destroyed again: cairo's own fontconfig path (its "toy"
// font API) leaves blocks that LeakSanitizer reports, FreeType faces do not.
std::string FontFile(FcConfig* config, const char* name)
{
    std::string file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
    if (!pattern)
        return file;
    // Both substitutions have to come before FcFontMatch: the configuration's rules first, then
    // defaults for whatever the pattern still leaves open.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
        // The path belongs to the matched pattern, so it is copied into the string before that
        // pattern is destroyed.
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

// DejaVu Sans and DejaVu Sans Mono, regular and bold, loaded once for the
// process through FreeType (never freed: the faces serve every picture).
// fontconfig finds the files (where DejaVu is missing, the nearest font it
// knows); without fontconfig, the files fonts-dejavu-core installs; without
// either, cairo's own choice for the family name.
class Faces {
public:
    // The face returned is borrowed: cairo_set_font_face takes its own reference, and callers must
    // not destroy it.
    static cairo_font_face_t* Get(const Font& font)
    {
        // Built on the first call, under the language's guarantee that a local static is
        // initialised once even when threads race. The two flags serve as indices, so bold mono
        // text takes faces_[1][1].
        static const Faces faces;
        return faces.faces_[font.mono][font.bold];
    }

private:
    Faces()
    {
        // Both tables are indexed [mono][bold], the same order as faces_; a new entry has to keep
        // the three in step.
        static const char* const kPatterns[2][2] = {{"DejaVu Sans:weight=regular", "DejaVu Sans:weight=bold"},
            {"DejaVu Sans Mono:weight=regular", "DejaVu Sans Mono:weight=bold"}};
        static const char* const kFiles[2][2] = {
            {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
            {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"}};
        FcConfig* config = FcInitLoadConfigAndFonts();
        const bool freetype = FT_Init_FreeType(&library_) == 0;
        for (int mono = 0; mono < 2; ++mono)
            for (int bold = 0; bold < 2; ++bold) {
                // Kept in a named string because the loop below holds a pointer into it.
                const std::string found = config ? FontFile(config, kPatterns[mono][bold]) : "";
                FT_Face face = nullptr;
                // The fontconfig result is tried first, then the fixed path. Once a face has
                // loaded, the second file is skipped; an empty path is skipped too, and a failed
                // load resets face so that the next candidate gets its turn.
                for (const char* file : {found.c_str(), kFiles[mono][bold]})
                    if (freetype && !face && *file && FT_New_Face(library_, file, 0, &face) != 0)
                        face = nullptr;
                // cairo does not take over the FT_Face, which must outlive the cairo face made
                // from it. That holds here because neither is released.
                faces_[mono][bold] = face ? cairo_ft_font_face_create_for_ft_face(face, 0)
                                          : cairo_toy_font_face_create(mono ? kMono : kSans, CAIRO_FONT_SLANT_NORMAL,
                                              bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
            }
        if (config)
            FcConfigDestroy(config);
    }

    FT_Library library_ = nullptr;
    cairo_font_face_t* faces_[2][2] = {};
};

void SetColour(cairo_t* cr, const Colour& colour)
{
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
}

// A dash length of zero or less means a solid line: cairo turns dashing off when given no pattern
// entries. With on 4 and off 2 the pattern repeats every 6 units, starting offset units into it.
void SetDash(cairo_t* cr, const Dashes& dash)
{
    if (dash.on > 0) {
        const double pattern[2] = {dash.on, dash.off};
        cairo_set_dash(cr, pattern, 2, dash.offset);
    } else {
        cairo_set_dash(cr, nullptr, 0, 0);
    }
}

// An image surface of cairo's RGB24 (one 32-bit word per pixel,
// 0x00RRGGBB). Throws FormatError for a size cairo does not draw (it would
// say "out of memory" for some), std::bad_alloc when memory is short.
cairo_surface_t* NewSurface(unsigned int width, unsigned int height)
{
    // Checked before the sizes are narrowed to int for cairo.
    if (!Drawable(width, height))
        throw FormatError {"a picture of " + std::to_string(width) + "x" + std::to_string(height)
            + " is too large to draw (cairo draws up to " + std::to_string(kLargestSide) + " pixels a side)"};
    cairo_surface_t* surface
        = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
    // cairo reports failure through the status of the surface it returns, not through a null
    // pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::bad_alloc();
    }
    return surface;
}

// An image surface holding an R'G'B' frame.
cairo_surface_t* SurfaceOf(const Frame& rgb)
{
    cairo_surface_t* surface = NewSurface(rgb.width, rgb.height);
    // Direct pixel access has to sit between a flush, which finishes pending drawing, and
    // mark_dirty, which tells cairo to drop whatever it has cached of the old contents.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows are found by cairo's stride, not by the width, since the row length in bytes is cairo's
    // to choose.
    const int stride = cairo_image_surface_get_stride(surface);
    for (unsigned int y = 0; y < rgb.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* r = rgb.planes[0].Row(y);
        const std::uint8_t* g = rgb.planes[1].Row(y);
        const std::uint8_t* b = rgb.planes[2].Row(y);
        for (unsigned int x = 0; x < rgb.width; ++x)
            row[x] = std::uint32_t {r[x]} << 16 | std::uint32_t {g[x]} << 8 | b[x];
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Weights of the source samples each output sample covers when size samples
// shrink (or grow) to count: output i covers [i * size, (i + 1) * size) in
// units of 1/count of a source sample.
struct Span {
    // Index of the first source sample covered; weights[k] belongs to sample first + k.
    unsigned int first = 0;
    std::vector<double> weights;
};

// Working in whole units of 1/count keeps the overlaps exact, and 64 bits hold the products.
// Shrinking 5 samples to 2, output 0 covers units 0 to 5 and takes samples 0, 1 and 2 with
// overlaps 2, 2 and 1, so weights 0.4, 0.4 and 0.2; output 1 starts at sample 5 / 2 = 2 with 0.2,
// 0.4 and 0.4. The weights of an output add up to 1, so brightness is kept.
std::vector<Span> Spans(unsigned int size, unsigned int count)
{
    std::vector<Span> spans(count);
    const std::uint64_t s = size;
    const std::uint64_t n = count;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t begin = i * s;
        const std::uint64_t end = (i + 1) * s;
        Span& span = spans[i];
        span.first = static_cast<unsigned int>(begin / n);
        for (std::uint64_t j = span.first; j * n < end && j < s; ++j) {
            const std::uint64_t overlap = std::min(end, (j + 1) * n) - std::max(begin, j * n);
            span.weights.push_back(double(overlap) / double(s));
        }
    }
    return spans;
}

} // namespace

// The sides are tested first, so the byte count is only computed for sizes already bounded. It is
// the stricter test for large squares: 23170 x 23170 needs 2147395600 bytes and passes, 23171 x
// 23171 needs 2147580964 and does not.
bool Drawable(std::uint64_t width, std::uint64_t height)
{
    // cairo's own limit on each side; pixman's on the rows' bytes.
    return width <= kLargestSide && height <= kLargestSide
        && width * 4 * height <= std::uint64_t {std::numeric_limits<int>::max()};
}

// Averages in two passes folded together: each covered source row is reduced across, then added to
// the output row with its weight down. Sums stay in double and are rounded once at the end, so a
// 2x2 block of 0, 100 over 200, 100 gives 0.5 * 50 + 0.5 * 150 = 100.
Plane AreaAverage(const Plane& plane, unsigned int width, unsigned int height)
{
    const std::vector<Span> across = Spans(plane.width, width);
    const std::vector<Span> down = Spans(plane.height, height);
    Plane out(width, height);
    std::vector<double> sum(width);
    for (unsigned int y = 0; y < height; ++y) {
        // The buffer is reused from row to row, so the previous row's sums must be cleared.
        std::fill(sum.begin(), sum.end(), 0.0);
        for (std::size_t k = 0; k < down[y].weights.size(); ++k) {
            const std::uint8_t* source = plane.Row(down[y].first + static_cast<unsigned int>(k));
            for (unsigned int x = 0; x < width; ++x) {
                double value = 0;
                for (std::size_t j = 0; j < across[x].weights.size(); ++j)
                    value += across[x].weights[j] * source[across[x].first + j];
                sum[x] += down[y].weights[k] * value;
            }
        }
        for (unsigned int x = 0; x < width; ++x)
            out.At(x, y) = RoundToByte(sum[x]);
    }
    return out;
}

struct CairoPainter::State {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;

    // Takes over the caller's reference to the surface. The context holds a reference of its own,
    // which is why both are destroyed separately.
    explicit State(cairo_surface_t* s)
        : surface(s)
        , cr(cairo_create(s))
    {
        // A constructor that throws never reaches its destructor, so both objects are released by
        // hand here.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            throw std::bad_alloc();
        }
        // Grey antialiasing (no colour fringes in a PNG that may be scaled),
        // slight hinting, whole-pixel advances: measured widths are the
        // drawn ones.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    }
    ~State()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Goes before every measurement and every text drawn, so no call depends on the font an
    // earlier one left behind.
    void SelectFont(const Font& font)
    {
        cairo_set_font_face(cr, Faces::Get(font));
        cairo_set_font_size(cr, font.size);
    }
};

CairoPainter::CairoPainter(unsigned int width, unsigned int height, const Colour& background)
    : state_(std::make_unique<State>(NewSurface(width, height)))
{
    // Alpha is forced to 1 because a new surface starts out black: a translucent background would
    // be blended with that black.
    SetColour(state_->cr, background.WithAlpha(1.0));
    cairo_paint(state_->cr);
}

// Paints over a copy of the frame; the frame passed in stays as it was.
CairoPainter::CairoPainter(const Frame& rgb)
    : state_(std::make_unique<State>(SurfaceOf(rgb)))
{
}

// Defaulted here, where State is a complete type, as destroying it through state_ requires.
CairoPainter::~CairoPainter() = default;

void CairoPainter::Fill(const Rect& rect, const Colour& colour, double radius)
{
    cairo_t* cr = state_->cr;
    if (radius > 0) {
        // Limited to half the shorter side so that the corners cannot overlap: a 40 x 10 rect with
        // radius 8 gets 5, which makes its short ends half circles.
        const double r = std::min({radius, rect.width / 2, rect.height / 2});
        cairo_new_sub_path(cr);
        // Angles are in radians and run clockwise on screen, since y points down: top right,
        // bottom right, bottom left, top left. cairo_arc joins each arc to the previous one with a
        // straight line, which supplies the edges.
        cairo_arc(cr, rect.Right() - r, rect.y + r, r, -1.5707963267948966, 0);
        cairo_arc(cr, rect.Right() - r, rect.Bottom() - r, r, 0, 1.5707963267948966);
        cairo_arc(cr, rect.x + r, rect.Bottom() - r, r, 1.5707963267948966, 3.141592653589793);
        cairo_arc(cr, rect.x + r, rect.y + r, r, 3.141592653589793, 4.71238898038469);
        cairo_close_path(cr);
    } else {
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    }
    SetColour(cr, colour);
    cairo_fill(cr);
}

void CairoPainter::Line(const Point& from, const Point& to, const Colour& colour, double width, Dashes dash)
{
    Polyline({from, to}, colour, width, dash);
}

void CairoPainter::Polyline(const std::vector<Point>& points, const Colour& colour, double width, Dashes dash)
{
    // A single point has no segment to stroke, and an empty list has no points[0].
    if (points.size() < 2)
        return;
    cairo_t* cr = state_->cr;
    cairo_move_to(cr, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, points[i].x, points[i].y);
    SetColour(cr, colour);
    cairo_set_line_width(cr, width);
    SetDash(cr, dash);
    cairo_stroke(cr);
    // The dash pattern outlives the stroke on the context, so it is put back to the default Dashes
    // value.
    SetDash(cr, {});
}

void CairoPainter::Shape(const std::vector<Point>& points, const Colour& colour)
{
    // Fewer than three points enclose no area.
    if (points.size() < 3)
        return;
    cairo_t* cr = state_->cr;
    cairo_move_to(cr, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    SetColour(cr, colour);
    cairo_fill(cr);
}

// The y of the point is the baseline, and x is the left end, middle or right end of the text by
// align. Alignment uses the advance, not the inked width, so it agrees with TextWidth and counts
// trailing spaces. For an advance of 60 at x = 100, centred text starts at 70 and right-aligned
// text at 40.
void CairoPainter::Text(const Point& at, const std::string& text, const Font& font, const Colour& colour, Align align)
{
    cairo_t* cr = state_->cr;
    state_->SelectFont(font);
    double x = at.x;
    if (align != Align::Left) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        x -= align == Align::Centre ? extents.x_advance / 2 : extents.x_advance;
    }
    cairo_move_to(cr, x, at.y);
    SetColour(cr, colour);
    cairo_show_text(cr, text.c_str());
    // cairo_show_text leaves a current point at the end of the text; dropping it keeps it out of
    // the next path.
    cairo_new_path(cr);
}

void CairoPainter::Image(const Frame& rgb, const Rect& rect)
{
    // Empty sizes would divide by zero or give a scale of zero below.
    if (rgb.width == 0 || rgb.height == 0 || rect.width <= 0 || rect.height <= 0)
        return;
    if (!Drawable(rgb.width, rgb.height)) {
        // Shrunk to the rect (which lies on this picture, so is drawable)
        // here, not by cairo, which cannot hold the picture.
        Frame shrunk;
        shrunk.model = ColorModel::Rgb;
        // Rounded up and never above the source size, so this step only shrinks: a frame 50000
        // wide for a rect 300.2 wide becomes 301, and the drawing below does the last small
        // scaling. The limit is applied before the cast, while the value is still a double.
        shrunk.width
            = std::min(rgb.width, static_cast<unsigned int>(std::ceil(std::min(rect.width, double(kLargestSide)))));
        shrunk.height
            = std::min(rgb.height, static_cast<unsigned int>(std::ceil(std::min(rect.height, double(kLargestSide)))));
        for (std::size_t c = 0; c < 3; ++c)
            shrunk.planes.push_back(AreaAverage(rgb.planes[c], shrunk.width, shrunk.height));
        Image(shrunk, rect);
        return;
    }
    cairo_t* cr = state_->cr;
    cairo_surface_t* image = SurfaceOf(rgb);
    // Save and restore confine the clip, the transform and the image source to this call.
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    // Translate has to precede scale, so that the offset is in picture pixels; the other way round
    // it would be scaled as well. A frame 200 wide in a rect 100 wide then gets a factor of 0.5.
    cairo_translate(cr, rect.x, rect.y);
    cairo_scale(cr, rect.width / rgb.width, rect.height / rgb.height);
    cairo_set_source_surface(cr, image, 0, 0);
    // GOOD averages over the covered pixels when shrinking.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Repeats the border pixels outwards, so filtering at the edges does not mix in transparency
    // from outside the image.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

double CairoPainter::TextWidth(const std::string& text, const Font& font)
{
    state_->SelectFont(font);
    cairo_text_extents_t extents;
    cairo_text_extents(state_->cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Measured from the ink of a capital H. The bearing is negative for ink above the baseline, as y
// points down, so -9 is returned as 9.
double CairoPainter::CapHeight(const Font& font)
{
    state_->SelectFont(font);
    cairo_text_extents_t extents;
    cairo_text_extents(state_->cr, "H", &extents);
    return -extents.y_bearing;
}

// Undoes the packing of SurfaceOf: a word 0x00336699 gives red 0x33, green 0x66 and blue 0x99. The
// result is a separate copy, so painting can go on afterwards without changing it.
Frame CairoPainter::Picture() const
{
    cairo_surface_t* surface = state_->surface;
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface);
    Frame picture;
    picture.model = ColorModel::Rgb;
    picture.width = static_cast<unsigned int>(cairo_image_surface_get_width(surface));
    picture.height = static_cast<unsigned int>(cairo_image_surface_get_height(surface));
    picture.planes.assign(3, Plane(picture.width, picture.height));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (unsigned int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* r = picture.planes[0].Row(y);
        std::uint8_t* g = picture.planes[1].Row(y);
        std::uint8_t* b = picture.planes[2].Row(y);
        for (unsigned int x = 0; x < picture.width; ++x) {
            r[x] = static_cast<std::uint8_t>(row[x] >> 16);
            g[x] = static_cast<std::uint8_t>(row[x] >> 8);
            b[x] = static_cast<std::uint8_t>(row[x]);
        }
    }
    return picture;
}

// The 1x1 canvas is there only to measure text; nothing recorded is drawn on it.
RecordingPainter::RecordingPainter()
    : measure_(1, 1, {})
{
}

RecordingPainter::~RecordingPainter() = default;

// The corner radius is not recorded, so rounded and square fills look alike in the list.
void RecordingPainter::Fill(const Rect& rect, const Colour& colour, double)
{
    Drawn d;
    d.kind = Drawn::Kind::Fill;
    d.rect = rect;
    d.colour = colour;
    drawn.push_back(std::move(d));
}

// Stored as a kind of its own with two points, unlike CairoPainter, which passes a line on to
// Polyline.
void RecordingPainter::Line(const Point& from, const Point& to, const Colour& colour, double width, Dashes dash)
{
    Drawn d;
    d.kind = Drawn::Kind::Line;
    d.points = {from, to};
    d.colour = colour;
    d.width = width;
    d.dash = dash;
    drawn.push_back(std::move(d));
}

// Lists too short to draw are recorded too, though CairoPainter would skip them; the same goes for
// Shape.
void RecordingPainter::Polyline(const std::vector<Point>& points, const Colour& colour, double width, Dashes dash)
{
    Drawn d;
    d.kind = Drawn::Kind::Polyline;
    d.points = points;
    d.colour = colour;
    d.width = width;
    d.dash = dash;
    drawn.push_back(std::move(d));
}

void RecordingPainter::Shape(const std::vector<Point>& points, const Colour& colour)
{
    Drawn d;
    d.kind = Drawn::Kind::Shape;
    d.points = points;
    d.colour = colour;
    drawn.push_back(std::move(d));
}

// The point is kept as passed in, with align beside it, not shifted to where the text would start.
void RecordingPainter::Text(
    const Point& at, const std::string& text, const Font& font, const Colour& colour, Align align)
{
    Drawn d;
    d.kind = Drawn::Kind::Text;
    d.points = {at};
    d.text = text;
    d.font = font;
    d.colour = colour;
    d.align = align;
    drawn.push_back(std::move(d));
}

// Only the place is kept; the frame's pixels are not recorded.
void RecordingPainter::Image(const Frame&, const Rect& rect)
{
    Drawn d;
    d.kind = Drawn::Kind::Image;
    d.rect = rect;
    drawn.push_back(std::move(d));
}

double RecordingPainter::TextWidth(const std::string& text, const Font& font)
{
    return measure_.TextWidth(text, font);
}

double RecordingPainter::CapHeight(const Font& font)
{
    return measure_.CapHeight(font);
}

// Cuts from the middle, one byte fewer on each try, and returns the first result that fits.
// Keeping 5 bytes of "abcdefghij" gives head 2 and tail 7, so "ab", the ellipsis and "hij". If
// nothing fits, the ellipsis alone comes back, even when it is wider than the width asked for.
std::string Shortened(Painter& painter, const std::string& text, const Font& font, double width)
{
    if (painter.TextWidth(text, font) <= width)
        return text;
    // Whole characters kept from each end: never half a UTF-8 sequence.
    const auto continuation
        = [&](std::size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    std::string shortened;
    // The test runs before the decrement, so keep goes from one less than the full size down to 0
    // without wrapping round.
    for (std::size_t keep = text.size(); keep-- > 0;) {
        std::size_t head = keep / 2;
        std::size_t tail = text.size() - (keep - head);
        // Both ends move so as to drop bytes, never to add them. In "aéb", 4 bytes, keep 3 gives
        // head 1 and tail 2; byte 2 is the second half of the é, so tail moves on to 3 and the
        // whole letter goes.
        while (head > 0 && continuation(head))
            --head;
        while (continuation(tail))
            ++tail;
        shortened = text.substr(0, head) + "\u2026" + text.substr(tail);
        if (painter.TextWidth(shortened, font) <= width)
            break;
    }
    return shortened;
}

// Drops the minus sign when rounding leaves only zeros: -0.04 with one decimal prints as "-0.0"
// and is returned as "0.0", while -0.06 stays "-0.1".
std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (text[0] == '-' && std::all_of(text + 1, text + std::char_traits<char>::length(text), [](char c) {
            return c == '0' || c == '.';
        }))
        return text + 1;
    return text;
}

} // namespace autocorrect
