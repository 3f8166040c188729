/*
 * Runs a caller's body on a new pthread with a chosen stack size and name, and joins it.
 * start_pthread packs the name and body into a heap Start, whose ownership passes to thread_entry
 * once pthread_create succeeds. The entry names the thread and runs the body. It turns a fatal
 * error or any other exception into a report, so the thread ends by returning null.
 * describe_os_error formats a system error for diagnostics.
 */
#include "platform/base/thread.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>

#include "platform/base/fatal.hpp"
#include "platform/base/thread_name.hpp"

namespace platform {
namespace detail {
namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_entry(void* raw) {
    // Takes ownership of the Start handed over by start_pthread, so it is freed however the body
    // ends.
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    set_current_thread_name(start->name);
    try {
        start->body();
#if defined(__GLIBCXX__)
    } catch (const abi::__forced_unwind&) {
        throw;  // a cancelled thread must finish unwinding
#endif
    } catch (const FatalError&) {
        // The report has been written; the joiner sees an empty result.
    } catch (...) {
        // Reported the same way, and the joiner sees an empty result as well.
        report_uncaught_exception();
    }
    return nullptr;
}

}  // namespace

std::expected<void*, std::error_code> start_pthread(const std::string& name, std::size_t stack_size,
                                                    std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
        pthread_attr_destroy(&attr);
        return std::unexpected(std::error_code(rc, std::system_category()));
    }
    auto* start = new Start{name, std::move(body)};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_entry, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The thread never ran, so its entry never took the Start; it is freed here instead.
        delete start;
        return std::unexpected(std::error_code(rc, std::system_category()));
    }
    return reinterpret_cast<void*>(thread);
}

void join_pthread(void* handle) { pthread_join(reinterpret_cast<pthread_t>(handle), nullptr); }

}  // namespace detail

std::string describe_os_error(const std::error_code& error) {
    return "Os { code: " + std::to_string(error.value()) + ", kind: " + error.category().name() + ", message: \"" +
           error.message() + "\" }";
}

}  // namespace platform
