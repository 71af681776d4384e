// Output targets, same-file refusals, interruption, write errors and the
// quoting of input text in messages.
#include "io/OutputFile.h"
#include "Harness.h"
#include "base/Printable.h"
#include "io/Signals.h"
#include "scene/DemoScene.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace autocorrect::testing {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Spit(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// Every name in a directory, sorted.
std::vector<std::string> Listing(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Names that look like the tool's temporary files (".NAME.XXXXXX").
std::vector<std::string> Temporaries(const std::string& directory)
{
    std::vector<std::string> found;
    for (const std::string& name : Listing(directory)) {
        if (name.size() > 8 && name[0] == '.' && name[name.size() - 7] == '.')
            found.push_back(name);
    }
    return found;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info { };
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void WriteAll(OutputFile& output, const std::string& text)
{
    output.GetSink().Write(text.data(), text.size());
    output.Commit();
}

// The refusal of a plan, if any.
std::optional<OutputError> Refusal(const std::string& input, const std::vector<OutputRequest>& requests)
{
    try {
        PlanTargets(input, requests);
    } catch (const OutputError& e) {
        return e;
    }
    return std::nullopt;
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : old_(umask(mask))
    {
    }
    ~UmaskScope() { umask(old_); }

private:
    mode_t old_;
};

TEST(OutputFileTest, RegularFilesAreReplacedWholeWithTheirModeAndLinksKept)
{
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> setup;
        const char* output; // under the directory
        const char* written; // where the text must land
        mode_t mode;
        const char* link; // stays a symlink with this text, if set
    };
    const Case cases[] = {
        {"new file: 0666 less the umask", [](const TempDir&) {}, "new.png", "new.png", 0664, nullptr},
        {"existing mode 600 stays 600", [](const TempDir& d) { Spit(d / "old.png", "old", 0600); }, "old.png",
            "old.png", 0600, nullptr},
        {"existing mode 755 stays 755", [](const TempDir& d) { Spit(d / "old.png", "old", 0755); }, "old.png",
            "old.png", 0755, nullptr},
        {"symlink: its target replaced, relative to the link's directory",
            [](const TempDir& d) {
                fs::create_directory(d / "sub");
                Spit(d / "sub/target.png", "old", 0604);
                fs::create_symlink("sub/target.png", d / "link.png");
            },
            "link.png", "sub/target.png", 0604, "sub/target.png"},
        {"chain of symlinks",
            [](const TempDir& d) {
                fs::create_directory(d / "sub");
                Spit(d / "sub/target.png", "old", 0600);
                fs::create_symlink("target.png", d / "sub/second.png");
                fs::create_symlink("sub/second.png", d / "first.png");
            },
            "first.png", "sub/target.png", 0600, "sub/second.png"},
        {"dangling symlink: creates the file it names",
            [](const TempDir& d) {
                fs::create_directory(d / "sub");
                fs::create_symlink("sub/missing.png", d / "link.png");
            },
            "link.png", "sub/missing.png", 0664, "sub/missing.png"},
    };
    const UmaskScope mask(002); // a shared group: 0664, not a fixed 0644
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir dir;
        c.setup(dir);
        auto outputs = PlanOutputs("-", {{dir / c.output, "output", true}});
        WriteAll(*outputs[0], "new picture");
        EXPECT_EQ(Slurp(dir / c.written), "new picture");
        EXPECT_EQ(ModeOf(dir / c.written), c.mode);
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(dir / c.output));
            EXPECT_EQ(fs::read_symlink(dir / c.output).string(), c.link);
        }
        EXPECT_TRUE(Temporaries(dir / "").empty());
        if (fs::exists(dir / "sub")) {
            EXPECT_TRUE(Temporaries(dir / "sub").empty());
        }
    }
}

TEST(OutputFileTest, RootKeepsTheReplacedFilesOwnerAndGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    const TempDir dir;
    Spit(dir / "theirs.png", "old", 0640);
    ASSERT_EQ(chown((dir / "theirs.png").c_str(), 1234, 5678), 0);
    WriteAll(*PlanOutputs("-", {{dir / "theirs.png", "output", true}})[0], "new");
    struct stat info { };
    ASSERT_EQ(stat((dir / "theirs.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Every extended attribute and the ACLs of a file, as getfattr dumps them
// (the ACL as system.posix_acl_access), without its name.
std::string Attributes(const std::string& path)
{
    const std::string dump = Shell("getfattr --absolute-names -d -m - -e hex " + Quote(path)).output;
    const std::size_t first = dump.find('\n');
    return first == std::string::npos ? "" : dump.substr(first + 1);
}

// A replaced file keeps its extended attributes and ACLs as cp -a copies
// them, whether the tool replaces it or a planned output does; a new file
// that inherits a directory's default ACL loses it where the old one had
// none.
TEST(OutputFileTest, AReplacedFileKeepsItsExtendedAttributesAndAcl)
{
    REQUIRE_PROGRAM("setfattr");
    REQUIRE_PROGRAM("setfacl");
    REQUIRE_PROGRAM("getfattr");
    const TempDir dir;
    Spit(dir / "probe", "probe");
    if (Shell(
            "setfattr -n user.probe -v 1 " + Quote(dir / "probe") + " && setfacl -m u:nobody:r " + Quote(dir / "probe"))
            .status
        != 0)
        GTEST_SKIP() << "skipped: the file system under " << (dir / "") << " refuses user attributes or ACLs";
    Frame picture;
    picture.width = 16;
    picture.height = 16;
    picture.planes = {Plane(16, 16, 150), Plane(16, 16, 120), Plane(16, 16, 90)};
    WritePngFile(dir / "in.png", picture);
    const std::string marked = "setfattr -n user.comment -v kept {} && setfattr -n user.xdg.origin.url -v "
                               "https://example.org/a {} && setfacl -m u:nobody:r,g:nogroup:rw {}";
    const struct {
        const char* label;
        const char* setup; // {} is the old file
        bool tool; // replaced by the tool, else by a planned output
    } cases[] = {
        {"attributes and an ACL, by the tool", marked.c_str(), true},
        {"attributes and an ACL, by a planned output", marked.c_str(), false},
        {"attributes alone", "setfattr -n user.comment -v alone {}", false},
        {"an old file without an ACL in a directory with a default ACL", "setfacl -d -m u:nobody:rwx \"$(dirname {})\"",
            true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string sub = dir / c.label;
        std::filesystem::create_directory(sub);
        const std::string old = sub + "/out.png";
        Spit(old, "old", 0640);
        std::string setup = c.setup;
        for (std::size_t at; (at = setup.find("{}")) != std::string::npos;)
            setup.replace(at, 2, Quote(old));
        ASSERT_EQ(Shell(setup).status, 0) << setup;
        ASSERT_EQ(Shell("cp -a " + Quote(old) + " " + Quote(sub + "/copy")).status, 0);
        const std::string expected = Attributes(sub + "/copy");
        ASSERT_EQ(expected, Attributes(old));
        struct stat before { };
        ASSERT_EQ(stat(old.c_str(), &before), 0);
        if (c.tool) {
            const CommandResult run = Autocorrect("-q " + Quote(dir / "in.png") + " " + Quote(old));
            ASSERT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.errors, "");
        } else {
            WriteAll(*PlanOutputs("-", {{old, "output", true}})[0], "new");
        }
        EXPECT_NE(Slurp(old), "old");
        EXPECT_EQ(Attributes(old), expected);
        struct stat info { };
        ASSERT_EQ(stat(old.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, before.st_mode & 07777);
    }
}

TEST(OutputFileTest, NothingIsCreatedBeforeTheFirstWriteAndAnUnfinishedOutputChangesNothing)
{
    const TempDir dir;
    Spit(dir / "old.png", "old", 0600);
    {
        auto outputs = PlanOutputs("-", {{dir / "old.png", "output", true}, {dir / "new.json", "--export"}});
        outputs[0]->GetSink();
        EXPECT_EQ(Listing(dir / ""), std::vector<std::string> {"old.png"});
        EXPECT_EQ(RegisteredTemporaries(), 0u);
        outputs[0]->GetSink().Write("partial", 7);
        outputs[1]->GetSink().Write("{", 1);
        EXPECT_EQ(Temporaries(dir / "").size(), 2u);
        EXPECT_EQ(RegisteredTemporaries(), 2u);
        // Destroyed without Commit: an input error half-way.
    }
    EXPECT_EQ(Listing(dir / ""), std::vector<std::string> {"old.png"});
    EXPECT_EQ(Slurp(dir / "old.png"), "old");
    EXPECT_EQ(RegisteredTemporaries(), 0u);
    // An output committed with nothing written exists, empty.
    PlanOutputs("-", {{dir / "empty.json", "--stats"}})[0]->Commit();
    EXPECT_EQ(Slurp(dir / "empty.json"), "");
}

TEST(OutputFileTest, RefusedBeforeAnyWork)
{
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> setup;
        const char* input;
        std::vector<std::pair<std::string, Dash>> outputs; // paths under the directory, or "-"
        const char* refused; // the path the error names
        const char* message; // part of its message
    };
    const auto fileAt = [](const char* name, const char* text, mode_t mode) {
        return [=](const TempDir& d) { Spit(d / name, text, mode); };
    };
    const Case cases[] = {
        {"read-only file (444), even for root", fileAt("out.png", "keep", 0444), "in.png",
            {{"out.png", Dash::StandardOutput}}, "out.png", "out.png: the file is read-only"},
        {"the input itself", [](const TempDir&) {}, "in.png", {{"in.png", Dash::StandardOutput}}, "in.png",
            "in.png: the output would overwrite the input"},
        {"hard link to the input", [](const TempDir& d) { fs::create_hard_link(d / "in.png", d / "hard.png"); },
            "in.png", {{"hard.png", Dash::StandardOutput}}, "hard.png", "would overwrite the input"},
        {"symlink to the input", [](const TempDir& d) { fs::create_symlink("in.png", d / "soft.png"); }, "in.png",
            {{"soft.png", Dash::StandardOutput}}, "soft.png", "would overwrite the input"},
        {"side output on the input", [](const TempDir&) {}, "in.png",
            {{"out.png", Dash::StandardOutput}, {"in.png", Dash::StandardOutput}}, "in.png",
            "would overwrite the input"},
        {"directory", [](const TempDir& d) { fs::create_directory(d / "dir.png"); }, "in.png",
            {{"dir.png", Dash::StandardOutput}}, "dir.png", "dir.png: is a directory"},
        {"missing directory", [](const TempDir&) {}, "in.png", {{"missing/out.png", Dash::StandardOutput}},
            "missing/out.png", "out.png: cannot create it: the directory"},
        {"dangling symlink into a missing directory",
            [](const TempDir& d) { fs::create_symlink("missing/out.png", d / "link.png"); }, "in.png",
            {{"link.png", Dash::StandardOutput}}, "link.png", "does not exist"},
        {"two outputs, one new file spelled twice", [](const TempDir&) {}, "in.png",
            {{"out.png", Dash::StandardOutput}, {"./out.png", Dash::StandardOutput}}, "./out.png",
            "./out.png: the output is the same file as the output ("},
        {"two outputs through a symlink",
            [](const TempDir& d) {
                Spit(d / "out.png", "old", 0644);
                fs::create_symlink("out.png", d / "alias.png");
            },
            "in.png", {{"out.png", Dash::StandardOutput}, {"alias.png", Dash::StandardOutput}}, "alias.png",
            "same file"},
        {"standard output twice", [](const TempDir&) {}, "in.png",
            {{"-", Dash::StandardOutput}, {"-", Dash::StandardOutput}}, "-",
            "standard output: the output is the same file as the output"},
        {"standard error twice", [](const TempDir&) {}, "in.png",
            {{"-", Dash::StandardError}, {"-", Dash::StandardError}}, "-", "standard error: "},
        {"empty name", [](const TempDir&) {}, "in.png", {{"", Dash::StandardOutput}}, "", "an empty file name"},
        {"name ending in a slash", [](const TempDir&) {}, "in.png", {{"new/", Dash::StandardOutput}}, "new/",
            "not a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir dir;
        Spit(dir / "in.png", "input", 0644);
        c.setup(dir);
        const auto before = Listing(dir / "");
        std::vector<OutputRequest> requests;
        for (const auto& [path, dash] : c.outputs)
            requests.push_back({path == "-" || path.empty() ? path : dir / path, "output", false, dash});
        const auto error = Refusal(dir / c.input, requests);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->path, std::string(c.refused) == "-" || !*c.refused ? c.refused : dir / c.refused);
        EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
        const bool conflict = error->message.find("would overwrite the input") != std::string::npos
            || error->message.find("is the same file as") != std::string::npos;
        EXPECT_EQ(error->conflict, conflict);
        EXPECT_EQ(Listing(dir / ""), before);
        EXPECT_EQ(Slurp(dir / "in.png"), "input");
    }
}

TEST(OutputFileTest, AcceptedCombinations)
{
    const TempDir dir;
    Spit(dir / "in.png", "input", 0644);
    // /dev/null may take several outputs; an input that cannot be read is no
    // conflict (reading it reports that).
    EXPECT_FALSE(Refusal(dir / "in.png", {{"/dev/null", "output"}, {"/dev/null", "--stats output"}}));
    EXPECT_FALSE(Refusal(dir / "missing.png", {{dir / "out.png", "output"}}));
}

// A file is kept as read-only when no one may write it (no write bit at
// all), even from root, whom access() lets through: a file that its group
// or others may write is not read-only, whoever runs the tool.
TEST(OutputFileTest, OnlyAFileWithoutAnyWriteBitIsReadOnly)
{
    const mode_t modes[] = {0444, 0400, 0000, 0644, 0464, 0446, 0200, 0020, 0002};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
        const TempDir dir;
        Spit(dir / "in.png", "input", 0644);
        Spit(dir / "out.png", "keep", mode);
        const auto error = Refusal(dir / "in.png", {{dir / "out.png", "output"}});
        const bool readOnly = error && error->message.find("the file is read-only") != std::string::npos;
        EXPECT_EQ(readOnly, (mode & 0222) == 0) << (error ? error->message : "accepted");
        // Root may write every file that has a write bit.
        if (geteuid() == 0 && (mode & 0222) != 0) {
            EXPECT_FALSE(error.has_value()) << error->message;
        }
        chmod((dir / "out.png").c_str(), 0644);
    }
}

TEST(OutputFileTest, StandardStreamsAreComparedByWhatTheyAre)
{
    enum class Where { FileA, FileB, Pipe, DevNull, Input };
    struct Case {
        const char* label;
        Where out;
        Where err;
        bool refused;
    };
    const Case cases[] = {
        {"two files", Where::FileA, Where::FileB, false},
        {"one file (2>&1)", Where::FileA, Where::FileA, true},
        {"one pipe (2>&1 |)", Where::Pipe, Where::Pipe, true},
        {"both /dev/null", Where::DevNull, Where::DevNull, false},
        {"standard output appending to the input", Where::Input, Where::FileB, true},
    };
    const TempDir dir;
    Spit(dir / "in.png", "input", 0644);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const auto open = [&](Where where) {
        switch (where) {
        case Where::FileA:
            return ::open((dir / "a").c_str(), O_WRONLY | O_CREAT, 0644);
        case Where::FileB:
            return ::open((dir / "b").c_str(), O_WRONLY | O_CREAT, 0644);
        case Where::Pipe:
            return dup(ends[1]);
        case Where::DevNull:
            return ::open("/dev/null", O_WRONLY);
        case Where::Input:
            return ::open((dir / "in.png").c_str(), O_WRONLY | O_APPEND);
        }
        return -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::fflush(nullptr);
        const int savedOut = dup(STDOUT_FILENO);
        const int savedErr = dup(STDERR_FILENO);
        const int out = open(c.out);
        const int err = open(c.err);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const auto error
            = Refusal(dir / "in.png", {{"-", "output", true}, {"-", "--stats output", false, Dash::StandardError}});
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        for (const int fd : {savedOut, savedErr, out, err})
            close(fd);
        EXPECT_EQ(error.has_value(), c.refused) << (error ? error->message : "");
    }
    close(ends[0]);
    close(ends[1]);
}

TEST(OutputFileTest, UnwritableDirectoryIsRefused)
{
    // Root may write in any directory (but on a read-only file system): run
    // as root, the plan is made in a child process that runs as a user of
    // its own, in a folder that user can reach.
    const SharedDir dir;
    fs::create_directory(dir / "locked");
    chmod((dir / "locked").c_str(), 0555);
    const auto plan = [&] {
        const auto error = Refusal("-", {{dir / "locked/out.png", "output", true}});
        return error ? "refused: " + error->message : std::string("accepted");
    };
    std::string why;
    const std::optional<std::string> outcome = geteuid() == 0 ? RunAsOtherUser(plan, why) : plan();
    chmod((dir / "locked").c_str(), 0755);
    if (!outcome)
        GTEST_SKIP() << "skipped: run as root, and " << why;
    EXPECT_EQ(outcome->rfind("refused: ", 0), 0u) << *outcome;
    EXPECT_NE(outcome->find("cannot create it in the directory"), std::string::npos) << *outcome;
}

TEST(OutputFileTest, FifoIsWrittenDirectly)
{
    const TempDir dir;
    const std::string fifo = dir / "pipe.y4m";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto outputs = PlanOutputs("-", {{fifo, "output", true}});
    ASSERT_EQ(outputs[0]->Target().kind, OutputKind::Direct);
    std::string received;
    std::thread reader([&] { received = Slurp(fifo); });
    WriteAll(*outputs[0], std::string(300000, 'y'));
    reader.join();
    EXPECT_EQ(received, std::string(300000, 'y'));
    struct stat info { };
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(Listing(dir / ""), std::vector<std::string> {"pipe.y4m"});
}

TEST(OutputFileTest, SocketIsConnectedAndWritten)
{
    const TempDir dir;
    const std::string path = dir / "sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        GTEST_SKIP() << "the build directory's path is too long for a socket name";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::string received;
    std::thread reader([&] {
        const int connection = accept(listener, nullptr, nullptr);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(connection, buffer, sizeof(buffer))) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
        close(connection);
    });
    auto outputs = PlanOutputs("-", {{path, "--stats"}});
    EXPECT_EQ(outputs[0]->Target().kind, OutputKind::Socket);
    WriteAll(*outputs[0], "{\"frame\":0}\n");
    reader.join();
    close(listener);
    EXPECT_EQ(received, "{\"frame\":0}\n");
    EXPECT_TRUE(fs::is_socket(path));
}

TEST(OutputFileTest, DevicesAreWrittenNeverReplaced)
{
    struct stat before { };
    ASSERT_EQ(stat("/dev/null", &before), 0);
    auto outputs = PlanOutputs("-", {{"/dev/null", "output", true}});
    EXPECT_EQ(outputs[0]->Target().kind, OutputKind::Direct);
    WriteAll(*outputs[0], std::string(100000, 'x'));
    struct stat after { };
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    for (const std::string& name : Temporaries("/dev"))
        EXPECT_NE(name.rfind(".null.", 0), 0u) << name;
}

TEST(OutputFileTest, WriteErrorsNameTheOutput)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/full";
    auto outputs = PlanOutputs("-", {{"/dev/full", "output", true}});
    std::string message;
    try {
        WriteAll(*outputs[0], "frame");
    } catch (const OutputError& e) {
        message = e.message;
        EXPECT_EQ(e.path, "/dev/full");
    }
    EXPECT_EQ(message, std::string("/dev/full: cannot write: ") + std::strerror(ENOSPC));
    struct stat info { };
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(OutputFileTest, AFileThatCouldNotBeWrittenWholeIsNeverCommitted)
{
    const TempDir dir;
    Spit(dir / "old.y4m", "old", 0644);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file size limit: writes past it fail with EFBIG, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto outputs = PlanOutputs("-", {{dir / "old.y4m", "output", true}});
        const std::string frame(1 << 21, 'f'); // more than the buffer: written at once
        int code = 0;
        try {
            outputs[0]->GetSink().Write(frame.data(), frame.size());
        } catch (const OutputError& e) {
            code = e.message.find(std::strerror(EFBIG)) != std::string::npos ? 10 : 2;
        }
        // Whoever calls Commit after a failed write gets an error, not a
        // partial file under the name.
        try {
            outputs[0]->Commit();
        } catch (const OutputError&) {
            code += 5;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 15);
    EXPECT_EQ(Slurp(dir / "old.y4m"), "old");
    EXPECT_EQ(Listing(dir / ""), std::vector<std::string> {"old.y4m"});
}

TEST(OutputFileTest, PartialWritesToANonBlockingPipeArriveWholeAndInOrder)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    std::string expected;
    for (int i = 0; expected.size() < (3u << 20); ++i)
        expected += std::to_string(i) + ",";
    std::string received;
    std::thread reader([&] {
        char buffer[1000]; // less than a pipe's capacity: the writer sees EAGAIN and partial writes
        ssize_t got = 0;
        while ((got = read(ends[0], buffer, sizeof(buffer))) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
    });
    {
        DescriptorSink sink(ends[1], "-", "standard output", 4096);
        for (std::size_t at = 0; at < expected.size(); at += 70000)
            sink.Write(expected.data() + at, std::min<std::size_t>(70000, expected.size() - at));
        sink.Flush();
    }
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(OutputFileTest, BinaryOutputToATerminalIsRefused)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const auto named = Refusal("-", {{terminal, "output", true}});
    ASSERT_TRUE(named.has_value());
    EXPECT_NE(named->message.find("refusing to write binary output to a terminal"), std::string::npos);
    EXPECT_FALSE(Refusal("-", {{terminal, "--stats", false}}));
    // Standard output on the terminal.
    const int saved = dup(STDOUT_FILENO);
    std::fflush(stdout);
    dup2(slave, STDOUT_FILENO);
    const auto dash = Refusal("-", {{"-", "output", true}});
    const auto text = Refusal("-", {{"-", "--md5", false}});
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(slave);
    close(master);
    ASSERT_TRUE(dash.has_value());
    EXPECT_EQ(dash->message,
        "standard output: refusing to write binary output to a terminal; redirect it or give a file name");
    EXPECT_FALSE(text);
}

// Forked children report through their exit status only (no test macros).
enum class Trigger {
    Kill, // sent by the parent
    PipeOnStdout, // the child writes to standard output, a pipe without reader
    PipeOnStderr, // the child prints to standard error, a pipe without reader
};

TEST(OutputFileTest, SignalsRemoveEveryTemporaryAndEndTheProcessWithTheSignal)
{
    struct Case {
        const char* label;
        int signal;
        Trigger trigger;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, Trigger::Kill},
        {"SIGTERM", SIGTERM, Trigger::Kill},
        {"SIGHUP", SIGHUP, Trigger::Kill},
        {"SIGPIPE sent", SIGPIPE, Trigger::Kill},
        {"SIGPIPE writing standard output", SIGPIPE, Trigger::PipeOnStdout},
        {"SIGPIPE writing standard error", SIGPIPE, Trigger::PipeOnStderr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir dir;
        int ready[2];
        int broken[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(broken), 0);
        close(broken[0]); // a pipe without reader
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            InstallSignalCleanup();
            auto outputs = PlanOutputs("-", {{dir / "out.y4m", "output", true}, {dir / "stats.json", "--stats"}});
            const std::string chunk(100000, 'f');
            outputs[0]->GetSink().Write(chunk.data(), chunk.size());
            outputs[1]->GetSink().Write("{}", 2);
            (void)!write(ready[1], "r", 1);
            if (c.trigger == Trigger::PipeOnStdout) {
                dup2(broken[1], STDOUT_FILENO);
                OutputFile out(PlanOutput({"-", "--md5"}));
                WriteAll(out, "frame 0 md5 0123\n");
            } else if (c.trigger == Trigger::PipeOnStderr) {
                dup2(broken[1], STDERR_FILENO);
                std::fprintf(stderr, "\rframe 1/100   ");
            } else {
                for (;;)
                    pause();
            }
            _exit(0); // the signal did not end the process
        }
        close(ready[1]);
        close(broken[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!started)
            kill(child, SIGKILL);
        ASSERT_TRUE(started);
        // The test sees the temporaries it expects to vanish.
        if (c.trigger == Trigger::Kill) {
            EXPECT_EQ(Temporaries(dir / "").size(), 2u);
            kill(child, c.signal);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_TRUE(Listing(dir / "").empty()) << Listing(dir / "").front();
    }
}

TEST(OutputFileTest, AnInheritedIgnoredSigpipeGivesAWriteError)
{
    const TempDir dir;
    int broken[2];
    ASSERT_EQ(pipe(broken), 0);
    close(broken[0]); // a pipe without reader
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_IGN); // as a parent may leave it
        InstallSignalCleanup();
        dup2(broken[1], STDOUT_FILENO);
        auto outputs = PlanOutputs("-", {{"-", "output", true}, {dir / "stats.json", "--stats"}});
        outputs[1]->GetSink().Write("{}", 2);
        try {
            WriteAll(*outputs[0], "YUV4MPEG2 W2 H2\n");
        } catch (const OutputError& e) {
            outputs.clear();
            _exit(e.message == std::string("standard output: cannot write: ") + std::strerror(EPIPE) ? 7 : 1);
        }
        _exit(0);
    }
    close(broken[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(Listing(dir / "").empty());
}

TEST(OutputFileTest, ASignalWhileThreadsCreateAndCommitOutputsLeavesNoTemporary)
{
    const TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        InstallSignalCleanup();
        constexpr int kThreads = 8;
        std::atomic<int> started {0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0;; ++round) {
                    OutputFile out(PlanOutput({dir / ("t" + std::to_string(t) + ".png"), "output"}));
                    out.GetSink().Write("x", 1);
                    if (round == 0 && started.fetch_add(1) + 1 == kThreads)
                        (void)!write(ready[1], "r", 1);
                    if (round % 2 == 0)
                        out.Commit();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(child, started ? SIGTERM : SIGKILL);
    ASSERT_TRUE(started);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(Temporaries(dir / "").empty());
}

TEST(OutputFileTest, StandardStreamsAreCheckedAtTheEnd)
{
    enum class Stdout { File, Full, Closed, ClosedReserved };
    struct Case {
        const char* label;
        Stdout stdoutIs;
        const char* printed; // printf'd before the end, if set
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {"a file", Stdout::File, "frame 0 md5 0123\n", true, ""},
        {"a full device", Stdout::Full, "frame 0 md5 0123\n", false, "standard output: cannot write: "},
        {"closed, nothing written", Stdout::Closed, nullptr, true, ""},
        {"closed and reserved, nothing written", Stdout::ClosedReserved, nullptr, true, ""},
        {"closed and reserved, written", Stdout::ClosedReserved, "frame 0 md5 0123\n", false,
            "standard output: cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir dir;
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            if (c.stdoutIs == Stdout::File || c.stdoutIs == Stdout::Full) {
                const int fd = open(c.stdoutIs == Stdout::Full ? "/dev/full" : (dir / "out.txt").c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, STDOUT_FILENO);
                close(fd);
            } else {
                close(STDOUT_FILENO);
            }
            if (c.stdoutIs == Stdout::ClosedReserved) {
                ReserveStandardDescriptors();
                // A file opened now must not take standard output's number.
                const int fd = open((dir / "other.txt").c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd == STDOUT_FILENO)
                    _exit(9);
            }
            if (c.printed)
                std::printf("%s", c.printed);
            std::string error;
            const bool ok = FinishStandardStreams(error);
            (void)!write(report[1], error.data(), error.size());
            _exit(ok ? 0 : 1);
        }
        close(report[1]);
        std::string error;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(report[0], buffer, sizeof(buffer))) > 0)
            error.append(buffer, static_cast<std::size_t>(got));
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.ok ? 0 : 1) << error;
        EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message);
        if (c.stdoutIs == Stdout::File) {
            EXPECT_EQ(Slurp(dir / "out.txt"), c.printed);
        }
    }
}

TEST(OutputFileTest, LegacyConstructorWritesThroughATemporary)
{
    const TempDir dir;
    Spit(dir / "old.png", "old", 0600);
    OutputFile out(dir / "old.png");
    EXPECT_FALSE(out.IsStdout());
    WriteAll(out, "new");
    EXPECT_EQ(Slurp(dir / "old.png"), "new");
    EXPECT_EQ(ModeOf(dir / "old.png"), 0600u);
    // Its descriptor is gone: a write after Commit fails, and lands nowhere.
    const int first = open((dir / "first").c_str(), O_WRONLY | O_CREAT, 0644); // the freed numbers
    const int second = open((dir / "second").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_THROW(
        {
            out.GetSink().Write("late", 4);
            out.GetSink().Flush();
        },
        OutputError);
    close(first);
    close(second);
    EXPECT_EQ(Slurp(dir / "first") + Slurp(dir / "second"), "");
    EXPECT_EQ(Slurp(dir / "old.png"), "new");
    EXPECT_TRUE(OutputFile("-").IsStdout());
    EXPECT_THROW(OutputFile(dir / ""), FormatError);
}

// Publication without replacing, by either way: a new name is given, an
// existing one kept with its file, the temporary then left for the caller.
TEST(OutputFileTest, RenameWithoutReplacingNeverReplaces)
{
    for (const bool linkOnly : {false, true}) {
        for (const bool taken : {false, true}) {
            SCOPED_TRACE(std::string(linkOnly ? "link and unlink" : "renameat2") + (taken ? ", name taken" : ""));
            const TempDir dir;
            Spit(dir / ".tmp", "new", 0644);
            if (taken)
                Spit(dir / "out", "old", 0644);
            const int directory = open((dir / "").c_str(), O_PATH | O_DIRECTORY);
            ASSERT_GE(directory, 0);
            EXPECT_EQ(RenameWithoutReplacing(directory, ".tmp", "out", linkOnly), taken ? EEXIST : 0);
            close(directory);
            EXPECT_EQ(Slurp(dir / "out"), taken ? "old" : "new");
            EXPECT_EQ(fs::exists(dir / ".tmp"), taken);
        }
    }
}

// An output that must not replace a file: refused at the plan when the file
// is there, and at the commit when it appeared since, the other file kept
// and no temporary left.
TEST(OutputFileTest, AKeptOutputNeverReplacesAFileThatAppeared)
{
    const TempDir dir;
    Spit(dir / "there.png", "old", 0644);
    try {
        PlanOutputs("", {{dir / "there.png", "output", false, Dash::StandardOutput, true}});
        ADD_FAILURE() << "an existing file was planned for replacing";
    } catch (const OutputError& e) {
        EXPECT_NE(e.message.find(kExistsMessage), std::string::npos) << e.message;
    }
    std::vector<std::unique_ptr<OutputFile>> outputs
        = PlanOutputs("", {{dir / "late.png", "output", false, Dash::StandardOutput, true}});
    outputs[0]->GetSink().Write("new", 3);
    Spit(dir / "late.png", "another run's", 0644); // after the plan and the first write
    try {
        outputs[0]->Commit();
        ADD_FAILURE() << "a file that appeared was replaced";
    } catch (const OutputError& e) {
        EXPECT_NE(e.message.find("late.png: " + std::string(kExistsMessage)), std::string::npos) << e.message;
    }
    EXPECT_EQ(Slurp(dir / "late.png"), "another run's");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / ""))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"late.png", "there.png"}));
    // Where no file is, it is published.
    outputs = PlanOutputs("", {{dir / "new.png", "output", false, Dash::StandardOutput, true}});
    outputs[0]->GetSink().Write("new", 3);
    outputs[0]->Commit();
    EXPECT_EQ(Slurp(dir / "new.png"), "new");
}

// One system call of a trace (strace -y): its name, its quoted strings and
// the path of its first descriptor.
struct TracedCall {
    std::string name;
    std::vector<std::string> strings;
    std::string descriptor;
    bool succeeded = false;
};

std::vector<TracedCall> ReadTrace(const std::string& path)
{
    static const std::regex call(R"(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+))");
    static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    static const std::regex descriptor(R"(^\d+<([^>]*)>)");
    std::vector<TracedCall> calls;
    std::istringstream lines(Slurp(path));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call))
            continue;
        TracedCall traced;
        traced.name = m[1];
        traced.succeeded = m[3] == "0";
        const std::string arguments = m[2];
        for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), quoted); it != std::sregex_iterator();
             ++it)
            traced.strings.push_back((*it)[1]);
        std::smatch d;
        if (std::regex_search(arguments, d, descriptor))
            traced.descriptor = d[1];
        calls.push_back(traced);
    }
    return calls;
}

std::string BaseName(const std::string& path)
{
    return fs::path(path).filename().string();
}

// A file that replaces another is on disk before its name is: the tool's
// temporary file is synced (fsync or fdatasync) before it is renamed over
// the old file, so that a power cut soon after cannot leave an empty file
// where the old one was. Checked on the system calls the tool makes, as
// strace sees them, for each kind of output it replaces.
TEST(OutputFileTest, AReplacedFileIsSyncedBeforeItIsRenamedOverTheOldOne)
{
    if (!HaveProgram("strace"))
        GTEST_SKIP() << "skipped: strace is not installed";
    const TempDir dir;
    WritePngFile(dir / "in.png", DamageDemoScene(RenderDemoScene(64, 48)));
    WriteY4mFile(dir / "in.y4m", std::vector<Frame>(3, DamageDemoScene(RenderDemoScene(64, 48))), Subsampling::S420);
    fs::create_directory(dir / "batch");
    struct Case {
        const char* label;
        std::string arguments;
        std::string replaced; // the file that is there before, under dir
    };
    const Case cases[] = {
        {"a picture", Quote(dir / "in.png") + " " + Quote(dir / "out.png"), "out.png"},
        {"a video", Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m"), "out.y4m"},
        {"the --stats file", "--stats=" + Quote(dir / "stats.json") + " " + Quote(dir / "in.png") + " /dev/null",
            "stats.json"},
        {"a batch's file, with --overwrite", "--overwrite -o " + Quote(dir / "batch") + " " + Quote(dir / "in.png"),
            "batch/in.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Spit(dir / c.replaced, "the old file");
        const std::string trace = dir / "trace";
        // The leak checker of an address-sanitized build cannot run under
        // ptrace and would abort the traced tool at its exit.
        const CommandResult run
            = Shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -y -qq -o " + Quote(trace)
                + " -e trace=fsync,fdatasync,rename,renameat,renameat2 " + Quote(AUTOCORRECT_BINARY) + " -q "
                + c.arguments);
        if (run.status != 0 && run.errors.find("strace:") != std::string::npos)
            GTEST_SKIP() << "skipped: strace cannot trace here: " << run.errors;
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(Slurp(dir / c.replaced), "the old file");
        const std::vector<TracedCall> calls = ReadTrace(trace);
        const std::string name = BaseName(c.replaced);
        const auto renamed = std::find_if(calls.begin(), calls.end(), [&](const TracedCall& call) {
            return call.name.rfind("rename", 0) == 0 && call.succeeded && call.strings.size() == 2
                && BaseName(call.strings[1]) == name;
        });
        ASSERT_NE(renamed, calls.end()) << "no rename over " << name << " in\n" << Slurp(trace);
        const std::string temporary = BaseName(renamed->strings[0]);
        EXPECT_EQ(temporary.rfind("." + name + ".", 0), 0u) << temporary;
        const bool synced = std::any_of(calls.begin(), renamed, [&](const TracedCall& call) {
            return (call.name == "fsync" || call.name == "fdatasync") && call.succeeded
                && BaseName(call.descriptor) == temporary;
        });
        EXPECT_TRUE(synced) << temporary << " was not synced before it was renamed over " << name << ":\n"
                            << Slurp(trace);
    }
}

TEST(PrintableTest, EscapesWhatATerminalWouldActOn)
{
    struct Case {
        const char* label;
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "C420jpeg", kShownBytes, "C420jpeg"},
        {"escape sequence", "\x1b[31mred", kShownBytes, "\\x1B[31mred"},
        {"newline, return, tab, backslash", "a\nb\rc\td\\e", kShownBytes, "a\\nb\\rc\\td\\\\e"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), kShownBytes, "a\\x00b\\x7F"},
        {"valid UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5", kShownBytes,
            "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5"},
        {"stray continuation byte", "a\x80z", kShownBytes, "a\\x80z"},
        {"truncated sequence at the end", "a\xe2\x82", kShownBytes, "a\\xE2\\x82"},
        {"overlong encoding of '/'", "\xc0\xaf", kShownBytes, "\\xC0\\xAF"},
        {"UTF-16 surrogate", "\xed\xa0\x80", kShownBytes, "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", kShownBytes, "\\xF4\\x90\\x80\\x80"},
        {"C1 control CSI (U+009B)",
            "\xc2\x9b"
            "31m",
            kShownBytes, "\\xC2\\x9B31m"},
        {"right-to-left override (U+202E)",
            "a\xe2\x80\xae"
            "b",
            kShownBytes, "a\\xE2\\x80\\xAEb"},
        {"first isolate (U+2068)", "\xe2\x81\xa8", kShownBytes, "\\xE2\\x81\\xA8"},
        {"no-break space kept (U+00A0)",
            "a\xc2\xa0"
            "b",
            kShownBytes,
            "a\xc2\xa0"
            "b"},
        {"exactly the cap", std::string(10, 'a'), 10, std::string(10, 'a')},
        {"one over the cap", std::string(11, 'a'), 10, std::string(10, 'a') + "..."},
        {"never half an escape", "abcdefgh\x1b", 10, "abcdefgh..."},
        {"never half a character", "abcdefgh\xe2\x82\xac", 10, "abcdefgh..."},
        {"default cap", std::string(100, 'w'), kShownBytes, std::string(60, 'w') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Printable(c.text, c.maxBytes), c.expected);
    }
    EXPECT_EQ(PrintablePath(std::string(300, 'p') + "\x1b"), std::string(300, 'p') + "\\x1B");
}

} // namespace
} // namespace autocorrect::testing
