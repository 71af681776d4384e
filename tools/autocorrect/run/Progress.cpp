#include "run/Progress.h"

#include <cstdio>

namespace autocorrect {

Progress::Progress(bool enabled)
    : enabled_(enabled)
    , start_(Clock::now())
    , last_(start_)
{
}

void Progress::Update(std::uint64_t index, const std::optional<std::uint64_t>& total)
{
    if (!enabled_)
        return;
    const auto now = Clock::now();
    const bool last = total && index + 1 == *total;
    if (now - last_ < std::chrono::milliseconds(250) && !last)
        return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double done = double(index + 1);
    const double fps = elapsed > 0 ? done / elapsed : 0.0;
    if (total && *total > 0) {
        const double remaining = fps > 0 ? (double(*total) - done) / fps : 0.0;
        std::fprintf(stderr, "\rframe %.0f/%llu  %.1f fps  %.0f s elapsed, %.0f s left   ", done,
            static_cast<unsigned long long>(*total), fps, elapsed, remaining < 0 ? 0 : remaining);
    } else {
        std::fprintf(stderr, "\rframe %.0f  %.1f fps  %.0f s elapsed   ", done, fps, elapsed);
    }
    shown_ = true;
}

void Progress::Finish()
{
    if (shown_)
        std::fputc('\n', stderr);
    shown_ = false;
}

} // namespace autocorrect
