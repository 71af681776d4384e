#include "correct/WhiteBalance.h"

#include "base/ColorMath.h"
#include "correct/Alpha.h"
#include "correct/ContentLevels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace autocorrect {

namespace {

// The colour handed to the library: the mean scaled so that its largest
// channel is 255 (the adaptation depends only on the chromaticity), which
// keeps the most of it in 8 bits.
std::array<std::uint8_t, 3> ToColor(const std::array<double, 3>& mean)
{
    const double largest = std::max({mean[0], mean[1], mean[2]});
    if (!(largest > 0.0))
        return {0, 0, 0};
    std::array<std::uint8_t, 3> color {};
    for (int c = 0; c < 3; ++c)
        color[c] = static_cast<std::uint8_t>(std::lround(std::clamp(mean[c] * 255.0 / largest, 0.0, 255.0)));
    return color;
}

double SmoothStep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

using Rgb = std::array<double, 3>;

// Rules of the estimate. Angles are between R'G'B' colours seen as vectors,
// in degrees, as a cast is judged (the hue of a grey, whatever its level).
constexpr double kClipped = 250.0; // a channel from here up has lost its colour
constexpr double kAtClip = 254.5; // a cell this bright in a channel is clipped in all its pixels
constexpr double kNoiseLuma = 16.0; // below this luma a colour is mostly noise
// Cells of a picture reduced to about this many across: each is the mean of
// an area of about 8x8 pixels at 1280 wide, so that single noisy or hot
// pixels do not decide the brightest surfaces, and the derivatives of the
// grey-edge estimate are taken at a scale a little above the noise.
constexpr double kCellsAcross = 160.0;
// The grey-edge and shades-of-grey norm: p = 6, the value Finlayson & Trezzi
// (2004) and van de Weijer, Gevers & Gijsenij (2007) found best on their
// sets of real photographs.
constexpr double kMinkowski = 6.0;

double Luma(const Rgb& c)
{
    static const LumaWeights w = WeightsOf(YCbCrStandard::Bt709); // once: it is asked of every cell, often
    return w.kr * c[0] + w.kg * c[1] + w.kb * c[2];
}

double Largest(const Rgb& c)
{
    return std::max({c[0], c[1], c[2]});
}

Rgb Chromaticity(const Rgb& c)
{
    const double sum = c[0] + c[1] + c[2];
    return {c[0] / sum, c[1] / sum, c[2] / sum};
}

double Angle(const Rgb& a, const Rgb& b)
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double norms
        = std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    if (!(norms > 0.0))
        return 90.0;
    return std::acos(std::clamp(dot / norms, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
}

constexpr Rgb kNeutral = {1.0, 1.0, 1.0};

// One area of the picture: the mean colour of its visible pixels (each
// weighed by its alpha), and how much of it is visible (0..1).
struct Cell {
    Rgb rgb {};
    double weight = 0.0;
    bool usable = false; // Usable(*this), once the cell is summed
};

struct Cells {
    unsigned int columns = 0;
    unsigned int rows = 0;
    std::vector<Cell> cells;
    // Each channel's values over the pixels read where that channel is not
    // clipped, weighed by alpha.
    std::array<std::array<double, 256>, 3> unclipped {};
    // Some of the visible pixels read, spread over the picture, for the
    // share that a matrix would clip.
    std::vector<std::array<std::uint8_t, 3>> pixels;
};

// At most this share of the samples (one in a thousand) is pushed by the
// white balance past 0 or 255 by more than a few levels (ClipsTooMuch).
constexpr double kClipShare = 1e-3;
// Pixels kept for counting that share.
constexpr std::size_t kClipPixels = 1u << 16;

// Keeps the clip pixels at most 2 * kClipPixels, every other one dropped
// when there are more: still spread over the rows read so far.
void Thin(std::vector<std::array<std::uint8_t, 3>>& pixels)
{
    if (pixels.size() <= 2 * kClipPixels)
        return;
    std::size_t half = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 2)
        pixels[half++] = pixels[i];
    pixels.resize(half);
}

// CellsOf for a picture without alpha (every pixel weighs 255), giving the
// same cells, histograms and pixels: the pixels of a band of cells are
// decoded a row at a time into channel rows, the histograms counted from
// those in four interleaved copies (no chain of increments of one entry),
// and the cells summed from them in the same order as the weighed loop.
void OpaqueCellsOf(const Frame& frame, const PixelReader& pixels, unsigned int size, unsigned int step, Cells& grid,
    std::array<std::array<std::uint64_t, 256>, 3>& unclipped)
{
    // The columns read, all cells' in order, and where each cell's begin.
    std::vector<std::uint32_t> xs;
    std::vector<std::size_t> firstOf(grid.columns + 1, 0);
    for (unsigned int column = 0; column < grid.columns; ++column) {
        const unsigned int left = column * size;
        const unsigned int right = std::min(left + size, frame.width);
        firstOf[column] = xs.size();
        for (unsigned int x = left + (right - left - 1) % step / 2; x < right; x += step)
            xs.push_back(x);
    }
    firstOf[grid.columns] = xs.size();
    const std::size_t across = xs.size();
    const unsigned int most = (size + step - 1) / step; // rows read in a band
    std::vector<std::uint8_t> channels(3 * std::size_t {most} * across);
    std::uint8_t* const reds = channels.data();
    std::uint8_t* const greens = reds + std::size_t {most} * across;
    std::uint8_t* const blues = greens + std::size_t {most} * across;
    // Counts in 32 bits, added to the 64-bit sums before they could wrap.
    std::vector<std::uint32_t> counts(3 * 4 * 256, 0);
    std::uint64_t counted = 0;
    const auto flush = [&] {
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t v = 0; v < 255; ++v) {
                const std::uint32_t* lanes = &counts[(c * 4) * 256 + v];
                unclipped[c][v] += 255u
                    * (std::uint64_t {lanes[0]} + std::uint64_t {lanes[256]} + std::uint64_t {lanes[512]}
                        + std::uint64_t {lanes[768]});
            }
        std::fill(counts.begin(), counts.end(), 0u);
        counted = 0;
    };
    std::vector<std::uint32_t> sums(3 * across);
    std::uint32_t* const redSums = sums.data();
    std::uint32_t* const greenSums = redSums + across;
    std::uint32_t* const blueSums = greenSums + across;
    std::size_t kept = 0;
    grid.pixels.reserve(std::min<std::size_t>(2 * kClipPixels + 1, std::size_t {grid.rows} * most * across / 4 + 1));
    for (unsigned int row = 0; row < grid.rows; ++row) {
        const unsigned int top = row * size;
        const unsigned int bottom = std::min(top + size, frame.height);
        unsigned int lines = 0;
        for (unsigned int y = top + (bottom - top - 1) % step / 2; y < bottom; y += step, ++lines) {
            const std::size_t at = std::size_t {lines} * across;
            pixels.RowOf(y).Gather(xs.data(), across, reds + at, greens + at, blues + at);
        }
        const std::size_t samples = std::size_t {lines} * across;
        if (counted + samples > 0xFFFFFFFFu)
            flush();
        counted += samples;
        std::uint32_t* const r = counts.data();
        std::uint32_t* const g = r + 4 * 256;
        std::uint32_t* const b = g + 4 * 256;
        std::size_t i = 0;
        for (; i + 4 <= samples; i += 4)
            for (std::size_t lane = 0; lane < 4; ++lane) {
                ++r[lane * 256 + reds[i + lane]];
                ++g[lane * 256 + greens[i + lane]];
                ++b[lane * 256 + blues[i + lane]];
            }
        for (; i < samples; ++i) {
            ++r[reds[i]];
            ++g[greens[i]];
            ++b[blues[i]];
        }
        // Each column's sums over the band's rows, then each cell's of its
        // columns.
        std::fill(sums.begin(), sums.end(), 0u);
        for (unsigned int line = 0; line < lines; ++line) {
            const std::size_t at = std::size_t {line} * across;
            for (std::size_t x = 0; x < across; ++x) {
                redSums[x] += reds[at + x];
                greenSums[x] += greens[at + x];
                blueSums[x] += blues[at + x];
            }
        }
        for (unsigned int column = 0; column < grid.columns; ++column) {
            const std::size_t first = firstOf[column];
            const std::size_t last = firstOf[column + 1];
            const std::size_t width = last - first;
            std::uint32_t red = 0, green = 0, blue = 0;
            for (std::size_t x = first; x < last; ++x) {
                red += redSums[x];
                green += greenSums[x];
                blue += blueSums[x];
            }
            // Every fourth pixel read, counted over the cells in order.
            const auto read = static_cast<unsigned int>(lines * width);
            std::size_t line = 0;
            for (std::size_t k = 3 - kept % 4; k < read; k += 4) {
                std::size_t x = k - line * width; // k's column, without a division
                while (x >= width) {
                    x -= width;
                    ++line;
                }
                const std::size_t at = line * across + first + x;
                grid.pixels.push_back({reds[at], greens[at], blues[at]});
            }
            kept += read;
            Cell& cell = grid.cells[std::size_t {row} * grid.columns + column];
            Thin(grid.pixels);
            const std::uint64_t visible = 255u * std::uint64_t {read};
            cell.weight = read ? double(visible) / (255.0 * read) : 0.0;
            if (visible > 0)
                cell.rgb = {double(255u * std::uint64_t {red}) / double(visible),
                    double(255u * std::uint64_t {green}) / double(visible),
                    double(255u * std::uint64_t {blue}) / double(visible)};
        }
    }
    flush();
}

bool Usable(const Cell& cell);

// The picture reduced to cells. Within a cell at most 4x4 pixels are read,
// spread over it; pixels of alpha 0 take no part.
Cells CellsOf(const Frame& frame, const PixelReader& pixels)
{
    Cells grid;
    if (frame.width == 0 || frame.height == 0)
        return grid;
    const unsigned int size = std::max(1u, static_cast<unsigned int>(std::ceil(frame.width / kCellsAcross)));
    const unsigned int step = std::max(1u, size / 4);
    grid.columns = (frame.width + size - 1) / size;
    grid.rows = (frame.height + size - 1) / size;
    grid.cells.resize(std::size_t {grid.columns} * grid.rows);
    const Plane* alpha = AlphaOf(frame);
    std::size_t kept = 0;
    // Sums of integers in integers: the same values as summed in doubles
    // (every partial sum is exact), at a fraction of the cost.
    std::array<std::array<std::uint64_t, 256>, 3> unclipped {};
    if (!alpha)
        OpaqueCellsOf(frame, pixels, size, step, grid, unclipped);
    for (unsigned int row = 0; alpha && row < grid.rows; ++row) {
        const unsigned int top = row * size;
        const unsigned int bottom = std::min(top + size, frame.height);
        for (unsigned int column = 0; column < grid.columns; ++column) {
            const unsigned int left = column * size;
            const unsigned int right = std::min(left + size, frame.width);
            std::uint64_t red = 0, green = 0, blue = 0;
            std::uint64_t visible = 0;
            unsigned int read = 0;
            for (unsigned int y = top + (bottom - top - 1) % step / 2; y < bottom; y += step) {
                const PixelReader::Row line = pixels.RowOf(y);
                const std::uint8_t* alphaRow = alpha ? alpha->Row(y) : nullptr;
                for (unsigned int x = left + (right - left - 1) % step / 2; x < right; x += step) {
                    const std::uint32_t a = alphaRow ? alphaRow[x] : 255u;
                    ++read;
                    if (a == 0)
                        continue;
                    // Spelled out per channel, so that the pixel and the sums
                    // stay in registers.
                    const std::array<std::uint8_t, 3> p = line.At(x);
                    const std::uint8_t r = p[0];
                    const std::uint8_t g = p[1];
                    const std::uint8_t b = p[2];
                    red += a * r;
                    green += a * g;
                    blue += a * b;
                    visible += a;
                    if (r < 255)
                        unclipped[0][r] += a;
                    if (g < 255)
                        unclipped[1][g] += a;
                    if (b < 255)
                        unclipped[2][b] += a;
                    if (a >= 128 && (++kept & 3) == 0) {
                        std::array<std::uint8_t, 3>& q = grid.pixels.emplace_back();
                        q[0] = r;
                        q[1] = g;
                        q[2] = b;
                    }
                }
            }
            Cell& cell = grid.cells[std::size_t {row} * grid.columns + column];
            if (grid.pixels.size() > 2 * kClipPixels) {
                // Every other one kept: still spread over the rows read so far.
                std::size_t half = 0;
                for (std::size_t i = 0; i < grid.pixels.size(); i += 2)
                    grid.pixels[half++] = grid.pixels[i];
                grid.pixels.resize(half);
            }
            cell.weight = read ? double(visible) / (255.0 * read) : 0.0;
            if (visible > 0)
                cell.rgb
                    = {double(red) / double(visible), double(green) / double(visible), double(blue) / double(visible)};
        }
    }
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t v = 0; v < 256; ++v)
            grid.unclipped[c][v] = double(unclipped[c][v]);
    for (Cell& cell : grid.cells)
        cell.usable = Usable(cell);
    return grid;
}

// A cell whose colour says something of the light: mostly visible, not
// clipped, not in the noise.
bool Usable(const Cell& cell)
{
    return cell.weight >= 0.5 && Largest(cell.rgb) < kClipped && Luma(cell.rgb) >= kNoiseLuma;
}

// The darkest surfaces of a faded picture: the colour of its veil (a faded
// print's base, a flat scan's, a flare's), and how faded it looks.
struct Veil {
    Rgb colour {}; // the darkest surfaces: each channel's smallest cell value
    double fade = 0.0; // how faded the picture looks (FadeOf)
};

// How faded the sampled pixels look (FadeOf): their darkest channel's
// black and their brightest channel's white, read as the levels read the
// content's (kContentClipPercent beyond each).
double PixelFade(const std::vector<std::array<std::uint8_t, 3>>& pixels)
{
    Vornak::Proc::Histogram lows {};
    Vornak::Proc::Histogram highs {};
    for (const std::array<std::uint8_t, 3>& p : pixels) {
        ++lows[std::min({p[0], p[1], p[2]})];
        ++highs[std::max({p[0], p[1], p[2]})];
    }
    const std::vector<SampleRange> ends = Vornak::Proc::CalcQuantiles(
        {lows, highs}, static_cast<unsigned int>(pixels.size()), {kContentClipPercent, kContentClipPercent});
    return FadeOf({ends[0].first, ends[1].second}, {0, 256});
}

Veil VeilOf(const Cells& grid)
{
    // Each channel's value under which 1 % of the visible cells lie (a few
    // stray cells, such as the colour fringes of subsampled chroma at sharp
    // edges, do not count), and the ends of the darkest and brightest
    // channels over all cells.
    std::array<std::vector<double>, 3> values;
    for (std::vector<double>& v : values)
        v.reserve(grid.cells.size());
    double low = 255.0;
    double high = 0.0;
    for (const Cell& cell : grid.cells) {
        if (cell.weight < 0.5)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            values[c].push_back(cell.rgb[c]);
        low = std::min({low, cell.rgb[0], cell.rgb[1], cell.rgb[2]});
        high = std::max(high, Largest(cell.rgb));
    }
    Veil veil;
    if (values[0].empty())
        return veil;
    const std::size_t k = values[0].size() / 100;
    for (std::size_t c = 0; c < 3; ++c) {
        std::nth_element(values[c].begin(), values[c].begin() + static_cast<std::ptrdiff_t>(k), values[c].end());
        veil.colour[c] = values[c][k];
    }
    if (high < low)
        return veil;
    veil.fade = FadeOf(
        {static_cast<unsigned int>(std::lround(low)), static_cast<unsigned int>(std::lround(high)) + 1}, {0, 256});
    // A picture looks faded only as far as its pixels say so too: a cell's
    // mean lifts the blacks of thin dark details (cables, branches,
    // lettering) that the levels keep at black. Measured on the quality
    // benchmark's Bridge photograph, darkened and cooled: its darkest cell
    // lies at 33, its content's black point at 4, and the cells alone made a
    // picture look faded whose levels found none. (The pixels are counted
    // only when the cells look faded, most pictures' frames not.)
    if (veil.fade > 0.0 && !grid.pixels.empty())
        veil.fade = std::min(veil.fade, PixelFade(grid.pixels));
    return veil;
}

// The value of a channel that at most 0.1 % of the weight lies above.
double Highlight(const std::array<double, 256>& histogram)
{
    double total = 0.0;
    for (const double w : histogram)
        total += w;
    double above = 0.0;
    for (int v = 255; v >= 0; --v) {
        above += histogram[static_cast<std::size_t>(v)];
        if (above > total * 0.001)
            return v;
    }
    return 0.0;
}

// White patch: each channel's largest value over the cells. The brightest
// surfaces of a photograph (highlights, white objects, clipped areas) are
// white under the light that lit them, so under a cast their channels keep
// its ratios; this is the estimate that finds the casts of a camera's wrong
// preset and of a fluorescent tube, whose highlights keep the tint.
std::optional<Rgb> WhitePatch(const Cells& grid)
{
    Rgb top {};
    bool any = false;
    for (const Cell& cell : grid.cells) {
        if (cell.weight < 0.5 || Luma(cell.rgb) < kNoiseLuma)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            top[c] = std::max(top[c], cell.rgb[c]);
        any = true;
    }
    if (!any || !(std::min({top[0], top[1], top[2]}) > 0.0))
        return std::nullopt;
    return top;
}

// x to the power kMinkowski (6) and kMinkowski / 2, by multiplication: a
// twentieth of the cost of pow, within an ulp or two of it.
static_assert(kMinkowski == 6.0);
double ToMinkowski(double x)
{
    const double square = x * x;
    return square * square * square;
}
double ToHalfMinkowski(double x)
{
    return x * x * x;
}

// Shades of grey (Finlayson & Trezzi 2004): the Minkowski p-norm of each
// channel over the usable cells, between the grey world (p = 1) and the
// white patch (p = infinity).
std::optional<Rgb> ShadesOfGrey(const Cells& grid)
{
    Rgb sum {};
    double weight = 0.0;
    for (const Cell& cell : grid.cells) {
        if (!cell.usable)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            sum[c] += cell.weight * ToMinkowski(cell.rgb[c] / 255.0);
        weight += cell.weight;
    }
    if (!(weight > 0.0))
        return std::nullopt;
    Rgb norm {};
    for (std::size_t c = 0; c < 3; ++c)
        norm[c] = 255.0 * std::pow(sum[c] / weight, 1.0 / kMinkowski);
    if (!(std::min({norm[0], norm[1], norm[2]}) > 0.0))
        return std::nullopt;
    return norm;
}

// Grey edge, first order (van de Weijer, Gevers & Gijsenij 2007): the
// Minkowski p-norm of each channel's derivative magnitude. The cells are
// the smoothing; the differences run between neighbouring usable cells.
std::optional<Rgb> GreyEdge(const Cells& grid)
{
    Rgb sum {};
    double weight = 0.0;
    const auto at = [&grid](unsigned int column, unsigned int row) -> const Cell& {
        return grid.cells[std::size_t {row} * grid.columns + column];
    };
    for (unsigned int row = 0; row + 1 < grid.rows; ++row)
        for (unsigned int column = 0; column + 1 < grid.columns; ++column) {
            const Cell& here = at(column, row);
            const Cell& right = at(column + 1, row);
            const Cell& below = at(column, row + 1);
            if (!here.usable || !right.usable || !below.usable)
                continue;
            for (std::size_t c = 0; c < 3; ++c) {
                const double dx = (right.rgb[c] - here.rgb[c]) / 255.0;
                const double dy = (below.rgb[c] - here.rgb[c]) / 255.0;
                sum[c] += ToHalfMinkowski(dx * dx + dy * dy);
            }
            weight += 1.0;
        }
    if (!(weight > 0.0))
        return std::nullopt;
    Rgb norm {};
    for (std::size_t c = 0; c < 3; ++c)
        norm[c] = std::pow(sum[c] / weight, 1.0 / kMinkowski);
    if (!(std::min({norm[0], norm[1], norm[2]}) > 0.0))
        return std::nullopt;
    return norm;
}

// The grey world of the surfaces that can be grey: strongly coloured cells
// (a blue sky, a lawn, an orange cat) say nothing about the light and are
// left out. Starting from neutral, the mean moves to the tinted greys of a
// cast and is refined around them; the first, widest circle reaches the
// greys of a tungsten cast in a daylight preset (about 0.12 from neutral in
// chromaticity), the farthest limit somewhat beyond.
struct GreySurfaces {
    Rgb mean {};
    double used = 0.0; // weight of the cells in the mean
    double usable = 0.0; // weight of all usable cells
};

std::optional<GreySurfaces> GreySurfacesOf(const Cells& grid)
{
    constexpr double kThird = 1.0 / 3.0;
    constexpr double kFarthestCast = 0.16;
    const auto squaredDistance = [](const Rgb& a, const Rgb& b) {
        return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    };
    const Rgb neutral = {kThird, kThird, kThird};
    GreySurfaces result;
    std::vector<std::pair<Rgb, const Cell*>> candidates;
    for (const Cell& cell : grid.cells)
        if (cell.usable) {
            result.usable += cell.weight;
            const Rgb chroma = Chromaticity(cell.rgb);
            if (squaredDistance(chroma, neutral) < kFarthestCast * kFarthestCast)
                candidates.emplace_back(chroma, &cell);
        }
    Rgb centre = neutral;
    bool found = false;
    for (const double radius : {0.12, 0.08, 0.06, 0.045, 0.045}) {
        Rgb sum {};
        double used = 0.0;
        for (const auto& [chroma, cell] : candidates) {
            if (squaredDistance(chroma, centre) >= radius * radius)
                continue;
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += cell->weight * cell->rgb[c];
            used += cell->weight;
        }
        if (!(used > 0.0))
            break;
        result.mean = {sum[0] / used, sum[1] / used, sum[2] / used};
        result.used = used;
        centre = Chromaticity(result.mean);
        found = true;
    }
    if (!found)
        return std::nullopt;
    return result;
}

// The confidence gate. Two cues within kAgree degrees of each other see one
// light; beyond kDisagree they see two colours of the scene. Measured on
// Debian's wallpaper photographs under the casts of the quality benchmark:
// the white patch and the grey surfaces of a cast picture lie within about
// 2 degrees, those of a scene whose colour is its own 5 to 30 apart.
constexpr double kAgree = 2.0;
constexpr double kDisagree = 5.0;
// In a faded picture the angles between the cues shrink with its colour
// (EstimateGrey): the gate's angles are scaled by this.
constexpr double kFadedAngles = 0.5;
// A cast beyond that of tungsten light in a daylight preset (about 11
// degrees in R'G'B') is more likely the scene's own colour.
constexpr double kStrongestCast = 15.0;
constexpr double kBeyondLight = 20.0;
// A residual tint under about a degree (some two levels of a mid grey) is
// left alone: correcting it again would only move a corrected picture.
constexpr double kNeutralEnough = 1.0;
constexpr double kCorrected = 2.0;
// Fewer surfaces that could be grey than these shares of the usable cells
// leave the grey world without evidence.
constexpr double kFewGreys = 0.003;
constexpr double kEnoughGreys = 0.03;

// The brightest cells within kOneSurface degrees of the white patch's
// colour are one surface; beyond kTwoSurfaces the maxima lie on different
// surfaces. Measured on the same photographs: under every cast, the
// brightest cells of pictures with white or grey in them lie within a degree
// of the white patch, those of a lawn, flowers or sand 2 to 20 degrees off.
constexpr double kOneSurface = 2.0;
constexpr double kTwoSurfaces = 4.0;

// How far the brightest cells, surfaceAngle degrees off the white patch,
// are one surface, with the two angles scaled by scale.
double OneSurface(double surfaceAngle, double scale = 1.0)
{
    return 1.0 - SmoothStep(kOneSurface * scale, kTwoSurfaces * scale, surfaceAngle);
}

// Whether a matrix clips too much of pixels. A sample it sends a level or
// two past black or white merges with its neighbours by no more than the
// grain does: measured on the quality benchmark's casts, nearly all the
// samples that a full correction of a tungsten cast sends below black (the
// red of a deep blue sky, under a small negative coefficient) land within 2
// levels of 0, and counting them weakened the correction of such pictures
// to a sixth or less. So at most kClipShare of the samples may go beyond the ends
// by more than kUnseenLevels, where their detail is lost, and at most
// kTouchShare may reach the ends at all, which keeps the samples the tool
// clips well under a percent.
constexpr double kTouchShare = 5e-3;

bool ClipsTooMuch(const Matrix3& matrix, const std::vector<std::array<std::uint8_t, 3>>& pixels)
{
    constexpr double kBeyond = double(kUnseenLevels);
    std::size_t touched = 0;
    std::size_t lost = 0;
    for (const std::array<std::uint8_t, 3>& p : pixels)
        for (std::size_t r = 0; r < 3; ++r) {
            const double out = matrix[r][0] * p[0] + matrix[r][1] * p[1] + matrix[r][2] * p[2];
            touched += (out < 0.5 && p[r] > 0) || (out >= 254.5 && p[r] < 255);
            lost += (out < 0.5 - kBeyond && p[r] > 0) || (out >= 254.5 + kBeyond && p[r] < 255);
        }
    const double samples = 3.0 * double(pixels.size());
    return double(lost) > kClipShare * samples || double(touched) > kTouchShare * samples;
}

// The brightest cells: the mean colour of the top 0.2 % of the visible
// cells by luma (at least one).
struct BrightestCells {
    Rgb mean {};
    std::uint64_t cells = 0;
};

BrightestCells BrightestOf(const Cells& grid)
{
    std::vector<std::pair<double, const Cell*>> visible;
    for (const Cell& cell : grid.cells)
        if (cell.weight >= 0.5 && Luma(cell.rgb) >= kNoiseLuma)
            visible.emplace_back(Luma(cell.rgb), &cell);
    BrightestCells result;
    if (visible.empty())
        return result;
    const std::size_t top = std::max<std::size_t>(1, visible.size() / 500);
    std::partial_sort(visible.begin(), visible.begin() + static_cast<std::ptrdiff_t>(top), visible.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < top; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            result.mean[c] += visible[i].second->rgb[c] / double(top);
    result.cells = top;
    return result;
}

} // namespace

double BeyondLight(const std::array<double, 3>& colour)
{
    return SmoothStep(kStrongestCast, kBeyondLight, Angle(colour, kNeutral));
}

namespace {

// How plausible a cast of this many degrees is as a light's that should be
// corrected: a residual tint under kNeutralEnough is left, one beyond
// kBeyondLight is the scene's colour.
double LightCast(double cast)
{
    return SmoothStep(kNeutralEnough, kCorrected, cast) * (1.0 - SmoothStep(kStrongestCast, kBeyondLight, cast));
}

// The same for the one-surface cue alone: from twice the residual, up to
// strongest (by default the strongest common cast, tungsten light in a
// daylight preset as a white that does not clip shows it, about 11
// degrees), and out by 4 degrees beyond.
constexpr double kStrongestOneCue = 12.0;
double LightCastOfOneCue(double cast, double strongest = kStrongestOneCue)
{
    return SmoothStep(2.0 * kNeutralEnough, 2.0 * kCorrected, cast)
        * (1.0 - SmoothStep(strongest, strongest + 4.0, cast));
}

// A white clipped in one channel. A strong cast (tungsten light in a
// daylight preset, a 3500 K lamp) drives a white surface's strongest channel
// into the clip, so that the white patch shows less of the cast than the
// light gives: (255, 212, 120) for a white under tungsten light, whose greys
// lie at about 20 degrees (the light's white, x 0.448 y 0.407, against
// D65's, in R'G'B'). Such a white is still the light's colour in its other
// two channels, which keep the light's ratio. So one clipped white counts
// up to a tungsten light's cast, beyond the one-cue limit, when
//   - exactly one of its channels is clipped in every pixel of its cell
//     (two clipped channels say nothing of their ratio: a toned or sunlit
//     yellow highlight);
//   - its two others lie within a lamp's reach of each other: tungsten
//     light leaves a white's blue at 0.56 of its green in R'G'B' and no
//     common light goes far below, where a yellow petal's blue lies under
//     half its green;
//   - the darks lean as the white does, their channel that the white has
//     less of not above the other: a light tints the whole range, where a
//     sunset's glow is yellow over purple shadows;
//   - the brightest cells are of its colour within half the one-surface
//     angles: a clipped white is flat where sunlit petals vary (measured on
//     the quality benchmark's Garden, whose clipped yellow flowers read
//     1.8 to 3 degrees off their white patch, where the clipped whites
//     of the same photographs under a tungsten cast read 0 to 0.8).
// Its trust (0..1) in the light's colour; veil is the darkest surfaces'
// colour (VeilOf).
double ClippedWhiteTrust(const Rgb& white, double surfaceAngle, const Rgb& veil)
{
    constexpr double kLampRatio = 0.55;
    constexpr double kBeyondLamps = 0.45;
    constexpr double kTungstenCast = 20.0;
    const auto clipped = std::find_if(white.begin(), white.end(), [](double v) { return v >= kAtClip; });
    if (clipped == white.end())
        return 0.0;
    const std::size_t c = static_cast<std::size_t>(clipped - white.begin());
    std::size_t high = c == 0 ? 1 : 0;
    std::size_t low = c == 2 ? 1 : 2;
    if (white[low] > white[high])
        std::swap(low, high);
    // The white patch's channels are all above 0 (WhitePatch).
    if (white[high] >= kClipped)
        return 0.0;
    // Two levels added to each: the darks' grain does not tip the balance.
    const double darks = (veil[low] + 2.0) / (veil[high] + 2.0);
    return OneSurface(surfaceAngle, 0.5) * SmoothStep(kBeyondLamps, kLampRatio, white[low] / white[high])
        * (1.0 - SmoothStep(1.0, 1.3, darks)) * LightCastOfOneCue(Angle(white, kNeutral), kTungstenCast);
}

// Why an estimate is left alone or only partly corrected.
std::string Why(const GreyEstimate& grey)
{
    if (grey.castAngle <= kNeutralEnough)
        return "already neutral";
    if (grey.castAngle >= kBeyondLight && grey.strength <= 0.0)
        return "a cast stronger than light gives: the colour looks like the scene's own";
    if (grey.strength <= 0.0)
        return "no white surface, and neither the near-greys nor a veil share the highlights' colour: the colour "
               "looks like the scene's own";
    if (grey.clipLimited)
        return "weakened so as to clip no colour";
    return "the cues agree only in part";
}

} // namespace

void PixelReader::Row::Gather(
    const std::uint32_t* xs, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) const
{
    if (rgb) {
        for (std::size_t i = 0; i < count; ++i) {
            r[i] = first[xs[i]];
            g[i] = second[xs[i]];
            b[i] = third[xs[i]];
        }
        return;
    }
    if (!second) {
        for (std::size_t i = 0; i < count; ++i)
            r[i] = g[i] = b[i] = first[xs[i]];
        return;
    }
    if (pairs)
        kernels::DecodeAtPaired(*pairs, first, second, third, xShift, xs, count, r, g, b);
    else
        kernels::DecodeAt(*toRgb, first, second, third, xShift, xs, count, r, g, b);
}

PixelReader::PixelReader(const Frame& frame, const YCbCrCoding& coding)
    : frame_(frame)
    , toRgb_(FixedAffine(YCbCrToRgb(coding)).Tables())
{
    if (frame.model == ColorModel::YCbCr && frame.HasChroma()) {
        pairs_ = kernels::PairTablesOf(toRgb_);
        xShift_ = frame.planes[1].width < frame.width ? 1 : 0;
        yShift_ = frame.planes[1].height < frame.height ? 1 : 0;
    }
}

GreyEstimate EstimateGrey(const Frame& frame, const YCbCrCoding& coding, Method method, bool channelGains)
{
    GreyEstimate grey;
    grey.source = "estimated";
    grey.strength = 0.0;
    grey.mixing = channelGains ? 0.0 : 1.0;
    const PixelReader pixels(frame, coding);
    Cells grid = CellsOf(frame, pixels);
    for (std::size_t c = 0; c < 3; ++c)
        grey.highlights[c] = Highlight(grid.unclipped[c]);
    const Veil veil = VeilOf(grid);

    // Spread of the usable cells' chromaticities, for the report.
    // Each usable cell's chromaticity and weight kept from the mean's loop
    // for the variance's, in the same order.
    Rgb meanChroma {};
    double weight = 0.0;
    std::vector<std::pair<Rgb, double>> usable;
    usable.reserve(grid.cells.size());
    for (const Cell& cell : grid.cells)
        if (cell.usable) {
            const Rgb chroma = Chromaticity(cell.rgb);
            for (std::size_t c = 0; c < 3; ++c)
                meanChroma[c] += cell.weight * chroma[c];
            weight += cell.weight;
            usable.emplace_back(chroma, cell.weight);
        }
    if (weight > 0.0) {
        double variance = 0.0;
        for (std::size_t c = 0; c < 3; ++c)
            meanChroma[c] /= weight;
        for (const auto& [chroma, cellWeight] : usable)
            for (std::size_t c = 0; c < 3; ++c)
                variance += cellWeight * (chroma[c] - meanChroma[c]) * (chroma[c] - meanChroma[c]);
        grey.spread = std::sqrt(variance / weight);
    }

    const std::optional<Rgb> white = WhitePatch(grid);
    const std::optional<GreySurfaces> surfaces = GreySurfacesOf(grid);
    const std::optional<Rgb> shades = ShadesOfGrey(grid);
    const std::optional<Rgb> edges = GreyEdge(grid);
    if (white)
        grey.whitePatch = Chromaticity(*white);
    if (surfaces)
        grey.greySurfaces = Chromaticity(surfaces->mean);
    if (shades)
        grey.shadesOfGrey = Chromaticity(*shades);
    if (edges)
        grey.greyEdge = Chromaticity(*edges);
    if (!white)
        return grey; // nothing visible

    // Three ways to tell that the white patch is the light's colour, each
    // an estimate with its trust (0..1); the most trusted one is taken.
    //
    // Agreement. Two independent cues see the light: the brightest surfaces
    // and the mid-tone greys. A cast of the light (or of a camera's preset,
    // or a screen's tint) moves both alike, since both scale with a gain of
    // each channel; a scene's own colour (a lawn, a sunset, sand) moves them
    // apart, its highlights being of another colour than its near-greys.
    // Shades of grey and grey edge add their weight as far as they agree
    // with the two. They count only as far as the white patch itself
    // leans beyond the residual tint: a light tints the brightest surfaces
    // as it tints the greys, so a neutral white with near-greys that lean a
    // few degrees shows the scene's colours among its greys (beige walls,
    // foliage in the shade), not a light. Measured on the quality
    // benchmark: a picture the tool had corrected, its white now neutral,
    // was moved again by the agreement of its white with its near-greys'
    // lean (second pass over 1 level in 31 of 190 cases, in 16 with this
    // rule).
    //
    // One white surface. The brightest surface carries all three channel
    // maxima at once (a white or grey object, a specular highlight, a lamp):
    // it is one surface under the light. A scene without white reaches its
    // channel maxima on different surfaces (a yellow petal's red and green, a
    // sky's blue). One cue alone claims less: it needs a larger cast to act
    // and gives up at a smaller one.
    //
    // Veil. A fade desaturates a scene's colours into near-greys and its
    // brightest surface into a muted one, so the first two count only as far
    // as the picture does not look faded. There the veil decides: when the
    // darkest surfaces are of the highlights' colour, one tint lies over the
    // whole tonal range, which no scene's own colour gives (colours do not
    // tint the blacks).
    struct Branch {
        Rgb estimate;
        double trust;
    };
    // The picture read as it is (clear) and as a faded one (faded): each
    // reading's branches with their trust in that reading.
    std::vector<Branch> clear;
    std::vector<Branch> faded;
    const double fade = veil.fade;
    double veilTrust = 0.0;
    if (fade > 0.0) {
        grey.veilAngle = Angle(veil.colour, *white);
        veilTrust = 1.0 - SmoothStep(kAgree, kDisagree, grey.veilAngle);
    }
    const double whiteCast = Angle(*white, kNeutral);
    // How far the near-greys are enough to count as evidence.
    const double enoughGreys = surfaces ? SmoothStep(kFewGreys, kEnoughGreys, surfaces->used / surfaces->usable) : 0.0;
    if (surfaces) {
        grey.agreement = Angle(grey.whitePatch, grey.greySurfaces);
        const double trust = (1.0 - SmoothStep(kAgree, kDisagree, grey.agreement)) * enoughGreys;
        const Rgb centre = Chromaticity({grey.whitePatch[0] + grey.greySurfaces[0],
            grey.whitePatch[1] + grey.greySurfaces[1], grey.whitePatch[2] + grey.greySurfaces[2]});
        Rgb sum {};
        double votes = 0.0;
        const auto vote = [&](const Rgb& chroma, double w) {
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += w * chroma[c];
            votes += w;
        };
        vote(grey.whitePatch, 1.0);
        vote(grey.greySurfaces, 1.0);
        for (const std::optional<Rgb>& cue : {shades, edges})
            if (cue)
                vote(Chromaticity(*cue), 1.0 - SmoothStep(kAgree, kDisagree, Angle(Chromaticity(*cue), centre)));
        const Rgb estimate = {sum[0] / votes, sum[1] / votes, sum[2] / votes};
        clear.push_back({estimate,
            trust * LightCast(Angle(estimate, kNeutral)) * SmoothStep(kNeutralEnough, kCorrected, whiteCast)});
    }
    if (fade > 0.0)
        faded.push_back({grey.whitePatch, veilTrust * LightCast(whiteCast)});
    // Faded agreement. A fade takes the colour with the contrast: the
    // scene's own colours come closer to grey and to each other, and so
    // do the cues that see them (measured on the benchmark's
    // photographs, the fade brings the two cues to half their angle
    // or closer in most). So in a faded picture the two cues count when
    // they agree within half the angles, and when the veil does not
    // contradict them: a cast of the light or the camera tints the
    // lifted blacks as it tints the whites, a toned print's blacks are
    // of another colour than its whites.
    const double veilAgrees = 1.0 - SmoothStep(kDisagree, 2.0 * kDisagree, grey.veilAngle);
    if (fade > 0.0 && surfaces) {
        const double tight = 1.0 - SmoothStep(kAgree * kFadedAngles, kDisagree * kFadedAngles, grey.agreement);
        faded.push_back({grey.whitePatch, tight * veilAgrees * enoughGreys * LightCast(whiteCast)});
    }
    const BrightestCells brightest = BrightestOf(grid);
    grey.surfaceAngle = Angle(brightest.mean, *white);
    // Faded white surface. Likewise the brightest cells of a faded picture
    // are one surface under the light when they are of the white patch's
    // colour within half the one-surface angles, its cast lies within half
    // the one cue's reach (the fade mutes a yellow flower's 20 degrees
    // to 11, beyond it) and the veil does not contradict it. A flat scene
    // looks faded for want of dark surfaces: measured on the quality
    // benchmark, its flat wood under-exposed or darkened under a cool cast
    // was left nearly as it was, to be corrected by a second pass once the
    // levels had stretched it (colour error 6.1 degrees, 1.7 after the
    // second pass).
    if (fade > 0.0)
        faded.push_back({grey.whitePatch,
            OneSurface(grey.surfaceAngle, kFadedAngles) * LightCastOfOneCue(whiteCast, kStrongestOneCue * kFadedAngles)
                * veilAgrees});
    {
        const double trust = std::max(OneSurface(grey.surfaceAngle) * LightCastOfOneCue(whiteCast),
            ClippedWhiteTrust(*white, grey.surfaceAngle, veil.colour));
        clear.push_back({grey.whitePatch, trust});
    }
    // Each reading's most trusted branch, and the two weighed by how faded
    // the picture looks: a picture half faded whose two readings both vouch
    // for the light is trusted in full, where the larger of the two weighed
    // trusts gave it half (a flat wood under a cool cast, measured on the
    // quality benchmark: corrected to 0.67 at fade 0.33, and fully by a
    // second pass, once the levels had taken the fade away).
    // (With no trust anywhere, the near-greys' estimate is reported.)
    const auto bestOf = [](const std::vector<Branch>& reading) {
        Branch best = reading.empty() ? Branch {kNeutral, 0.0} : reading.front();
        for (const Branch& branch : reading)
            if (branch.trust > best.trust)
                best = branch;
        return best;
    };
    const Branch fromClear = bestOf(clear);
    const Branch fromFaded = bestOf(faded);
    const double clearWeight = (1.0 - fade) * fromClear.trust;
    const double fadedWeight = fade * fromFaded.trust;
    Rgb estimate = fadedWeight > 0.0 ? fromFaded.estimate : fromClear.estimate;
    if (clearWeight > 0.0 && fadedWeight > 0.0)
        estimate = Chromaticity({clearWeight * fromClear.estimate[0] + fadedWeight * fromFaded.estimate[0],
            clearWeight * fromClear.estimate[1] + fadedWeight * fromFaded.estimate[1],
            clearWeight * fromClear.estimate[2] + fadedWeight * fromFaded.estimate[2]});
    const double trust = clearWeight + fadedWeight;
    // A twentieth of a cast up to kBeyondLight is at most a degree: a
    // correction that weak is none.
    grey.strength = trust >= 0.05 ? trust : 0.0;

    const double level = surfaces ? surfaces->mean[0] + surfaces->mean[1] + surfaces->mean[2]
                                  : brightest.mean[0] + brightest.mean[1] + brightest.mean[2];
    grey.mean = {estimate[0] * level, estimate[1] * level, estimate[2] * level};
    grey.color = ToColor(grey.mean);
    grey.pixels = std::max<std::uint64_t>(
        surfaces ? static_cast<std::uint64_t>(std::ceil(surfaces->used)) : 0, brightest.cells);
    grey.castAngle = Angle(estimate, kNeutral);
    grey.castOffset = std::sqrt((estimate[0] - 1.0 / 3) * (estimate[0] - 1.0 / 3)
        + (estimate[1] - 1.0 / 3) * (estimate[1] - 1.0 / 3) + (estimate[2] - 1.0 / 3) * (estimate[2] - 1.0 / 3));
    // Shadows and highlights kept: the matrix mixes the channels, so that
    // the dark end of a saturated colour (the red of a deep green) can fall
    // below black and a bright one rise past white (ClipsTooMuch). Gains of
    // the channels alone send no sample below black, and bring the grey to
    // the same neutral: so the mixing gives way first, as far as it has to,
    // and only where the gains too clip too much (a bright channel pushed
    // past white) is the correction weakened, until it no longer does.
    // Measured on the quality benchmark's casts: the adaptation's mixing
    // sent 1 to 3 % of a picture's red, the dark red of its greens and
    // blues, to black under a warm cast's correction, and the check then
    // weakened the correction to a third or less (colour error 3.4 to 3.9
    // degrees); with the gains taking the mixing's place the correction is
    // whole (0.8 to 1.7 degrees), and it clips no more.
    if (grey.strength > 0.0 && !grid.pixels.empty()
        && ClipsTooMuch(BalanceMatrix(grey, grey.strength, method, nullptr), grid.pixels)) {
        const auto clips = [&](double mixing) {
            grey.mixing = mixing;
            return ClipsTooMuch(BalanceMatrix(grey, grey.strength, method, nullptr), grid.pixels);
        };
        if (grey.mixing > 0.0 && !clips(0.0)) {
            double kept = 0.0;
            double clipping = 1.0;
            for (int step = 0; step < 10; ++step) {
                const double middle = (kept + clipping) / 2.0;
                (clips(middle) ? clipping : kept) = middle;
            }
            grey.mixing = kept;
            return grey;
        }
        double low = 0.0;
        double high = grey.strength;
        for (int step = 0; step < 10; ++step) {
            const double middle = (low + high) / 2.0;
            (ClipsTooMuch(BalanceMatrix(grey, middle, method, nullptr), grid.pixels) ? high : low) = middle;
        }
        grey.clipLimited = true;
        grey.strength = low;
    }
    return grey;
}

GreyEstimate GreyFor(const Frame& frame, const YCbCrCoding& coding, const CorrectionOptions& options)
{
    GreyEstimate grey;
    switch (options.grey) {
    case GreyMode::Auto:
        return EstimateGrey(frame, coding, options.method, options.channelGains);
    case GreyMode::Given:
        grey.source = "given";
        grey.color = options.greyColor;
        break;
    case GreyMode::Pixel:
        if (options.greyX >= frame.width || options.greyY >= frame.height)
            throw FormatError {"--grey=@" + std::to_string(options.greyX) + "," + std::to_string(options.greyY)
                + " is outside the " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " picture"};
        grey.source = "pixel";
        grey.color = PixelReader(frame, coding).At(options.greyX, options.greyY);
        if (grey.color[0] == 0 || grey.color[1] == 0 || grey.color[2] == 0)
            throw FormatError {"--grey=@" + std::to_string(options.greyX) + "," + std::to_string(options.greyY)
                + ": the pixel's colour (" + std::to_string(grey.color[0]) + ", " + std::to_string(grey.color[1]) + ", "
                + std::to_string(grey.color[2]) + ") has a channel at 0 and cannot be neutral"};
        break;
    }
    grey.mean = {double(grey.color[0]), double(grey.color[1]), double(grey.color[2])};
    grey.mixing = options.channelGains ? 0.0 : 1.0;
    return grey;
}

namespace {

// The gain of each channel that takes the grey where the adaptation takes
// it (a channel at 0 keeps the adaptation's own diagonal).
Rgb ChannelGains(const std::vector<std::vector<double>>& adaptation, const std::array<std::uint8_t, 3>& grey)
{
    Rgb gains {};
    for (std::size_t r = 0; r < 3; ++r) {
        double out = 0.0;
        for (std::size_t c = 0; c < 3; ++c)
            out += adaptation[r][c] * double(grey[c]);
        gains[r] = grey[r] > 0 ? out / double(grey[r]) : adaptation[r][r];
    }
    return gains;
}

} // namespace

Matrix3 BalanceMatrix(const GreyEstimate& grey, double strength, Method method, double* headroom)
{
    const std::vector<std::vector<double>> adaptation = Vornak::Proc::GetChromaticAdaptationTransformation(
        Vornak::Proc::Color {grey.color[0], grey.color[1], grey.color[2], 0}, method);
    // The adaptation with its mixing of the channels kept only in part: the
    // rest of each row becomes the gain of its own channel that sends the
    // grey where the adaptation sends it, so that the grey comes out the
    // same whatever the mixing. Gains alone are the default (channelGains):
    // a white balance set for the wrong light, a camera's preset and a
    // filter's tint scale each channel, in linear light and so in R'G'B'
    // too (a power-law coding keeps a gain a gain), and gains undo that;
    // the adaptation's mixing is meant for linear tristimulus values, and
    // on R'G'B' code values it bends saturated colours. Measured on the
    // quality benchmark (median colour error, MAD): 3.40 and 11.17 with the
    // adaptation, 3.35 and 11.01 with gains; other photographs 2.71 and
    // 2.67 degrees; the demo scene's MAD 8.19 and 7.27; casts of other
    // forms (linear gains clipped at white, colour temperature, colour
    // balance, haze) 3.03 / 6.95 and 2.99 / 6.68. Only a change of the
    // illuminant made by an adaptation in linear light, the adaptation's own
    // model, comes back better from it: 3.36 / 7.70 against 3.43 / 8.68.
    const Rgb gains = ChannelGains(adaptation, grey.color);
    Matrix3 adapted {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            adapted[r][c] = grey.mixing >= 1.0
                ? adaptation[r][c]
                : grey.mixing * adaptation[r][c] + (r == c ? (1.0 - grey.mixing) * gains[r] : 0.0);
    // Partial strength mixes the matrix with the identity.
    Matrix3 matrix {};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            const double identity = r == c ? 1.0 : 0.0;
            matrix[r][c] = identity + strength * (adapted[r][c] - identity);
        }
    // Highlights kept: where the matrix would push the brightest unclipped
    // samples of a channel past white (a channel the cast had dimmed, of a
    // bright background), the whole matrix is scaled down just enough; the
    // levels that follow measure the result.
    double peak = 0.0;
    for (std::size_t r = 0; r < 3; ++r) {
        double row = 0.0;
        for (std::size_t c = 0; c < 3; ++c)
            row += std::max(0.0, matrix[r][c]) * grey.highlights[c];
        peak = std::max(peak, row);
    }
    const double scale = peak > 255.0 ? 255.0 / peak : 1.0;
    for (auto& row : matrix)
        for (double& m : row)
            m *= scale;
    if (headroom)
        *headroom = scale;
    return matrix;
}

void DecideWhiteBalance(const GreyEstimate& estimate, const CorrectionOptions& options, Decisions& d)
{
    if (!options.whiteBalance || !d.kind.chroma)
        return;
    GreyEstimate grey = estimate;
    const bool estimated = grey.source == "estimated";
    if (estimated) {
        if (grey.pixels == 0) {
            grey.strength = 0.0;
            d.grey = grey;
            d.whiteBalanceReason = "no pixel that could be grey: left alone";
            return;
        }
        // The mean may come from several frames: the colour follows it.
        grey.color = ToColor(grey.mean);
    }
    d.grey = grey;
    const double strength = grey.strength * options.strength;
    if (strength <= 0.0) {
        d.whiteBalanceReason = (estimated ? Why(grey) : std::string("strength 0")) + ": left alone";
        return;
    }
    double headroom = 1.0;
    d.matrix = BalanceMatrix(grey, strength, options.method, &headroom);
    d.whiteBalanceReason = grey.strength < 1.0 ? "partly corrected: " + Why(grey) : "corrected towards neutral";
    if (!options.channelGains && grey.mixing < 1.0) {
        char mixed[96];
        std::snprintf(mixed, sizeof mixed, " (the channels' mixing kept at %.2f so as to clip no colour)", grey.mixing);
        d.whiteBalanceReason += mixed;
    }
    if (headroom < 1.0) {
        char scaled[64];
        std::snprintf(scaled, sizeof scaled, " (scaled by %.3f to keep the highlights)", headroom);
        d.whiteBalanceReason += scaled;
    }
}

const char* MethodName(Method method)
{
    switch (method) {
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02:
        return "cat02";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::VonKries:
        return "von-kries";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Bradford:
        return "bradford";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Sharp:
        return "sharp";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Cmccat2000:
        return "cmccat2000";
    }
    return "unknown";
}

std::string CompareMethods(const Frame& before, const Decisions& decisions)
{
    std::array<std::uint8_t, 3> grey = {128, 128, 128};
    if (decisions.grey)
        grey = decisions.grey->color;
    const PixelReader pixels(before, decisions.kind.coding);
    std::string text;
    char line[160];
    std::snprintf(line, sizeof line, "grey colour (%u, %u, %u)\n", grey[0], grey[1], grey[2]);
    text += line;
    // The gains first (the default), then the five adaptations.
    std::vector<std::pair<std::string, std::vector<std::vector<double>>>> matrices;
    for (int m = 0; m < 5; ++m) {
        const auto method = static_cast<Method>(m);
        matrices.emplace_back(MethodName(method),
            Vornak::Proc::GetChromaticAdaptationTransformation(
                Vornak::Proc::Color {grey[0], grey[1], grey[2], 0}, method));
    }
    {
        const Rgb gains = ChannelGains(matrices[0].second, grey);
        std::vector<std::vector<double>> diagonal(3, std::vector<double>(3, 0.0));
        for (std::size_t r = 0; r < 3; ++r)
            diagonal[r][r] = gains[r];
        matrices.insert(matrices.begin(), {"gains", diagonal});
    }
    for (const auto& [name, matrix] : matrices) {
        std::size_t clipped = 0;
        const std::size_t count = std::size_t {before.width} * before.height;
        for (unsigned int y = 0; y < before.height; ++y)
            for (unsigned int x = 0; x < before.width; ++x) {
                const std::array<std::uint8_t, 3> p = pixels.At(x, y);
                for (std::size_t r = 0; r < 3; ++r) {
                    const double v = matrix[r][0] * p[0] + matrix[r][1] * p[1] + matrix[r][2] * p[2];
                    if (v < -0.5 || v > 255.5) {
                        ++clipped;
                        break;
                    }
                }
            }
        std::snprintf(line, sizeof line, "%-11s clips %6.3f %% of the pixels\n", name.c_str(),
            count ? 100.0 * double(clipped) / double(count) : 0.0);
        text += line;
        for (const auto& row : matrix) {
            std::snprintf(line, sizeof line, "    %10.6f %10.6f %10.6f\n", row[0], row[1], row[2]);
            text += line;
        }
    }
    return text;
}

} // namespace autocorrect
