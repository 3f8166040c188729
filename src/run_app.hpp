#pragma once
// The program's main routine: configure the application, build the context on a thread of its
// own, build the application and hand the main thread to its event loop.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "context/create_app_context.hpp"
#include "platform/api/backend.hpp"
#include "platform/base/fatal.hpp"
#include "platform/ipc/plugin.hpp"

namespace telva {

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr std::string_view CONTEXT_THREAD_NAME = "app-context";
inline constexpr int CONTEXT_PANIC_EXIT_CODE = platform::FATAL_EXIT_STATUS;
inline constexpr std::string_view CONTEXT_FAILURE_MESSAGE =
    "The generated application context failed during its creation.";

using BackendFactory = std::function<std::unique_ptr<platform::Backend>()>;

// The pieces of start-up: the backend is the caller's choice, the rest may be replaced by a
// test; the defaults are the product's.
struct StartupParts {
    BackendFactory backend;
    // The context thread's body.
    std::function<platform::AppContext(EmbeddedAssetTable)> context_body = run_context_thread;
    std::function<std::unique_ptr<platform::Plugin>()> updater;
    std::size_t context_stack_size = CONTEXT_THREAD_STACK_SIZE;
};

// Does not return: the event loop ends the process.
[[noreturn]] void run_app(BackendFactory backend);
[[noreturn]] void run_app_with(const StartupParts& parts);

}  // namespace telva
