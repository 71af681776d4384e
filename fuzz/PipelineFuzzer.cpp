// The whole of autocorrect on an in-memory input: detection, reading, the
// three corrections through the library, writing. The first byte picks the
// options.
#include "run/Pipeline.h"

#include <proc/effects/shared/ProcExceptions.h>

#include <glog/logging.h>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FLAGS_minloglevel = google::GLOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace autocorrect;
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    PipelineOptions options;
    options.limits.maxPixels = 1 << 14;
    options.limits.firstFrame = true;
    options.md5 = choice & 1;
    options.outputFormat = (choice & 2) ? FileFormat::Png : ((choice & 128) ? FileFormat::Jpeg : FileFormat::Y4m);
    options.corrections.levelsPlanes = (choice & 4) ? LevelsPlanes::All : LevelsPlanes::Luma;
    options.corrections.levels = (choice & 8) ? LevelsMode::Range : LevelsMode::Content;
    options.corrections.range = static_cast<RangeChoice>((choice >> 4) % 3);
    options.corrections.grey = (choice & 64) ? GreyMode::Pixel : GreyMode::Auto;
    options.corrections.greyX = 1000;
    options.corrections.greyY = 3;
    MemorySource source(data + 1, size - 1);
    Reader input(source, 4096);
    MemorySink output;
    try {
        RunPipeline(input, output, options);
    } catch (const FormatError&) {
    }
    return 0;
}
