// Scene cuts, found from the picture itself: the structure of a small
// thumbnail of the luma, compared with the frame before by a correlation
// (blind to brightness and contrast) at the best of a few small shifts
// (blind to motion), and the distribution of the chroma. A brightness
// flicker, a fade or a pan keeps the structure; a cut between two shots of
// one grey set does not.
#pragma once

#include "base/Frame.h"

#include <array>
#include <deque>
#include <optional>

namespace autocorrect {

// What a frame's scene-cut test needs of it.
struct SceneSignature {
    static constexpr int kSide = 32;
    // Mean luma of kSide x kSide blocks, row by row.
    std::array<float, kSide * kSide> thumbnail {};
    bool flat = false; // blocks within a level of each other: no structure to compare
    bool chroma = false;
    std::array<float, 256> cb {}; // normalised chroma histograms
    std::array<float, 256> cr {};
};

SceneSignature SignatureOf(const Frame& frame);

// How much two frames differ, each 0 (the same) .. 1.
struct SceneChange {
    double structure = 0.0; // (1 - best correlation of the thumbnails) / 2; 1 when one of them is flat
    double colour = 0.0; // total variation distance of the chroma histograms
    // The colour counts half: the light and what moves through a shot change
    // its colours more than its structure.
    double Value() const { return structure > colour / 2 ? structure : colour / 2; }
};
SceneChange ChangeBetween(const SceneSignature& a, const SceneSignature& b);

// The scene change (SceneChange::Value) above which a new scene starts,
// unless --scene-threshold says otherwise: between a fast pan's frames
// (under 0.08) and another shot of the same set (0.2 and more).
constexpr double kDefaultSceneThreshold = 0.15;

// Finds the cuts of a stream, frame by frame. A frame starts a new scene when
// it differs from the frame before by more than the threshold, the
// difference lasts (the frame after it differs as much from the frame
// before), and it is not the return after a one-frame flash (it differs as
// much from the frame two before): a flash of one frame starts no scene.
class SceneCutFinder {
public:
    explicit SceneCutFinder(double threshold)
        : threshold_(threshold)
    {
    }

    // Adds the next frame's signature.
    void Add(SceneSignature signature);
    // Whether frame k (0-based, k < Added()) starts a new scene; known once
    // frame k + 1 was added, or at the end.
    bool IsCut(std::size_t k, bool ended) const;
    bool Known(std::size_t k, bool ended) const { return ended ? k < added_ : k + 1 < added_; }
    // The change from frame k - 1 to frame k (0 for the first).
    SceneChange ChangeAt(std::size_t k) const;
    std::size_t Added() const { return added_; }
    // Signatures older than frame k - 2 are no longer needed.
    void Forget(std::size_t k);

private:
    const SceneSignature* At(std::size_t k) const;
    bool Differ(std::size_t a, std::size_t b) const;
    // ChangeBetween frames a and b, each pair's computed once: a frame's
    // change from the one before is asked for its cut and again for itself.
    SceneChange Between(std::size_t a, std::size_t b) const;

    struct Pair {
        std::size_t a;
        std::size_t b;
        SceneChange change;
    };
    mutable std::deque<Pair> pairs_; // the last few pairs

    double threshold_;
    std::size_t first_ = 0; // index of signatures_.front()
    std::size_t added_ = 0;
    std::deque<SceneSignature> signatures_;
};

} // namespace autocorrect
