// The progress line: what is left when the run ends is the final count, also
// when the frames came faster than the line is redrawn and their total is
// unknown (a pipe).
#include "run/Progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace autocorrect {
namespace {

std::string Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// The line as left on a terminal: the text after the last carriage return.
std::string LastLine(const std::string& text)
{
    const std::size_t start = text.rfind('\r');
    return start == std::string::npos ? text : text.substr(start + 1);
}

TEST(Progress, TheLineLeftIsTheFinalCount)
{
    const struct {
        const char* label;
        std::optional<std::uint64_t> total;
        const char* final;
    } cases[] = {
        {"total unknown", std::nullopt, "frame 1800 "},
        {"total known", std::uint64_t {1800}, "frame 1800/1800 "},
        {"a slice of a longer stream", std::uint64_t {5000}, "frame 1800/5000 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        {
            Progress progress(true, out);
            // The first frame comes after a quarter of a second, so that its
            // line is shown; the others within the next quarter.
            std::this_thread::sleep_for(std::chrono::milliseconds(260));
            for (std::uint64_t index = 0; index < 1800; ++index)
                progress.Update(index, c.total);
            progress.Finish();
        }
        const std::string text = Contents(out);
        std::fclose(out);
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(LastLine(text).rfind(c.final, 0), 0u) << text;
    }
}

TEST(Progress, DisabledItPrintsNothing)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Progress progress(false, out);
    for (std::uint64_t index = 0; index < 10; ++index)
        progress.Update(index, std::uint64_t {10});
    progress.Finish();
    EXPECT_EQ(Contents(out), "");
    std::fclose(out);
}

} // namespace
} // namespace autocorrect
