#include "platform/base/thread_name.hpp"

#include <pthread.h>

namespace platform {
namespace {
thread_local std::string t_thread_name;  // empty: unnamed
}

std::string current_thread_name() { return t_thread_name.empty() ? "<unnamed>" : t_thread_name; }

void set_current_thread_name(std::string_view name, KernelName kernel) {
    t_thread_name = std::string(name);
    if (kernel == KernelName::Keep) return;
    // The kernel keeps at most 15 bytes of a thread's name.
    std::string kernel_name = t_thread_name.substr(0, 15);
    pthread_setname_np(pthread_self(), kernel_name.c_str());
}

}  // namespace platform
