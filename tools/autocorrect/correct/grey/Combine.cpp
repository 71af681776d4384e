#include "correct/grey/Combine.h"

#include <algorithm>

namespace autocorrect::grey {

namespace {

Cue MostTrusted(const std::vector<Cue>& reading)
{
    Cue best = reading.empty() ? Cue {kNeutral, 0.0} : reading.front();
    for (const Cue& cue : reading)
        if (cue.trust > best.trust)
            best = cue;
    return best;
}

} // namespace

Cue Combine(const std::vector<Cue>& clear, const std::vector<Cue>& faded, double fade)
{
    const Cue fromClear = MostTrusted(clear);
    const Cue fromFaded = MostTrusted(faded);
    const double clearWeight = fromClear.trust;
    const double fadedWeight = fade * fromFaded.trust;
    Cue combined {fadedWeight > 0.0 ? fromFaded.estimate : fromClear.estimate, clearWeight + fadedWeight};
    if (clearWeight > 0.0 && fadedWeight > 0.0)
        combined.estimate = Chromaticity({clearWeight * fromClear.estimate[0] + fadedWeight * fromFaded.estimate[0],
            clearWeight * fromClear.estimate[1] + fadedWeight * fromFaded.estimate[1],
            clearWeight * fromClear.estimate[2] + fadedWeight * fromFaded.estimate[2]});
    combined.trust = combined.trust >= kWeakestTrust ? std::min(combined.trust, 1.0) : 0.0;
    return combined;
}

} // namespace autocorrect::grey
