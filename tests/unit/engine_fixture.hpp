#pragma once
// An application whose shell plug-in finds a chosen test engine beside a pretend executable in
// a folder of the test's own.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "src/managed_state.hpp"
#include "tests/unit/temp_dir.hpp"
#include "tests/unit/test_app.hpp"

namespace telva::testing {

// Lays out <dir>/quor-next (pretend) with <dir>/quor-next-server linked to a test helper.
inline TestAppOptions engine_beside(const TempDir& dir, const char* helper) {
    if (helper != nullptr)
        std::filesystem::create_symlink(std::filesystem::path(TEST_HELPERS_DIR) / helper, dir / "quor-next-server");
    TestAppOptions options;
    options.executable = dir / "quor-next";
    return options;
}

// Waits until `file` holds `text` (the engines write their records asynchronously).
inline bool wait_for_text(const std::filesystem::path& file, std::string_view text,
                          std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether a process with this pid exists and has not ended (a zombie counts as ended).
inline bool process_alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

inline bool wait_until_gone(int pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_alive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline int stored_child_pid(const platform::AppHandle& app) {
    auto guard = lookup_server_process(app).child.lock();
    return guard->has_value() ? (*guard)->pid() : -1;
}

}  // namespace telva::testing
