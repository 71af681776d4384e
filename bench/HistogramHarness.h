// What the histogram benchmarks share: the input planes, the plain loop that
// is the yardstick, and a run over every kernel, input and size that ends
// with the ratios the speed goal is stated in.
#pragma once

#include <Vornak/Proc/Details/PlaneTemplate.h>

#include <array>
#include <string>
#include <vector>

namespace Vornak::Bench {

using HistogramFunction
    = std::array<unsigned int, 256> (*)(const Proc::Details::PlaneTemplate<0>& plane, unsigned int& count);

// The plain loop, ++h[row[x]] over the rows CalculateHist reads, compiled
// -O2 in a translation unit of its own (PlainHistogram.cpp).
std::array<unsigned int, 256> PlainHistogram(const Proc::Details::PlaneTemplate<0>& plane, unsigned int& count);

struct HistogramEntry {
    std::string name;
    HistogramFunction function;
};

// Registers every kernel on every input at 1920x1080 and 3840x2160 (the plain
// loop must be named "plain"), runs Google Benchmark with the command line,
// and prints per size: the speed of each kernel on each input (median of the
// repetitions, with their range) and, per kernel, its slowest input relative
// to its own random speed and to the plain loop's slowest input.
// --luma-dir=DIR adds the luma planes DIR/NAME-WIDTHxHEIGHT.gray (raw 8-bit)
// found there for NAME photograph, testsrc2 and mandelbrot; scripts/bench-
// histogram makes them with ffmpeg.
int RunHistogramBenchmarks(int argc, char** argv, const std::vector<HistogramEntry>& kernels);

} // namespace Vornak::Bench
