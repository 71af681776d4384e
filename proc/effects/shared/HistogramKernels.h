// Internals of the histogram unit, visible to the tests and benchmarks.
#pragma once

#include <Vornak/Proc/Details/PlaneTemplate.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vornak::Proc::Internal {

// Distance between two rows that CalculateHist reads: ceil(height / 1079) in
// single precision; 0 for height 0.
unsigned int HistogramRowStep(unsigned int height) noexcept;

// The plain definition of CalculateHist: one increment per sample.
std::array<unsigned int, 256> CalculateHistReference(const Details::PlaneTemplate<0>& plane, unsigned int& count);

// The kernels below give the same rows, histogram and count from sixteen
// sub-histograms merged at the end. Each reads only the width samples of
// each row it counts and writes the count after the last row.
using HistogramKernel = std::array<unsigned int, 256> (*)(const Details::PlaneTemplate<0>& plane, unsigned int& count);
// Byte loads, portable code.
std::array<unsigned int, 256> CalculateHistFast(const Details::PlaneTemplate<0>& plane, unsigned int& count);
#if defined(__SSE2__) || defined(_M_X64)
#define VORNAK_HAVE_HISTOGRAM_SIMD 1
// A 32-byte block of one value is added at once (an SSE2 comparison); other
// blocks are counted from word loads.
std::array<unsigned int, 256> CalculateHistSse2(const Details::PlaneTemplate<0>& plane, unsigned int& count);
// The same with an AVX2 comparison and BMI1 bit-field extraction (one
// instruction per sample), for processors that have both.
std::array<unsigned int, 256> CalculateHistAvx2(const Details::PlaneTemplate<0>& plane, unsigned int& count);
#else
#define VORNAK_HAVE_HISTOGRAM_SIMD 0
#endif
// The fastest kernel the processor runs.
HistogramKernel SelectHistogramKernel() noexcept;

// The tables the kernels count into. Sample i of a block goes to table
// i mod 16, so that a run of one value or a short repeating pattern does not
// wait on one counter: an increment waits for the previous store to the same
// counter (about six cycles), and sixteen tables give it sixteen samples'
// time. Each table is padded by 16 entries (64 bytes) so that the same bin of
// neighbouring tables does not share a cache line. Counts wrap modulo 2^32
// like the single table's, so the merged sums are the same.
struct SubHistograms {
    static constexpr std::size_t kTables = 16;
    static constexpr std::size_t kStride = 256 + 16;

    SubHistograms() noexcept { std::memset(bins, 0, sizeof bins); }

    void Add(std::size_t table, std::size_t value) noexcept { ++bins[table * kStride + value]; }
    void AddRun(unsigned int value, std::uint32_t length) noexcept { bins[value] += length; }

    // The samples after a row's last whole block, spread like a block's.
    void AddTail(const unsigned char* samples, std::size_t size) noexcept
    {
        for (std::size_t i = 0; i < size; ++i)
            Add(i % kTables, samples[i]);
    }

    std::array<unsigned int, 256> Merge() const noexcept
    {
        std::array<unsigned int, 256> histogram {};
        for (std::size_t k = 0; k < kTables; ++k)
            for (std::size_t v = 0; v < 256; ++v)
                histogram[v] += bins[k * kStride + v];
        return histogram;
    }

    alignas(64) std::uint32_t bins[kTables * kStride];
};

} // namespace Vornak::Proc::Internal
