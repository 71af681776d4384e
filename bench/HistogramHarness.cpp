/*
 * Times histogram kernels on generated and file-read luma planes and prints how their speeds
 * compare. The planes are made first; each kernel's result on each plane is then checked against
 * the plain loop before its benchmark is registered, so a kernel that miscounts ends the run
 * before anything is timed. During the run the reporter uses a benchmark's name to find its kernel
 * and input in a shared Table and stores the rate there. When the run ends it turns those cells
 * into the printed ratios. The Table must be complete before the run starts and must outlive the
 * reporter, which only holds a reference to it.
 */
#include "HistogramHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <random>

namespace Vornak::Bench {

namespace {

struct Size {
    unsigned int width;
    unsigned int height;
};
// Drives the generated planes, the file names looked for and the order of the printed tables. The
// plain loop reads every second row at height 1080 (1080 / 1079 rounds up to 2) and every third at
// 2160, so 540 and 720 rows.
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};

using Samples = std::vector<unsigned char>;

// ---- The inputs: the patterns that stress a histogram, and luma planes.

void Random(Samples& s, unsigned int, unsigned int)
{
    // The fixed seed gives the same noise in every run; the cast keeps the low 8 bits of each
    // draw.
    std::mt19937 random(42);
    for (unsigned char& v : s)
        v = static_cast<unsigned char>(random());
}

// Every sample raises the same bin, so each increment has to wait for the result of the one before
// it.
void OneValue(Samples& s, unsigned int, unsigned int)
{
    std::fill(s.begin(), s.end(), 117);
}

// By column, so that every row has the same pattern.
template <unsigned char (*Value)(unsigned int x)> void Columns(Samples& s, unsigned int width, unsigned int height)
{
    // The value function is a template argument, so each instance is an ordinary function that
    // fits the pointer in Synthetic.
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            s[std::size_t {y} * width + x] = Value(x);
}

// Neighbours always differ, so there is no run of equal samples, yet two bins take all the counts.
unsigned char Alternating(unsigned int x)
{
    return x % 2 ? 40 : 200;
}

unsigned char EightRepeating(unsigned int x)
{
    // Gives 16, 44, 72 and so on up to 16 + 28 * 7 = 212, then starts again.
    return static_cast<unsigned char>(16 + 28 * (x % 8));
}

// The same eight values as EightRepeating, but in random order, so equal neighbours do occur.
void EightRandom(Samples& s, unsigned int, unsigned int)
{
    std::mt19937 random(42);
    for (unsigned char& v : s)
        v = static_cast<unsigned char>(16 + 28 * (random() % 8));
}

void Ramp(Samples& s, unsigned int width, unsigned int height)
{
    // Spreads 0 to 255 over the row in runs of equal samples: at width 1920 a value lasts 7 or 8
    // columns, and the last column gives 1919 * 256 / 1920 = 255.
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            s[std::size_t {y} * width + x] = static_cast<unsigned char>(std::size_t {x} * 256 / width);
}

// The adversary of the one-value shortcut: each 32-sample block of a row is
// one value or noise, at random.
void HalfFlat(Samples& s, unsigned int, unsigned int)
{
    std::mt19937 random(42);
    // The blocks run through the whole buffer without regard to rows. They line up with the row
    // starts because both widths are multiples of 32 (60 and 120 blocks).
    for (std::size_t i = 0; i < s.size(); i += 32) {
        const bool flat = random() % 2 != 0;
        const auto value = static_cast<unsigned char>(random());
        for (std::size_t j = i; j < std::min(i + 32, s.size()); ++j)
            s[j] = flat ? value : static_cast<unsigned char>(random());
    }
}

// Smooth random field: values on a lattice of the given cell size, blended
// with a smoothstep.
class ValueNoise {
public:
    // The lattice has two more points each way than the whole cells that fit, because At reads the
    // point after the cell a sample lies in. Width 1920 with cell 320 gives 6 + 2 = 8 columns; x =
    // 1919 lies in cell 5 and reads columns 5 and 6.
    ValueNoise(double cell, unsigned int width, unsigned int height, unsigned int seed)
        : cell_(cell)
        , columns_(static_cast<std::size_t>(width / cell) + 2)
        , lattice_(columns_ * (static_cast<std::size_t>(height / cell) + 2))
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        for (double& v : lattice_)
            v = unit(random);
    }

    // Blends the four lattice points around (x, y), first along x and then along y. The
    // coordinates must not be negative and must lie inside the size given to the constructor, as
    // nothing checks the index. The result stays within -1 to 1, like the lattice values.
    double At(double x, double y) const
    {
        const double u = x / cell_;
        const double v = y / cell_;
        const auto i = static_cast<std::size_t>(u);
        const auto j = static_cast<std::size_t>(v);
        const double fu = Smooth(u - static_cast<double>(i));
        const double fv = Smooth(v - static_cast<double>(j));
        // The lattice is stored row by row, so row[columns_] is the point directly below row[0].
        const double* row = &lattice_[j * columns_ + i];
        const double top = row[0] + (row[1] - row[0]) * fu;
        const double bottom = row[columns_] + (row[columns_ + 1] - row[columns_]) * fu;
        return top + (bottom - top) * fv;
    }

private:
    // Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so no crease shows where
    // two cells meet.
    static double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

    double cell_;
    // Must stay declared before lattice_, whose size is computed from it; members are initialised
    // in declaration order.
    std::size_t columns_;
    std::vector<double> lattice_;
};

// A photograph-like luma plane, the same scene at every size: a sky with
// soft clouds over textured hills, a dark building with lit windows, sensor
// grain; limited range.
void Photo(Samples& s, unsigned int width, unsigned int height)
{
    const double w = width;
    const double h = height;
    // Cell sizes are fractions of the width and the seeds are fixed, so both sizes get the same
    // lattices and thus the same scene.
    const ValueNoise hills(w / 6, width, height, 1);
    const ValueNoise clouds(w / 5, width, height, 2);
    const ValueNoise wisps(w / 24, width, height, 3);
    const ValueNoise texture[] = {ValueNoise(w / 12, width, height, 4), ValueNoise(w / 48, width, height, 5),
        ValueNoise(w / 240, width, height, 6), ValueNoise(w / 960, width, height, 7)};
    // The weights add up to 1, so the summed detail stays within -1 to 1 like each texture alone.
    const double weights[] = {0.5, 0.25, 0.15, 0.1};
    std::mt19937 random(8);
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            const double fx = x / w;
            const double fy = y / h;
            // A fraction of the height, between 0.33 and 0.57. Taking the noise at y = 0 makes it
            // a curve over x alone.
            const double horizon = 0.45 + 0.04 * std::sin(5.0 * fx) + 0.08 * hills.At(x, 0.0);
            double l;
            // Tested before the horizon, so the building covers both sky and hills.
            if (fx > 0.62 && fx < 0.76 && fy > 0.22) {
                // The pattern repeats 90 times across the plane and 40 times down it; the first
                // 45% of each column period and the first half of each row period are lit.
                const bool window = std::fmod(fx * 90.0, 1.0) < 0.45 && std::fmod(fy * 40.0, 1.0) < 0.5;
                l = window ? 0.72 : 0.16 + 0.03 * texture[2].At(x, y);
            } else if (fy < horizon) {
                // Darkens from 0.80 at the top to 0.58 at the horizon, before the clouds are
                // added.
                l = 0.80 - 0.22 * fy / horizon + 0.08 * clouds.At(x, y) + 0.03 * wisps.At(x, y);
            } else {
                double detail = 0.0;
                for (int k = 0; k < 4; ++k)
                    detail += weights[k] * texture[k].At(x, y);
                l = 0.42 - 0.18 * (fy - horizon) + 0.22 * detail;
            }
            // Two draws of 0 to 2, less 2, give -2 to 2 with 0 the most frequent.
            const int grain = static_cast<int>(random() % 3) + static_cast<int>(random() % 3) - 2;
            // Maps 0 to 16 and 1 to 235; a lit window at 0.72 becomes 174 before grain.
            const long v = std::lround(16.0 + 219.0 * l) + grain;
            s[std::size_t {y} * width + x] = static_cast<unsigned char>(std::clamp(v, 16L, 235L));
        }
    }
}

// The function receives samples already sized to width * height and fills all of them.
struct Synthetic {
    const char* name;
    void (*make)(Samples&, unsigned int width, unsigned int height);
};
// The names become part of the benchmark names. "random" must keep its name, since Summarise looks
// that input up to divide by its speed.
constexpr Synthetic kSynthetic[] = {
    {"random", Random},
    {"one value", OneValue},
    {"two alternating", Columns<Alternating>},
    {"eight repeating", Columns<EightRepeating>},
    {"eight random", EightRandom},
    {"ramp", Ramp},
    {"half flat", HalfFlat},
    {"synthetic photo", Photo},
};
constexpr const char* kLumaFiles[] = {"photograph", "testsrc2", "mandelbrot"};

struct Input {
    std::string name;
    Size size;
    Samples samples;
};

// ---- Results, gathered by the reporter.

struct Cell {
    std::vector<double> rates; // per repetition, when they are reported
    double median = 0;
    double min = 0;
    double max = 0;
    // Set when a median aggregate has arrived; the three figures are then kept as reported and not
    // worked out from rates.
    bool aggregated = false;
};

// A kernel is known by its index in kernels, which is the first half of each cell's key. Cells
// appear only when a rate is reported, so an absent cell means the benchmark gave no result, for
// example because a filter left it out.
struct Table {
    std::vector<std::string> kernels;
    std::vector<std::pair<Size, std::vector<std::string>>> inputs; // per size
    std::map<std::string, std::pair<std::size_t, std::string>> cellOf; // benchmark name -> kernel, size/input key
    std::map<std::pair<std::size_t, std::string>, Cell> cells; // (kernel, "WxH/input")
};

// The same text goes into the file names, the benchmark names and the cell keys, so a change here
// changes all three together.
std::string SizeName(Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Takes a copy because it sorts. 1, 2, 3, 4 gives 2.5; an empty list gives 0, which the tables
// treat as not measured.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Also registered as a benchmark statistic. Applied to rates it picks the slowest repetition.
double Min(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

double Max(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(Table& table)
        : table_(table)
    {
    }

    // Prints the usual console lines first, then stores the rates. Single repetitions and
    // aggregates both arrive here; which of them do depends on the command line, so either alone
    // must be enough to fill a cell.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = table_.cellOf.find(run.run_name.function_name);
            const auto rate = run.counters.find("bytes_per_second");
            // Checked before the cell is looked up, because operator[] would create an empty one.
            if (found == table_.cellOf.end() || rate == run.counters.end() || run.error_occurred)
                continue;
            Cell& cell = table_.cells[found->second];
            if (run.run_type == Run::RT_Iteration) {
                cell.rates.push_back(rate->second.value);
            } else if (run.aggregate_name == "median") {
                cell.median = rate->second.value;
                cell.aggregated = true;
            } else if (run.aggregate_name == "min") {
                cell.min = rate->second.value;
            } else if (run.aggregate_name == "max") {
                cell.max = rate->second.value;
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        PrintRatios(GetOutputStream());
    }

private:
    void PrintRatios(std::ostream& out)
    {
        // Without aggregates the figures come from the collected rates. A single repetition serves
        // as median, minimum and maximum alike.
        for (auto& [key, cell] : table_.cells) {
            if (!cell.aggregated) {
                cell.median = Median(cell.rates);
                cell.min = Min(cell.rates);
                cell.max = Max(cell.rates);
            }
        }
        for (const auto& [size, inputs] : table_.inputs) {
            // Skips a size for which nothing ran. The key must begin with the size and the slash,
            // which keeps one size from matching a longer number.
            const bool measured = std::any_of(table_.cells.begin(), table_.cells.end(), [&](const auto& entry) {
                return entry.second.median > 0 && entry.first.second.rfind(SizeName(size) + "/", 0) == 0;
            });
            if (!measured)
                continue;
            char line[256];
            out << "\nCalculateHist at " << SizeName(size)
                << ": GB/s of the rows read, median of the repetitions (range)\n";
            std::snprintf(line, sizeof line, "%-24s", "input");
            out << line;
            for (const std::string& kernel : table_.kernels) {
                std::snprintf(line, sizeof line, "%-20s", kernel.c_str());
                out << line;
            }
            out << '\n';
            // Returns null for an input without a measured speed, which the callers show as "-".
            const auto cell = [&](std::size_t k, const std::string& input) -> const Cell* {
                const auto found = table_.cells.find({k, SizeName(size) + "/" + input});
                return found == table_.cells.end() || found->second.median <= 0 ? nullptr : &found->second;
            };
            for (const std::string& input : inputs) {
                std::snprintf(line, sizeof line, "%-24s", input.c_str());
                out << line;
                for (std::size_t k = 0; k < table_.kernels.size(); ++k) {
                    const Cell* c = cell(k, input);
                    if (c)
                        std::snprintf(line, sizeof line, "%-20s",
                            (Rate(c->median) + " (" + Rate(c->min) + "-" + Rate(c->max) + ")").c_str());
                    else
                        std::snprintf(line, sizeof line, "%-20s", "-");
                    out << line;
                }
                out << '\n';
            }

            Summarise(out, cell, inputs, &Cell::median, "");
            // The same from each benchmark's fastest repetition: the speeds
            // when no other thread shared the core.
            Summarise(out, cell, inputs, &Cell::max, "from the fastest repetition of each:");
        }
        out << std::flush;
    }

    // Per kernel: its slowest input by the given statistic, and that speed
    // against its own random speed and against the plain loop's slowest.
    template <typename CellOf>
    void Summarise(std::ostream& out, const CellOf& cell, const std::vector<std::string>& inputs,
        double Cell::*statistic, const std::string& label)
    {
        const std::size_t kernels = table_.kernels.size();
        // A speed of 0 stands for nothing found yet. With speeds 3.0, 1.5 and 2.0 the second input
        // is kept; on a tie the earlier input stays.
        std::vector<std::pair<std::string, double>> slowest(kernels, {"-", 0.0});
        for (std::size_t k = 0; k < kernels; ++k)
            for (const std::string& input : inputs)
                if (const Cell* c = cell(k, input); c && (slowest[k].second == 0 || c->*statistic < slowest[k].second))
                    slowest[k] = {input, c->*statistic};
        // If no kernel is named "plain" the yardstick is 0 and its row shows "-" instead of
        // dividing by zero.
        const auto plain = std::find(table_.kernels.begin(), table_.kernels.end(), "plain");
        const double plainSlowest = plain == table_.kernels.end()
            ? 0.0
            : slowest[static_cast<std::size_t>(plain - table_.kernels.begin())].second;
        const auto row = [&](const std::string& name, const auto& value) {
            char text[64];
            std::snprintf(text, sizeof text, "%-24s", name.c_str());
            out << text;
            for (std::size_t k = 0; k < kernels; ++k) {
                std::snprintf(text, sizeof text, "%-20s", value(k).c_str());
                out << text;
            }
            out << '\n';
        };
        if (!label.empty())
            out << label << '\n';
        row("slowest input", [&](std::size_t k) { return slowest[k].first; });
        // A slowest speed of 1.5 against 3.0 on random prints 0.50; 1.00 means no input was slower
        // than random.
        row("slowest / own random", [&](std::size_t k) {
            const Cell* random = cell(k, "random");
            return random && random->*statistic > 0 ? Format(slowest[k].second / (random->*statistic)) : "-";
        });
        // The two speeds may come from different inputs, since each kernel is taken at its own
        // worst.
        row("slowest / plain slowest",
            [&](std::size_t k) { return plainSlowest > 0 ? Format(slowest[k].second / plainSlowest) : "-"; });
    }

    static std::string Format(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        return text;
    }

    static std::string Rate(double bytesPerSecond) { return Format(bytesPerSecond / 1e9); }

    Table& table_;
};

// Builds the inputs size by size, generated ones first. An absent luma file is reported and left
// out, but one of the wrong length ends the program.
std::vector<std::unique_ptr<Input>> MakeInputs(const std::string& lumaDirectory)
{
    std::vector<std::unique_ptr<Input>> inputs;
    for (const Size size : kSizes) {
        for (const Synthetic& synthetic : kSynthetic) {
            auto input = std::make_unique<Input>();
            input->name = synthetic.name;
            input->size = size;
            // Must come before make, as several generators take their extent from the vector's
            // size.
            input->samples.resize(std::size_t {size.width} * size.height);
            synthetic.make(input->samples, size.width, size.height);
            inputs.push_back(std::move(input));
        }
        if (lumaDirectory.empty())
            continue;
        for (const char* name : kLumaFiles) {
            const std::string path = lumaDirectory + "/" + name + "-" + SizeName(size) + ".gray";
            std::ifstream file(path, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "no %s: input left out\n", path.c_str());
                continue;
            }
            auto input = std::make_unique<Input>();
            input->name = name;
            input->size = size;
            input->samples.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            // The samples are later read as rows of exactly this width, so a short file would be
            // read past its end.
            if (input->samples.size() != std::size_t {size.width} * size.height) {
                std::fprintf(
                    stderr, "%s: %zu bytes, not %ux%u\n", path.c_str(), input->samples.size(), size.width, size.height);
                std::exit(1);
            }
            inputs.push_back(std::move(input));
        }
    }
    return inputs;
}

} // namespace

int RunHistogramBenchmarks(int argc, char** argv, const std::vector<HistogramEntry>& kernels)
{
    // Takes out the flags Google Benchmark knows. The loop below must then remove --luma-dir
    // before the check for unrecognised arguments, which would reject it.
    benchmark::Initialize(&argc, argv);
    std::string lumaDirectory;
    // Closes the gaps in argv in place. It starts at 1 to keep the program name and never passes
    // i, so no unread argument is overwritten.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        // The prefix is 11 characters long, so the directory starts at offset 11. If the option is
        // repeated, the last one counts.
        if (std::strncmp(argv[i], "--luma-dir=", 11) == 0)
            lumaDirectory = argv[i] + 11;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // Static, so the samples stay alive for the registered benchmarks, which outlast this
    // function's locals.
    static std::vector<std::unique_ptr<Input>> inputs = MakeInputs(lumaDirectory);
    Table table;
    for (const HistogramEntry& kernel : kernels)
        table.kernels.push_back(kernel.name);
    for (const Size size : kSizes) {
        table.inputs.push_back({size, {}});
        for (const auto& input : inputs)
            if (input->size.width == size.width && input->size.height == size.height)
                table.inputs.back().second.push_back(input->name);
    }

    for (const auto& input : inputs) {
        const Proc::Details::PlaneTemplate<0> plane(
            input->samples.data(), input->size.width, input->size.height, input->size.width);
        unsigned int expectedCount = 0;
        const auto expected = PlainHistogram(plane, expectedCount);
        for (std::size_t k = 0; k < kernels.size(); ++k) {
            // Every kernel counts what the plain loop counts.
            unsigned int count = 0;
            // The call comes first because it sets count, which the right-hand side then compares.
            if (kernels[k].function(plane, count) != expected || count != expectedCount) {
                std::fprintf(
                    stderr, "%s differs from the plain loop on %s\n", kernels[k].name.c_str(), input->name.c_str());
                return 1;
            }
            const std::string key = SizeName(input->size) + "/" + input->name;
            const std::string name = "CalculateHist/" + kernels[k].name + "/" + key;
            // Must use exactly the name registered below, or the reporter cannot match the runs to
            // their cell.
            table.cellOf[name] = {k, key};
            benchmark::RegisterBenchmark(name.c_str(),
                [function = kernels[k].function, plane](benchmark::State& state) {
                    unsigned int counted = 0;
                    for (auto _ : state) {
                        auto histogram = function(plane, counted);
                        benchmark::DoNotOptimize(histogram);
                    }
                    // Counts only the samples read, one byte each: 1,036,800 per call at 1920x1080
                    // and not the plane's 2,073,600.
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * counted);
                })
                ->ComputeStatistics("min", Min)
                ->ComputeStatistics("max", Max);
        }
    }

    RatioReporter reporter(table);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace Vornak::Bench
