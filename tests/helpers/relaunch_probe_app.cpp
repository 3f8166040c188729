// Calls restart_after_update the way a page does, from wherever this executable has been put,
// and writes the answer and whether an exit was requested to standard error:
//   resolved <JSON value> | rejected <JSON text>
//   exit <code> | exit none

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/headless/headless_backend.hpp"
#include "src/dispatcher.hpp"

int main() {
    auto backend_owner = std::make_unique<platform::headless::HeadlessBackend>();
    auto* backend = backend_owner.get();
    platform::Builder builder(std::move(backend_owner));
    builder.invoke_handler(telva::dispatch_command);
    auto built = builder.build(telva::create_app_context(telva::EmbeddedAssetTable{}));
    if (!built) {
        std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
        return 2;
    }
    auto app = built->handle();
    backend->start(app.core());

    std::mutex mutex;
    std::optional<std::string> answer;
    platform::CommandReply reply([&](bool resolved, std::string json_text) {
        std::lock_guard lock(mutex);
        answer = std::string(resolved ? "resolved " : "rejected ") + json_text;
    });
    auto answered = [&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
    };
    platform::CommandCall call{"restart_after_update", platform::JsonPayload{"{}"},
                               platform::Webview{"main", "main", app}, reply, {}};
    if (!telva::dispatch_command(std::move(call))) return 3;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answered() && std::chrono::steady_clock::now() < deadline)
        backend->run_until(answered, std::chrono::milliseconds(5));
    // An exit request from a worker thread arrives as a posted task.
    backend->run_pending();
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s\n", answer.value_or("unanswered").c_str());
    if (backend->exit_code) {
        std::fprintf(stderr, "exit %d\n", *backend->exit_code);
    } else {
        std::fprintf(stderr, "exit none\n");
    }
    std::fflush(stderr);
    std::_Exit(0);
}
