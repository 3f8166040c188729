#pragma once
// An in-memory backend for tests: the same interface as the product's, with an event loop that
// the test drives from its own thread (which becomes the main thread), recorded windows and
// menus, and panels that answer from a script.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/backend.hpp"

namespace platform::headless {

struct WindowRecord {
    WindowSettings settings;
    std::string page_url;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::vector<std::string> operations;  // "unminimize", "show", "focus", in call order
};

class HeadlessBackend final : public Backend {
public:
    // ---- Backend ----
    bool run(BackendHost& host) override;
    bool post_to_main_thread(std::function<void()> task) override;
    bool on_main_thread() const override;
    void request_exit(int code) override;
    std::expected<void, std::string> create_window(const WindowSettings& settings, std::string page_url) override;
    bool has_window(std::string_view label) const override;
    std::expected<void, std::string> window_unminimize(std::string_view label) override;
    std::expected<void, std::string> window_show(std::string_view label) override;
    std::expected<void, std::string> window_focus(std::string_view label) override;
    std::expected<void, std::string> show_app() override;
    std::expected<void, std::string> install_app_menu(const Menu& menu) override;
    void set_instance_unique(bool unique) override { instance_unique.push_back(unique); }
    void show_save_panel(SavePanelRequest request, PanelAnswer answer) override;
    void show_open_panel(OpenPanelRequest request, PanelAnswer answer) override;

    // ---- driving the loop from the test ----
    // The calling thread becomes the main thread; the default menu is installed and the
    // application launched (windows, setup hook, ready). Does not loop.
    void start(BackendHost& host);
    // Runs the tasks posted so far. Answers how many ran.
    std::size_t run_pending();
    // Runs posted tasks as they come until `done` holds or `timeout` passes.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Ends the loop: later posts fail. Does not run the exit event (App::run_to_exit does).
    void end_loop();

    // ---- scripted behaviour ----
    // Answers every save panel; by default a panel is cancelled.
    std::function<std::optional<std::string>(const SavePanelRequest&)> save_panel_script;
    std::function<std::optional<std::vector<std::string>>(const OpenPanelRequest&)> open_panel_script;
    // When set, the next menu installation fails with this text.
    std::optional<std::string> fail_menu_install;
    std::optional<std::string> fail_window_creation;

    // ---- records ----
    std::map<std::string, WindowRecord, std::less<>> windows;
    std::vector<Menu> installed_menus;
    std::vector<SavePanelRequest> save_panels;
    int show_app_calls = 0;
    std::vector<bool> instance_unique;  // each change, in order
    std::optional<int> exit_code;
    // Removes a window, as the user closing it does; with no window left an exit is requested.
    void close_window(std::string_view label);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
    std::thread::id m_main_thread;
    bool m_loop_ended = false;
    bool m_exit_requested = false;
};

}  // namespace platform::headless
