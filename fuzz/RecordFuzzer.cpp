// The reader of decisions records (api/InMemory: the bytes of the Python
// module's pickled Decisions, which a user may hand back changed) on
// arbitrary bytes. A record it takes is applied to a small 8-bit and 16-bit
// R'G'B' picture and told, as the module does with it, and written back: to
// the same bytes, but for the padding the reader skips.
#include "api/InMemory.h"
#include "correct/Correction.h"
#include "correct/Options.h"
#include "report/Stats.h"

#include <proc/effects/shared/ProcExceptions.h>

#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace autocorrect;

// A ramp of R'G'B' at depth bits, as the module's frames are.
Frame Picture(unsigned int depth)
{
    constexpr unsigned int kWidth = 24;
    constexpr unsigned int kHeight = 9;
    Frame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.depth = depth;
    frame.coding = {DefaultStandard(kHeight), true};
    frame.planes.assign(3, Plane(kWidth, kHeight));
    if (depth > 8)
        frame.wide.assign(3, WidePlane(kWidth, kHeight));
    for (unsigned int c = 0; c < 3; ++c)
        for (unsigned int i = 0; i < kWidth * kHeight; ++i) {
            const unsigned int level = (i * 11 + c * 40) % 256;
            frame.planes[c].samples[i] = static_cast<std::uint8_t>(level);
            if (depth > 8)
                frame.wide[c].samples[i] = static_cast<std::uint16_t>(level * 257);
        }
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FLAGS_minloglevel = google::GLOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CorrectionOptions options;
    try {
        const Decisions decisions = RecordFromBytes(bytes, options);
        for (const unsigned int depth : {8u, 16u}) {
            Frame frame = Picture(depth);
            Apply(frame, decisions);
        }
        (void)DecisionsStats(decisions);
        (void)DecisionsSummary(decisions);
        const std::string written = RecordToBytes(decisions, options);
        if (written.size() != bytes.size())
            std::abort();
        std::size_t differences = 0;
        for (std::size_t i = 0; i < written.size(); ++i)
            differences += written[i] != bytes[i];
        // The three bytes of padding in the picture's coding.
        if (differences > 3)
            std::abort();
    } catch (const UsageError&) {
    } catch (const Vornak::Proc::EffectException&) {
    }
    return 0;
}
