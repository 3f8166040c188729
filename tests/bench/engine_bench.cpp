// Engine start and stop through the shell, side by side with a bare posix_spawn + kill of the
// same executable: each on its own, and in pairs that give the ratio of the two.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The times of paired runs; the iteration time is the shell's.
struct Pairs {
    std::vector<double> ratios, shell_times, bare_times;
    void add(benchmark::State& state, double shell_time, double bare_time) {
        ratios.push_back(shell_time / bare_time);
        shell_times.push_back(shell_time * 1e6);
        bare_times.push_back(bare_time * 1e6);
        state.SetIterationTime(shell_time);
    }
    void report(benchmark::State& state) {
        state.counters["ratio"] = median(std::move(ratios));
        state.counters["shell_us"] = median(std::move(shell_times));
        state.counters["bare_us"] = median(std::move(bare_times));
    }
};

// The shell's start and a bare spawn in pairs, in turns first and second, so that both meet the
// same machine however busy it is. The iteration time is the shell's; `ratio` is the median
// of the pairs' ratios shell / bare.
void BM_PairedStartEngine(benchmark::State& state) {
    ShellEngine shell;
    Pairs pairs;
    bool shell_first = true;
    for (auto _ : state) {
        double shell_time = 0;
        double bare_time = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == shell_first) {
                const auto from = Clock::now();
                if (!start_engine(shell.app.handle())) state.SkipWithError("start failed");
                shell_time = seconds_between(from, Clock::now());
                stop_and_settle(shell);
            } else {
                const auto from = Clock::now();
                BareChild child = bare_spawn();
                bare_time = seconds_between(from, Clock::now());
                bare_kill(child);
                bare_reap(child);
            }
        }
        shell_first = !shell_first;
        pairs.add(state, shell_time, bare_time);
    }
    pairs.report(state);
}

// Waits until the child sleeps in its read of standard input (seen twice in a row), so that a
// kill meets a settled process, not one still loading.
void wait_until_idle(int pid) {
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    int sleeping = 0;
    while (sleeping < 2) {
        std::ifstream stat(stat_path);
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) return;
        sleeping = close + 2 < line.size() && line[close + 2] == 'S' ? sleeping + 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// The same for the shell's stop beside a bare kill, of children that have settled.
void BM_PairedStopEngine(benchmark::State& state) {
    ShellEngine shell;
    Pairs pairs;
    bool shell_first = true;
    for (auto _ : state) {
        (void)start_engine(shell.app.handle());
        const int pid = stored_child_pid(shell.app.handle());
        BareChild child = bare_spawn();
        wait_until_idle(pid);
        wait_until_idle(child.pid);
        double shell_time = 0;
        double bare_time = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto from = Clock::now();
            if ((turn == 0) == shell_first) {
                if (!stop_engine(shell.app.handle())) state.SkipWithError("stop failed");
                shell_time = seconds_between(from, Clock::now());
            } else {
                bare_kill(child);
                bare_time = seconds_between(from, Clock::now());
            }
        }
        shell_first = !shell_first;
        bare_reap(child);
        while (std::filesystem::exists("/proc/" + std::to_string(pid)))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        pairs.add(state, shell_time, bare_time);
    }
    pairs.report(state);
}

// A fixed count: the untimed settling between pairs would make the usual search for an
// iteration count run for minutes.
constexpr int PAIRS = 400;
BENCHMARK(BM_PairedStartEngine)->UseManualTime()->Iterations(PAIRS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedStopEngine)->UseManualTime()->Iterations(PAIRS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellStartEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellStopEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareKill)->Unit(benchmark::kMicrosecond);

}  // namespace
