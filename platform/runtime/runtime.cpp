#include "platform/runtime/runtime.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/detached.hpp>

namespace platform {
namespace {
constexpr auto BLOCKING_IDLE_TIMEOUT = std::chrono::seconds(10);
}

BlockingPool::BlockingPool(std::size_t max_threads) : m_max_threads(max_threads) {}

BlockingPool::~BlockingPool() { shut_down(); }

void BlockingPool::shut_down() {
    std::deque<std::function<void()>> dropped;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
        m_wake.notify_all();
    }
    dropped.clear();  // outside the lock: dropping a job may complete its awaiting task
    std::unique_lock lock(m_mutex);
    m_gone.wait(lock, [this] { return m_threads == 0; });
}

bool BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        job = nullptr;
        return false;
    }
    m_queue.push_back(std::move(job));
    if (m_idle > 0 || m_threads >= m_max_threads) {
        m_wake.notify_one();
        return true;
    }
    ++m_threads;
    std::thread([this] { worker(); }).detach();
    return true;
}

void BlockingPool::worker() {
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_queue.empty()) {
            if (m_stopping) break;
            ++m_idle;
            bool woke = m_wake.wait_for(lock, BLOCKING_IDLE_TIMEOUT, [this] { return !m_queue.empty() || m_stopping; });
            --m_idle;
            if (!woke) break;
            continue;
        }
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    --m_threads;
    m_gone.notify_all();
}

Runtime::Runtime(std::size_t worker_threads, std::size_t max_blocking_threads)
    : m_workers(worker_threads), m_blocking(max_blocking_threads) {}

Runtime::~Runtime() {
    // The blocking pool shuts down first, while the workers still run: a task whose job is
    // dropped is resumed with the failure and answers its call. The workers then run what is
    // left; no task can wait any longer, since every job has ended or been dropped.
    m_blocking.shut_down();
    m_workers.join();
}

}  // namespace platform
