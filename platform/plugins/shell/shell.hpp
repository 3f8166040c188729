#pragma once
// The `shell` plug-in: child processes of sidecar executables that lie beside the main
// executable, with their standard streams on pipes.
//
// Each spawn starts three threads of the plug-in: two read the child's standard output and
// error to end of file (handing the data to the event receiver while it exists, discarding it
// afterwards), and a waiter collects the child's end and reports it the same way.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ipc/plugin.hpp"

namespace platform::shell {

using ExecutablePathFn = std::function<std::expected<std::filesystem::path, std::string>()>;

// A prepared child process: program, no arguments, the inherited environment and working
// folder plus the overrides set here, all three standard streams to become pipes.
class SidecarCommand {
public:
    explicit SidecarCommand(std::filesystem::path program) : m_program(std::move(program)) {}
    // Sets an environment variable on top of the inherited environment; a later setting of a
    // name replaces an earlier one.
    SidecarCommand& env(std::string name, std::string value);

    const std::filesystem::path& program() const { return m_program; }
    const std::vector<std::pair<std::string, std::string>>& env_overrides() const { return m_env; }

private:
    std::filesystem::path m_program;
    std::vector<std::pair<std::string, std::string>> m_env;
};

// The events of a child: output lines or chunks, and its end.
struct CommandEvent {
    enum class Kind { Stdout, Stderr, Terminated, Error } kind;
    std::vector<std::uint8_t> data;  // Stdout, Stderr
    std::optional<int> code;         // Terminated: exit code of a normal end
    std::optional<int> signal;       // Terminated: the signal that ended it
};

struct ProcessHandle;  // shared between a SidecarChild and the plug-in's waiter thread
struct EventChannel;

// The receiving end of a child's events. Dropping it makes the plug-in discard every later
// event; the readers still drain the pipes.
class EventReceiver {
public:
    EventReceiver() = default;
    explicit EventReceiver(std::shared_ptr<EventChannel> channel);
    EventReceiver(EventReceiver&&) noexcept;
    EventReceiver& operator=(EventReceiver&&) noexcept;
    ~EventReceiver();
    // Waits for the next event; nothing once the child has ended and every event was taken.
    std::optional<CommandEvent> recv();

private:
    std::shared_ptr<EventChannel> m_channel;
};

// The program's handle of a running sidecar: a share of the process handle and the write end
// of its standard-input pipe, which is never written. Releasing it (destruction) closes the
// pipe and leaves the process running.
class SidecarChild {
public:
    SidecarChild(std::shared_ptr<ProcessHandle> process, int stdin_fd);
    SidecarChild(SidecarChild&&) noexcept;
    SidecarChild& operator=(SidecarChild&&) noexcept;
    SidecarChild(const SidecarChild&) = delete;
    SidecarChild& operator=(const SidecarChild&) = delete;
    ~SidecarChild();

    int pid() const;

private:
    friend std::expected<void, std::string> kill_sidecar(SidecarChild child);
    std::shared_ptr<ProcessHandle> m_process;
    int m_stdin = -1;
};

struct Spawned {
    EventReceiver events;
    SidecarChild child;
};

// Starts the prepared command. The process has been started when this returns. Errors are
// the system error's standard display ("No such file or directory (os error 2)").
std::expected<Spawned, std::string> spawn_sidecar(const SidecarCommand& command);

// Consumes the handle: under the process handle's lock, succeeds without a signal when the
// waiter has already collected the child's end, otherwise sends SIGKILL to that process alone.
// Then releases the share and closes the stdin pipe. Does not wait for the end.
std::expected<void, std::string> kill_sidecar(SidecarChild child);

// Releases an optional handle: nothing is sent to the process.
void release_sidecar_child(std::optional<SidecarChild> child);

// The plug-in's registered state.
class ShellState {
public:
    explicit ShellState(ExecutablePathFn executable_path) : m_executable_path(std::move(executable_path)) {}
    // The file `name` in the folder of the running main executable; its existence is not
    // tested. Fails with the executable path's error text, or with
    // "current executable path has no parent".
    std::expected<SidecarCommand, std::string> sidecar_command(std::string_view name) const;

private:
    ExecutablePathFn m_executable_path;
};

class ShellPlugin final : public Plugin {
public:
    // The executable path defaults to current_executable_path; tests place it elsewhere.
    explicit ShellPlugin(ExecutablePathFn executable_path = {});
    std::string_view name() const override { return "shell"; }
    std::expected<void, std::string> initialize(const AppHandle& app, const nlohmann::json& settings) override;
    std::vector<std::string> page_scripts() const override;

private:
    ExecutablePathFn m_executable_path;
};

}  // namespace platform::shell
