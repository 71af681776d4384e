#include "run/Threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>

namespace autocorrect {

namespace {

// Whether a new thread's stack, as the C library maps it (its default size,
// readable and writable), can be had now.
bool StackAvailable()
{
    std::size_t size = std::size_t {8} << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    munmap(stack, size);
    return true;
}

} // namespace

std::thread StartThread(std::function<void()> work)
{
    try {
        return std::thread(std::move(work));
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::resource_unavailable_try_again && !StackAvailable())
            throw std::bad_alloc();
        throw;
    }
}

unsigned int RunOnThreads(
    unsigned int threads, const std::function<void()>& work, const std::function<void(unsigned int)>& started)
{
    std::mutex mutex;
    std::condition_variable go;
    bool made = false;
    std::exception_ptr failure;
    const auto guarded = [&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            go.wait(lock, [&] { return made; });
        }
        try {
            work();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> others;
    try {
        others.reserve(threads > 1 ? threads - 1 : 0);
        for (unsigned int i = 1; i < threads; ++i)
            others.emplace_back(guarded);
    } catch (const std::system_error&) {
        // No more threads to be had: those made share the work.
    } catch (const std::bad_alloc&) {
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        made = true;
        if (started)
            started(static_cast<unsigned int>(others.size()) + 1);
    }
    go.notify_all();
    guarded();
    for (std::thread& thread : others)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    return static_cast<unsigned int>(others.size()) + 1;
}

} // namespace autocorrect
