// Internals of the histogram unit, visible to the tests and benchmarks.
#pragma once

#include <Vornak/Proc/Details/PlaneTemplate.h>

#include <array>

namespace Vornak::Proc::Internal {

// Distance between two rows that CalculateHist reads: ceil(height / 1079) in
// single precision; 0 for height 0.
unsigned int HistogramRowStep(unsigned int height) noexcept;

// The plain definition of CalculateHist: one increment per sample.
std::array<unsigned int, 256> CalculateHistReference(const Details::PlaneTemplate<0>& plane, unsigned int& count);

// What CalculateHist runs: the same rows and count, eight sub-histograms fed
// by 8-byte loads, merged at the end.
std::array<unsigned int, 256> CalculateHistFast(const Details::PlaneTemplate<0>& plane, unsigned int& count);

} // namespace Vornak::Proc::Internal
