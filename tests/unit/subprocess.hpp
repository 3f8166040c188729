/*
 * Runs a program found by the path in argv[0], sends its standard output to /dev/null and collects
 * its standard error through a pipe. It reads the pipe to its end and then waits for the exit. If
 * the pipe or the spawn fails, the result keeps status -1 and empty text.
 */
#pragma once
// Runs a program to its end and collects its exit status and standard error.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace telva::testing {

struct Finished {
    int status = -1;  // exit status, or 128 + signal
    std::string stderr_text;
};

inline Finished run_to_end(const std::vector<std::string>& argv) {
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read see end of file once the child's copies close.
    close(err_pipe[1]);
    Finished finished;
    if (rc != 0) {
        close(err_pipe[0]);
        return finished;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) finished.stderr_text.append(buffer, static_cast<std::size_t>(n));
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return finished;
}

}  // namespace telva::testing
