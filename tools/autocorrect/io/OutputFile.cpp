#include "io/OutputFile.h"

#include "base/Printable.h"
#include "io/FormatIO.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <tuple>

#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace autocorrect {

namespace {

// Symlinks followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinks = 40;
// Attempts at a free temporary name.
constexpr int kNameAttempts = 100;
// Bytes of the file name kept in the temporary's name, so that ".NAME.XXXXXX"
// stays within NAME_MAX.
constexpr std::size_t kKeptNameBytes = NAME_MAX - 8;

[[noreturn]] void Throw(
    const std::string& path, const std::string& display, const std::string& what, bool conflict = false)
{
    // A handler removing the temporaries (a rename then fails, a write to a
    // removed file is lost): the process ends with the signal, not this error.
    if (CleanupStarted())
        AwaitTermination();
    OutputError error;
    error.message = display + ": " + what;
    error.path = path;
    error.conflict = conflict;
    throw error;
}

std::string Reason(int error)
{
    return std::strerror(error);
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a dangling symlink chain from path ends at (path itself when it is
// no symlink); failed names the link that could not be read, or is empty when
// the chain is too long.
std::optional<std::string> LinksEnd(const std::string& path, std::string& failed)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info { };
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(current.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            failed = current;
            return std::nullopt;
        }
        const std::string target(buffer.data(), static_cast<std::size_t>(length));
        current = target[0] == '/' ? target : DirectoryOf(current) + "/" + target;
    }
    failed.clear();
    return std::nullopt;
}

// LinksEnd, throwing when the chain cannot be followed.
std::string FollowLinks(const OutputRequest& request, const std::string& display)
{
    std::string failed;
    if (const std::optional<std::string> end = LinksEnd(request.path, failed))
        return *end;
    if (!failed.empty())
        Throw(request.path, display, "cannot follow the symbolic link " + PrintablePath(failed));
    Throw(request.path, display, Reason(ELOOP));
}

void CheckDirectory(const OutputRequest& request, const std::string& display, const std::string& directory)
{
    struct stat info { };
    if (stat(directory.c_str(), &info) != 0) {
        if (errno == ENOENT)
            Throw(request.path, display,
                "cannot create it: the directory " + PrintablePath(directory) + " does not exist");
        Throw(request.path, display, "cannot create it in " + PrintablePath(directory) + ": " + Reason(errno));
    }
    if (!S_ISDIR(info.st_mode))
        Throw(request.path, display, "cannot create it: " + PrintablePath(directory) + " is not a directory");
    // The temporary file is created there and renamed within it.
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        Throw(request.path, display,
            "cannot create it in the directory " + PrintablePath(directory) + ": " + Reason(errno));
}

bool IsTerminal(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = isatty(fd) != 0;
    close(fd);
    return terminal;
}

[[noreturn]] void RefuseTerminal(const OutputRequest& request, const std::string& display)
{
    Throw(request.path, display, "refusing to write binary output to a terminal; redirect it or give a file name");
}

FileIdentity FromStat(const struct stat& info)
{
    FileIdentity identity;
    identity.exists = true;
    identity.shareable = S_ISCHR(info.st_mode);
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
}

// A file still to be made: its real directory and its name.
FileIdentity NewFile(const std::string& directory, const std::string& name)
{
    FileIdentity identity;
    char* real = realpath(directory.c_str(), nullptr);
    identity.resolved = (real ? std::string(real) : directory) + "/" + name;
    std::free(real);
    return identity;
}

std::uint64_t RandomBits()
{
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (std::uint64_t {device()} << 32) ^ device()
            ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<std::uint64_t> counter {0};
    // splitmix64 of seed and count: distinct per call, unpredictable per run.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (counter.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// What libattr could not copy: the first failure, as cp reports it (its
// message and the errno), where it matters.
struct AttributeErrors {
    error_context context {};
    std::string first;
};

void OnAttributeError(error_context* context, const char* format, ...)
{
    const int error = errno;
    // Not supported where the file lives (a namespace the file system lacks):
    // as cp -a, nothing to say.
    if (error == ENOTSUP || error == EOPNOTSUPP)
        return;
    auto* errors = reinterpret_cast<AttributeErrors*>(context);
    if (!errors->first.empty())
        return;
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    errors->first = std::string(message) + ": " + Reason(error);
}

// Every attribute the system's policy (/etc/xattr.conf) does not tell to
// skip, the ACLs among them (system.posix_acl_access), as cp -a copies them.
int CopiedAttribute(const char* name, error_context* context)
{
    return attr_copy_action(name, context) != ATTR_ACTION_SKIP;
}

std::string TemporaryName(const std::string& name)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Appended piece by piece: g++ 12 at -O3 warns of an overlapping memcpy
    // (-Wrestrict) inside std::string for "." + std::string&&, a known false
    // positive of its inlined insert-at-front.
    std::string temporary;
    temporary.reserve(kKeptNameBytes + 8);
    temporary += '.';
    temporary.append(name, 0, kKeptNameBytes);
    temporary += '.';
    std::uint64_t bits = RandomBits();
    for (int i = 0; i < 6; ++i) {
        temporary += kLetters[bits % 62];
        bits /= 62;
    }
    return temporary;
}

} // namespace

const char* const kExistsMessage = "exists (--overwrite replaces it)";

bool FileIdentity::Exclusive() const
{
    return stream >= 0 || (exists && !shareable) || (!exists && !resolved.empty());
}

bool operator<(const FileIdentity& a, const FileIdentity& b)
{
    return std::tie(a.exists, a.device, a.inode, a.resolved) < std::tie(b.exists, b.device, b.inode, b.resolved);
}

FileIdentity IdentityOf(const OutputTarget& target)
{
    struct stat info { };
    FileIdentity identity;
    switch (target.kind) {
    case OutputKind::StandardOutput:
    case OutputKind::StandardError: {
        const int fd = target.kind == OutputKind::StandardOutput ? STDOUT_FILENO : STDERR_FILENO;
        if (fstat(fd, &info) == 0)
            identity = FromStat(info);
        identity.stream = fd;
        return identity;
    }
    case OutputKind::Replace: {
        const std::string file = target.directory + "/" + target.name;
        if (stat(file.c_str(), &info) == 0)
            return FromStat(info);
        return NewFile(target.directory, target.name);
    }
    case OutputKind::Direct:
    case OutputKind::Socket:
        if (stat(target.name.c_str(), &info) == 0)
            identity = FromStat(info);
        return identity;
    }
    return identity;
}

FileIdentity IdentityOfPath(const std::string& path)
{
    struct stat info { };
    if (path == "-" ? fstat(STDIN_FILENO, &info) == 0 : stat(path.c_str(), &info) == 0)
        return FromStat(info);
    if (path == "-" || path.empty())
        return {};
    // A dangling symlink: the file it would make.
    std::string failed;
    const std::optional<std::string> file = LinksEnd(path, failed);
    return !file || NameOf(*file).empty() ? FileIdentity {} : NewFile(DirectoryOf(*file), NameOf(*file));
}

bool Same(const FileIdentity& a, const FileIdentity& b)
{
    if (a.stream >= 0 && a.stream == b.stream)
        return true;
    if (a.exists && b.exists)
        return a.device == b.device && a.inode == b.inode && !a.shareable;
    return !a.exists && !b.exists && !a.resolved.empty() && a.resolved == b.resolved;
}

int RenameWithoutReplacing(int directoryFd, const char* from, const char* to, bool linkOnly)
{
    if (!linkOnly) {
        if (renameat2(directoryFd, from, directoryFd, to, RENAME_NOREPLACE) == 0)
            return 0;
        // EINVAL: the file system has no such rename (NFS, some FUSE);
        // ENOSYS: nor the kernel.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
    }
    // A hard link fails with EEXIST where a file is; the temporary name then
    // goes.
    if (linkat(directoryFd, from, directoryFd, to, 0) != 0)
        return errno;
    // Published: should the temporary name stay (a failed unlink), the
    // signal cleanup or the next run's listing shows it; the file is whole.
    unlinkat(directoryFd, from, 0);
    return 0;
}

OutputTarget PlanOutput(const OutputRequest& request)
{
    OutputTarget target;
    target.path = request.path;
    target.role = request.role;
    target.keepExisting = request.keepExisting;
    if (request.path == "-") {
        const bool error = request.dash == Dash::StandardError;
        target.kind = error ? OutputKind::StandardError : OutputKind::StandardOutput;
        target.display = error ? "standard error" : "standard output";
        if (request.binary && isatty(error ? STDERR_FILENO : STDOUT_FILENO))
            RefuseTerminal(request, target.display);
        return target;
    }
    target.display = PrintablePath(request.path);
    const std::string& display = target.display;
    if (request.path.empty())
        Throw(request.path, "''", "an empty file name");

    struct stat info { };
    std::string file = request.path;
    if (stat(file.c_str(), &info) != 0) {
        const int error = errno;
        struct stat link { };
        if (error != ENOENT)
            Throw(request.path, display, Reason(error));
        if (lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            file = FollowLinks(request, display); // dangling: create the file it names
        if (NameOf(file).empty())
            Throw(request.path, display, "not a file name");
        target.kind = OutputKind::Replace;
        target.directory = DirectoryOf(file);
        target.name = NameOf(file);
        CheckDirectory(request, display, target.directory);
        return target;
    }
    if (S_ISDIR(info.st_mode))
        Throw(request.path, display, "is a directory");
    if (S_ISREG(info.st_mode) && request.keepExisting)
        Throw(request.path, display, kExistsMessage);
    if (S_ISREG(info.st_mode)) {
        struct stat link { };
        if (lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char* real = realpath(file.c_str(), nullptr);
            if (!real)
                Throw(request.path, display, "cannot follow the symbolic link: " + Reason(errno));
            file = real;
            std::free(real);
        }
        target.kind = OutputKind::Replace;
        target.directory = DirectoryOf(file);
        target.name = NameOf(file);
        // A file without any write permission is kept even from root, whom
        // access() lets through: its owner asked for it not to be changed.
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            Throw(request.path, display, "the file is read-only");
        if (access(file.c_str(), W_OK) != 0)
            Throw(request.path, display, Reason(errno));
        CheckDirectory(request, display, target.directory);
        return target;
    }
    // A device, FIFO or socket: written where it is (the kernel follows any
    // symlink, /proc/self/fd/N included).
    target.kind = S_ISSOCK(info.st_mode) ? OutputKind::Socket : OutputKind::Direct;
    target.name = request.path;
    if (access(file.c_str(), W_OK) != 0)
        Throw(request.path, display, Reason(errno));
    if (request.binary && S_ISCHR(info.st_mode) && IsTerminal(file))
        RefuseTerminal(request, display);
    return target;
}

std::vector<OutputTarget> PlanTargets(const std::string& input, const std::vector<OutputRequest>& outputs)
{
    std::vector<OutputTarget> targets;
    std::vector<FileIdentity> identities;
    FileIdentity source;
    struct stat info { };
    if (input == "-" ? fstat(STDIN_FILENO, &info) == 0 : stat(input.c_str(), &info) == 0)
        source = FromStat(info);
    for (const OutputRequest& request : outputs) {
        OutputTarget target = PlanOutput(request);
        const FileIdentity identity = IdentityOf(target);
        if (Same(identity, source))
            Throw(request.path, target.display, "the " + request.role + " would overwrite the input", true);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (Same(identity, identities[i]))
                Throw(request.path, target.display,
                    "the " + request.role + " is the same file as the " + targets[i].role
                        + (targets[i].path == request.path ? "" : " (" + targets[i].display + ")"),
                    true);
        }
        targets.push_back(std::move(target));
        identities.push_back(identity);
    }
    return targets;
}

std::vector<std::unique_ptr<OutputFile>> PlanOutputs(
    const std::string& input, const std::vector<OutputRequest>& outputs)
{
    std::vector<std::unique_ptr<OutputFile>> files;
    for (OutputTarget& target : PlanTargets(input, outputs))
        files.push_back(std::make_unique<OutputFile>(std::move(target)));
    return files;
}

DescriptorSink::DescriptorSink(int fd, std::string path, std::string display, std::size_t bufferSize)
    : fd_(fd)
    , path_(std::move(path))
    , display_(std::move(display))
    , buffer_(bufferSize)
{
}

void DescriptorSink::WriteAll(const std::uint8_t* data, std::size_t size)
{
    // A failed output stays failed: nothing written later may make it look
    // complete.
    if (!failure_.empty())
        Throw(path_, display_, failure_);
    while (size > 0) {
        const ssize_t written = write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd wait {fd_, POLLOUT, 0};
                poll(&wait, 1, -1);
                continue;
            }
            failure_ = "cannot write: " + Reason(errno);
            Throw(path_, display_, failure_);
        }
        if (written == 0) {
            failure_ = "cannot write: nothing was accepted";
            Throw(path_, display_, failure_);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        written_ += static_cast<std::uint64_t>(written);
    }
}

void DescriptorSink::Write(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Planes and rows of pictures go straight to the descriptor (after what is
    // buffered): a copy into the buffer would only cost.
    constexpr std::size_t kDirect = std::size_t {64} << 10;
    if (size >= kDirect || used_ + size > buffer_.size()) {
        Flush();
        if (size >= kDirect || size >= buffer_.size()) {
            WriteAll(bytes, size);
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, bytes, size);
    used_ += size;
}

void DescriptorSink::Flush()
{
    // Emptied first: after a failure, a later Flush must not write it again.
    const std::size_t used = used_;
    used_ = 0;
    WriteAll(buffer_.data(), used);
}

void OutputFile::LazySink::Write(const void* data, std::size_t size)
{
    owner_.Open();
    owner_.sink_->Write(data, size);
}

void OutputFile::LazySink::Flush()
{
    if (owner_.sink_)
        owner_.sink_->Flush();
}

OutputFile::OutputFile(OutputTarget target)
    : target_(std::move(target))
{
}

OutputFile::OutputFile(const std::string& path)
    : target_(PlanOutput(OutputRequest {path, "output"}))
{
}

OutputFile::~OutputFile()
{
    Abandon();
}

void OutputFile::Abandon() noexcept
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        unlinkat(directoryFd_, temporary_.c_str(), 0);
    temporary_.clear();
    // A handler that claimed the registration still needs the directory.
    const bool claimed = registration_.Registered() && !registration_.Release();
    if (directoryFd_ >= 0 && !claimed)
        close(directoryFd_);
    directoryFd_ = -1;
}

void OutputFile::Fail(const std::string& what, int error) const
{
    Throw(target_.path, target_.display, what + ": " + Reason(error));
}

void OutputFile::Open()
{
    if (sink_)
        return;
    if (committed_ || failed_)
        Throw(target_.path, target_.display, committed_ ? "written after it was completed" : "was not written");
    try {
        OpenTarget();
    } catch (...) {
        Abandon();
        throw;
    }
}

void OutputFile::OpenTarget()
{
    switch (target_.kind) {
    case OutputKind::StandardOutput:
        WidenPipe(STDOUT_FILENO);
        sink_ = std::make_unique<DescriptorSink>(STDOUT_FILENO, target_.path, target_.display);
        return;
    case OutputKind::StandardError:
        // Unbuffered, as stdio's standard error: lines arrive as written.
        sink_ = std::make_unique<DescriptorSink>(STDERR_FILENO, target_.path, target_.display, 0);
        return;
    case OutputKind::Direct:
        // No O_TRUNC: a device or FIFO is written as it is; a FIFO waits for
        // its reader here.
        fd_ = open(target_.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            Fail("cannot open", errno);
        break;
    case OutputKind::Socket: {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (target_.name.size() >= sizeof(address.sun_path))
            Fail("cannot connect", ENAMETOOLONG);
        std::memcpy(address.sun_path, target_.name.c_str(), target_.name.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            Fail("cannot connect", errno);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            Fail("cannot connect", errno);
        break;
    }
    case OutputKind::Replace:
        OpenReplacement();
        break;
    }
    sink_ = std::make_unique<DescriptorSink>(fd_, target_.path, target_.display);
}

void OutputFile::OpenReplacement()
{
    // The directory stays open: the temporary is created, renamed and, on a
    // signal, removed in it, whatever happens to the path meanwhile.
    directoryFd_ = open(target_.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd_ < 0)
        Fail("cannot open the directory " + PrintablePath(target_.directory), errno);
    struct stat old { };
    replacing_ = false;
    if (fstatat(directoryFd_, target_.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode))
            Throw(target_.path, target_.display, "is no longer a regular file");
        if (target_.keepExisting)
            Throw(target_.path, target_.display, kExistsMessage);
        replacing_ = true;
    } else if (errno != ENOENT) {
        Fail("cannot open", errno);
    }
    for (int attempt = 0; attempt < kNameAttempts && fd_ < 0; ++attempt) {
        const std::string name = TemporaryName(target_.name);
        // Registered before it exists, so that no signal finds it unregistered.
        if (!registration_.Register(directoryFd_, name.c_str()))
            Throw(target_.path, target_.display, "too many temporary files open");
        // 0666 less the umask (and any default ACL) for a new file; a replaced
        // file's mode is set below.
        fd_ = openat(
            directoryFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing_ ? 0600 : 0666);
        if (fd_ < 0) {
            const int error = errno;
            registration_.Release();
            if (error == EEXIST)
                continue;
            Fail("cannot create a temporary file in " + PrintablePath(target_.directory), error);
        }
        registration_.Created();
        temporary_ = name;
    }
    if (fd_ < 0)
        Fail("cannot create a temporary file in " + PrintablePath(target_.directory), EEXIST);
    if (replacing_) {
        // Owner first: chown clears the set-user-ID and set-group-ID bits.
        // Only root can give a file away; others keep at least the group
        // when they belong to it. Neither failure is an error.
        if (geteuid() == 0)
            (void)!fchown(fd_, old.st_uid, old.st_gid);
        else if (old.st_gid != getegid())
            (void)!fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
        // After the owner, which clears file capabilities; before the mode,
        // which an access ACL's mask would otherwise set.
        KeepAttributes();
        if (fchmod(fd_, old.st_mode & 07777) != 0 && errno != EPERM && errno != EOPNOTSUPP)
            Fail("cannot keep the file's mode", errno);
    }
}

void OutputFile::KeepAttributes()
{
    // The replaced file's extended attributes and ACLs, as cp -a keeps them:
    // what cannot be kept is said, and the output is written all the same.
    AttributeErrors errors;
    errors.context.error = OnAttributeError;
    const int old
        = openat(directoryFd_, target_.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old < 0) {
        errors.first = "cannot read them: " + Reason(errno);
    } else {
        (void)attr_copy_fd(target_.display.c_str(), old, temporary_.c_str(), fd_, CopiedAttribute, &errors.context);
        // A default ACL of the directory gave the new file an ACL the old one
        // did not have.
        if (fgetxattr(old, "system.posix_acl_access", nullptr, 0) < 0 && errno == ENODATA)
            (void)fremovexattr(fd_, "system.posix_acl_access");
        close(old);
    }
    if (!errors.first.empty())
        Warn(target_.display + ": its extended attributes or ACL are not all kept: " + errors.first);
}

void OutputFile::Commit()
{
    if (committed_)
        return;
    Open();
    try {
        Complete();
    } catch (...) {
        // Never renamed: the temporary goes at once, and the output stays
        // failed.
        failed_ = true;
        sink_.reset();
        Abandon();
        throw;
    }
    committed_ = true;
    // Its descriptor is closed, and its number may belong to another file by
    // now: a later write must fail, not land there.
    if (target_.kind != OutputKind::StandardOutput && target_.kind != OutputKind::StandardError)
        sink_.reset();
}

void OutputFile::Complete()
{
    sink_->Flush();
    switch (target_.kind) {
    case OutputKind::StandardOutput:
    case OutputKind::StandardError:
        break;
    case OutputKind::Direct:
    case OutputKind::Socket: {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0)
            Fail("cannot write", errno);
        break;
    }
    case OutputKind::Replace: {
        // A file that replaces another is on disk before its name is: on file
        // systems that delay allocation, a power cut soon after the rename can
        // otherwise leave an empty file where the old one was. A new file
        // replaces nothing, and is not waited for (it costs about as long as
        // writing it to the page cache: docs/benchmarks.md, "A new output not
        // synced"). EINVAL and
        // EROFS: the file system has no sync.
        if (replacing_ && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            Fail("cannot write", errno);
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0)
            Fail("cannot write", errno);
        if (target_.keepExisting) {
            // Another process may have made the file since the plan.
            const int error = RenameWithoutReplacing(directoryFd_, temporary_.c_str(), target_.name.c_str());
            if (error == EEXIST)
                Throw(target_.path, target_.display, kExistsMessage);
            if (error != 0)
                Fail("cannot create the file", error);
        } else if (renameat(directoryFd_, temporary_.c_str(), directoryFd_, target_.name.c_str()) != 0) {
            Fail("cannot replace the file", errno);
        }
        temporary_.clear();
        Abandon(); // the registration and the directory
        break;
    }
    }
}

bool FinishStandardStreams(std::string& error)
{
    // As a careful C program ends: stdio's buffer flushed and the descriptor
    // closed, each checked. A standard output closed from the start (EBADF)
    // is no error when nothing was to be written to it.
    const bool failedBefore = std::ferror(stdout) != 0;
    const bool pending = __fpending(stdout) != 0;
    errno = 0;
    const bool closeFailed = std::fclose(stdout) != 0;
    const int closeError = errno;
    if (failedBefore || (closeFailed && (pending || closeError != EBADF))) {
        error = "standard output: cannot write";
        if (closeFailed && closeError != 0)
            error += ": " + Reason(closeError);
        return false;
    }
    // Standard error stays open for whatever the runtime still reports.
    if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) {
        error = "standard error: cannot write";
        return false;
    }
    return true;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first { };
    struct stat second { };
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace autocorrect
