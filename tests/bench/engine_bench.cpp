// Engine start and stop through the shell, side by side with a bare posix_spawn + kill of the
// same executable.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "src/engine_control.hpp"
#include "tests/fixtures/engine_fixture.hpp"

extern char** environ;

namespace {

using namespace telva;
using namespace telva::testing;

const std::string ENGINE = std::string(TEST_HELPERS_DIR) + "/stdin_wait_engine";

struct ShellEngine {
    TempDir dir;
    TestApp app{engine_beside(dir, "stdin_wait_engine")};
    ShellEngine() { register_server_process(app.handle(), ServerProcess{}); }
};

// Stops the engine outside the timed part and waits until the plug-in has collected it, so the
// next start does not share the machine with the last one's ending.
void stop_and_settle(ShellEngine& shell) {
    int pid = stored_child_pid(shell.app.handle());
    (void)stop_engine(shell.app.handle());
    while (std::filesystem::exists("/proc/" + std::to_string(pid)))
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void BM_ShellStartEngine(benchmark::State& state) {
    ShellEngine shell;
    for (auto _ : state) {
        if (!start_engine(shell.app.handle())) state.SkipWithError("start failed");
        state.PauseTiming();
        stop_and_settle(shell);
        state.ResumeTiming();
    }
}

void BM_ShellStopEngine(benchmark::State& state) {
    ShellEngine shell;
    for (auto _ : state) {
        state.PauseTiming();
        (void)start_engine(shell.app.handle());
        int pid = stored_child_pid(shell.app.handle());
        state.ResumeTiming();
        if (!stop_engine(shell.app.handle())) state.SkipWithError("stop failed");
        state.PauseTiming();
        while (std::filesystem::exists("/proc/" + std::to_string(pid)))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        state.ResumeTiming();
    }
}

// What the shell does at its barest: three pipes, spawn, and later SIGKILL and reap.
struct BareChild {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

BareChild bare_spawn() {
    int in[2], out[2], err[2];
    (void)!pipe2(in, O_CLOEXEC);
    (void)!pipe2(out, O_CLOEXEC);
    (void)!pipe2(err, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>(ENGINE.c_str()), nullptr};
    BareChild child;
    posix_spawn(&child.pid, ENGINE.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child.in = in[1];
    child.out = out[0];
    child.err = err[0];
    return child;
}

void bare_kill(BareChild& child) {
    kill(child.pid, SIGKILL);
    close(child.in);
}

void bare_reap(BareChild& child) {
    waitpid(child.pid, nullptr, 0);
    close(child.out);
    close(child.err);
}

void BM_BareSpawn(benchmark::State& state) {
    for (auto _ : state) {
        BareChild child = bare_spawn();
        state.PauseTiming();
        bare_kill(child);
        bare_reap(child);
        state.ResumeTiming();
    }
}

void BM_BareKill(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        BareChild child = bare_spawn();
        state.ResumeTiming();
        bare_kill(child);
        state.PauseTiming();
        bare_reap(child);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_ShellStartEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellStopEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareKill)->Unit(benchmark::kMicrosecond);

}  // namespace
