#pragma once
// The boundary between GLib's C callbacks and the shell's C++ code. No exception may unwind
// through GLib: a fatal error of the framework has written its report already and ends the
// process with its status; any other exception is reported and ends it the same way.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "platform/base/fatal.hpp"

namespace platform::gtk {

[[noreturn]] inline void end_after_uncaught(const char* what) {
    if (what != nullptr) {
        std::string line = std::string("uncaught exception in a toolkit callback: ") + what + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::fflush(stderr);
    _exit(FATAL_EXIT_STATUS);
}

// Runs `body` and answers its result; `fallback` is the type's value for the signature only,
// since every exception ends the process.
template <class R, class F>
R guard_callback(R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const FatalError&) {
        end_after_uncaught(nullptr);
    } catch (const std::exception& error) {
        end_after_uncaught(error.what());
    } catch (...) {
        end_after_uncaught("unknown exception");
    }
    return fallback;
}

template <class F>
void guard_callback(F&& body) noexcept {
    guard_callback(0, [&] {
        std::forward<F>(body)();
        return 0;
    });
}

}  // namespace platform::gtk
