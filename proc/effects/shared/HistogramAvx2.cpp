// The histogram kernel for processors with AVX2 and BMI1, compiled for those
// two alone: the SSE2 kernel's method with one comparison per block and one
// bit-field extraction per sample, which leaves the increments more of the
// core when another thread shares it.
#include <proc/effects/shared/HistogramKernels.h>

#if VORNAK_HAVE_HISTOGRAM_SIMD
#include <immintrin.h>

#include <utility>

// Inlined into the kernel, which carries the same target.
#define VORNAK_AVX2_BMI __attribute__((target("avx2,bmi"), always_inline)) inline

namespace Vornak::Proc::Internal {

namespace {

using Word = std::uintptr_t;
constexpr std::size_t kWordBytes = sizeof(Word);
constexpr unsigned int kBlock = 32;

VORNAK_AVX2_BMI Word LoadWord(const unsigned char* p) noexcept
{
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

VORNAK_AVX2_BMI Word Byte(Word word, unsigned int index) noexcept
{
#if defined(__x86_64__) || defined(_M_X64)
    return _bextr_u64(word, 8 * index, 8);
#else
    return _bextr_u32(word, 8 * index, 8);
#endif
}

// Byte j of the word into table First + j.
template <std::size_t First, std::size_t... J>
VORNAK_AVX2_BMI void AddWord(SubHistograms& sub, Word word, std::index_sequence<J...>) noexcept
{
    (sub.Add(First + J, Byte(word, J)), ...);
}

// Byte i of the block into table i mod 16.
template <std::size_t... W>
VORNAK_AVX2_BMI void AddBlock(SubHistograms& sub, const unsigned char* p, std::index_sequence<W...>) noexcept
{
    (AddWord<W * kWordBytes % SubHistograms::kTables>(
         sub, LoadWord(p + W * kWordBytes), std::make_index_sequence<kWordBytes>()),
        ...);
}

// Whether the 32 bytes at p hold one value.
VORNAK_AVX2_BMI bool Uniform(const unsigned char* p) noexcept
{
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i first = _mm256_broadcastb_epi8(_mm256_castsi256_si128(block));
    return static_cast<unsigned int>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, first))) == 0xFFFFFFFFu;
}

} // namespace

__attribute__((target("avx2,bmi"))) std::array<unsigned int, 256> CalculateHistAvx2(
    const Details::PlaneTemplate<0>& plane, unsigned int& count)
{
    const unsigned int width = plane.width;
    const unsigned int height = plane.height;
    const unsigned int step = HistogramRowStep(height);

    SubHistograms sub;
    unsigned int rows = 0;
    for (std::uint64_t y = 0; y < height; y += step) {
        const unsigned char* p = plane.GetOffsetPtr(0, static_cast<unsigned int>(y));
        for (unsigned int block = width / kBlock; block > 0; --block, p += kBlock) {
            if (Uniform(p)) {
                sub.AddRun(p[0], kBlock);
                continue;
            }
            AddBlock(sub, p, std::make_index_sequence<kBlock / kWordBytes>());
        }
        sub.AddTail(p, width % kBlock);
        ++rows;
    }
    count = rows * width;
    return sub.Merge();
}

} // namespace Vornak::Proc::Internal
#endif
