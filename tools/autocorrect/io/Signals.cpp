#include "io/Signals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace autocorrect {

namespace {

// More than the tool ever has open at once (one main output and a few side
// outputs per worker).
constexpr int kSlots = 128;

// A slot's state and the thread that owns it, in one word so that both change
// together: (thread id << 8) | state.
enum SlotState : std::uint64_t {
    kFree = 0,
    kFilling = 1, // the owner is writing the directory and the name
    kCreating = 2, // the file may be being created: a handler waits for it, unless it interrupted the owner
    kLive = 3, // the file exists (or is gone): a handler may remove it
    kRemoving = 4, // claimed by a handler, or abandoned by an interrupted owner
};

std::uint64_t Word(pid_t owner, SlotState state)
{
    return (static_cast<std::uint64_t>(owner) << 8) | state;
}
SlotState StateOf(std::uint64_t word)
{
    return static_cast<SlotState>(word & 0xFF);
}
pid_t OwnerOf(std::uint64_t word)
{
    return static_cast<pid_t>(word >> 8);
}

struct Slot {
    std::atomic<std::uint64_t> word {kFree};
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the signal handler needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free atomics");

// Constant-initialised: usable from the first instruction of main and in the
// handler without any allocation.
Slot g_slots[kSlots];
std::atomic<bool> g_cleanupStarted {false};
std::atomic<bool> g_cleanupDone {false};
std::atomic<bool> g_installed {false};

// Every signal whose default action ends the process and that another
// process (or the terminal, or a timer) sends, and the real-time ones, which
// end it too. Not the faults of this process itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS): after one of those, nothing
// here can be trusted; nor SIGXFSZ, ignored so that a write beyond the file
// size limit fails with EFBIG and is reported.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
    SIGIO, SIGXCPU, SIGPWR, SIGSTKFLT};

// The handler's mask: every signal it handles, so that one cleanup runs at a
// time per thread.
void AddHandled(sigset_t& set)
{
    for (const int number : kSignals)
        sigaddset(&set, number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        sigaddset(&set, number);
}

void Install(int number, const struct sigaction& action)
{
    // A signal ignored when the process started stays ignored.
    struct sigaction previous { };
    if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        return;
    sigaction(number, &action, nullptr);
}

// Only async-signal-safe calls: gettid, unlinkat, sigaction, raise.
extern "C" void RemoveTemporariesAndDie(int number)
{
    const int savedErrno = errno;
    const pid_t self = gettid();
    // First what this thread was doing when interrupted: it never resumes, so
    // nobody may wait for it. A file being created may exist already.
    for (Slot& slot : g_slots) {
        const std::uint64_t word = slot.word.load();
        if (OwnerOf(word) != self || (StateOf(word) != kFilling && StateOf(word) != kCreating))
            continue;
        if (StateOf(word) == kCreating)
            unlinkat(slot.directory, slot.name, 0);
        slot.word.store(Word(self, kRemoving));
    }
    if (!g_cleanupStarted.exchange(true)) {
        for (Slot& slot : g_slots) {
            for (;;) {
                std::uint64_t word = slot.word.load();
                const SlotState state = StateOf(word);
                if (state == kFilling || state == kCreating)
                    continue; // another thread, a system call away from Live or Free
                if (state == kLive && slot.word.compare_exchange_strong(word, Word(self, kRemoving)))
                    unlinkat(slot.directory, slot.name, 0);
                else if (state == kLive)
                    continue; // changed meanwhile: look again
                break;
            }
        }
        g_cleanupDone.store(true);
    } else {
        // Another thread is removing the files: end only once it is done.
        while (!g_cleanupDone.load()) { }
    }
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    // Pending until the handler returns and the signal is unblocked again;
    // then the default action ends the process.
    raise(number);
    errno = savedErrno;
}

} // namespace

void InstallSignalCleanup()
{
    if (g_installed.exchange(true))
        return;
    struct sigaction action { };
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    AddHandled(action.sa_mask);
    for (const int number : kSignals)
        Install(number, action);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        Install(number, action);
    // A file size limit (ulimit -f) then makes write() fail with EFBIG: an
    // error with a message, the temporary removed, instead of death by
    // SIGXFSZ with neither.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void ReserveStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as the lower ones are open now.
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}

bool TemporaryRegistration::Register(int directoryFd, const char* name)
{
    Release();
    const std::size_t length = std::strlen(name);
    if (length > NAME_MAX)
        return false;
    const pid_t self = gettid();
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        std::uint64_t expected = kFree;
        if (!slot.word.compare_exchange_strong(expected, Word(self, kFilling)))
            continue;
        slot.directory = directoryFd;
        std::memcpy(slot.name, name, length + 1);
        slot.word.store(Word(self, kCreating));
        slot_ = i;
        // A handler that started before the store above may have passed this
        // slot; one that starts after it waits for the file. The order of the
        // two sequentially consistent operations decides which.
        if (g_cleanupStarted.load()) {
            Release();
            AwaitTermination();
        }
        return true;
    }
    return false;
}

void TemporaryRegistration::Created()
{
    if (slot_ >= 0)
        g_slots[slot_].word.store(Word(gettid(), kLive));
}

bool TemporaryRegistration::Release()
{
    if (slot_ < 0)
        return false;
    Slot& slot = g_slots[slot_];
    slot_ = -1;
    std::uint64_t word = slot.word.load();
    while (StateOf(word) == kLive || StateOf(word) == kCreating) {
        if (slot.word.compare_exchange_weak(word, kFree))
            return true;
    }
    return false; // claimed by a handler
}

bool CleanupStarted()
{
    return g_cleanupStarted.load();
}

void AwaitTermination()
{
    for (;;)
        pause();
}

std::size_t RegisteredTemporaries()
{
    std::size_t count = 0;
    for (const Slot& slot : g_slots) {
        const SlotState state = StateOf(slot.word.load());
        count += state == kCreating || state == kLive ? 1 : 0;
    }
    return count;
}

} // namespace autocorrect
