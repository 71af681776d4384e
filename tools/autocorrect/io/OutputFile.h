// Where the outputs go, decided before any work: standard output or error, a
// regular file replaced through a temporary file beside it, or a device, FIFO
// or socket written as it is. Every output is checked against the input and
// the other outputs, and every write, flush and close is checked.
#pragma once

#include "base/Frame.h"
#include "io/Signals.h"
#include "io/Stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace autocorrect {

// An output that was refused, or could not be opened, written or completed.
// message is one line naming the output (its path with unprintable bytes
// escaped, "standard output" or "standard error"), e.g. "out.png: is a
// directory"; path is the path as given ("-" for the standard streams). A
// FormatError, so that code catching FormatError catches it too.
struct OutputError : FormatError {
    std::string path;
    bool conflict = false; // the input or another output is the same file: a usage error
};

// What "-" names in a request.
enum class Dash {
    StandardOutput,
    StandardError,
};

struct OutputRequest {
    std::string path; // a file name, or "-" (see dash)
    std::string role; // in messages after "the": "output", "--stats output", "--report picture", ...
    bool binary = false; // refused when it would go to a terminal
    Dash dash = Dash::StandardOutput;
    // A regular file is created, never replaced, even by one that appeared
    // after the plan (a batch without --overwrite).
    bool keepExisting = false;
};

enum class OutputKind {
    StandardOutput,
    StandardError,
    Replace, // a regular file or a new one: a temporary file beside it, renamed over it when complete
    Direct, // a character or block device or a FIFO: opened and written, never replaced
    Socket, // a Unix stream socket: connected and written
};

// One output as planned.
struct OutputTarget {
    std::string path; // as given
    std::string role;
    OutputKind kind = OutputKind::Replace;
    std::string directory; // Replace: the directory of the file, symlinks followed
    std::string name; // Replace: the file's name in it; Direct and Socket: the path to open
    std::string display; // the output in messages
    bool keepExisting = false; // Replace: published only where no file is
};

// Checks one output without opening it: symlinks followed, a directory, a
// missing or unwritable directory, a read-only file (mode without any write
// bit, even for root) and a binary output to a terminal refused. Throws
// OutputError. With keepExisting, an existing file is refused
// (kExistsMessage).
OutputTarget PlanOutput(const OutputRequest& request);

// What plans compare files by: an existing file by device and inode
// (through hard links and symlinks), a file still to be made by its real
// directory and name, a standard stream also by its number.
struct FileIdentity {
    int stream = -1; // 1 or 2 for the standard streams
    bool exists = false;
    bool shareable = false; // a character device: several outputs may write to it
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved; // a new file: real directory and name

    // A file that no two uses may share: not a character device (/dev/null,
    // a terminal) nor a file whose place could not be told.
    bool Exclusive() const;
};

// The same file, or the same standard stream.
bool Same(const FileIdentity& a, const FileIdentity& b);
// An order of files (the stream numbers aside) in which two exclusive
// identities are equivalent exactly when Same: for looking up many at once.
bool operator<(const FileIdentity& a, const FileIdentity& b);
// A planned output's identity.
FileIdentity IdentityOf(const OutputTarget& target);
// A path's: the file it names ("-": standard input), or the file it would
// make (a dangling symlink followed); none (not Exclusive) when neither can
// be told.
FileIdentity IdentityOfPath(const std::string& path);

// PlanOutput for every output, then each compared with the input ("-":
// standard input) and with the others: the same regular file, FIFO or socket
// (through hard links and symlinks: device and inode), the same new file
// (resolved directory and name), or the same standard stream twice, is
// refused. Character devices (/dev/null, a terminal) may be shared. Throws
// OutputError naming the later of two outputs. In the order of the requests.
std::vector<OutputTarget> PlanTargets(const std::string& input, const std::vector<OutputRequest>& outputs);

// Buffered writes to a descriptor. Every failure throws OutputError naming
// the output; partial writes, EINTR and EAGAIN (a non-blocking descriptor
// shared with another process) are handled.
class DescriptorSink : public Sink {
public:
    // bufferSize 0: every Write goes straight to the descriptor.
    DescriptorSink(int fd, std::string path, std::string display, std::size_t bufferSize = std::size_t {1} << 20);
    void Write(const void* data, std::size_t size) override;
    void Flush() override;
    std::uint64_t Written() const { return written_; }

private:
    void WriteAll(const std::uint8_t* data, std::size_t size);

    int fd_;
    std::string failure_;
    std::string path_;
    std::string display_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

// One planned output, opened on its first write (or at Commit): a regular
// file as a temporary ".NAME.XXXXXX" in its directory, registered for removal
// on the signals that end the process (InstallSignalCleanup), with the
// replaced file's mode, extended attributes and ACLs (and owner and group
// when run as root; other users keep the mode and become the owner); a new
// file gets 0666 less the umask.
// Not for concurrent use by several threads.
class OutputFile {
public:
    explicit OutputFile(OutputTarget target);
    // Plans path alone as a text output (no comparison with an input). Throws
    // OutputError.
    explicit OutputFile(const std::string& path);
    // Removes the temporary file unless committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output on its first Write; its Write and Flush throw
    // OutputError.
    Sink& GetSink() { return lazy_; }
    bool IsStdout() const { return target_.kind == OutputKind::StandardOutput; }
    const OutputTarget& Target() const { return target_; }
    // Opens (creates the temporary file) now unless already open. Throws
    // OutputError.
    void Open();
    // Writes what is buffered; a regular file is then closed and renamed over
    // its name (synced to disk first when it replaces a file; with
    // keepExisting given its name only where none is, else OutputError with
    // kExistsMessage), a device, FIFO
    // or socket closed; a standard stream stays open (FinishStandardStreams
    // closes standard output). Opens first if nothing was written, so that an
    // empty output is created. Throws OutputError; the temporary file is then
    // removed at once, and the output stays failed.
    void Commit();

private:
    class LazySink : public Sink {
    public:
        explicit LazySink(OutputFile& owner)
            : owner_(owner)
        {
        }
        void Write(const void* data, std::size_t size) override;
        void Flush() override;

    private:
        OutputFile& owner_;
    };

    void OpenTarget();
    void OpenReplacement();
    void KeepAttributes();
    void Complete();
    // Closes, removes the temporary file and gives back its registration.
    void Abandon() noexcept;
    [[noreturn]] void Fail(const std::string& what, int error) const;

    OutputTarget target_;
    LazySink lazy_ {*this};
    std::unique_ptr<DescriptorSink> sink_;
    int fd_ = -1;
    int directoryFd_ = -1;
    std::string temporary_;
    TemporaryRegistration registration_;
    bool replacing_ = false; // an existing file: synced before the rename
    bool committed_ = false;
    bool failed_ = false;
};

// Gives the file from in the directory open as directoryFd the name to, in
// one step, unless to exists: renameat2 with RENAME_NOREPLACE, or where the
// file system refuses that flag (or linkOnly) a hard link and the removal of
// from. Returns 0, or the errno (EEXIST: to exists, from is left as it was).
int RenameWithoutReplacing(int directoryFd, const char* from, const char* to, bool linkOnly = false);

// The message of an output that keepExisting kept: "exists (--overwrite
// replaces it)".
extern const char* const kExistsMessage;

// PlanTargets, then one OutputFile per request, in the same order. Nothing is
// opened or created. Throws OutputError.
std::vector<std::unique_ptr<OutputFile>> PlanOutputs(
    const std::string& input, const std::vector<OutputRequest>& outputs);

// The last call of main: flushes and closes stdio's standard output (so that
// printf'd text that never arrived, and a failing close, are noticed; a
// standard output that was closed from the start and never written to is no
// error) and flushes standard error. Returns false with a one-line message
// when something did not arrive; nothing may be printed to standard output
// afterwards.
bool FinishStandardStreams(std::string& error);

// True when both name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

} // namespace autocorrect
