#include "run/Progress.h"

namespace autocorrect {

Progress::Progress(bool enabled, std::FILE* out)
    : enabled_(enabled)
    , out_(out)
    , start_(Clock::now())
    , last_(start_)
{
}

void Progress::Update(std::uint64_t index, const std::optional<std::uint64_t>& total)
{
    if (!enabled_)
        return;
    index_ = index;
    total_ = total;
    stale_ = true;
    const auto now = Clock::now();
    const bool last = total && index + 1 == *total;
    if (now - last_ < std::chrono::milliseconds(250) && !last)
        return;
    Show(now);
}

void Progress::Show(Clock::time_point now)
{
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double done = double(index_ + 1);
    const double fps = elapsed > 0 ? done / elapsed : 0.0;
    if (total_ && *total_ > 0) {
        const double remaining = fps > 0 ? (double(*total_) - done) / fps : 0.0;
        std::fprintf(out_, "\rframe %.0f/%llu  %.1f fps  %.0f s elapsed, %.0f s left   ", done,
            static_cast<unsigned long long>(*total_), fps, elapsed, remaining < 0 ? 0 : remaining);
    } else {
        std::fprintf(out_, "\rframe %.0f  %.1f fps  %.0f s elapsed   ", done, fps, elapsed);
    }
    shown_ = true;
    stale_ = false;
}

void Progress::Finish()
{
    if (shown_ && stale_)
        Show(Clock::now());
    if (shown_)
        std::fputc('\n', out_);
    shown_ = false;
}

} // namespace autocorrect
