// Test main of the Windows build: the tests run on a thread of their own,
// and main returns only once every other thread of the process has ended.
//
// Google Test's Windows port keeps, for each thread that reports a result, a
// watcher thread blocked until that thread ends; the main thread's watcher is
// still blocked when the process exits. Wine 8.0 kills such a thread during
// ExitProcess while the main thread detaches the DLLs, and about one process
// in a hundred dies of SIGSEGV in Wine's own signal handler of the thread
// being killed (a bare program with one blocked thread and two DLLs does the
// same). With the tests off the main thread, every watcher ends with its
// thread, and the process exits with no thread left to kill. A thread that
// the tests leave running is a fault of its own: it fails the program.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The threads of this process other than the calling one.
std::vector<DWORD> OtherThreads()
{
    std::vector<DWORD> threads;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return threads;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId())
            threads.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return threads;
}

// Waits up to timeoutMs for every other thread to end; false when some are
// still running.
bool WaitForOtherThreads(DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const std::vector<DWORD> threads = OtherThreads();
        if (threads.empty())
            return true;
        for (const DWORD id : threads) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) {
                std::fprintf(stderr, "%u thread(s) still running at exit, e.g. thread %lu\n",
                    static_cast<unsigned>(threads.size()), static_cast<unsigned long>(threads.front()));
                return false;
            }
            const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
            if (thread) {
                WaitForSingleObject(thread, static_cast<DWORD>(deadline - now));
                CloseHandle(thread);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int status = 1;
    std::thread tests([&status] { status = RUN_ALL_TESTS(); });
    tests.join();
    if (!WaitForOtherThreads(30000))
        return 1;
    return status;
}
