/*
 * Checks start_engine and stop_engine, which keep at most one engine child in the app's registered
 * ServerProcess, together with registering and looking up managed state. The fixture builds a
 * TestApp whose engine is a helper program beside a temporary folder, launches it and registers an
 * empty ServerProcess. The helpers write the arguments, environment and end of stdin they see into
 * the record file named by RECORD_ENV_FILE, which tests poll with wait_for_text. Tests cover
 * repeated start and stop, an engine that exits on its own, a missing or rejected executable, port
 * and folder variables per app identity, releasing the child handle, a failure mark on its lock,
 * and second or missing registrations.
 */
#include "src/engine_control.hpp"

#include <gtest/gtest.h>

#include "tests/fixtures/engine_fixture.hpp"

namespace telva {
namespace {

using namespace testing;

class EngineControl : public ::testing::Test {
protected:
    // The helper name is unused here; the engine's location arrives through options, and
    // registration must follow launch so the state exists before any start.
    void make_app(const char* helper, TestAppOptions options) {
        app.emplace(options);
        app->launch();
        ASSERT_TRUE(register_server_process(app->handle(), ServerProcess{}));
        (void)helper;
    }
    // A null helper leaves no engine at the expected place, which the missing-engine test relies
    // on.
    void make_app(const char* helper) { make_app(helper, engine_beside(dir, helper)); }
    // Stops any engine left running so no child outlives the test; the result is ignored because a
    // failing test may have left the lock marked.
    ~EngineControl() override {
        if (app) (void)stop_engine(app->handle());
    }

    TempDir dir;
    std::filesystem::path record = dir / "record.txt";
    // Declared before app so the variable is already set when the engine is started and inherits
    // the environment.
    ScopedEnv record_env{"RECORD_ENV_FILE", record.string()};
    std::optional<TestApp> app;
};

TEST_F(EngineControl, KeepsExactlyOneEngine) {
    make_app("record_env_engine");
    auto handle = app->handle();
    ASSERT_TRUE(start_engine(handle));
    int first = stored_child_pid(handle);
    ASSERT_GT(first, 0);
    // Waits until the engine has written its argument line, so the second start below meets a
    // running child.
    ASSERT_TRUE(wait_for_text(record, "arg "));
    // A second start with a stored child starts nothing.
    ASSERT_TRUE(start_engine(handle));
    EXPECT_EQ(stored_child_pid(handle), first);

    ASSERT_TRUE(stop_engine(handle));
    EXPECT_EQ(stored_child_pid(handle), -1);
    // Stop clears the stored pid and the process really ends.
    EXPECT_TRUE(wait_until_gone(first));
    // Stopping with nothing stored, and again, both succeed.
    EXPECT_TRUE(stop_engine(handle));
    EXPECT_TRUE(stop_engine(handle));
    ASSERT_TRUE(start_engine(handle));
    // A start after the stops launches a fresh child with a new pid.
    EXPECT_NE(stored_child_pid(handle), first);
}

// A handle stays stored after its engine exits, so start reports success without relaunching until
// stop clears it.
TEST_F(EngineControl, AnEngineThatEndedByItselfStaysStartedUntilStopped) {
    make_app("exit_at_once_engine");
    auto handle = app->handle();
    ASSERT_TRUE(start_engine(handle));
    int first = stored_child_pid(handle);
    ASSERT_TRUE(wait_until_gone(first));
    ASSERT_TRUE(start_engine(handle));
    EXPECT_EQ(stored_child_pid(handle), first) << "a stored handle counts as started";
    // Give the plug-in's waiter time to collect the end; the kill then sends nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(stop_engine(handle));
    ASSERT_TRUE(start_engine(handle));
    EXPECT_NE(stored_child_pid(handle), first);
}

TEST_F(EngineControl, MissingEngineAnswersTheNoSuchFileText) {
    make_app(nullptr);
    // A null helper leaves no executable, and the error keeps the operating system's own message
    // text.
    auto started = start_engine(app->handle());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(stored_child_pid(app->handle()), -1);
}

// No make_app here, so the fixture's app stays empty and its destructor stops nothing; the
// ShellPlugin's path resolver fails and start_engine answers its text unchanged.
TEST_F(EngineControl, AnExecutablePathErrorIsAnsweredAsItsText) {
    auto backend = std::make_unique<platform::headless::HeadlessBackend>();
    platform::Builder builder(std::move(backend));
    builder.plugin(
        std::make_unique<platform::shell::ShellPlugin>([]() -> std::expected<std::filesystem::path, std::string> {
            return std::unexpected(std::string("the executable's path contains a symbolic link: /opt/link"));
        }));
    auto built = builder.build(create_app_context(EmbeddedAssetTable{}));
    ASSERT_TRUE(built);
    auto handle = built->handle();
    ASSERT_TRUE(register_server_process(handle, ServerProcess{}));
    auto started = start_engine(handle);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "the executable's path contains a symbolic link: /opt/link");
}

TEST_F(EngineControl, NormalIdentityGivesPort8892AndPassesFolderVariablesThrough) {
    ScopedEnv vault("QUOR_VADE_VAULT", "/inherited/vault");
    // Unset here, so the check below shows the engine gets no data folder in the normal identity.
    ScopedEnv data("QUOR_VADE_DATA_DIR", std::nullopt);
    make_app("record_env_engine");
    ASSERT_TRUE(start_engine(app->handle()));
    ASSERT_TRUE(wait_for_text(record, "env PORT="));
    std::string text = read_file(record);
    EXPECT_NE(text.find("env PORT=8892\n"), std::string::npos) << text;
    EXPECT_NE(text.find("env QUOR_VADE_VAULT=/inherited/vault\n"), std::string::npos);
    EXPECT_EQ(text.find("env QUOR_VADE_DATA_DIR="), std::string::npos);
    // The first and last "arg " entries are the same, so the engine was started with nothing
    // beyond its own name.
    EXPECT_EQ(text.find("arg "), text.rfind("arg ")) << "only argv[0], no arguments";
}

// The update-test identity uses port 18992 and derives both folders from HOME: the data folder is
// HOME/Library/Application Support/<identifier> and the vault is its vault subfolder, replacing
// the inherited vault value.
TEST_F(EngineControl, UpdateTestIdentityGivesPort18992AndBothFolders) {
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv vault("QUOR_VADE_VAULT", "/inherited/vault");
    TestAppOptions options = engine_beside(dir, "record_env_engine");
    options.identifier = std::string(UPDATE_TEST_IDENTIFIER);
    make_app("record_env_engine", options);
    ASSERT_TRUE(start_engine(app->handle()));
    ASSERT_TRUE(wait_for_text(record, "env PORT="));
    std::string text = read_file(record);
    std::string data_dir = (dir.path() / "Library/Application Support" / UPDATE_TEST_IDENTIFIER).string();
    EXPECT_NE(text.find("env PORT=18992\n"), std::string::npos) << text;
    EXPECT_NE(text.find("env QUOR_VADE_DATA_DIR=" + data_dir + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("env QUOR_VADE_VAULT=" + data_dir + "/vault\n"), std::string::npos) << text;
    // The folders are only passed on, never created.
    EXPECT_FALSE(std::filesystem::exists(data_dir)) << "nothing is created on disk";
}

TEST_F(EngineControl, UpdateTestIdentityWithoutHomeAnswersUnknownPath) {
    ScopedEnv home("HOME", "");
    TestAppOptions options = engine_beside(dir, "record_env_engine");
    options.identifier = std::string(UPDATE_TEST_IDENTIFIER);
    make_app("record_env_engine", options);
    // With HOME empty and the user folder lookup giving nothing, start fails with "unknown path"
    // and stores no child.
    app->core().user_database_home = [] { return std::nullopt; };
    auto started = start_engine(app->handle());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "unknown path");
    EXPECT_EQ(stored_child_pid(app->handle()), -1);
}

TEST_F(EngineControl, TheEnginesStdinEndsWhenItsHandleIsReleased) {
    make_app("record_env_engine");
    ASSERT_TRUE(start_engine(app->handle()));
    ASSERT_TRUE(wait_for_text(record, "arg "));
    int pid = stored_child_pid(app->handle());
    {
        // The guard lives only in this block, so the lock is free again before the test waits on
        // the engine.
        auto guard = lookup_server_process(app->handle()).child.lock();
        guard->reset();  // released, not killed
    }
    // Releasing the handle closes the engine's stdin, and the helper engine records that and
    // exits.
    EXPECT_TRUE(wait_for_text(record, "stdin-eof"));
    EXPECT_TRUE(wait_until_gone(pid));
}

TEST_F(EngineControl, AFailureMarkMakesStartAndStopAnswerEngineLockFailed) {
    make_app("record_env_engine");
    auto handle = app->handle();
    ASSERT_TRUE(start_engine(handle));
    int pid = stored_child_pid(handle);
    try {
        // Throwing while a guard is held leaves a failure mark on the lock.
        auto guard = lookup_server_process(handle).child.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {}
    // Two starts and a stop in between all meet the mark and change nothing.
    for (auto* op : {start_engine, stop_engine, start_engine}) {
        auto result = op(handle);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Engine lock failed");
    }
    EXPECT_EQ(stored_child_pid(handle), pid) << "nothing changed";
    auto guard = lookup_server_process(handle).child.lock();
    EXPECT_TRUE(guard.marked());
    // The engine must be killed directly because stop_engine now refuses.
    kill(pid, SIGKILL);
}

TEST(ManagedState, SecondRegistrationsAreRefusedAndLeaveTheFirstInPlace) {
    TempDir dir;
    ScopedEnv record_env("RECORD_ENV_FILE", (dir / "record.txt").string());
    TestApp app(engine_beside(dir, "record_env_engine"));
    auto handle = app.handle();
    ASSERT_TRUE(register_server_process(handle, ServerProcess{}));
    ASSERT_TRUE(start_engine(handle));
    int pid = stored_child_pid(handle);
    // A second ServerProcess is refused and the running child stays in the first one.
    EXPECT_FALSE(register_server_process(handle, ServerProcess{}));
    EXPECT_EQ(stored_child_pid(handle), pid);

    auto first = std::make_shared<std::atomic<bool>>(true);
    auto second = std::make_shared<std::atomic<bool>>(true);
    ASSERT_TRUE(register_language_watcher(handle, LanguageWatcher{first}));
    EXPECT_FALSE(register_language_watcher(handle, LanguageWatcher{second}));
    EXPECT_EQ(lookup_language_watcher(handle).running, first);
    // The refused LanguageWatcher is dropped, so only the local pointer still holds second.
    EXPECT_EQ(second.use_count(), 1) << "the refused value's share is released";
    ASSERT_TRUE(stop_engine(handle));
}

// Each lookup without a prior registration throws FatalError whose message names the missing state
// type.
TEST(ManagedState, LookupBeforeRegistrationIsFatal) {
    TestApp app;
    try {
        (void)lookup_server_process(app.handle());
        FAIL() << "no fatal error";
    } catch (const platform::FatalError& error) {
        EXPECT_EQ(error.message, "state() called before manage() for ServerProcess");
    }
    try {
        (void)lookup_language_watcher(app.handle());
        FAIL() << "no fatal error";
    } catch (const platform::FatalError& error) {
        EXPECT_EQ(error.message, "state() called before manage() for LanguageWatcher");
    }
}

TEST(ManagedState, DestroyingAServerProcessReleasesItsChildWithoutKilling) {
    TempDir dir;
    auto record = dir / "record.txt";
    ScopedEnv record_env("RECORD_ENV_FILE", record.string());
    TestApp app(engine_beside(dir, "record_env_engine"));
    int pid = -1;
    {
        // A local ServerProcess that takes over the running child, so its destructor is what
        // releases it.
        ServerProcess server;
        ASSERT_TRUE(register_server_process(app.handle(), ServerProcess{}));
        ASSERT_TRUE(start_engine(app.handle()));
        auto guard = lookup_server_process(app.handle()).child.lock();
        pid = (*guard)->pid();
        // The child is moved into the local state and the registered one emptied, leaving the
        // local object as its only holder.
        server.child.lock()->emplace(std::move(**guard));
        guard->reset();
        ASSERT_TRUE(wait_for_text(record, "arg "));
    }  // destroyed here
    // The engine saw its stdin end; it is this test engine's choice to exit then.
    EXPECT_TRUE(wait_for_text(record, "stdin-eof"));
    EXPECT_TRUE(wait_until_gone(pid));
}

}  // namespace
}  // namespace telva
