// What the pictures are drawn with: a small painter interface (rectangles,
// lines, shapes, text in DejaVu Sans, pictures), painted by cairo onto an
// image, or recorded as a list of what was drawn where, so that a test can
// read a picture's text and positions without reading pixels.
#pragma once

#include "base/Frame.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace autocorrect {

struct Colour {
    double r = 0, g = 0, b = 0; // 0..1
    double a = 1;

    static Colour Rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    Colour WithAlpha(double alpha) const { return {r, g, b, alpha}; }
};

struct Point {
    double x = 0, y = 0;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;

    double Right() const { return x + width; }
    double Bottom() const { return y + height; }
    bool Contains(const Point& p) const { return p.x >= x && p.x <= Right() && p.y >= y && p.y <= Bottom(); }
};

enum class Align { Left, Centre, Right };

struct Font {
    double size = 13;
    bool bold = false;
    bool mono = false; // DejaVu Sans Mono, for columns of figures
};

// Dashes along a line: on, off, and where the pattern starts (0: no dashes).
struct Dashes {
    double on = 0, off = 0, offset = 0;
};

// What cairo can draw on: each side of a picture at most 32767 pixels, and
// its rows of four bytes a pixel within 2 GiB (an int's reach).
inline constexpr unsigned int kLargestSide = 32767;
bool Drawable(std::uint64_t width, std::uint64_t height);

// plane shrunk (or grown) to width x height, each sample the mean of the
// area it covers.
Plane AreaAverage(const Plane& plane, unsigned int width, unsigned int height);

class Painter {
public:
    virtual ~Painter() = default;
    virtual void Fill(const Rect& rect, const Colour& colour, double radius = 0) = 0;
    virtual void Line(const Point& from, const Point& to, const Colour& colour, double width, Dashes dash = {}) = 0;
    // An open line through points.
    virtual void Polyline(const std::vector<Point>& points, const Colour& colour, double width, Dashes dash = {}) = 0;
    // A filled polygon.
    virtual void Shape(const std::vector<Point>& points, const Colour& colour) = 0;
    // Text on the baseline y, x its left end, centre or right end.
    virtual void Text(
        const Point& at, const std::string& text, const Font& font, const Colour& colour, Align align = Align::Left)
        = 0;
    // An R'G'B' frame scaled into rect (area-averaged when shrinking; a
    // frame larger than cairo draws is shrunk to the rect first).
    virtual void Image(const Frame& rgb, const Rect& rect) = 0;

    // The advance width of text, and the height above the baseline of the
    // font's capitals.
    virtual double TextWidth(const std::string& text, const Font& font) = 0;
    virtual double CapHeight(const Font& font) = 0;
};

// Paints with cairo onto an R'G'B' image. A picture larger than cairo draws
// (Drawable) is refused with a FormatError; memory that cannot be had is
// std::bad_alloc.
class CairoPainter final : public Painter {
public:
    CairoPainter(unsigned int width, unsigned int height, const Colour& background);
    // Starts from a picture (R'G'B'; Grey or Y'CbCr must be converted first).
    explicit CairoPainter(const Frame& rgb);
    ~CairoPainter() override;
    CairoPainter(const CairoPainter&) = delete;
    CairoPainter& operator=(const CairoPainter&) = delete;

    void Fill(const Rect& rect, const Colour& colour, double radius = 0) override;
    void Line(const Point& from, const Point& to, const Colour& colour, double width, Dashes dash = {}) override;
    void Polyline(const std::vector<Point>& points, const Colour& colour, double width, Dashes dash = {}) override;
    void Shape(const std::vector<Point>& points, const Colour& colour) override;
    void Text(const Point& at, const std::string& text, const Font& font, const Colour& colour,
        Align align = Align::Left) override;
    void Image(const Frame& rgb, const Rect& rect) override;
    double TextWidth(const std::string& text, const Font& font) override;
    double CapHeight(const Font& font) override;

    // What was painted, as an R'G'B' frame.
    Frame Picture() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One thing drawn, as a RecordingPainter keeps it.
struct Drawn {
    enum class Kind { Fill, Line, Polyline, Shape, Text, Image };
    Kind kind = Kind::Fill;
    Rect rect; // Fill, Image
    std::vector<Point> points; // Line (two), Polyline, Shape; Text: its anchor
    Colour colour;
    double width = 0; // lines
    Dashes dash;
    std::string text;
    Font font;
    Align align = Align::Left;
};

// Keeps what is drawn, in order; measures text as the cairo painter does, so
// that what it records is laid out exactly as the picture.
class RecordingPainter final : public Painter {
public:
    RecordingPainter();
    ~RecordingPainter() override;

    void Fill(const Rect& rect, const Colour& colour, double radius = 0) override;
    void Line(const Point& from, const Point& to, const Colour& colour, double width, Dashes dash = {}) override;
    void Polyline(const std::vector<Point>& points, const Colour& colour, double width, Dashes dash = {}) override;
    void Shape(const std::vector<Point>& points, const Colour& colour) override;
    void Text(const Point& at, const std::string& text, const Font& font, const Colour& colour,
        Align align = Align::Left) override;
    void Image(const Frame& rgb, const Rect& rect) override;
    double TextWidth(const std::string& text, const Font& font) override;
    double CapHeight(const Font& font) override;

    std::vector<Drawn> drawn;

private:
    CairoPainter measure_;
};

// text shortened in the middle with "..." (one character, U+2026) to fit
// width, cut only between characters.
std::string Shortened(Painter& painter, const std::string& text, const Font& font, double width);

// value to decimals places, with no minus sign on a value that rounds to
// zero ("0.000", never "-0.000").
std::string Fixed(double value, int decimals);

} // namespace autocorrect
