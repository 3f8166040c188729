#include "platform/base/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {
namespace {
thread_local std::string t_thread_name;  // empty: unnamed
}

std::string current_thread_name() { return t_thread_name.empty() ? "<unnamed>" : t_thread_name; }

void set_current_thread_name(std::string_view name) {
    t_thread_name = std::string(name);
    // The kernel keeps at most 15 bytes of a thread's name.
    std::string kernel_name = t_thread_name.substr(0, 15);
    pthread_setname_np(pthread_self(), kernel_name.c_str());
}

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

}  // namespace platform
