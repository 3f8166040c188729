/*
 * Implements the test backend's event loop and its recorded window, menu and panel operations.
 * Posted tasks go into a queue guarded by the mutex. run_pending swaps the whole queue out and
 * runs that batch without the lock, and run_until alternates batches with waits on the condition
 * variable until its predicate holds or the deadline passes. run drives that loop after start, and
 * end_loop closes the queue so later posts fail. Window records, counters and exit_code are
 * touched without the lock, so they belong to the main thread.
 */
#include "platform/backends/headless/headless_backend.hpp"

namespace platform::headless {

// The main thread's id is stored under the lock because on_main_thread may read it from any
// thread. The result of installing the default menu is discarded, so a scripted failure does not
// stop the launch.
void HeadlessBackend::start(BackendHost& host) {
    {
        std::lock_guard lock(m_mutex);
        m_main_thread = std::this_thread::get_id();
    }
    if (auto menu = host.current_app_menu()) (void)install_app_menu(*menu);
    host.launch();
}

// Returns after an exit is requested or after 24 hours, whichever comes first. end_loop then drops
// whatever is still queued.
bool HeadlessBackend::run(BackendHost& host) {
    start(host);
    run_until(
        [this] {
            std::lock_guard lock(m_mutex);
            return m_exit_requested;
        },
        std::chrono::hours(24));
    end_loop();
    return true;
}

// Refused once end_loop has run, so no task lands in a queue that nothing drains. The notify wakes
// a run_until that is waiting for work.
bool HeadlessBackend::post_to_main_thread(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (m_loop_ended) return false;
    m_queue.push_back(std::move(task));
    m_posted.notify_all();
    return true;
}

// Before start, m_main_thread is a default id, which equals no running thread's id, so every
// caller gets false.
bool HeadlessBackend::on_main_thread() const {
    std::lock_guard lock(m_mutex);
    return std::this_thread::get_id() == m_main_thread;
}

// On the main thread the request takes effect at once. Elsewhere it is posted, so exit_code, which
// has no lock, is written only on the main thread; after end_loop the post fails and the request
// is dropped.
void HeadlessBackend::request_exit(int code) {
    auto request = [this, code] {
        exit_code = code;
        std::lock_guard lock(m_mutex);
        m_exit_requested = true;
    };
    if (on_main_thread()) {
        request();
    } else if (!post_to_main_thread(request)) {
        // The loop is gone; nothing is left to end.
    }
}

// Because the queue is swapped out under the lock and the batch runs unlocked, a task may post
// more work. That work waits for the next batch instead of running in this one.
std::size_t HeadlessBackend::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_queue);
    }
    for (auto& task : batch) task();
    return batch.size();
}

// Example: with a 100 ms timeout and nothing posted, the wait times out, one last batch runs, and
// the predicate's value is the answer.
bool HeadlessBackend::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        run_pending();
        if (done()) return true;
        std::unique_lock lock(m_mutex);
        // The predicate is checked before waiting, so a post made between run_pending and taking
        // the lock is not missed, and spurious wakeups are ignored.
        if (!m_posted.wait_until(lock, deadline, [this] { return !m_queue.empty(); })) {
            lock.unlock();
            run_pending();
            return done();
        }
    }
}

// Queued tasks are never run. They are destroyed when `dropped` goes out of scope, after the lock
// is released, so their captures' destructors run without m_mutex held.
void HeadlessBackend::end_loop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_loop_ended = true;
        dropped.swap(m_queue);
    }
}

// A label already present is replaced by a fresh record, which also empties its operation log.
std::expected<void, std::string> HeadlessBackend::create_window(const WindowSettings& settings, std::string page_url) {
    if (fail_window_creation) return std::unexpected(*fail_window_creation);
    WindowRecord record;
    record.settings = settings;
    record.page_url = std::move(page_url);
    record.visible = settings.visible;
    record.focused = settings.focus;
    windows[settings.label] = std::move(record);
    return {};
}

bool HeadlessBackend::has_window(std::string_view label) const { return windows.find(label) != windows.end(); }

std::expected<void, std::string> HeadlessBackend::window_unminimize(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected(std::string("window not found"));
    it->second.operations.push_back("unminimize");
    it->second.minimized = false;
    return {};
}

std::expected<void, std::string> HeadlessBackend::window_show(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected(std::string("window not found"));
    it->second.operations.push_back("show");
    it->second.visible = true;
    return {};
}

// The call is logged even when the window is minimized or hidden and focus does not change.
std::expected<void, std::string> HeadlessBackend::window_focus(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected(std::string("window not found"));
    it->second.operations.push_back("focus");
    // Focus acts only on a window that is neither minimized nor hidden.
    if (!it->second.minimized && it->second.visible) it->second.focused = true;
    return {};
}

std::expected<void, std::string> HeadlessBackend::show_app() {
    ++show_app_calls;
    return {};
}

// A failed install adds nothing to installed_menus.
std::expected<void, std::string> HeadlessBackend::install_app_menu(const Menu& menu) {
    if (fail_menu_install) {
        std::string text = *fail_menu_install;
        fail_menu_install.reset();
        return std::unexpected(text);
    }
    installed_menus.push_back(menu);
    return {};
}

// Every request is recorded, even a cancelled one. The answer is given before this returns, and a
// chosen path arrives as a one-element list.
void HeadlessBackend::show_save_panel(SavePanelRequest request, PanelAnswer answer) {
    save_panels.push_back(request);
    std::optional<std::string> chosen = save_panel_script ? save_panel_script(request) : std::nullopt;
    if (chosen) {
        answer(std::vector<std::string>{*chosen});
    } else {
        answer(std::nullopt);
    }
}

// Unlike save requests, open requests are not recorded. The script's answer is passed through
// unchanged.
void HeadlessBackend::show_open_panel(OpenPanelRequest request, PanelAnswer answer) {
    answer(open_panel_script ? open_panel_script(request) : std::nullopt);
}

// An unknown label is ignored. Closing the last window calls request_exit(0), which on the main
// thread sets the exit flag at once.
void HeadlessBackend::close_window(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    windows.erase(it);
    if (windows.empty()) request_exit(0);
}

}  // namespace platform::headless
