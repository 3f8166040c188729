#pragma once
// The boundary between GLib's C callbacks and the shell's C++ code. No exception may unwind
// through GLib: a fatal error of the framework has written its report already and ends the
// process with its status; any other exception is reported as the thread's failure and ends it
// the same way (a failed allocation with its own line).

#include <utility>

#include "platform/base/fatal.hpp"

namespace platform::gtk {

// Runs `body` and answers its result; `fallback` is the type's value for the signature only,
// since every exception ends the process.
template <class R, class F>
R guard_callback(R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const FatalError&) {
        end_process({});
    } catch (...) {
        report_uncaught_exception();
        end_process({});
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
