// The Y4M, the PNG or the JPEG reader (chosen by the build) on arbitrary
// bytes, with a small pixel cap so that every frame stays small.
#include "io/FormatIO.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace autocorrect;
    MemorySource source(data, size);
    Reader input(source, 4096);
    ReaderLimits limits;
    limits.maxPixels = 1 << 16;
    try {
#if defined(FUZZ_PNG)
        // An animated PNG read as its first picture, or refused, by the
        // input's length.
        limits.firstFrame = (size & 2) != 0;
        auto reader = OpenPngReader(input, limits);
#elif defined(FUZZ_JPEG)
        // The planes (raw data) or libjpeg's R'G'B', by the input's length.
        auto reader = OpenJpegReader(input, limits, (size & 1) ? JpegDecoding::Planes : JpegDecoding::Rgb);
#else
        auto reader = OpenY4mReader(input, limits);
#endif
        Frame frame;
        for (int frames = 0; frames < 16 && reader->ReadFrame(frame); ++frames) { }
    } catch (const FormatError&) {
    }
    return 0;
}
