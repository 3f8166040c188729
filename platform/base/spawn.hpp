#pragma once
// Starting another program: the one way this process starts children.
//
// Whatever this process has set up for itself, the child starts clean: every signal at its
// default disposition where this process catches it, and both signals that the start routine
// ignores (IGNORED_SIGNALS: SIGPIPE and SIGXFSZ; ignored signals would otherwise stay ignored
// across exec), an empty signal mask, and no descriptor beyond its three standard streams. It inherits the working folder, and the environment unless the
// caller gives one.

#include <sys/types.h>

#include <array>
#include <expected>
#include <string>
#include <vector>

namespace platform {

// Whether the child is tied to the thread that starts it.
enum class ParentDeath {
    // The child lives on when this process ends.
    Ignored,
    // The child gets SIGKILL when the starting thread ends, so with the process at the latest,
    // however the process ends. The signal follows the thread, not the process: start such
    // children from a thread that lives as long as the program.
    KillsChild,
};

struct SpawnRequest {
    // An absolute path, handed to exec as it is; no search along PATH.
    std::string program;
    // The arguments after the program's own name, which is always the first.
    std::vector<std::string> arguments;
    // "NAME=value" entries; nothing: this process's environment as it is at the spawn.
    const std::vector<std::string>* environment = nullptr;
    // Descriptors that become the child's standard input, output and error; -1 passes this
    // process's own.
    std::array<int, 3> standard_streams{-1, -1, -1};
    ParentDeath parent_death = ParentDeath::Ignored;
};

// Starts the child; it has executed the program when this returns. Answers its pid, or the
// error number of the step that failed (a failed exec included: ENOENT for a missing program,
// EACCES for one that may not be executed). A child that fails is reaped here.
std::expected<pid_t, int> spawn_process(const SpawnRequest& request);

// How a child ended, from its wait status.
struct ChildExit {
    bool exited = false;  // a normal end with `code`; otherwise `signal` ended it
    int code = 0;
    int signal = 0;
};
ChildExit describe_wait_status(int status);

// Waits for the child's end without a limit and collects it. Answers how it ended, or the
// error number of the wait.
std::expected<ChildExit, int> wait_for_child(pid_t pid);

}  // namespace platform
