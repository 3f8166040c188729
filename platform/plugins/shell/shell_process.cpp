// Child processes of the `shell` plug-in: spawning with three pipes, the reader and waiter
// threads, and the kill that never reaches a process other than the child.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/base/os_error.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/plugins/shell/shell.hpp"
#include "platform/plugins/shell/shell_events.hpp"

extern char** environ;

namespace platform::shell {

// The plug-in's record of one child. `collected` turns true, under `mutex`, in the same step
// in which the waiter reaps the child. As long as it is false the pid still belongs to the
// child (alive or a zombie), so a signal sent under the lock cannot reach a process that
// merely inherited the number.
struct ProcessHandle {
    explicit ProcessHandle(pid_t child_pid) : pid(child_pid) {}
    const pid_t pid;
    std::mutex mutex;
    bool collected = false;
};

namespace {

constexpr std::size_t READ_CHUNK_SIZE = 64 * 1024;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Moves a descriptor above the standard streams, so that the child's dup2 plan (onto 0, 1
// and 2) never overwrites a pipe end it has still to use. Only matters when the program runs
// with a standard stream closed.
std::expected<UniqueFd, int> above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) return UniqueFd(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    if (moved < 0) return std::unexpected(error);
    return UniqueFd(moved);
}

// Both ends close-on-exec: no other child of this process, started now or later, inherits them.
std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    auto read = above_standard_streams(fds[0]);
    if (!read) {
        ::close(fds[1]);
        return std::unexpected(read.error());
    }
    auto write = above_standard_streams(fds[1]);
    if (!write) return std::unexpected(write.error());
    return Pipe{std::move(*read), std::move(*write)};
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The process's environment as it is now, with the overrides set on top. The command keeps
// one entry per name, the latest setting.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto& [override_name, value] : overrides) {
            if (override_name == name) {
                overridden = true;
                break;
            }
        }
        if (!overridden) entries.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

// Owns the spawn attributes and file actions for the duration of one posix_spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actions_ready = false;
    bool attributes_ready = false;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
};

// Prepares the child's side: the pipe ends on 0, 1 and 2, every other descriptor closed, an
// empty signal mask and SIGPIPE back at its default (this process ignores it, and ignored
// signals would otherwise stay ignored across exec). Answers 0 or an error number.
int prepare_spawn(SpawnSetup& setup, int stdin_fd, int stdout_fd, int stderr_fd) {
    if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return rc;
    setup.actions_ready = true;
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, stdin_fd, STDIN_FILENO); rc != 0) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, STDOUT_FILENO); rc != 0) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, stderr_fd, STDERR_FILENO); rc != 0) return rc;
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1); rc != 0) return rc;

    if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return rc;
    setup.attributes_ready = true;
    sigset_t signals;
    sigemptyset(&signals);
    if (int rc = posix_spawnattr_setsigmask(&setup.attributes, &signals); rc != 0) return rc;
    sigaddset(&signals, SIGPIPE);
    if (int rc = posix_spawnattr_setsigdefault(&setup.attributes, &signals); rc != 0) return rc;
    return posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Reads one output pipe to end of file or a read error. The data goes to the channel, which
// drops it once the receiver is gone; the pipe is drained either way.
void read_output(UniqueFd pipe, CommandEvent::Kind kind, std::shared_ptr<EventChannel> channel) {
    std::vector<std::uint8_t> buffer(READ_CHUNK_SIZE);
    for (;;) {
        const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        try {
            channel->push(
                CommandEvent{kind, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + count), {}, {}});
        } catch (const std::bad_alloc&) {
            // Losing a chunk is better than ending the process or leaving the pipe full.
        }
    }
    pipe.reset();
    channel->producer_done();
}

// Learns of the child's end without reaping it, then reaps it under the handle's lock and
// marks it collected, so that kill_sidecar never signals a pid that has been freed.
void wait_for_end(std::shared_ptr<ProcessHandle> process, std::shared_ptr<EventChannel> channel) {
    siginfo_t info{};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    const int wait_error = waited == 0 ? 0 : errno;

    CommandEvent event{CommandEvent::Kind::Terminated, {}, {}, {}};
    {
        std::lock_guard lock(process->mutex);
        if (wait_error == 0) {
            int status = 0;
            pid_t reaped;
            do {
                reaped = ::waitpid(process->pid, &status, 0);
            } while (reaped < 0 && errno == EINTR);
            if (reaped == process->pid) {
                if (WIFEXITED(status)) event.code = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) event.signal = WTERMSIG(status);
            } else {
                event = CommandEvent{CommandEvent::Kind::Error, {}, {}, {}};
                const std::string text = os_error_display(errno);
                event.data.assign(text.begin(), text.end());
            }
        } else {
            // Someone else reaped the child (or children are reaped automatically): its pid
            // may already belong to another process, so it counts as collected all the same.
            event = CommandEvent{CommandEvent::Kind::Error, {}, {}, {}};
            const std::string text = os_error_display(wait_error);
            event.data.assign(text.begin(), text.end());
        }
        process->collected = true;
    }
    try {
        channel->push(std::move(event));
    } catch (const std::bad_alloc&) {}
    channel->producer_done();
}

// Sends SIGKILL unless the child has been collected. Answers 0 or the error number.
int signal_unless_collected(ProcessHandle& process) {
    std::lock_guard lock(process.mutex);
    if (process.collected) return 0;
    return ::kill(process.pid, SIGKILL) == 0 ? 0 : errno;
}

// The text of a failed thread start: the system error's display when there is one.
std::string thread_error(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_category& category = system->code().category();
        if (category == std::generic_category() || category == std::system_category()) {
            return os_error_display(system->code().value());
        }
    }
    return error.what();
}

}  // namespace

SidecarCommand& SidecarCommand::env(std::string name, std::string value) {
    for (auto& [existing, existing_value] : m_env) {
        if (existing == name) {
            existing_value = std::move(value);
            return *this;
        }
    }
    m_env.emplace_back(std::move(name), std::move(value));
    return *this;
}

SidecarChild::SidecarChild(std::shared_ptr<ProcessHandle> process, int stdin_fd)
    : m_process(std::move(process)), m_stdin(stdin_fd) {}

SidecarChild::SidecarChild(SidecarChild&& other) noexcept
    : m_process(std::move(other.m_process)), m_stdin(std::exchange(other.m_stdin, -1)) {}

SidecarChild& SidecarChild::operator=(SidecarChild&& other) noexcept {
    if (this != &other) {
        if (m_stdin >= 0) ::close(m_stdin);
        m_process = std::move(other.m_process);
        m_stdin = std::exchange(other.m_stdin, -1);
    }
    return *this;
}

SidecarChild::~SidecarChild() {
    if (m_stdin >= 0) ::close(m_stdin);
}

int SidecarChild::pid() const { return m_process ? m_process->pid : -1; }

std::expected<Spawned, std::string> spawn_sidecar(const SidecarCommand& command) {
    const std::string program = command.program().string();
    if (has_nul(program)) return std::unexpected(std::string("the program's path holds a NUL byte"));
    for (const auto& [name, value] : command.env_overrides()) {
        if (has_nul(name) || has_nul(value)) {
            return std::unexpected("the environment variable " + name + " holds a NUL byte");
        }
    }

    auto stdin_pipe = make_pipe();
    if (!stdin_pipe) return std::unexpected(os_error_display(stdin_pipe.error()));
    auto stdout_pipe = make_pipe();
    if (!stdout_pipe) return std::unexpected(os_error_display(stdout_pipe.error()));
    auto stderr_pipe = make_pipe();
    if (!stderr_pipe) return std::unexpected(os_error_display(stderr_pipe.error()));

    const std::vector<std::string> environment = child_environment(command.env_overrides());
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    pid_t pid = -1;
    {
        SpawnSetup setup;
        if (int rc = prepare_spawn(setup, stdin_pipe->read.get(), stdout_pipe->write.get(), stderr_pipe->write.get());
            rc != 0) {
            return std::unexpected(os_error_display(rc));
        }
        // posix_spawn answers a failed exec (missing file, no permission) as its own result.
        if (int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
            rc != 0) {
            return std::unexpected(os_error_display(rc));
        }
    }
    stdin_pipe->read.reset();
    stdout_pipe->write.reset();
    stderr_pipe->write.reset();

    auto process = std::make_shared<ProcessHandle>(pid);
    auto channel = std::make_shared<EventChannel>(3);
    EventReceiver events(channel);

    try {
        std::thread(wait_for_end, process, channel).detach();
    } catch (const std::exception& error) {
        // Nobody would collect the child: end it and reap it here.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return std::unexpected(thread_error(error));
    }

    const std::pair<UniqueFd*, CommandEvent::Kind> readers[] = {{&stdout_pipe->read, CommandEvent::Kind::Stdout},
                                                                {&stderr_pipe->read, CommandEvent::Kind::Stderr}};
    for (std::size_t index = 0; index < std::size(readers); ++index) {
        auto [pipe, kind] = readers[index];
        try {
            // The descriptor moves into the thread's arguments, which close it if the thread
            // cannot be started.
            std::thread(read_output, UniqueFd(pipe->release()), kind, channel).detach();
        } catch (const std::exception& error) {
            // The waiter collects the killed child; the readers already running see end of file.
            signal_unless_collected(*process);
            for (std::size_t rest = index; rest < std::size(readers); ++rest) channel->producer_done();
            return std::unexpected(thread_error(error));
        }
    }

    return Spawned{std::move(events), SidecarChild(std::move(process), stdin_pipe->write.release())};
}

std::expected<void, std::string> kill_sidecar(SidecarChild child) {
    int error = 0;
    if (child.m_process) error = signal_unless_collected(*child.m_process);
    // Released here rather than whenever the parameter happens to be destroyed.
    if (child.m_stdin >= 0) ::close(child.m_stdin);
    child.m_stdin = -1;
    child.m_process.reset();
    if (error != 0) return std::unexpected(os_error_display(error));
    return {};
}

void release_sidecar_child(std::optional<SidecarChild> child) { child.reset(); }

}  // namespace platform::shell
