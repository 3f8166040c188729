// The `shell` plug-in: prepared commands, spawning with pipes, events, kill and release, and
// the descriptors and processes that a spawn leaves behind in this process.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/os_error.hpp"
#include "platform/core/app_core.hpp"
#include "platform/plugins/shell/shell.hpp"
#include "platform/plugins/shell/shell_events.hpp"

namespace fs = std::filesystem;
using namespace platform::shell;
using namespace std::chrono_literals;

namespace {

// The folder holding the helper programs that the tests spawn, such as record_env_engine,
// flood_engine and stdin_wait_engine.
const fs::path HELPERS = TEST_HELPERS_DIR;

// Generous: these waits only guard against a hang, they measure nothing.
constexpr auto SETTLE_LIMIT = 60s;

// Polls done every 5 ms until it holds or the limit passes. After the deadline it asks done once
// more, so a condition that became true during the last sleep still counts.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = SETTLE_LIMIT) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the trailing XXXXXX in place, which is why the pattern is a writable
        // std::string whose data() is passed.
        std::string pattern = (fs::temp_directory_path() / "shell-plugin-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Resolves any symbolic link in the temporary folder's path, so paths built from it
        // contain none.
        m_path = fs::canonical(pattern);
    }
    ~TempDir() {
        // Removal errors are ignored: a destructor must not throw, and a leftover folder fails no
        // test.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::string read_file(const fs::path& path) {
    // Reads the whole file as bytes. A missing file yields an empty string, because the stream
    // copies nothing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a helper engine wrote about itself: its environment entries, its arguments, the numbers of
// its open descriptors, and whether it reached end of file on standard input.
struct Record {
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::set<int> fds;
    bool stdin_eof = false;
};

// Each line starts with a tag: "env NAME=value", "arg text", "fd N" or the bare "stdin-eof"; lines
// of any other form are skipped. For example, the line "fd 2" adds 2 to fds.
Record parse_record(const std::string& text) {
    Record record;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("env "))
            record.env.push_back(line.substr(4));
        else if (line.starts_with("arg "))
            record.args.push_back(line.substr(4));
        else if (line.starts_with("fd "))
            record.fds.insert(std::stoi(line.substr(3)));
        else if (line == "stdin-eof")
            record.stdin_eof = true;
    }
    return record;
}

// Waits for the record engine's file to appear and answers it.
Record wait_for_record(const fs::path& file) {
    // Waits only until the file exists, then reads it at once. A caller that needs a line written
    // later, such as stdin-eof, polls again on its own.
    EXPECT_TRUE(wait_until([&] { return fs::exists(file); })) << "the engine wrote no record";
    return parse_record(read_file(file));
}

// Returns the value of every entry for name, in order. More than one result would show the same
// name passed twice; for example, "PORT=18992" with name "PORT" gives {"18992"}.
std::vector<std::string> entries_named(const Record& record, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& entry : record.env) {
        // The "=" keeps a name from also matching a longer name that begins with it, such as PATH
        // matching PATHEXT.
        if (entry.starts_with(name + "=")) found.push_back(entry.substr(name.size() + 1));
    }
    return found;
}

// The descriptors open in this process, without the listing's own.
std::set<std::string> own_fd_targets(std::size_t* count = nullptr) {
    std::set<std::string> targets;
    std::size_t total = 0;
    // Each entry in /proc/self/fd is one descriptor of this process. Its link names what the
    // descriptor is open on: a file path, or text such as "pipe:[…]".
    DIR* dir = ::opendir("/proc/self/fd");
    // opendir holds a descriptor of its own while listing; it is skipped so that the listing does
    // not count itself.
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        ++total;
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not terminate the text, so the returned length builds the string, with one
        // byte kept spare. A descriptor closed between readdir and readlink returns -1: it is
        // counted but not listed.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) targets.insert(std::string(target, static_cast<std::size_t>(length)));
    }
    ::closedir(dir);
    // total counts every listed descriptor, including those whose target could not be read and
    // those sharing a target with another, which the set merges into one.
    if (count != nullptr) *count = total;
    return targets;
}

std::size_t own_fd_count() {
    std::size_t count = 0;
    own_fd_targets(&count);
    return count;
}

// Processes whose parent is this process, zombies included.
std::set<int> own_children() {
    std::set<int> children;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only entries whose names are all digits are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that exits during the scan gives an empty read, which has no ')' and is
        // skipped below.
        const std::string stat = read_file(entry.path() / "stat");
        // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the closing ')' come the state letter and then the parent's pid.
        std::istringstream rest(stat.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        // A zombie still names this process as its parent until it is reaped, so zombies are
        // counted too.
        if (parent == self) children.insert(std::stoi(name));
    }
    return children;
}

// Returns the children present now but absent from before, so children that existed at the
// snapshot never count.
std::set<int> new_children(const std::set<int>& before) {
    std::set<int> added;
    for (int pid : own_children()) {
        if (!before.contains(pid)) added.insert(pid);
    }
    return added;
}

// Holds both streams' output, each joined in arrival order, plus every event of another kind.
struct Collected {
    std::string out;
    std::string err;
    std::vector<CommandEvent> ends;  // Terminated and Error events
};

// Takes every event until the receiver answers nothing.
Collected drain(EventReceiver& events) {
    Collected collected;
    // Runs until recv answers an empty optional.
    while (auto event = events.recv()) {
        switch (event->kind) {
        case CommandEvent::Kind::Stdout:
            collected.out.append(event->data.begin(), event->data.end());
            break;
        case CommandEvent::Kind::Stderr:
            collected.err.append(event->data.begin(), event->data.end());
            break;
        default:
            // Any other kind (Terminated or Error) is kept whole for its code and signal.
            collected.ends.push_back(std::move(*event));
        }
    }
    return collected;
}

// Turns a spawn error into an exception carrying its text, so the test stops here instead of using
// an empty result.
Spawned spawn_or_fail(const SidecarCommand& command) {
    auto spawned = spawn_sidecar(command);
    if (!spawned) throw std::runtime_error("spawn failed: " + spawned.error());
    return std::move(*spawned);
}

// The plug-in's watcher keeps two descriptors of its own for the rest of the process, opened
// at the first spawn; tests that count descriptors start it before they count.
void start_the_watcher() {
    // The helper's events are drained to their end, so the child has been reported as ended before
    // the caller starts counting.
    auto spawned = spawn_or_fail(SidecarCommand(HELPERS / "exit_at_once_engine"));
    (void)drain(spawned.events);
}

// ---- prepared commands ---------------------------------------------------------------------

TEST(SidecarCommand, LaterSettingOfANameReplacesTheEarlierOne) {
    SidecarCommand command("/opt/app/engine");
    // Overrides hold one entry per name, in the order each name was first set. The second PORT
    // replaces the first one's value and keeps its place ahead of the data folder variable.
    command.env("PORT", "8892").env("QUOR_VADE_DATA_DIR", "/data").env("PORT", "18992");
    const std::vector<std::pair<std::string, std::string>> expected = {{"PORT", "18992"},
                                                                       {"QUOR_VADE_DATA_DIR", "/data"}};
    EXPECT_EQ(command.env_overrides(), expected);
    EXPECT_EQ(command.program(), fs::path("/opt/app/engine"));
}

TEST(ShellState, SidecarCommandNamesTheFileBesideTheExecutable) {
    struct Case {
        std::expected<fs::path, std::string> executable;
        std::expected<fs::path, std::string> program;
    };
    // Each row gives what the executable-path function answers and what sidecar_command must
    // answer. The name is put in the executable's folder, a failure of the path function passes
    // through word for word, and "/", which has no parent, fails.
    const Case cases[] = {
        {fs::path("/opt/app/quor-next"), fs::path("/opt/app/quor-next-server")},
        // Nothing tests whether the folder or the file exists.
        {fs::path("/no/such/folder/quor-next"), fs::path("/no/such/folder/quor-next-server")},
        {std::unexpected(std::string("the executable's path contains a symbolic link: /a/link")),
         std::unexpected(std::string("the executable's path contains a symbolic link: /a/link"))},
        {fs::path("/"), std::unexpected(std::string("current executable path has no parent"))},
    };
    for (const Case& c : cases) {
        // ShellState is built with a function that answers the executable's path; here it answers
        // the row's value.
        ShellState state([&] { return c.executable; });
        auto command = state.sidecar_command("quor-next-server");
        ASSERT_EQ(command.has_value(), c.program.has_value());
        if (command) {
            EXPECT_EQ(command->program(), *c.program);
            // A newly named command carries no environment overrides.
            EXPECT_TRUE(command->env_overrides().empty());
        } else {
            EXPECT_EQ(command.error(), c.program.error());
        }
    }
}

TEST(ShellPlugin, InitializeRegistersTheStateWithTheGivenExecutablePath) {
    auto core = std::make_shared<platform::AppCore>();
    ShellPlugin plugin([] { return std::expected<fs::path, std::string>(fs::path("/apps/telva/quor-next")); });
    EXPECT_EQ(plugin.name(), "shell");
    // initialize stores a ShellState in the core. try_state finds it there, and that state uses
    // the path function given to the plug-in's constructor.
    ASSERT_TRUE(plugin.initialize(core->handle(), nullptr).has_value());
    auto* state = core->handle().try_state<ShellState>();
    ASSERT_NE(state, nullptr);
    auto command = state->sidecar_command("quor-next-server");
    ASSERT_TRUE(command.has_value()) << command.error();
    EXPECT_EQ(command->program(), fs::path("/apps/telva/quor-next-server"));
}

// ---- spawning ------------------------------------------------------------------------------

TEST(SpawnSidecar, PassesTheWholeEnvironmentWithTheOverridesOnTop) {
    TempDir dir;
    const fs::path record_file = dir.path() / "record";
    // Both variables are set in this process before the spawn, so the child's environment shows
    // what it inherited and what the overrides replaced.
    ASSERT_EQ(::setenv("SHELL_TEST_INHERITED", "passes through", 1), 0);
    ASSERT_EQ(::setenv("SHELL_TEST_REPLACED", "inherited", 1), 0);

    SidecarCommand command(HELPERS / "record_env_engine");
    // PORT and SHELL_TEST_REPLACED are each set twice; only the last value of each may reach the
    // child, and only once.
    command.env("RECORD_ENV_FILE", record_file.string())
        .env("PORT", "8892")
        .env("SHELL_TEST_REPLACED", "first")
        .env("PORT", "18992")
        .env("SHELL_TEST_REPLACED", "second");
    auto spawned = spawn_or_fail(command);
    const Record record = wait_for_record(record_file);
    ::unsetenv("SHELL_TEST_INHERITED");
    ::unsetenv("SHELL_TEST_REPLACED");

    // Exactly one entry per name: an override replaces the inherited value instead of adding a
    // second entry beside it.
    EXPECT_EQ(entries_named(record, "PORT"), std::vector<std::string>{"18992"});
    EXPECT_EQ(entries_named(record, "SHELL_TEST_REPLACED"), std::vector<std::string>{"second"});
    EXPECT_EQ(entries_named(record, "SHELL_TEST_INHERITED"), std::vector<std::string>{"passes through"});
    // PATH passes through unchanged when this process has one.
    EXPECT_EQ(entries_named(record, "PATH").size(), std::getenv("PATH") ? 1U : 0U);
    // No arguments: only the program's own name.
    EXPECT_EQ(record.args, std::vector<std::string>{(HELPERS / "record_env_engine").string()});

    // Releasing closes the child's standard input. The engine then records end of file, which the
    // wait below looks for, so the engine has written its last line before the test's folder goes
    // away.
    release_sidecar_child(std::move(spawned.child));
    EXPECT_TRUE(wait_until([&] { return parse_record(read_file(record_file)).stdin_eof; }));
}

TEST(SpawnSidecar, StartupErrorsAreTheSystemErrorDisplay) {
    TempDir dir;
    const fs::path not_executable = dir.path() / "not-executable";
    // A shell script with no execute permission, so the start fails with EACCES rather than
    // ENOENT.
    std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        fs::path program;
        int error;
    };
    const Case cases[] = {
        {dir.path() / "quor-next-server", ENOENT},
        {dir.path() / "missing-folder" / "quor-next-server", ENOENT},
        {not_executable, EACCES},
    };
    // Started first, so the watcher's own two descriptors are already included in fds_before.
    start_the_watcher();
    const std::set<std::string> fds_before = own_fd_targets();
    const std::set<int> children_before = own_children();
    for (const Case& c : cases) {
        // Each failure must be exactly the display text that os_error_display gives for the row's
        // errno.
        auto spawned = spawn_sidecar(SidecarCommand(c.program));
        ASSERT_FALSE(spawned.has_value()) << c.program;
        EXPECT_EQ(spawned.error(), platform::os_error_display(c.error)) << c.program;
    }
    // The display ends with the raw number in the form "(os error N)"; ENOENT is 2 on Linux.
    EXPECT_TRUE(spawn_sidecar(SidecarCommand(dir.path() / "x")).error().ends_with("(os error 2)"));
    // A failed start leaves no pipe and no process behind. (Threads of earlier tests may
    // still be closing descriptors of their own, so only additions count.)
    for (const std::string& target : own_fd_targets()) {
        // Compares descriptor targets rather than counts, so a descriptor that another thread
        // closes meanwhile cannot hide one this spawn left open.
        EXPECT_TRUE(fds_before.contains(target)) << target << " was left open";
    }
    // No new child of this process may remain, not even a zombie.
    EXPECT_TRUE(wait_until([&] { return new_children(children_before).empty(); }));
}

TEST(SpawnSidecar, RefusesANulByteInsteadOfCuttingTheValue) {
    SidecarCommand command(HELPERS / "stdin_wait_engine");
    // Five bytes with a NUL at index 2; the length argument keeps the string from ending at the
    // NUL.
    command.env("PORT", std::string("88\0"
                                    "92",
                                    5));
    auto spawned = spawn_sidecar(command);
    ASSERT_FALSE(spawned.has_value());
    // The error only has to name the variable; the spawn must fail rather than pass a shortened
    // value.
    EXPECT_NE(spawned.error().find("PORT"), std::string::npos);
}

TEST(SpawnSidecar, ChildSeesOnlyItsThreeStandardStreams) {
    TempDir dir;
    const fs::path record_file = dir.path() / "record";
    // A descriptor without close-on-exec in this process must not reach the child.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);

    SidecarCommand command(HELPERS / "record_env_engine");
    command.env("RECORD_ENV_FILE", record_file.string());
    auto spawned = spawn_or_fail(command);
    const Record record = wait_for_record(record_file);
    ::close(inheritable);

    // The engine lists its open descriptors, and only standard input, output and error may be
    // among them.
    EXPECT_EQ(record.fds, (std::set<int>{0, 1, 2}));
    // The engine waits on standard input, so it is killed here to keep it from outliving the test.
    ASSERT_TRUE(kill_sidecar(std::move(spawned.child)).has_value());
}

TEST(SpawnSidecar, ReportsOutputErrorOutputAndTheEnd) {
    // This helper writes "out" and "err" and exits with code 3, as the checks below expect.
    auto spawned = spawn_or_fail(SidecarCommand(HELPERS / "exit_at_once_engine"));
    const Collected collected = drain(spawned.events);
    EXPECT_EQ(collected.out, "out");
    EXPECT_EQ(collected.err, "err");
    ASSERT_EQ(collected.ends.size(), 1U);
    EXPECT_EQ(collected.ends[0].kind, CommandEvent::Kind::Terminated);
    EXPECT_EQ(collected.ends[0].code, 3);
    EXPECT_EQ(collected.ends[0].signal, std::nullopt);
    // Once the end has been received, recv keeps answering nothing.
    EXPECT_FALSE(spawned.events.recv().has_value());
}

TEST(SpawnSidecar, ReadsAllOutputWhileTheReceiverIsKept) {
    TempDir dir;
    SidecarCommand command(HELPERS / "flood_engine");
    // With 2 here, the engine writes 2 MiB to each stream and then creates the done file.
    command.env("FLOOD_MEBIBYTES", "2").env("FLOOD_DONE_FILE", (dir.path() / "done").string());
    auto spawned = spawn_or_fail(command);
    std::size_t out = 0;
    std::size_t err = 0;
    // 4U << 20 is 4 MiB, the total of both streams, and 2U << 20 is 2 MiB each. Events are taken
    // until everything has arrived, so both pipes are read while the child is writing.
    while (out + err < 4U << 20) {
        auto event = spawned.events.recv();
        ASSERT_TRUE(event.has_value());
        (event->kind == CommandEvent::Kind::Stdout ? out : err) += event->data.size();
    }
    EXPECT_EQ(out, 2U << 20);
    EXPECT_EQ(err, 2U << 20);
    // The end must report SIGKILL, so the engine is still running after its output, and only the
    // kill ends it.
    ASSERT_TRUE(kill_sidecar(std::move(spawned.child)).has_value());
    const Collected rest = drain(spawned.events);
    ASSERT_EQ(rest.ends.size(), 1U);
    EXPECT_EQ(rest.ends[0].signal, SIGKILL);
}

TEST(SpawnSidecar, AFloodingChildFinishesWritingAfterTheReceiverIsDropped) {
    TempDir dir;
    const fs::path done = dir.path() / "done";
    SidecarCommand command(HELPERS / "flood_engine");
    command.env("FLOOD_MEBIBYTES", "16").env("FLOOD_DONE_FILE", done.string());
    auto spawned = spawn_or_fail(command);
    { EventReceiver dropped = std::move(spawned.events); }

    // With 16 MiB per stream and no receiver, the child can only finish if its pipes are still
    // read and the data discarded. Otherwise it blocks once a pipe buffer fills, and the done file
    // never appears.
    EXPECT_TRUE(wait_until([&] { return fs::exists(done); })) << "the child blocked on a full pipe";
    ASSERT_TRUE(kill_sidecar(std::move(spawned.child)).has_value());
}

// ---- release and kill ----------------------------------------------------------------------

TEST(SidecarChild, ReleaseClosesStandardInputAndLeavesTheProcessRunning) {
    TempDir dir;
    const fs::path record_file = dir.path() / "record";
    SidecarCommand command(HELPERS / "record_env_engine");
    command.env("RECORD_ENV_FILE", record_file.string());
    auto spawned = spawn_or_fail(command);
    // Before the release the engine is still reading standard input, so no end of file has been
    // recorded yet.
    ASSERT_FALSE(wait_for_record(record_file).stdin_eof);

    release_sidecar_child(std::move(spawned.child));
    // The engine reads end of file, writes its line and ends normally: it was not killed.
    EXPECT_TRUE(wait_until([&] { return parse_record(read_file(record_file)).stdin_eof; }));
    const Collected collected = drain(spawned.events);
    ASSERT_EQ(collected.ends.size(), 1U);
    // An exit code of 0 shows that the engine ended normally and was not killed by a signal.
    EXPECT_EQ(collected.ends[0].code, 0);
}

TEST(SidecarChild, KillSendsSigkillAndClosesStandardInput) {
    auto spawned = spawn_or_fail(SidecarCommand(HELPERS / "stdin_wait_engine"));
    // The pid is read before the kill takes the child handle away.
    const int pid = spawned.child.pid();
    ASSERT_GT(pid, 0);
    // The child's fd 0 names the pipe; afterwards this process holds no end of it.
    char target[256] = {};
    // The child's fd 0 link names its stdin pipe. The same text among this process's descriptors
    // is the end of that pipe held here.
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    const std::string stdin_pipe = target;
    ASSERT_TRUE(stdin_pipe.starts_with("pipe:"));
    EXPECT_TRUE(own_fd_targets().contains(stdin_pipe));

    ASSERT_TRUE(kill_sidecar(std::move(spawned.child)).has_value());
    // After the kill, this process holds no descriptor on that pipe.
    EXPECT_FALSE(own_fd_targets().contains(stdin_pipe));
    const Collected collected = drain(spawned.events);
    ASSERT_EQ(collected.ends.size(), 1U);
    EXPECT_EQ(collected.ends[0].kind, CommandEvent::Kind::Terminated);
    EXPECT_EQ(collected.ends[0].signal, SIGKILL);
}

TEST(SidecarChild, KillAfterTheEndWasCollectedSucceedsWithoutASignal) {
    auto spawned = spawn_or_fail(SidecarCommand(HELPERS / "exit_at_once_engine"));
    // The end event comes after the waiter has reaped the child and marked it collected; a
    // signal to the freed pid would fail with ESRCH (or hit a stranger), not succeed quietly.
    const Collected collected = drain(spawned.events);
    ASSERT_EQ(collected.ends.size(), 1U);
    ASSERT_EQ(collected.ends[0].kind, CommandEvent::Kind::Terminated);
    // The child was already reaped, so the kill must succeed without sending a signal to its old
    // pid.
    EXPECT_TRUE(kill_sidecar(std::move(spawned.child)).has_value());
}

// "Z" while the child is a zombie, "" once its pid is free, otherwise its state letter.
std::string process_state(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    // Returns "" when the file is missing or too short. The state letter follows ") ", hence close
    // + 2.
    if (close == std::string::npos || close + 2 >= stat.size()) return "";
    return stat.substr(close + 2, 1);
}

TEST(SidecarChild, KillBetweenTheEndAndItsCollectionNeverMisses) {
    // Once the child has ended, the waiter is about to collect it. A kill in that window
    // must find either a zombie it may signal or the collected mark, never a freed pid.
    for (int i = 0; i < 50; ++i) {
        // Fifty rounds, so that the short window between the child's end and its collection is
        // likely to be hit at least once.
        auto spawned = spawn_or_fail(SidecarCommand(HELPERS / "exit_at_once_engine"));
        const int pid = spawned.child.pid();
        // Waits until the child is a zombie or its pid is free, so the kill comes either inside
        // the window or after the collection.
        ASSERT_TRUE(wait_until([&] {
            const std::string state = process_state(pid);
            return state.empty() || state == "Z";
        }));
        auto killed = kill_sidecar(std::move(spawned.child));
        ASSERT_TRUE(killed.has_value()) << "cycle " << i << ": " << killed.error();
    }
}

TEST(SidecarChild, SpawnAndKillCyclesLeaveNoZombieAndNoDescriptor) {
    start_the_watcher();
    // Counted after the watcher has started, so its descriptors are part of the baseline.
    const std::size_t fds_before = own_fd_count();
    const std::set<int> children_before = own_children();
    constexpr int CYCLES = 200;
    for (int i = 0; i < CYCLES; ++i) {
        // Half of them end on their own, racing the kill: the kill must succeed either way,
        // since the child is alive, a zombie, or already collected.
        const char* engine = i % 2 == 0 ? "exit_at_once_engine" : "stdin_wait_engine";
        auto spawned = spawn_or_fail(SidecarCommand(HELPERS / engine));
        // i % 4 < 2 drops the receiver in the first two of every four cycles, so each engine is
        // killed both with and without a kept receiver. For example: i=0 exits at once with the
        // receiver dropped, i=1 waits with it dropped, i=2 exits with it kept, and i=3 waits with
        // it kept.
        if (i % 4 < 2) {
            EventReceiver dropped = std::move(spawned.events);
        }
        auto killed = kill_sidecar(std::move(spawned.child));
        ASSERT_TRUE(killed.has_value()) << "cycle " << i << ": " << killed.error();
    }
    EXPECT_TRUE(wait_until([&] { return new_children(children_before).empty(); }))
        << new_children(children_before).size() << " children left";
    // Compares counts. Any rise above the baseline means a descriptor from the cycles is still
    // open.
    EXPECT_TRUE(wait_until([&] { return own_fd_count() <= fds_before; }))
        << own_fd_count() << " descriptors open, " << fds_before << " before";
}

// ---- the form for kernels without process descriptors ----------------------------------

TEST(SpawnSidecar, ThreadsPerChildServeTheSameWay) {
    // Switches to one service thread per child for the checks below; Watcher is set again at the
    // end for later tests.
    set_child_service_for_testing(ChildService::ThreadPerChild);
    // Output and the end are reported, a dropped receiver leaves the pipes drained, and a kill
    // after the end was collected sends nothing.
    auto reported = spawn_or_fail(SidecarCommand(HELPERS / "exit_at_once_engine"));
    const Collected collected = drain(reported.events);
    EXPECT_EQ(collected.out, "out");
    EXPECT_EQ(collected.err, "err");
    ASSERT_EQ(collected.ends.size(), 1U);
    EXPECT_EQ(collected.ends[0].code, 3);
    EXPECT_TRUE(kill_sidecar(std::move(reported.child)).has_value());

    TempDir dir;
    SidecarCommand flood(HELPERS / "flood_engine");
    flood.env("FLOOD_MEBIBYTES", "16").env("FLOOD_DONE_FILE", (dir.path() / "done").string());
    auto flooding = spawn_or_fail(flood);
    { EventReceiver dropped = std::move(flooding.events); }
    EXPECT_TRUE(wait_until([&] { return fs::exists(dir.path() / "done"); })) << "the child blocked on a full pipe";
    ASSERT_TRUE(kill_sidecar(std::move(flooding.child)).has_value());
    set_child_service_for_testing(ChildService::Watcher);
}

// ---- the page script -----------------------------------------------------------------------

std::optional<fs::path> find_node() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Walks PATH as a shell does: an empty entry means the current folder, and the first
        // executable named node wins.
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "node";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs the script against a minimal document and reports, per scenario, the bridge calls it
// made and whether it cancelled the click. The bridge rejects every call, as the capability
// set does; a rejection left unhandled is counted.
constexpr const char* PAGE_HARNESS = R"js(
const source = require("fs").readFileSync(process.argv[2], "utf8");
let unhandled = 0;
process.on("unhandledRejection", () => { unhandled++; });

function world(readyState, options = {}) {
  const listeners = { document: {}, body: {} };
  const calls = [];
  const body = { nodeName: "BODY", parentElement: null,
                 addEventListener(type, fn) { (listeners.body[type] ||= []).push(fn); } };
  const document = { readyState, body,
                     addEventListener(type, fn) { (listeners.document[type] ||= []).push(fn); } };
  const window = options.noBridge ? {} : { __bridge: { invoke(command, args) {
    calls.push({ command, args });
    return Promise.reject(new Error("Command " + command + " not allowed by ACL"));
  } } };
  new Function("window", "document", source)(window, document);
  return {
    body, calls,
    element(nodeName, props, parent) { return Object.assign({ nodeName, parentElement: parent || body }, props); },
    fire(type) { for (const fn of listeners.document[type] || []) fn({}); },
    click(target) {
      let prevented = false;
      for (const fn of listeners.body.click || []) fn({ target, preventDefault() { prevented = true; } });
      return { calls: calls.splice(0), prevented };
    },
  };
}

function link(href, target, options) {
  const w = world("complete", options);
  const a = w.element("A", { href, target });
  return w.click(w.element("SPAN", {}, a));
}

const results = {
  https_blank: link("https://example.com/page", "_blank"),
  http_blank: link("http://127.0.0.1:8892/docs", "_blank"),
  mailto_blank: link("mailto:someone@example.com", "_blank"),
  tel_blank: link("tel:+81312345678", "_blank"),
  https_self: link("https://example.com/page", "_self"),
  https_no_target: link("https://example.com/page", ""),
  ftp_blank: link("ftp://example.com/file", "_blank"),
  empty_blank: link("", "_blank"),
  no_bridge: link("https://example.com/page", "_blank", { noBridge: true }),
};
{
  const w = world("complete");
  const outer = w.element("A", { href: "https://example.com/outer", target: "_blank" });
  const inner = w.element("a", { href: "", target: "" }, outer);
  results.inner_anchor_decides = w.click(w.element("SPAN", {}, inner));
  results.anchor_clicked_itself = w.click(outer);
  results.no_anchor = w.click(w.element("DIV", {}));
}
{
  const w = world("loading");
  const a = w.element("A", { href: "https://example.com/late", target: "_blank" });
  results.before_content_loaded = w.click(a);
  w.fire("DOMContentLoaded");
  results.after_content_loaded = w.click(a);
}
{
  const w = world("interactive");
  results.interactive = w.click(w.element("A", { href: "https://example.com/now", target: "_blank" }));
}
setTimeout(() => { results.unhandled_rejections = unhandled; console.log(JSON.stringify(results)); }, 20);
)js";

TEST(ShellPlugin, PageScriptRoutesExternalLinksThatOpenANewWindow) {
    const auto node = find_node();
    // Skipped rather than failed where node is absent.
    if (!node) GTEST_SKIP() << "node is not installed: the script cannot be run here";
    // The plug-in supplies exactly one page script.
    const auto scripts = ShellPlugin().page_scripts();
    ASSERT_EQ(scripts.size(), 1U);

    TempDir dir;
    std::ofstream(dir.path() / "script.js") << scripts[0];
    std::ofstream(dir.path() / "harness.js") << PAGE_HARNESS;
    // Runs the harness under node, with the script's file as its argument.
    const std::string run =
        node->string() + " " + (dir.path() / "harness.js").string() + " " + (dir.path() / "script.js").string();
    FILE* output = ::popen(run.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string text;
    char buffer[4096];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, output)) text.append(buffer, count);
    // node must exit with 0; on failure, its output is printed.
    ASSERT_EQ(::pclose(output), 0) << text;
    const auto results = nlohmann::json::parse(text);

    // The result expected when the script routes a link: one call to plugin:shell|open with the
    // href as path, and the click cancelled.
    const auto opened = [](const char* href) {
        return nlohmann::json{{"calls", {{{"command", "plugin:shell|open"}, {"args", {{"path", href}}}}}},
                              {"prevented", true}};
    };
    const nlohmann::json untouched = {{"calls", nlohmann::json::array()}, {"prevented", false}};
    // Only links with target _blank and a scheme of http, https, mailto or tel are routed. The
    // innermost anchor decides, so an inner anchor with an empty href stops its outer one. A page
    // still loading routes nothing until DOMContentLoaded. Without a bridge, the click is still
    // cancelled but no call is made.
    const std::pair<const char*, nlohmann::json> expected[] = {
        {"https_blank", opened("https://example.com/page")},
        {"http_blank", opened("http://127.0.0.1:8892/docs")},
        {"mailto_blank", opened("mailto:someone@example.com")},
        {"tel_blank", opened("tel:+81312345678")},
        {"https_self", untouched},
        {"https_no_target", untouched},
        {"ftp_blank", untouched},
        {"empty_blank", untouched},
        {"no_bridge", {{"calls", nlohmann::json::array()}, {"prevented", true}}},
        {"inner_anchor_decides", untouched},
        {"anchor_clicked_itself", opened("https://example.com/outer")},
        {"no_anchor", untouched},
        {"before_content_loaded", untouched},
        {"after_content_loaded", opened("https://example.com/late")},
        {"interactive", opened("https://example.com/now")},
    };
    for (const auto& [name, want] : expected) EXPECT_EQ(results.at(name), want) << name;
    // The bridge rejects every call, so the script must handle each rejection; the harness counts
    // any it leaves unhandled.
    EXPECT_EQ(results.at("unhandled_rejections"), 0);
}

}  // namespace
