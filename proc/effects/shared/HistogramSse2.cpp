// The histogram kernel for every x86 processor with SSE2: 32-byte blocks of
// one value (flat areas, borders) cost one addition, other blocks one
// increment per sample from word loads.
#include <proc/effects/shared/HistogramKernels.h>

#if VORNAK_HAVE_HISTOGRAM_SIMD
#include <emmintrin.h>

#include <utility>

// The helpers are inlined so that the block is unrolled whole.
#define VORNAK_INLINE __attribute__((always_inline)) inline

namespace Vornak::Proc::Internal {

namespace {

// Native words: shifts of a 64-bit word on x86-64, of a 32-bit one on 32-bit
// x86, where 64-bit shifts take two registers.
using Word = std::uintptr_t;
constexpr std::size_t kWordBytes = sizeof(Word);
constexpr unsigned int kBlock = 32;

VORNAK_INLINE Word LoadWord(const unsigned char* p) noexcept
{
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Byte j of the word into table First + j.
template <std::size_t First, std::size_t... J>
VORNAK_INLINE void AddWord(SubHistograms& sub, Word word, std::index_sequence<J...>) noexcept
{
    (sub.Add(First + J, (word >> (8 * J)) & 0xFF), ...);
}

// Byte i of the block into table i mod 16.
template <std::size_t... W>
VORNAK_INLINE void AddBlock(SubHistograms& sub, const unsigned char* p, std::index_sequence<W...>) noexcept
{
    (AddWord<W * kWordBytes % SubHistograms::kTables>(
         sub, LoadWord(p + W * kWordBytes), std::make_index_sequence<kWordBytes>()),
        ...);
}

// Whether the 32 bytes at p hold one value: the two halves are equal, and
// each byte of the first half equals the next one.
VORNAK_INLINE bool Uniform(const unsigned char* p) noexcept
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const int halves = _mm_movemask_epi8(_mm_cmpeq_epi8(low, high));
    const int neighbours = _mm_movemask_epi8(_mm_cmpeq_epi8(low, _mm_srli_si128(low, 1)));
    return (halves & (neighbours | 0x8000)) == 0xFFFF;
}

} // namespace

std::array<unsigned int, 256> CalculateHistSse2(const Details::PlaneTemplate<0>& plane, unsigned int& count)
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
