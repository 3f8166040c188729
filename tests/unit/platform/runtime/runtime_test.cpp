#include "platform/runtime/runtime.hpp"
#include "platform/ipc/command_task.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/fixtures/command_fixture.hpp"

namespace telva {
namespace {

using namespace testing;
using platform::CommandAnswer;
using platform::Runtime;
using platform::Task;

constexpr auto LIMIT = std::chrono::seconds(60);

// A gate that jobs wait at until the test opens it; counts the jobs that have arrived.
class Gate {
public:
    void arrive_and_wait() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool wait_for_arrivals(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, LIMIT, [&] { return m_arrived >= count; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

// A command task that awaits one blocking job and answers with its value or its failure.
template <class Job>
Task<CommandAnswer> await_job(Runtime& runtime, Job job) {
    auto result = co_await platform::run_blocking(runtime, std::move(job));
    if (!result) co_return std::unexpected(result.error());
    co_return nlohmann::json(*result);
}

TEST(RunBlocking, TheJobsValueReachesTheTask) {
    Runtime runtime(2, 4);
    RecordedReply reply;
    platform::spawn_command_task(runtime, await_job(runtime, [] { return std::string("done"); }), reply.reply());
    auto answer = reply.wait_plain();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->resolved);
    EXPECT_EQ(answer->value, "done");
}

TEST(RunBlocking, AJobThatThrowsReachesTheTaskAsAFailure) {
    Runtime runtime(2, 4);
    RecordedReply with_text;
    platform::spawn_command_task(runtime, await_job(runtime, []() -> int { throw std::runtime_error("disk on fire"); }),
                                 with_text.reply());
    RecordedReply without_text;
    platform::spawn_command_task(runtime, await_job(runtime, []() -> int { throw 42; }), without_text.reply());

    auto answer = with_text.wait_plain();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->error(), "the blocking job failed: disk on fire");
    answer = without_text.wait_plain();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "the blocking job failed");
}

TEST(RunBlocking, AJobDroppedByThePoolReachesTheTaskAsAFailure) {
    // One blocking thread, held by the first job; the second job waits in the queue until the
    // runtime shuts down and drops it.
    auto runtime = std::make_unique<Runtime>(2, 1);
    Gate gate;
    RecordedReply first;
    platform::spawn_command_task(*runtime,
                                 await_job(*runtime,
                                           [&gate] {
                                               gate.arrive_and_wait();
                                               return 1;
                                           }),
                                 first.reply());
    ASSERT_TRUE(gate.wait_for_arrivals(1));
    RecordedReply queued;
    platform::spawn_command_task(*runtime, await_job(*runtime, [] { return 2; }), queued.reply());

    std::thread shutting_down([&] { runtime.reset(); });
    auto answer = queued.wait_plain(LIMIT);
    gate.open();
    shutting_down.join();
    ASSERT_TRUE(answer) << "the dropped job's task was never resumed";
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->error(), "the blocking job was dropped before it finished");
    // The running job was waited for and its task answered.
    answer = first.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, 1);
}

TEST(RunBlocking, AWaitingTaskHoldsNoWorkerThread) {
    constexpr int WORKERS = 2;
    constexpr int TASKS = 12;
    Runtime runtime(WORKERS, TASKS);
    Gate gate;
    std::vector<RecordedReply> replies(TASKS);
    for (int i = 0; i < TASKS; ++i) {
        platform::spawn_command_task(runtime,
                                     await_job(runtime,
                                               [&gate, i] {
                                                   gate.arrive_and_wait();
                                                   return i;
                                               }),
                                     replies[i].reply());
    }
    // Every task has handed its job over while the jobs are still held: with two worker
    // threads that is only possible if the waiting tasks gave their threads back.
    ASSERT_TRUE(gate.wait_for_arrivals(TASKS));
    // The workers are free for other work meanwhile.
    std::promise<std::thread::id> ran;
    boost::asio::post(runtime.workers(), [&ran] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(ran.get_future().wait_for(LIMIT), std::future_status::ready);
    for (const auto& reply : replies) EXPECT_FALSE(reply.answered());

    gate.open();
    for (int i = 0; i < TASKS; ++i) {
        auto answer = replies[i].wait_plain();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value, i);
    }
}

TEST(RunBlocking, MoreJobsThanBlockingThreadsWaitTheirTurn) {
    Runtime runtime(2, 2);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<RecordedReply> replies(8);
    for (auto& reply : replies) {
        platform::spawn_command_task(runtime,
                                     await_job(runtime,
                                               [&] {
                                                   int now = ++running;
                                                   int seen = most.load();
                                                   while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                                                   std::this_thread::yield();
                                                   --running;
                                                   return now;
                                               }),
                                     reply.reply());
    }
    for (auto& reply : replies) {
        auto answer = reply.wait_plain();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->resolved);
    }
    EXPECT_LE(most.load(), 2);
}

}  // namespace
}  // namespace telva
