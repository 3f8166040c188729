// Child processes of the `shell` plug-in: spawning with three pipes, the watcher that drains
// every child's output and collects its end, and the kill that never reaches a process other
// than the child.
//
// One watcher thread serves all children: their output pipes and a process descriptor for
// each child's end sit in one epoll set. The watcher also starts the children, so that a
// child's death signal, which follows the thread that started it, fires exactly when this
// process ends. Where the kernel has no process descriptors, each child gets two reader
// threads and a waiter instead.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <semaphore>
#include <system_error>
#include <thread>

#include "platform/base/fatal.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/spawn.hpp"
#include "platform/base/thread_name.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/plugins/shell/shell.hpp"
#include "platform/plugins/shell/shell_events.hpp"

extern char** environ;

namespace platform::shell {

// The plug-in's record of one child. `collected` turns true, under `mutex`, in the same step
// in which the child is reaped. As long as it is false the pid still belongs to the child
// (alive or a zombie), so a signal sent under the lock cannot reach a process that merely
// inherited the number.
struct ProcessHandle {
    explicit ProcessHandle(pid_t child_pid) : pid(child_pid) {}
    const pid_t pid;
    std::mutex mutex;
    bool collected = false;
};

namespace {

constexpr std::size_t READ_CHUNK_SIZE = 64 * 1024;
constexpr const char* WATCHER_THREAD_NAME = "child-watcher";
constexpr int WATCHER_EVENT_BATCH = 32;

std::atomic<ChildService> g_child_service{ChildService::Watcher};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Moves a descriptor above the standard streams. Only matters when the program runs with a
// standard stream closed, where a new pipe end could otherwise be one of 0, 1 or 2.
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

CommandEvent error_event(int error_number) {
    CommandEvent event{CommandEvent::Kind::Error, {}, {}, {}};
    const std::string text = os_error_display(error_number);
    event.data.assign(text.begin(), text.end());
    return event;
}

// Reaps a child that has ended, under its handle's lock, and marks it collected in the same
// step. `wait_error` is the error of learning of the end, if any: someone else reaped the
// child (or children are reaped automatically), so its pid may already belong to another
// process and it counts as collected all the same.
CommandEvent collect(ProcessHandle& process, int wait_error) {
    std::lock_guard lock(process.mutex);
    process.collected = true;
    if (wait_error != 0) return error_event(wait_error);
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(process.pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != process.pid) return error_event(errno);
    CommandEvent event{CommandEvent::Kind::Terminated, {}, {}, {}};
    const ChildExit exit = describe_wait_status(status);
    if (exit.exited) event.code = exit.code;
    if (exit.signal != 0) event.signal = exit.signal;
    return event;
}

void report_end(EventChannel& channel, CommandEvent event) {
    try {
        channel.push(std::move(event));
    } catch (const std::bad_alloc&) {}
    channel.producer_done();
}

// ---- the thread-per-child form -------------------------------------------------------------

// Reads one output pipe to end of file or a read error. The data goes to the channel, which
// drops it once the receiver is gone; the pipe is drained either way.
void read_output(UniqueFd pipe, CommandEvent::Kind kind, std::shared_ptr<EventChannel> channel) {
    std::vector<std::uint8_t> buffer(READ_CHUNK_SIZE);
    for (;;) {
        const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        channel->push_output(kind, buffer.data(), static_cast<std::size_t>(count));
    }
    pipe.reset();
    channel->producer_done();
}

// Learns of the child's end without reaping it, then collects it.
void wait_for_end(std::shared_ptr<ProcessHandle> process, std::shared_ptr<EventChannel> channel) {
    siginfo_t info{};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    report_end(*channel, collect(*process, waited == 0 ? 0 : errno));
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

// Serves a started child with threads of its own. On failure the child has been killed (and
// collected, by the waiter if it runs) and the channel has had its last event.
std::expected<void, std::string> serve_with_threads(const std::shared_ptr<ProcessHandle>& process,
                                                    const std::shared_ptr<EventChannel>& channel, UniqueFd& out,
                                                    UniqueFd& err) {
    try {
        std::thread(wait_for_end, process, channel).detach();
    } catch (const std::exception& error) {
        // Nobody would collect the child: end it and collect it here; nothing more comes.
        signal_unless_collected(*process);
        (void)collect(*process, 0);
        for (int producer = 0; producer < 3; ++producer) channel->producer_done();
        return std::unexpected(thread_error(error));
    }
    const std::pair<UniqueFd*, CommandEvent::Kind> readers[] = {{&out, CommandEvent::Kind::Stdout},
                                                                {&err, CommandEvent::Kind::Stderr}};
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
    return {};
}

// ---- the watcher ---------------------------------------------------------------------------

// One spawn, handed from the caller to the watcher thread and answered there.
struct SpawnJob {
    const SpawnRequest& request;
    std::expected<pid_t, int> result = std::unexpected(0);
    std::binary_semaphore done{0};
};

// A started child for the watcher to serve: its handle, its channel, the read ends of its
// output pipes and its process descriptor.
struct WatchRequest {
    std::shared_ptr<ProcessHandle> process;
    std::shared_ptr<EventChannel> channel;
    UniqueFd out;
    UniqueFd err;
    UniqueFd end;
};

class ChildWatcher {
public:
    // The process's one watcher, started on first use; it runs until the process ends.
    static std::expected<ChildWatcher*, std::string> instance() {
        static std::mutex starting;
        static ChildWatcher* running = nullptr;
        std::lock_guard lock(starting);
        if (running != nullptr) return running;
        // Never destroyed: the thread uses it until the process ends.
        auto* watcher = new ChildWatcher();
        if (auto started = watcher->start(); !started) {
            delete watcher;
            return std::unexpected(started.error());
        }
        running = watcher;
        return running;
    }

    // Runs the spawn on the watcher thread and waits for its answer.
    std::expected<pid_t, int> spawn(const SpawnRequest& request) {
        SpawnJob job{request};
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(&job);
        }
        wake();
        job.done.acquire();
        return job.result;
    }

    // Hands a started child over; the watcher serves it from now on. Does not wait.
    void watch(WatchRequest request) {
        {
            std::lock_guard lock(m_mutex);
            m_watch_requests.push_back(std::move(request));
        }
        wake();
    }

private:
    // What an epoll event stands for: the wake-up, or one of a child's three sources.
    struct Child;
    struct Source {
        enum class Kind { Wake, Stdout, Stderr, End } kind;
        Child* child;
        int fd;
    };
    struct Child {
        std::shared_ptr<ProcessHandle> process;
        std::shared_ptr<EventChannel> channel;
        Source sources[3];
        int open = 3;
    };

    ChildWatcher() = default;

    std::expected<void, std::string> start() {
        m_epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!m_epoll) return std::unexpected(os_error_display(errno));
        m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wake) return std::unexpected(os_error_display(errno));
        m_wake_source = Source{Source::Kind::Wake, nullptr, m_wake.get()};
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &m_wake_source;
        if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), &event) != 0)
            return std::unexpected(os_error_display(errno));
        try {
            std::thread([this] { loop(); }).detach();
        } catch (const std::exception& error) {
            return std::unexpected(thread_error(error));
        }
        return {};
    }

    void wake() {
        const std::uint64_t one = 1;
        while (::write(m_wake.get(), &one, sizeof one) < 0 && errno == EINTR) {}
    }

    [[noreturn]] void loop() {
        set_current_thread_name(WATCHER_THREAD_NAME);
        std::vector<std::uint8_t> buffer(READ_CHUNK_SIZE);
        epoll_event events[WATCHER_EVENT_BATCH];
        for (;;) {
            const int count = ::epoll_wait(m_epoll.get(), events, WATCHER_EVENT_BATCH, -1);
            if (count < 0) {
                if (errno == EINTR) continue;
                // Only a broken epoll set fails here; no child could be served any more.
                end_process("the child-process watcher failed: " + os_error_display(errno));
            }
            for (int index = 0; index < count; ++index) {
                auto* source = static_cast<Source*>(events[index].data.ptr);
                switch (source->kind) {
                case Source::Kind::Wake:
                    take_requests();
                    break;
                case Source::Kind::Stdout:
                case Source::Kind::Stderr:
                    read_ready(*source, buffer);
                    break;
                case Source::Kind::End:
                    report_end(*source->child->channel, collect(*source->child->process, 0));
                    forget(*source);
                    break;
                }
            }
        }
    }

    void take_requests() {
        std::uint64_t ignored;
        (void)!::read(m_wake.get(), &ignored, sizeof ignored);
        std::deque<SpawnJob*> jobs;
        std::deque<WatchRequest> watch_requests;
        {
            std::lock_guard lock(m_mutex);
            jobs.swap(m_jobs);
            watch_requests.swap(m_watch_requests);
        }
        for (SpawnJob* job : jobs) {
            job->result = spawn_process(job->request);
            job->done.release();
        }
        for (WatchRequest& request : watch_requests) add(std::move(request));
    }

    void add(WatchRequest request) {
        auto* child = new Child{request.process, request.channel, {}, 3};
        child->sources[0] = Source{Source::Kind::Stdout, child, request.out.get()};
        child->sources[1] = Source{Source::Kind::Stderr, child, request.err.get()};
        child->sources[2] = Source{Source::Kind::End, child, request.end.get()};
        int added = 0;
        for (; added < 3; ++added) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.ptr = &child->sources[added];
            if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, child->sources[added].fd, &event) != 0) break;
        }
        if (added == 3) {
            // From here the watcher owns the three descriptors.
            (void)request.out.release();
            (void)request.err.release();
            (void)request.end.release();
            return;
        }
        // The set takes no more: this child gets threads of its own.
        for (int index = 0; index < added; ++index)
            ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, child->sources[index].fd, nullptr);
        delete child;
        (void)serve_with_threads(request.process, request.channel, request.out, request.err);
    }

    void read_ready(Source& source, std::vector<std::uint8_t>& buffer) {
        const ssize_t count = ::read(source.fd, buffer.data(), buffer.size());
        if (count > 0) {
            const auto kind =
                source.kind == Source::Kind::Stdout ? CommandEvent::Kind::Stdout : CommandEvent::Kind::Stderr;
            source.child->channel->push_output(kind, buffer.data(), static_cast<std::size_t>(count));
            return;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // End of file or a read error: this pipe is done.
        source.child->channel->producer_done();
        forget(source);
    }

    // Takes a source out of the set and closes it; the child's record goes with its last one.
    void forget(Source& source) {
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, source.fd, nullptr);
        ::close(source.fd);
        Child* child = source.child;
        if (--child->open == 0) delete child;
    }

    UniqueFd m_epoll;
    UniqueFd m_wake;
    Source m_wake_source{Source::Kind::Wake, nullptr, -1};
    std::mutex m_mutex;
    std::deque<SpawnJob*> m_jobs;
    std::deque<WatchRequest> m_watch_requests;
};

}  // namespace

void set_child_service_for_testing(ChildService service) { g_child_service.store(service); }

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

    auto watcher = ChildWatcher::instance();
    if (!watcher) return std::unexpected(watcher.error());

    auto stdin_pipe = make_pipe();
    if (!stdin_pipe) return std::unexpected(os_error_display(stdin_pipe.error()));
    auto stdout_pipe = make_pipe();
    if (!stdout_pipe) return std::unexpected(os_error_display(stdout_pipe.error()));
    auto stderr_pipe = make_pipe();
    if (!stderr_pipe) return std::unexpected(os_error_display(stderr_pipe.error()));

    const std::vector<std::string> environment = child_environment(command.env_overrides());
    SpawnRequest request;
    request.program = program;
    request.environment = &environment;
    request.standard_streams = {stdin_pipe->read.get(), stdout_pipe->write.get(), stderr_pipe->write.get()};
    // The engine must not outlive the program, however the program ends.
    request.parent_death = ParentDeath::KillsChild;

    // The death signal follows the thread that starts the child, so only a thread that lives
    // as long as the program may start it: the main thread (which ends the process when it
    // ends) or else the watcher.
    auto pid = ::gettid() == ::getpid() ? spawn_process(request) : (*watcher)->spawn(request);
    // The child holds its own copies of these ends (or was never started).
    stdin_pipe->read.reset();
    stdout_pipe->write.reset();
    stderr_pipe->write.reset();
    if (!pid) return std::unexpected(os_error_display(pid.error()));

    auto process = std::make_shared<ProcessHandle>(*pid);
    auto channel = std::make_shared<EventChannel>(3);
    // A kernel without process descriptors (before 5.3) answers ENOSYS: threads serve the child.
    UniqueFd end;
    if (g_child_service.load() == ChildService::Watcher)
        end.reset(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    if (end) {
        (*watcher)->watch(
            WatchRequest{process, channel, std::move(stdout_pipe->read), std::move(stderr_pipe->read), std::move(end)});
    } else if (auto served = serve_with_threads(process, channel, stdout_pipe->read, stderr_pipe->read); !served) {
        return std::unexpected(served.error());
    }
    return Spawned{EventReceiver(std::move(channel)), SidecarChild(std::move(process), stdin_pipe->write.release())};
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
