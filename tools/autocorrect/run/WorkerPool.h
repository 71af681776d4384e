// A fixed set of threads running tasks in the order they were submitted,
// those submitted as urgent before the others.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace autocorrect {

class WorkerPool {
public:
    // threads <= 1: no thread; each task runs in Submit, on the caller's.
    // kStartLater: the threads are made by Start (tasks submitted before
    // wait for them). A thread that cannot be made (a process limit) is
    // done without; with none at all, tasks run in Submit as for one.
    static constexpr bool kStartLater = true;
    explicit WorkerPool(unsigned int threads, bool later = false);
    void Start();
    // Waits for the running tasks; those not started are dropped (their
    // futures report a broken promise).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    template <typename Function>
    auto Submit(Function function, bool urgent = false) -> std::future<decltype(function())>
    {
        using Result = decltype(function());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(function));
        std::future<Result> result = task->get_future();
        Post([task] { (*task)(); }, urgent);
        return result;
    }

private:
    void Post(std::function<void()> task, bool urgent);
    void Work();

    const unsigned int count_;
    std::vector<std::thread> threads_;
    bool inline_ = false; // set by Start when no thread could be made
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> urgent_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
};

} // namespace autocorrect
