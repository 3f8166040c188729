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

// The calling thread's name as the report shows it ("main" on the first thread).
std::string current_thread_name();
void set_current_thread_name(std::string_view name);

}  // namespace platform
