#pragma once
// Threads with a name and a stack size of the caller's choosing, whose result (or fatal end)
// is handed to the thread that joins them.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace platform {

namespace detail {
// Starts `body` on a new pthread. Answers the system error when the thread cannot be created.
std::expected<void*, std::error_code> start_pthread(const std::string& name, std::size_t stack_size,
                                                    std::function<void()> body);
void join_pthread(void* handle);
}  // namespace detail

// A joinable thread whose body produces a T. Joining answers the value, or nothing when the
// body ended by a fatal error or another exception (its failure report has already been
// written; a failed allocation has ended the process).
template <class T>
class NamedThread {
public:
    std::optional<T> join() {
        detail::join_pthread(m_handle);
        return std::move(m_slot->value);
    }

private:
    struct Slot {
        std::optional<T> value;
    };
    template <class U, class F, class... Args>
    friend std::expected<NamedThread<U>, std::error_code> spawn_named_thread(std::string, std::size_t, F, Args...);
    void* m_handle = nullptr;
    std::shared_ptr<Slot> m_slot;
};

// Starts `body` (a callable returning T) on a thread named `name` with a stack of
// `stack_size` bytes; `arguments` are moved into the thread and handed to `body` there.
template <class T, class F, class... Args>
std::expected<NamedThread<T>, std::error_code> spawn_named_thread(std::string name, std::size_t stack_size, F body,
                                                                  Args... arguments) {
    NamedThread<T> thread;
    thread.m_slot = std::make_shared<typename NamedThread<T>::Slot>();
    auto slot = thread.m_slot;
    auto started = detail::start_pthread(
        name, stack_size, [slot, body = std::move(body), ... arguments = std::move(arguments)]() mutable {
            slot->value.emplace(std::invoke(body, std::move(arguments)...));
        });
    if (!started) return std::unexpected(started.error());
    thread.m_handle = *started;
    return thread;
}

// A diagnostic description of a system error: its kind, code and message.
std::string describe_os_error(const std::error_code& error);

}  // namespace platform
