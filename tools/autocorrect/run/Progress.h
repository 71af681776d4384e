// Frames, speed and time left, on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace autocorrect {

// Shown at most four times a second, to out (standard error unless a test
// gives another).
class Progress {
public:
    explicit Progress(bool enabled, std::FILE* out = stderr);
    // After frame index (0-based) of total, when known.
    void Update(std::uint64_t index, const std::optional<std::uint64_t>& total);
    // Ends the line, if one was shown, with the last frame's count: the line
    // left is the final one, not the last shown before it.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    void Show(Clock::time_point now);

    bool enabled_;
    std::FILE* out_;
    Clock::time_point start_;
    Clock::time_point last_;
    bool shown_ = false;
    bool stale_ = false; // frames came since the line was shown
    std::uint64_t index_ = 0;
    std::optional<std::uint64_t> total_;
};

} // namespace autocorrect
