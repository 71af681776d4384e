// Temporary files removed when the process is interrupted, and standard
// descriptors kept taken.
#pragma once

#include <cstddef>

namespace autocorrect {

// Makes every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, the real-time ones and
// the rest; not the faults of the process itself) remove every registered
// temporary file and then end the process with that signal's own status (the
// default disposition, re-raised), so that a shell sees "killed by SIGINT".
// SIGXFSZ is ignored: a write beyond the file size limit fails with EFBIG
// and is reported as an error. A signal
// ignored when the process started (nohup, a shell's background job, a parent
// that ignores SIGPIPE) stays ignored: a write to a closed pipe then fails
// with EPIPE and is reported like any other write error. Call once at the
// start of main; later calls do nothing.
void InstallSignalCleanup();

// Descriptors 0, 1 and 2 that are closed at start are opened on /dev/null in
// the direction that fails (standard input write-only, standard output and
// error read-only), so that every use still fails with EBADF as on a closed
// descriptor, but no file opened later takes their number (an output file
// opened as descriptor 1 would receive everything printf writes). Call at the
// start of main, before opening anything.
void ReserveStandardDescriptors();

// One registered temporary file: a name in the directory open as directoryFd.
// Register before creating the file, call Created once it exists (or Release
// if it could not be created), and Release after it was renamed or removed,
// so that the file never exists unregistered. A handler that finds a file
// being created on another thread waits for that thread's open to return.
// Thread-safe and lock-free; the signal handler reads only fixed buffers.
class TemporaryRegistration {
public:
    TemporaryRegistration() = default;
    ~TemporaryRegistration() { Release(); }
    TemporaryRegistration(const TemporaryRegistration&) = delete;
    TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;

    // False when all slots are taken or the name is longer than a file name
    // can be (NAME_MAX). Does not return once a cleanup handler has started
    // (the process is ending with the signal).
    bool Register(int directoryFd, const char* name);
    void Created();
    // True when the slot was given back; false when nothing was registered or
    // a signal handler has claimed it (the process is ending; the directory
    // descriptor must then stay open for the handler).
    bool Release();
    bool Registered() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// True once a cleanup handler has started: the process is ending with the
// signal, and the handler may already have removed a thread's temporary file.
bool CleanupStarted();

// Blocks the calling thread until the signal being handled ends the process:
// for errors found once CleanupStarted, which must not end the process first
// with another status.
[[noreturn]] void AwaitTermination();

// Temporaries registered now (for tests).
std::size_t RegisteredTemporaries();

} // namespace autocorrect
