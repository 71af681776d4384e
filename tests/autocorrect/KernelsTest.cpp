// Every fast path of the per-sample loops against its plain definition, byte
// for byte, on random input, for lengths that leave every tail, with sentinel
// bytes around what each may write.
#include "Kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace autocorrect::kernels {
namespace {

constexpr std::uint8_t kSentinel = 0xA5;
constexpr std::size_t kPad = 16;

// A buffer of count samples between two sentinel pads.
struct Padded {
    std::vector<std::uint8_t> bytes;
    explicit Padded(std::size_t count) : bytes(count + 2 * kPad, kSentinel) {}
    std::uint8_t* data() { return bytes.data() + kPad; }
    std::size_t size() const { return bytes.size() - 2 * kPad; }
};

std::vector<std::size_t> Lengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n)
        lengths.push_back(n);
    for (const std::size_t n : {255u, 256u, 1000u, 1920u, 4097u})
        lengths.push_back(n);
    return lengths;
}

Padded Random(std::size_t count, std::mt19937& random)
{
    Padded buffer(count);
    for (std::size_t i = 0; i < count; ++i)
        buffer.data()[i] = static_cast<std::uint8_t>(random());
    return buffer;
}

Table RandomTable(std::mt19937& random)
{
    Table table{};
    for (auto& entry : table)
        entry = static_cast<std::uint8_t>(random());
    return table;
}

TEST(Kernels, TableWordsMatchesTheReference)
{
    std::mt19937 random(1);
    const Table table = RandomTable(random);
    for (const std::size_t n : Lengths()) {
        SCOPED_TRACE(n);
        Padded fast = Random(n, random);
        Padded plain = fast;
        ApplyTableWords(fast.data(), n, table);
        ApplyTableReference(plain.data(), n, table);
        ASSERT_EQ(fast.bytes, plain.bytes); // the pads included
        for (std::size_t i = 0; i < kPad; ++i)
            ASSERT_EQ(fast.bytes[i], kSentinel);
    }
}

TEST(Kernels, UVWordsMatchesTheReference)
{
    std::mt19937 random(2);
    const Table tu = RandomTable(random);
    const Table tv = RandomTable(random);
    auto newU = std::make_unique<UVTable>();
    auto newV = std::make_unique<UVTable>();
    for (std::size_t i = 0; i < newU->size(); ++i) {
        (*newU)[i] = static_cast<std::uint8_t>(random());
        (*newV)[i] = static_cast<std::uint8_t>(random());
    }
    for (const std::size_t n : Lengths()) {
        SCOPED_TRACE(n);
        Padded fastU = Random(n, random);
        Padded fastV = Random(n, random);
        Padded plainU = fastU;
        Padded plainV = fastV;
        ApplyUVWords(fastU.data(), fastV.data(), n, tu, tv, *newU, *newV);
        ApplyUVReference(plainU.data(), plainV.data(), n, tu, tv, *newU, *newV);
        ASSERT_EQ(fastU.bytes, plainU.bytes);
        ASSERT_EQ(fastV.bytes, plainV.bytes);
        EXPECT_EQ(fastU.bytes.back(), kSentinel);
    }
}

#if AUTOCORRECT_HAVE_SSE2
TEST(Kernels, AffineLumaSse2MatchesTheReference)
{
    std::mt19937 random(3);
    // Luma gains a white balance gives (about 1, 65536 in 16.16), up to 4,
    // and a negative one, which the SSE2 path leaves to the plain loop.
    for (const std::int32_t scale : {0, 1, 57000, 65536, 74000, 262143, -65536}) {
        for (const std::size_t n : Lengths()) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", width " << n);
            Padded in = Random(n, random);
            std::vector<std::int32_t> share(n);
            for (auto& s : share)
                s = static_cast<std::int32_t>(random() % (1u << 25)) - (1 << 24);
            Padded fast(n);
            Padded plain(n);
            AffineLumaRowSse2(in.data(), share.data(), scale, fast.data(), static_cast<unsigned int>(n));
            AffineLumaRowReference(in.data(), share.data(), scale, plain.data(), static_cast<unsigned int>(n));
            ASSERT_EQ(fast.bytes, plain.bytes);
            // In place as the applier runs it.
            Padded inPlace = in;
            AffineLumaRowSse2(inPlace.data(), share.data(), scale, inPlace.data(), static_cast<unsigned int>(n));
            ASSERT_EQ(inPlace.bytes, plain.bytes);
        }
    }
}
#endif

} // namespace
} // namespace autocorrect::kernels
