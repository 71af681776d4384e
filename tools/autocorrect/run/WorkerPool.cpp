#include "run/WorkerPool.h"

#include <system_error>

namespace autocorrect {

WorkerPool::WorkerPool(unsigned int threads, bool later)
    : count_(threads)
{
    if (!later)
        Start();
}

void WorkerPool::Start()
{
    if (count_ <= 1 || !threads_.empty() || inline_)
        return;
    try {
        threads_.reserve(count_);
        for (unsigned int i = 0; i < count_; ++i)
            threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!threads_.empty())
        return;
    // No thread at all: what was submitted before runs now, the rest in
    // Submit.
    std::deque<std::function<void()>> waiting;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        inline_ = true;
        waiting.swap(urgent_);
        waiting.insert(waiting.end(), queue_.begin(), queue_.end());
        queue_.clear();
    }
    for (std::function<void()>& task : waiting)
        task();
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        urgent_.clear();
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerPool::Post(std::function<void()> task, bool urgent)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (count_ > 1 && !inline_) {
            (urgent ? urgent_ : queue_).push_back(std::move(task));
        } else {
            lock.unlock();
            task();
            return;
        }
    }
    wake_.notify_one();
}

void WorkerPool::Work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !urgent_.empty() || !queue_.empty(); });
            std::deque<std::function<void()>>& from = urgent_.empty() ? queue_ : urgent_;
            if (from.empty())
                return;
            task = std::move(from.front());
            from.pop_front();
        }
        task();
    }
}

} // namespace autocorrect
