/*
 * Turns interleaved pixels into the planar frame that the corrections work on, and puts the
 * corrected colours back. FrameOf picks 8- or 16-bit planes by the bytes per sample and lets Split
 * fill them, folding alpha and selection weights into one extra plane. CopyColours makes the same
 * choice and lets Join write the planes over the pixels they came from. The combined plane is not
 * written back, so the pixels keep their own alpha.
 */
#include "Picture.h"

#include <cstddef>
#include <cstring>

namespace autocorrect::gimp {

namespace {

// Copies through memcpy because the samples lie in a byte vector: reading them through a 16-bit
// pointer would break the aliasing rules. index counts samples, not bytes.
template <typename Sample> Sample Load(const std::uint8_t* bytes, std::size_t index)
{
    Sample sample;
    std::memcpy(&sample, bytes + index * sizeof(Sample), sizeof(Sample));
    return sample;
}

template <typename Sample> void Store(std::uint8_t* bytes, std::size_t index, Sample sample)
{
    std::memcpy(bytes + index * sizeof(Sample), &sample, sizeof(Sample));
}

// The planes of pixels' samples, and the weights (alpha times selection,
// rounded) as one more plane where they are not all the largest sample.
template <typename Sample>
void Split(const Pixels& pixels, const std::vector<std::uint8_t>& weights, std::vector<BasicPlane<Sample>>& planes,
    std::vector<BasicPlane<Sample>>& extra)
{
    const std::size_t count = std::size_t {pixels.width} * pixels.height;
    const unsigned int channels = pixels.Channels();
    planes.assign(pixels.colours, BasicPlane<Sample>(pixels.width, pixels.height));
    for (unsigned int c = 0; c < pixels.colours; ++c) {
        Sample* out = planes[c].samples.data();
        for (std::size_t i = 0; i < count; ++i)
            out[i] = Load<Sample>(pixels.data.data(), i * channels + c);
    }
    extra.clear();
    const bool selected = !weights.empty();
    if (!pixels.alpha && !selected)
        return;
    // The cast back to Sample matters: ~ works on an int and would give -1, where 255 or 65535 is
    // meant.
    constexpr std::uint64_t max = Sample(~Sample {0});
    BasicPlane<Sample> alpha(pixels.width, pixels.height);
    // Pixels with an alpha channel get the plane even if they are all opaque; without one, a
    // single weight below the largest is enough.
    bool partial = pixels.alpha;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t a = pixels.alpha ? Load<Sample>(pixels.data.data(), i * channels + pixels.colours) : max;
        const std::uint64_t w = selected ? Load<Sample>(weights.data(), i) : max;
        // Adding half of max rounds to nearest: 128 and 128 in 8 bits give (16384 + 127) / 255 =
        // 64.
        alpha.samples[i] = static_cast<Sample>((a * w + max / 2) / max);
        partial |= w != max;
    }
    if (partial)
        extra.push_back(std::move(alpha));
}

// Steps by all channels but writes just the colours, which leaves the alpha samples between them
// alone.
template <typename Sample>
void Join(const std::vector<BasicPlane<Sample>>& planes, unsigned int colours, unsigned int channels, Pixels& pixels)
{
    const std::size_t count = std::size_t {pixels.width} * pixels.height;
    for (unsigned int c = 0; c < colours; ++c) {
        const Sample* in = planes[c].samples.data();
        for (std::size_t i = 0; i < count; ++i)
            Store<Sample>(pixels.data.data(), i * channels + c, in[i]);
    }
}

} // namespace

Frame FrameOf(const Pixels& pixels, const std::vector<std::uint8_t>& weights)
{
    Frame frame;
    frame.model = pixels.colours == 1 ? ColorModel::Grey : ColorModel::Rgb;
    frame.subsampling = Subsampling::S444;
    frame.coding = {DefaultStandard(pixels.height), true};
    frame.width = pixels.width;
    frame.height = pixels.height;
    if (pixels.bytes == 1) {
        frame.depth = 8;
        Split<std::uint8_t>(pixels, weights, frame.planes, frame.extra);
    } else {
        frame.depth = 16;
        Split<std::uint16_t>(pixels, weights, frame.wide, frame.wideExtra);
        SetTopBits(frame);
    }
    return frame;
}

void CopyColours(const Frame& frame, Pixels& pixels)
{
    if (pixels.bytes == 1)
        Join<std::uint8_t>(frame.planes, pixels.colours, pixels.Channels(), pixels);
    else
        Join<std::uint16_t>(frame.wide, pixels.colours, pixels.Channels(), pixels);
}

} // namespace autocorrect::gimp
