#include "platform/base/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "platform/base/thread_name.hpp"

namespace platform {
namespace {
// The size of the calling thread's last allocation that could not be met; 0 when none failed.
thread_local std::size_t t_failed_allocation = 0;

// Writes without allocating: also used when memory has run out.
void write_to_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void end_after_failed_allocation() {
    char line[96];
    const std::size_t size = t_failed_allocation;
    const int length = size != 0 ? std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size)
                                 : std::snprintf(line, sizeof line, "memory allocation failed\n");
    // The process ends at once, releasing nothing, as an abort and not with the fatal status.
    std::fflush(stderr);
    write_to_stderr(std::string_view(line, static_cast<std::size_t>(length)));
    std::abort();
}

}  // namespace

void write_failure_report(std::string_view message, std::source_location where) {
    std::string report = "thread '" + current_thread_name() + "' failed at " + where.file_name() + ":" +
                         std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" +
                         std::string(message) + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

void fatal_error(std::string_view message, std::source_location where) {
    write_failure_report(message, where);
    throw FatalError{std::string(message)};
}

void end_process(std::string_view line, int status) {
    std::fflush(stderr);
    if (!line.empty()) {
        write_to_stderr(line);
        write_to_stderr("\n");
    }
    std::_Exit(status);
}

void report_uncaught_exception(std::source_location where) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        end_after_failed_allocation();
    } catch (const std::exception& error) {
        write_failure_report(std::string("uncaught exception: ") + error.what(), where);
    } catch (...) {
        write_failure_report("uncaught exception of an unknown type", where);
    }
}

}  // namespace platform

// The program's allocation: the C library's, as the standard one, but it notes the size of a
// request that cannot be met, so that the failure can be reported with it. Array and no-throw
// forms come here through the standard library's own definitions. Builds with AddressSanitizer
// keep its allocator, which pairs every new with its own delete (the report then names no size).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_SANITIZED_ALLOCATOR 1
#endif
#if !defined(PLATFORM_SANITIZED_ALLOCATOR)
void* operator new(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* memory = std::malloc(size)) return memory;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            platform::t_failed_allocation = size;
            throw std::bad_alloc();
        }
        handler();
    }
}
#endif
