/*
 * Runs shell commands and captures their exit code and both output streams, makes and removes
 * working folders, runs a function under another user id, and reads, writes and compares pictures.
 * Commands go through Shell, which redirects output into temporary files and reads them back;
 * callers quote their own arguments. Pictures are encoded into memory and then put to a file, and
 * are read back frame by frame into one vector. The comparisons walk the first three planes and
 * need frames of equal layout.
 */
#include "Harness.h"

#include "base/ColorMath.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace autocorrect::testing {

namespace {

// A file that cannot be opened gives an empty string, just as an empty one does.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Inside single quotes the shell treats only the closing quote as special, so each quote in the
// text ends the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CommandResult Shell(const std::string& command)
{
    static int counter = 0;
    // The process id keeps concurrent test processes apart, the counter the calls within one
    // process.
    const std::filesystem::path base = std::filesystem::temp_directory_path()
        / ("autocorrect-run-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    const std::string out = base.string() + ".out";
    const std::string err = base.string() + ".err";
    // The parentheses make the redirections cover the whole command line; without them "a; b"
    // would have only b captured.
    const int raw = std::system(("( " + command + " ) >" + Quote(out) + " 2>" + Quote(err)).c_str());
    CommandResult run;
    // -1 stands for a shell that did not exit by itself, for example one ended by a signal.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = Slurp(out);
    run.errors = Slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

CommandResult Autocorrect(const std::string& arguments)
{
    return Shell(Quote(AUTOCORRECT_BINARY) + " " + arguments);
}

bool HaveProgram(const std::string& name)
{
    // The shell's own lookup, so builtins count as well as programs on the path.
    return Shell("command -v " + Quote(name)).status == 0;
}

TempDir::TempDir()
{
    std::random_device random;
    path_ = std::filesystem::path(TEST_WORK_DIR) / ("t" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error code overload does not throw on a failed removal, which in a destructor would end
    // the test program.
    std::filesystem::remove_all(path_, ignored);
}

unsigned int OtherUser()
{
    // One per process id, within the 16 bits that a container's user
    // namespace maps at least, clear of the system's ids and of nobody.
    return 40000u + static_cast<unsigned int>(getpid()) % 20000u;
}

SharedDir::SharedDir(std::filesystem::perms mode)
{
    std::string pattern = "/tmp/autocorrect-shared-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, hence the writable string that path_
    // is then taken from.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder in /tmp: " + std::string(std::strerror(errno)));
    path_ = pattern;
    // mkdtemp makes the folder for its owner only; setting the mode afterwards also keeps the
    // umask out of it.
    std::filesystem::permissions(path_, mode);
}

SharedDir::~SharedDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> RunAsOtherUser(const std::function<std::string()>& work, std::string& why)
{
    int ends[2];
    if (pipe(ends) != 0) {
        why = "no pipe: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    const unsigned int user = OtherUser(); // the parent's: the child has another process id
    // Text still in the stdio buffers would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        why = "no child process: " + std::string(std::strerror(errno));
        close(ends[0]);
        close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(ends[0]);
        // A first byte of 1: the child is not that user, and why follows.
        std::string result;
        // The groups go first, since after setuid the process may no longer change them; root's
        // supplementary groups would otherwise still grant access.
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) {
            result = "\1cannot run as user " + std::to_string(user) + ": " + std::strerror(errno);
        } else {
            try {
                result = work();
            } catch (const std::exception& e) {
                // An exception from work comes back as an ordinary result, not through why, and
                // does not unwind into the child's copy of the test runner.
                result = std::string("exception: ") + e.what();
            }
        }
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = write(ends[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Skips the exit handlers and static destructors inherited from the test process.
        _exit(0);
    }
    // While the parent holds a write end open, read would never report the end of the data.
    close(ends[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    // Waiting comes after reading: a child with more to write than the pipe holds would otherwise
    // block forever.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the child process as user " + std::to_string(user) + " did not end normally";
        return std::nullopt;
    }
    // Work must not return text that starts with this byte, as it would be taken for a failure.
    if (!result.empty() && result[0] == '\1') {
        why = result.substr(1);
        return std::nullopt;
    }
    return result;
}

Picture ReadFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw FormatError {"cannot open " + path};
    FileSource source(fd, true);
    Reader reader(source);
    auto frames = OpenReader(reader, ReaderLimits {});
    Picture picture;
    picture.info = frames->Info();
    Frame frame;
    // The same frame is filled again by each read, so the vector takes a copy.
    while (frames->ReadFrame(frame))
        picture.frames.push_back(frame);
    return picture;
}

namespace {

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

Plane AlphaRamp(unsigned int width, unsigned int height)
{
    Plane alpha(width, height);
    // 37 is odd, so its multiples modulo 256 meet every value once in 256 samples: 0, 37, 74 and
    // on, with 259 wrapping to 3.
    for (std::size_t i = 0; i < alpha.samples.size(); ++i)
        alpha.samples[i] = static_cast<std::uint8_t>(i * 37);
    return alpha;
}

namespace {

std::string Y4mTag(Subsampling subsampling, bool alpha)
{
    switch (subsampling) {
    case Subsampling::S420:
        return "C420jpeg";
    case Subsampling::S422:
        return "C422";
    case Subsampling::S444:
        return alpha ? "C444alpha" : "C444";
    case Subsampling::Mono:
        return "Cmono";
    }
    return "";
}

} // namespace

void WriteY4mFile(const std::string& path, const std::vector<Frame>& rgbFrames, Subsampling subsampling, bool alpha)
{
    // At least one frame is required, and the first one's size is declared for the whole stream.
    const Frame& first = rgbFrames.front();
    StreamInfo info;
    info.format = FileFormat::Y4m;
    info.width = first.width;
    info.height = first.height;
    info.model = ColorModel::YCbCr;
    info.subsampling = subsampling;
    info.fullRange = false;
    info.hasAlpha = alpha;
    info.y4mTags = {"W" + std::to_string(first.width), "H" + std::to_string(first.height), "F25:1", "Ip", "A1:1",
        Y4mTag(subsampling, alpha)};
    MemorySink sink;
    const auto writer = OpenY4mWriter(sink, info);
    for (const Frame& rgb : rgbFrames) {
        Frame frame = ConvertToYCbCr(rgb, {DefaultStandard(rgb.height), false}, subsampling);
        if (alpha)
            frame.extra = {AlphaRamp(rgb.width, rgb.height)};
        writer->WriteFrame(frame);
    }
    WriteBytes(path, sink.bytes);
}

void WritePngFile(const std::string& path, const Frame& frame)
{
    StreamInfo info;
    info.format = FileFormat::Png;
    MemorySink sink;
    OpenPngWriter(sink, info)->WriteFrame(frame);
    WriteBytes(path, sink.bytes);
}

double Mad(const Frame& a, const Frame& b)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t i = 0; i < a.planes[p].samples.size(); ++i, ++n)
            sum += std::abs(int(a.planes[p].samples[i]) - int(b.planes[p].samples[i]));
    return n ? sum / double(n) : 0;
}

double ClippedShare(const Frame& a, const Frame& reference)
{
    std::size_t clipped = 0;
    std::size_t n = 0;
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t i = 0; i < a.planes[p].samples.size(); ++i, ++n) {
            const int v = a.planes[p].samples[i];
            const int r = reference.planes[p].samples[i];
            // Samples already near the limit in the reference do not count: 0 against 8 is
            // ignored, 0 against 9 is clipped.
            clipped += (v == 0 && r > 8) || (v == 255 && r < 247);
        }
    return n ? double(clipped) / double(n) : 0;
}

} // namespace autocorrect::testing
