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

// The same tables from the limit gains stored at load (bit for bit the
// quotients the definition forms), one entry at a time, or with SSE2 (two
// entries per instruction) or AVX2 (four).
using UVTablesKernel = void (*)(double gain, unsigned char* uTable, unsigned char* vTable) noexcept;
void PrepareUVTransTablesScalar(double gain, unsigned char* uTable, unsigned char* vTable) noexcept;
#if defined(__SSE2__) || defined(_M_X64)
#define VORNAK_HAVE_SSE2 1
#define VORNAK_HAVE_AVX2 1
void PrepareUVTransTablesSse2(double gain, unsigned char* uTable, unsigned char* vTable) noexcept;
void PrepareUVTransTablesAvx2(double gain, unsigned char* uTable, unsigned char* vTable) noexcept;
#else
#define VORNAK_HAVE_SSE2 0
#define VORNAK_HAVE_AVX2 0
#endif
// The fastest kernel the processor runs.
UVTablesKernel SelectUVTablesKernel() noexcept;

} // namespace Vornak::Proc::Internal
