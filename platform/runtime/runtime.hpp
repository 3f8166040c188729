#pragma once
// The asynchronous runtime: a multi-threaded worker pool on which command tasks run as
// coroutines, and a blocking pool for the jobs they wait for. A task that awaits its job is
// suspended and holds no worker thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform {

template <class T>
using Task = boost::asio::awaitable<T>;

// Threads started on demand, up to a limit, for jobs that block (a panel, a child process).
// Idle threads end after a while.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads);
    ~BlockingPool();  // shuts down
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // False when the pool is shutting down; the job is then destroyed unrun.
    bool submit(std::function<void()> job);
    // Refuses new jobs, drops queued jobs unrun and waits for running ones.
    void shut_down();

private:
    void worker();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_gone;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_max_threads;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

class Runtime {
public:
    Runtime(std::size_t worker_threads, std::size_t max_blocking_threads);
    ~Runtime();

    boost::asio::thread_pool& workers() { return m_workers; }
    BlockingPool& blocking() { return m_blocking; }

    // Starts `task` on the worker pool and returns at once. `done` receives the failure that
    // ended the task (or null) and its value, on a worker thread.
    template <class T, class Done>
    void spawn(Task<T> task, Done done) {
        boost::asio::co_spawn(m_workers, std::move(task), std::move(done));
    }

private:
    boost::asio::thread_pool m_workers;
    BlockingPool m_blocking;
};

namespace detail {

// Completes an awaiting coroutine exactly once: with the job's result, or with a failure when
// the job is dropped without running to its end.
template <class Handler, class Result>
class BlockingCompletion {
public:
    explicit BlockingCompletion(Handler handler) : m_handler(std::move(handler)) {}
    BlockingCompletion(const BlockingCompletion&) = delete;
    BlockingCompletion& operator=(const BlockingCompletion&) = delete;
    ~BlockingCompletion() {
        if (m_pending) complete(std::unexpected(std::string("the blocking job was dropped before it finished")));
    }
    void complete(Result result) {
        m_pending = false;
        auto executor = boost::asio::get_associated_executor(m_handler);
        boost::asio::post(executor, [handler = std::move(m_handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
    }

private:
    Handler m_handler;
    bool m_pending = true;
};

}  // namespace detail

// Runs `job` on the blocking pool and suspends the calling task until it has finished. Yields
// the job's result, or a failure text when the job threw or was dropped.
template <class F>
Task<std::expected<std::invoke_result_t<F&>, std::string>> run_blocking(Runtime& runtime, F job) {
    using Value = std::invoke_result_t<F&>;
    using Result = std::expected<Value, std::string>;
    auto initiate = [&runtime](auto handler, F job) {
        using Completion = detail::BlockingCompletion<decltype(handler), Result>;
        auto completion = std::make_shared<Completion>(std::move(handler));
        runtime.blocking().submit([completion, job = std::move(job)]() mutable {
            Result result;
            try {
                result = Result(job());
            } catch (const std::exception& error) {
                result = std::unexpected(std::string("the blocking job failed: ") + error.what());
            } catch (...) {
                result = std::unexpected(std::string("the blocking job failed"));
            }
            completion->complete(std::move(result));
        });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        initiate, boost::asio::use_awaitable, std::move(job));
}

}  // namespace platform
