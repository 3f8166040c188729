#pragma once
// Driving the program's commands the way the bridge does: a CommandCall handed to
// dispatch_command, whose reply is recorded. Save panels are posted to the main thread, which
// in the headless backend is the test's thread, so waiting for an answer keeps the loop running.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/command.hpp"
#include "src/dispatcher.hpp"
#include "tests/unit/test_app.hpp"

namespace telva::testing {

inline constexpr auto ANSWER_TIMEOUT = std::chrono::seconds(60);

// What the page's call was answered with.
struct Answer {
    bool resolved = false;
    nlohmann::json value;  // the resolved value, or the rejection's text as a JSON string

    bool is_null() const { return resolved && value.is_null(); }
    // The rejection's text; empty for a resolved call.
    std::string error() const { return !resolved && value.is_string() ? value.get<std::string>() : std::string(); }
};

// A reply whose answers are recorded; the sink may be called from any thread.
class RecordedReply {
public:
    RecordedReply()
        : m_shared(std::make_shared<Shared>()),
          m_reply([shared = m_shared](bool resolved, std::string json_text) {
              std::lock_guard lock(shared->mutex);
              ++shared->calls;
              Answer answer;
              answer.resolved = resolved;
              answer.value = nlohmann::json::parse(json_text, nullptr, false);
              shared->answer = std::move(answer);
              shared->changed.notify_all();
          }) {}

    const platform::CommandReply& reply() const { return m_reply; }

    bool answered() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->answer.has_value();
    }
    int sink_calls() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->calls;
    }
    std::optional<Answer> answer() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->answer;
    }

    // Runs the main loop until the call is answered (or the timeout passes). An answer from a
    // worker thread posts nothing to the loop, so the loop is run in short slices.
    std::optional<Answer> wait(platform::headless::HeadlessBackend& backend,
                               std::chrono::milliseconds timeout = ANSWER_TIMEOUT) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!answered() && std::chrono::steady_clock::now() < deadline)
            backend.run_until([this] { return answered(); }, std::chrono::milliseconds(5));
        return answer();
    }

    // Waits for the answer without running any loop (for callers without a main thread).
    std::optional<Answer> wait_plain(std::chrono::milliseconds timeout = ANSWER_TIMEOUT) const {
        std::unique_lock lock(m_shared->mutex);
        m_shared->changed.wait_for(lock, timeout, [this] { return m_shared->answer.has_value(); });
        return m_shared->answer;
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::optional<Answer> answer;
        int calls = 0;
    };
    std::shared_ptr<Shared> m_shared;
    platform::CommandReply m_reply;
};

inline platform::CommandCall make_call(const platform::AppHandle& app, std::string name, platform::Payload payload,
                                       const RecordedReply& reply) {
    return platform::CommandCall{std::move(name), std::move(payload), platform::Webview{"main", "main", app},
                                 reply.reply(), {}};
}

inline platform::Payload json_payload(const nlohmann::json& args) { return platform::JsonPayload{args.dump()}; }

// The page's `bytes` argument: a JSON array of numbers.
inline nlohmann::json byte_array(const std::vector<std::uint8_t>& bytes) {
    nlohmann::json array = nlohmann::json::array();
    for (auto b : bytes) array.push_back(b);
    return array;
}

inline std::vector<std::uint8_t> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Dispatches one call and waits for its answer, running the loop meanwhile.
inline std::optional<Answer> call_command(TestApp& app, std::string name, platform::Payload payload) {
    RecordedReply reply;
    if (!dispatch_command(make_call(app.handle(), std::move(name), std::move(payload), reply))) return std::nullopt;
    return reply.wait(app.backend());
}

inline std::optional<Answer> call_command(TestApp& app, std::string name, const nlohmann::json& args) {
    return call_command(app, std::move(name), json_payload(args));
}

}  // namespace telva::testing
