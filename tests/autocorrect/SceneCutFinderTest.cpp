// The cut finder, which keeps the changes it computed between pairs of
// frames, against its rule spelled out with ChangeBetween: shots, flashes of
// one frame and the returns after them, the change of each frame.
#include "correct/SceneCuts.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace autocorrect {
namespace {

SceneSignature Shot(unsigned int shot, std::mt19937& random)
{
    std::mt19937 scene(shot); // the same structure and colour for a shot
    SceneSignature signature;
    for (float& block : signature.thumbnail)
        block = static_cast<float>(scene() % 200) + static_cast<float>(random() % 5);
    signature.chroma = true;
    for (std::size_t v = 0; v < 256; ++v) {
        signature.cb[v] = v / 32 == shot % 8 ? 1.0f / 32 : 0.0f;
        signature.cr[v] = v / 32 == (shot + 3) % 8 ? 1.0f / 32 : 0.0f;
    }
    return signature;
}

TEST(SceneCutFinder, CutsAndChangesAreThoseOfTheRule)
{
    // Shots by frame: a cut at 4, a flash at 7, a cut at 10 and one at the
    // last frame, a flash at 13.
    const std::vector<unsigned int> shots = {0, 0, 0, 0, 1, 1, 1, 2, 1, 1, 3, 3, 3, 4, 3, 5};
    std::mt19937 random(7);
    std::vector<SceneSignature> signatures;
    for (const unsigned int shot : shots)
        signatures.push_back(Shot(shot, random));
    constexpr double kThreshold = 0.15;
    const auto differ = [&](std::size_t a, std::size_t b) {
        return ChangeBetween(signatures[a], signatures[b]).Value() > kThreshold;
    };
    SceneCutFinder finder(kThreshold);
    std::vector<std::size_t> cuts;
    std::size_t next = 0;
    for (std::size_t added = 0; added < signatures.size(); ++added) {
        finder.Add(signatures[added]);
        const bool ended = added + 1 == signatures.size();
        for (; next < finder.Added() && finder.Known(next, ended); ++next) {
            SCOPED_TRACE(next);
            const std::size_t k = next;
            const bool cut = k > 0 && differ(k - 1, k) && (k + 1 >= signatures.size() || differ(k - 1, k + 1))
                && !(k >= 2 && !differ(k - 2, k));
            EXPECT_EQ(finder.IsCut(k, ended), cut);
            const SceneChange change = finder.ChangeAt(k);
            const SceneChange expected = k > 0 ? ChangeBetween(signatures[k - 1], signatures[k]) : SceneChange {};
            EXPECT_EQ(change.structure, expected.structure);
            EXPECT_EQ(change.colour, expected.colour);
            if (cut)
                cuts.push_back(k);
            finder.Forget(k + 1);
        }
    }
    EXPECT_EQ(cuts, (std::vector<std::size_t> {4, 10, 15}));
}

// Each chroma plane counts in a frame's colour: a change of Cb alone, or of
// Cr alone, with the same luma, is a change of colour.
TEST(SceneSignatures, EachChromaPlaneCounts)
{
    const auto frame = [](std::uint8_t cb, std::uint8_t cr) {
        Frame f;
        f.model = ColorModel::YCbCr;
        f.subsampling = Subsampling::S420;
        f.width = 64;
        f.height = 36;
        f.planes = {Plane(64, 36, 120), Plane(32, 18, cb), Plane(32, 18, cr)};
        return f;
    };
    const SceneSignature before = SignatureOf(frame(128, 128));
    const struct {
        const char* name;
        SceneSignature after;
    } cases[] = {{"Cb", SignatureOf(frame(100, 128))}, {"Cr", SignatureOf(frame(128, 100))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(ChangeBetween(before, c.after).colour, 0.4);
    }
}

} // namespace
} // namespace autocorrect
