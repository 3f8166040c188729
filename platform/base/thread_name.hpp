#pragma once
// The calling thread's name, as failure reports show it and as the kernel keeps it.

#include <string>
#include <string_view>

namespace platform {

// "<unnamed>" for a thread that was never named ("main" on the first thread once started).
std::string current_thread_name();
// The kernel keeps the first 15 bytes; reports show the whole name.
void set_current_thread_name(std::string_view name);

}  // namespace platform
