/*
 * Checks how handle_run_event reacts to run events on a headless TestApp. A Reopen shows the app
 * and, when a window labelled main exists, unminimizes, shows and focuses it in that order. The
 * other listed kinds leave the window alone. An Exit clears the flag shared with the registered
 * LanguageWatcher and kills the engine child, which the ExitHandling fixture sets up by
 * registering a watcher and a ServerProcess before each test.
 */
#include "src/lifecycle.hpp"

#include <gtest/gtest.h>

#include "src/engine_control.hpp"
#include "tests/fixtures/engine_fixture.hpp"

namespace telva {
namespace {

using namespace testing;
using platform::RunEvent;
using platform::RunEventKind;

TEST(RevealMainWindow, ShowsTheAppThenUnminimizesShowsAndFocusesMain) {
    TestApp app;
    app.launch();  // the ready event already revealed it once
    auto& main = app.backend().windows.at("main");
    // Operations are cleared and the window left minimized and unfocused so that only what the
    // Reopen does is recorded and its effect is visible.
    main.operations.clear();
    main.minimized = true;
    main.focused = false;
    // Launch already counted one show, so the check is made against this baseline.
    int shown_before = app.backend().show_app_calls;
    handle_run_event(app.handle(), RunEvent(RunEventKind::Reopen));
    EXPECT_EQ(app.backend().show_app_calls, shown_before + 1);
    EXPECT_EQ(main.operations, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_TRUE(main.focused);
}

TEST(RevealMainWindow, WithoutAMainWindowOnlyTheAppIsShown) {
    TestApp app;
    app.launch();
    app.backend().windows.clear();
    int shown_before = app.backend().show_app_calls;
    handle_run_event(app.handle(), RunEvent(RunEventKind::Reopen));
    EXPECT_EQ(app.backend().show_app_calls, shown_before + 1);
    EXPECT_TRUE(app.backend().windows.empty()) << "no window is created";
}

TEST(HandleRunEvent, OtherEventsChangeNothing) {
    TestApp app;
    app.launch();
    auto& main = app.backend().windows.at("main");
    main.operations.clear();
    // Reopen and Exit are left out because they are the kinds that act.
    for (auto kind : {RunEventKind::ExitRequested, RunEventKind::WindowEvent, RunEventKind::WebviewEvent,
                      RunEventKind::MenuEvent, RunEventKind::MainEventsCleared})
        handle_run_event(app.handle(), RunEvent(kind));
    EXPECT_TRUE(main.operations.empty());
}

class ExitHandling : public ::testing::Test {
protected:
    ExitHandling() {
        handle = app.handle();
        EXPECT_TRUE(register_language_watcher(handle, LanguageWatcher{running}));
        EXPECT_TRUE(register_server_process(handle, ServerProcess{}));
    }
    TempDir dir;
    ScopedEnv record_env{"RECORD_ENV_FILE", (dir / "record.txt").string()};
    TestApp app{engine_beside(dir, "record_env_engine")};
    platform::AppHandle handle;
    // Members are built before the constructor body runs, so the watcher and the test read this
    // same flag.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(ExitHandling, ClearsRunningAndKillsTheEngine) {
    ASSERT_TRUE(start_engine(handle));
    // Read before the exit, because afterwards the stored pid is -1.
    int pid = stored_child_pid(handle);
    handle_run_event(handle, RunEvent(RunEventKind::Exit));
    EXPECT_FALSE(running->load());
    EXPECT_EQ(stored_child_pid(handle), -1);
    EXPECT_TRUE(wait_until_gone(pid));
    // The missing stdin-eof in the engine's record marks an engine ended by the kill rather than
    // by its input closing.
    EXPECT_EQ(read_file(dir / "record.txt").find("stdin-eof"), std::string::npos) << "killed, not released";
}

TEST_F(ExitHandling, AfterAStopNothingIsKilled) {
    ASSERT_TRUE(start_engine(handle));
    ASSERT_TRUE(stop_engine(handle));
    handle_run_event(handle, RunEvent(RunEventKind::Exit));
    EXPECT_FALSE(running->load());
    EXPECT_EQ(stored_child_pid(handle), -1);
}

TEST_F(ExitHandling, ClosingTheLastWindowEndsTheAppThroughTheExitEvent) {
    ASSERT_TRUE(start_engine(handle));
    int pid = stored_child_pid(handle);
    // The window goes away once the loop runs; with no window left the app exits.
    app.backend().post_to_main_thread([this] { app.backend().close_window("main"); });
    app.app().run_to_exit(handle_run_event);
    EXPECT_FALSE(running->load());
    EXPECT_EQ(stored_child_pid(handle), -1);
    EXPECT_TRUE(wait_until_gone(pid));
    EXPECT_EQ(app.backend().exit_code, 0);
}

}  // namespace
}  // namespace telva
