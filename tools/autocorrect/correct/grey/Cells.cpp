#include "correct/grey/Cells.h"

#include "base/ColorMath.h"
#include "correct/Alpha.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace autocorrect::grey {

std::array<std::uint8_t, 3> ToColor(const Rgb& mean)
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

namespace {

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

} // namespace

bool Usable(const Cell& cell)
{
    return cell.weight >= 0.5 && Largest(cell.rgb) < kClipped && Luma(cell.rgb) >= kNoiseLuma;
}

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

double Highlight(const std::array<double, 256>& histogram)
{
    double total = 0.0;
    for (const double w : histogram)
        total += w;
    double above = 0.0;
    for (int v = 255; v >= 0; --v) {
        above += histogram[static_cast<std::size_t>(v)];
        if (above > total * kHighlightShare)
            return v;
    }
    return 0.0;
}

double ChromaSpread(const Cells& grid)
{
    // Each usable cell's chromaticity and weight kept from the mean's loop
    // for the variance's, in the same order.
    Rgb mean {};
    double weight = 0.0;
    std::vector<std::pair<Rgb, double>> usable;
    usable.reserve(grid.cells.size());
    for (const Cell& cell : grid.cells)
        if (cell.usable) {
            const Rgb chroma = Chromaticity(cell.rgb);
            for (std::size_t c = 0; c < 3; ++c)
                mean[c] += cell.weight * chroma[c];
            weight += cell.weight;
            usable.emplace_back(chroma, cell.weight);
        }
    if (!(weight > 0.0))
        return 0.0;
    double variance = 0.0;
    for (std::size_t c = 0; c < 3; ++c)
        mean[c] /= weight;
    for (const auto& [chroma, cellWeight] : usable)
        for (std::size_t c = 0; c < 3; ++c)
            variance += cellWeight * (chroma[c] - mean[c]) * (chroma[c] - mean[c]);
    return std::sqrt(variance / weight);
}

} // namespace autocorrect::grey
