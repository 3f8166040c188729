#include "platform/base/spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/base/start.hpp"

extern char** environ;

namespace platform {
namespace {

// The child runs on a stack of its own until it has executed the program; it needs little.
// The stack lies in the parent's frame, which the parent does not touch while it waits for the
// child (no mapping to make and unmap, which would cost every thread of this process a TLB
// flush).
constexpr std::size_t CHILD_STACK_SIZE = 32 * 1024;
// The kernel's signal set is 64 bits on every Linux architecture this program builds for.
constexpr std::size_t KERNEL_SIGSET_BYTES = 8;
// What the child ends with when it could not execute the program; the parent reaps it and
// reports the error number, so nobody sees this code.
constexpr int FAILED_CHILD_STATUS = 127;

// Everything the child needs, prepared by the parent: between the clone and the exec the child
// shares the parent's memory, so it may only make system calls, never allocate or lock.
struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    std::array<int, 3> streams;
    ParentDeath parent_death;
    pid_t parent;
    std::atomic<int> error{0};  // the child's failure, read by the parent after the exec
};

// Sets the calling thread's signal mask with the system call itself: the C library's own
// call keeps its internal signals out of the set, and the spawn must block those too.
void set_signal_mask(const sigset_t* mask, sigset_t* previous) {
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, mask, previous, KERNEL_SIGSET_BYTES);
}

bool started_ignored(int signal_number) {
    for (int ignored : IGNORED_SIGNALS)
        if (ignored == signal_number) return true;
    return false;
}

[[noreturn]] void child_fails(ChildPlan& plan, int error) {
    plan.error.store(error);
    ::_exit(FAILED_CHILD_STATUS);
}

void close_from_three() {
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    // Kernels before 5.9: close every number below the limit of open descriptors.
    rlimit limit{};
    const rlim_t highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? limit.rlim_cur
                               : static_cast<rlim_t>(65536);
    for (rlim_t fd = 3; fd < highest; ++fd) ::close(static_cast<int>(fd));
}

int run_child(void* raw) {
    ChildPlan& plan = *static_cast<ChildPlan*>(raw);

    // Signals are blocked (the parent blocked them all before the clone). A handler of the
    // parent must never run here, in the parent's memory: every caught signal goes back to
    // its default, as the exec would do, and so do the signals the start routine ignores.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;  // not a signal of ours
        const bool caught =
            (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        const bool reset_ignored = current.sa_handler == SIG_IGN && started_ignored(signal_number);
        if (!caught && !reset_ignored) continue;
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(signal_number, &default_action, nullptr);
    }

    if (plan.parent_death == ParentDeath::KillsChild) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan, errno);
        // The parent may have ended before the death signal was set: then it was never sent.
        if (::getppid() != plan.parent) ::_exit(FAILED_CHILD_STATUS);
    }

    // A given descriptor that is itself a standard stream of another number is moved out of
    // the way first, so that no dup2 overwrites a source still to be used.
    std::array<int, 3> streams = plan.streams;
    for (int target = 0; target < 3; ++target) {
        const int source = streams[static_cast<std::size_t>(target)];
        if (source >= 0 && source < 3 && source != target) {
            const int moved = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) child_fails(plan, errno);
            streams[static_cast<std::size_t>(target)] = moved;
        }
    }
    for (int target = 0; target < 3; ++target) {
        const int source = streams[static_cast<std::size_t>(target)];
        if (source < 0) continue;
        if (source == target) {
            if (::fcntl(target, F_SETFD, 0) != 0) child_fails(plan, errno);
        } else if (::dup2(source, target) < 0) {
            child_fails(plan, errno);
        }
    }
    close_from_three();

    sigset_t none;
    sigemptyset(&none);
    set_signal_mask(&none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    child_fails(plan, errno);
}

}  // namespace

std::expected<pid_t, int> spawn_process(const SpawnRequest& request) {
    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (request.environment != nullptr) {
        envp.reserve(request.environment->size() + 1);
        for (const std::string& entry : *request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    ChildPlan plan{
        request.program.c_str(),  argv.data(),          request.environment != nullptr ? envp.data() : environ,
        request.standard_streams, request.parent_death, ::getpid()};

    alignas(64) std::array<char, CHILD_STACK_SIZE> stack;

    // The child shares this memory until it executes the program, and this thread waits
    // meanwhile (CLONE_VFORK); no signal may reach a handler in the child before it has reset
    // them, so all are blocked across the clone. The child's errors reach `plan`, not errno.
    const int saved_errno = errno;
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    set_signal_mask(&all, &previous);
    const pid_t pid = ::clone(run_child, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    set_signal_mask(&previous, nullptr);
    errno = saved_errno;

    if (pid < 0) return std::unexpected(clone_error);
    if (const int error = plan.error.load(); error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return std::unexpected(error);
    }
    return pid;
}

ChildExit describe_wait_status(int status) {
    ChildExit result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::expected<ChildExit, int> wait_for_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return describe_wait_status(status);
}

}  // namespace platform
