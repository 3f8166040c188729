#pragma once
// The shell's own values in the application's state store: the engine child's handle and the
// language watcher's running flag.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/api/app_handle.hpp"
#include "platform/plugins/shell/shell.hpp"

namespace telva {

using platform::shell::SidecarChild;

// A mutex with a failure mark: a holder that leaves its locked section by an exception marks
// it for good. A later lock still acquires the mutex and reports the mark.
template <class T>
class MarkedMutex {
public:
    class Guard {
    public:
        explicit Guard(MarkedMutex& owner)
            : m_owner(owner), m_lock(owner.m_mutex), m_unwinding_before(std::uncaught_exceptions()) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            // An exception that began after the lock was taken is unwinding through us.
            if (std::uncaught_exceptions() > m_unwinding_before) m_owner.m_marked = true;
        }
        bool marked() const { return m_owner.m_marked; }
        T& operator*() { return m_owner.m_value; }
        T* operator->() { return &m_owner.m_value; }

    private:
        MarkedMutex& m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_unwinding_before;
    };

    MarkedMutex() = default;
    explicit MarkedMutex(T value) : m_value(std::move(value)) {}
    MarkedMutex(MarkedMutex&& other) noexcept : m_value(std::exchange(other.m_value, T{})), m_marked(other.m_marked) {}

    Guard lock() { return Guard(*this); }

private:
    std::mutex m_mutex;
    T m_value{};
    bool m_marked = false;
};

struct ServerProcess {
    MarkedMutex<std::optional<SidecarChild>> child;

    ServerProcess() = default;
    ServerProcess(ServerProcess&&) noexcept = default;
    // Destroying releases a stored child (closing its stdin) without killing it.
    ~ServerProcess();
};

struct LanguageWatcher {
    std::shared_ptr<std::atomic<bool>> running;
};

bool register_server_process(const platform::AppHandle& app, ServerProcess value);
bool register_language_watcher(const platform::AppHandle& app, LanguageWatcher value);
// Fatal with "state() called before manage() for ServerProcess" when not registered.
ServerProcess& lookup_server_process(const platform::AppHandle& app,
                                     std::source_location where = std::source_location::current());
LanguageWatcher& lookup_language_watcher(const platform::AppHandle& app,
                                         std::source_location where = std::source_location::current());

void destroy_server_process(ServerProcess& value);

}  // namespace telva
