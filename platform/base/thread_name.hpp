#pragma once
// The calling thread's name, as failure reports show it and as the kernel keeps it.

#include <string>
#include <string_view>

namespace platform {

// Whether naming a thread also gives its kernel task the name. The first thread's kernel name
// is the process's name (what ps, top and pgrep show), so that thread keeps the executable's.
enum class KernelName { Set, Keep };

// "<unnamed>" for a thread that was never named ("main" on the first thread once started).
std::string current_thread_name();
// The name failure reports show, whole; the kernel keeps the first 15 bytes of it.
void set_current_thread_name(std::string_view name, KernelName kernel = KernelName::Set);

}  // namespace platform
