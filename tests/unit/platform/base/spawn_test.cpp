// The spawn helper: what a child starts with, failed starts, and the death signal that follows
// the starting thread.

#include "platform/base/spawn.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Runs `script` with /bin/sh and answers what it wrote to its standard output.
std::string output_of(const std::string& script, ParentDeath death = ParentDeath::Ignored) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", script};
    request.standard_streams = {-1, out[1], -1};
    request.parent_death = death;
    auto pid = spawn_process(request);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
    ::close(out[0]);
    EXPECT_TRUE(pid.has_value());
    if (pid) {
        EXPECT_TRUE(wait_for_child(*pid).has_value());
    }
    return text;
}

// A field of /proc/<pid>/status as the child sees it, e.g. "SigBlk".
std::string status_field(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
    return "";
}

TEST(Spawn, TheChildStartsWithCleanSignalsAndOnlyItsStandardStreams) {
    // This process ignores SIGPIPE and SIGXFSZ, as the start routine has it, and blocks SIGUSR1
    // on this thread; the child must do neither.
    auto previous_pipe = ::signal(SIGPIPE, SIG_IGN);
    auto previous_file_size = ::signal(SIGXFSZ, SIG_IGN);
    sigset_t blocked, previous_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
    const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec

    const std::string status = output_of("cat /proc/self/status; ls /proc/self/fd");
    ::close(inheritable);
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::signal(SIGPIPE, previous_pipe);
    ::signal(SIGXFSZ, previous_file_size);

    EXPECT_EQ(std::stoull(status_field(status, "SigBlk"), nullptr, 16), 0U) << status;
    const unsigned long long ignored = std::stoull(status_field(status, "SigIgn"), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << status;
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0U) << status;
    // The listing shows 0, 1, 2 and the descriptor of the listing itself.
    EXPECT_EQ(status.substr(status.rfind("\n0\n")), "\n0\n1\n2\n3\n") << status;
}

TEST(Spawn, AFailedStartAnswersTheErrorNumber) {
    struct Case {
        std::string program;
        int error;
    };
    // A file without any execute permission, which even root may not execute.
    char not_executable[] = "/tmp/spawn-test-XXXXXX";
    const int fd = ::mkstemp(not_executable);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const Case cases[] = {{"/no/such/program", ENOENT}, {not_executable, EACCES}};
    for (const Case& c : cases) {
        SpawnRequest request;
        request.program = c.program;
        auto pid = spawn_process(request);
        ASSERT_FALSE(pid.has_value()) << c.program;
        EXPECT_EQ(pid.error(), c.error) << c.program;
    }
    ::unlink(not_executable);
}

TEST(Spawn, AChildTiedToItsThreadIsKilledWhenTheThreadEnds) {
    for (ParentDeath death : {ParentDeath::KillsChild, ParentDeath::Ignored}) {
        pid_t pid = -1;
        std::thread([&] {
            SpawnRequest request;
            request.program = "/bin/sleep";
            request.arguments = {"2"};
            request.parent_death = death;
            pid = spawn_process(request).value_or(-1);
        }).join();
        ASSERT_GT(pid, 0);
        auto ended = wait_for_child(pid);
        ASSERT_TRUE(ended.has_value());
        if (death == ParentDeath::KillsChild) {
            EXPECT_EQ(ended->signal, SIGKILL);
        } else {
            EXPECT_TRUE(ended->exited);
            EXPECT_EQ(ended->code, 0);
        }
    }
}

}  // namespace
}  // namespace platform
