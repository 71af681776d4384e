// Internals of the saturation unit, visible to the tests and benchmarks.
#pragma once

#include <array>

namespace Vornak::Proc::Internal {

// FindLowBin and FindHighBin return this when the histogram's total does not
// exceed the threshold.
inline constexpr unsigned int kNoBin = 256;

// Lowest k with histogram[0] + ... + histogram[k] > threshold.
unsigned int FindLowBin(unsigned int threshold, const std::array<unsigned int, 256>& histogram) noexcept;
// Highest h with histogram[h] + ... + histogram[255] > threshold.
unsigned int FindHighBin(unsigned int threshold, const std::array<unsigned int, 256>& histogram) noexcept;

// The entry-by-entry definition of PrepareUVTransTables.
void PrepareUVTransTablesReference(double gain, unsigned char* uTable, unsigned char* vTable) noexcept;

} // namespace Vornak::Proc::Internal
