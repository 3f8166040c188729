#pragma once
// Fatal errors: a report naming the thread, the source location and the message on standard
// error, then the process ends.

#include <source_location>
#include <string>
#include <string_view>

namespace platform {

// The exit status of a fatal error on the main routine's way to the event loop.
inline constexpr int FATAL_EXIT_STATUS = 101;

// Thrown by `fatal_error`; the thread's entry catches it (see start.hpp and thread.hpp).
struct FatalError {
    std::string message;
};

// Writes the failure report "thread '<name>' failed at <file>:<line>:<column>:" and the
// message, then unwinds the calling thread with FatalError. The start routine turns that into
// exit status 101; a thread started by `spawn_named_thread` hands it to its joiner.
[[noreturn]] void fatal_error(std::string_view message, std::source_location where = std::source_location::current());

// Writes the failure report only.
void write_failure_report(std::string_view message, std::source_location where);

// Writes `line` and a line break to standard error (nothing when it is empty), then ends the
// process at once with `status`: no clean-up runs and no other thread is waited for. For the
// failures after which nothing of the program may run any more.
[[noreturn]] void end_process(std::string_view line, int status = FATAL_EXIT_STATUS);

// For the entry of a thread, inside a `catch (...)` of an exception other than FatalError:
// a failed allocation ends the process at once with "memory allocation of <n> bytes failed", as
// an abort (not with status 101); any other exception is written as the thread's failure report, with the
// exception's text, and the caller goes on as after a fatal error.
void report_uncaught_exception(std::source_location where = std::source_location::current());

}  // namespace platform
