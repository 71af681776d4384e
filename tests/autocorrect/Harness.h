// Running the tool and its peers on files made by ffmpeg, and reading the
// results back with the tool's own readers.
#pragma once

#include "base/Frame.h"
#include "io/FormatIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace autocorrect::testing {

// A sanitized build brings memory and threads of its own to every run of
// the tool: the address sanitizer's shadow memory and the blocks it holds
// back, the thread sanitizer's thread.
#if defined(__has_feature)
#define AUTOCORRECT_HAS_FEATURE(feature) __has_feature(feature)
#else
#define AUTOCORRECT_HAS_FEATURE(feature) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || AUTOCORRECT_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || AUTOCORRECT_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

struct CommandResult {
    int status = -1; // exit code
    std::string output; // standard output
    std::string errors; // standard error
};

// Runs a shell command line.
CommandResult Shell(const std::string& command);
// Runs the built autocorrect with arguments (already quoted where needed).
CommandResult Autocorrect(const std::string& arguments);
bool HaveProgram(const std::string& name);
std::string Quote(const std::string& text);

// A fresh directory under the build tree, removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The user (and group) id that a test running as root runs things as: one
// of this test process's own, owning nothing here and shared with no other
// test running on the machine (another checkout's suite included), so that
// a limit on processes counts only its threads and a directory's mode holds
// for it.
unsigned int OtherUser();

// A fresh directory in /tmp that every user can reach, with the given mode,
// removed at the end of the test: for what another user runs or reads, since
// the build tree may lie under a folder only its owner can enter (a mktemp -d
// folder, root's home).
class SharedDir {
public:
    explicit SharedDir(std::filesystem::perms mode = std::filesystem::perms::owner_all
            | std::filesystem::perms::group_read | std::filesystem::perms::group_exec
            | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    ~SharedDir();
    SharedDir(const SharedDir&) = delete;
    SharedDir& operator=(const SharedDir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs work in a child process as OtherUser() (this process being root) and
// gives what work returned; none when the child could not become that user,
// with why it could not in why. work runs after a fork: no test assertions
// in it.
std::optional<std::string> RunAsOtherUser(const std::function<std::string()>& work, std::string& why);

struct Picture {
    StreamInfo info;
    std::vector<Frame> frames;
};
Picture ReadFile(const std::string& path);

// Pictures written by the tool's own writers: R'G'B' frames as a
// limited-range Y4M stream (alpha: a ramp in a 444alpha stream), or one frame
// as a PNG.
void WriteY4mFile(
    const std::string& path, const std::vector<Frame>& rgbFrames, Subsampling subsampling, bool alpha = false);
void WritePngFile(const std::string& path, const Frame& frame);
// An alpha plane that covers every value.
Plane AlphaRamp(unsigned int width, unsigned int height);

// Mean absolute difference per sample of two R'G'B' frames, and the share of
// samples that sit at 0 or 255 in a but not in b.
double Mad(const Frame& a, const Frame& b);
double ClippedShare(const Frame& a, const Frame& reference);

} // namespace autocorrect::testing

#define REQUIRE_PROGRAM(name)                                                                                          \
    do {                                                                                                               \
        if (!::autocorrect::testing::HaveProgram(name))                                                                \
            GTEST_SKIP() << name << " is not installed";                                                               \
    } while (0)
