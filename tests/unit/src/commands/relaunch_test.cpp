/*
 * Tests how the installed bundle is found from the executable's path and how it is reopened with
 * the system's open tool. locate_installed_bundle takes the folder three levels above the
 * executable and accepts it only if its name is more than ".app" and ends in lowercase ".app".
 * reopen_installed_app runs the given tool with "-n" and the bundle path and reports how the tool
 * ended. The last tests copy a probe executable to chosen places; the first line of its error
 * output is the command's answer and the rest tells how the process ended.
 */
#include "src/commands/relaunch.hpp"

#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include "tests/fixtures/subprocess.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace telva {
namespace {

using namespace testing;

TEST(Relaunch, LocatesTheBundleThreeFoldersUp) {
    struct Case {
        std::string executable;
        std::optional<std::string> bundle;
    };
    // "..app" is accepted because something precedes ".app". ".app" alone, "a.app.", "a.apps" and
    // any other case are refused. For "/Contents/MacOS/exe" the third level up is the root, which
    // has no name.
    const Case cases[] = {
        {"/Applications/Wendmark Telva.app/Contents/MacOS/quor-next", "/Applications/Wendmark Telva.app"},
        {"/X.app/Contents/MacOS/exe", "/X.app"},
        {"/opt/a.b.app/Contents/MacOS/exe", "/opt/a.b.app"},
        {"/opt/..app/Contents/MacOS/exe", "/opt/..app"},
        {"/opt/caf\xE9.app/Contents/MacOS/exe", "/opt/caf\xE9.app"},
        // The folder names below the bundle are not looked at.
        {"/opt/T.app/x/y/exe", "/opt/T.app"},
        {"/opt/T.APP/Contents/MacOS/exe", std::nullopt},
        {"/opt/T.App/Contents/MacOS/exe", std::nullopt},
        {"/opt/.app/Contents/MacOS/exe", std::nullopt},
        {"/opt/a.app./Contents/MacOS/exe", std::nullopt},
        {"/opt/a.apps/Contents/MacOS/exe", std::nullopt},
        {"/opt/app/Contents/MacOS/exe", std::nullopt},
        {"/opt/a.app/Contents/exe", std::nullopt},  // the bundle is two levels up
        {"/Contents/MacOS/exe", std::nullopt},      // the third level is the root
        {"/MacOS/exe", std::nullopt},
        {"/exe", std::nullopt},
        {"/", std::nullopt},
        {"/work/main/build/quor-next", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        auto bundle = locate_installed_bundle(c.executable);
        if (c.bundle) {
            ASSERT_TRUE(bundle) << bundle.error();
            EXPECT_EQ(bundle->native(), *c.bundle);
        } else {
            ASSERT_FALSE(bundle) << bundle->native();
            EXPECT_EQ(bundle.error(), "Could not locate the installed app");
        }
    }
}

// A stand-in for the system's open tool: records its arguments, one per line, then ends the
// way the test chose.
class FakeTool {
public:
    // The script first empties the record file, then appends each argument on its own line, then
    // runs the ending line the test chose. The 0755 mode makes it executable.
    explicit FakeTool(std::string_view ending) {
        m_path = m_dir / "open";
        std::string script = "#!/bin/sh\n: > '" + record().string() +
                             "'\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                             record().string() + "'; done\n" + std::string(ending) + "\n";
        m_dir.write("open", script);
        chmod(m_path.c_str(), 0755);
    }
    std::string path() const { return m_path.string(); }
    std::filesystem::path record() const { return m_dir / "args.txt"; }

private:
    TempDir m_dir;
    std::filesystem::path m_path;
};

TEST(Relaunch, TheToolsEndingIsReported) {
    struct Case {
        const char* ending;
        bool exited;
        int code;
        int signal;
    };
    // A normal exit reports its code with signal 0. kill ... $$ kills the shell itself, so exited
    // is false, code stays 0 and signal holds the signal's number.
    const Case cases[] = {
        {"exit 0", true, 0, 0},
        {"exit 1", true, 1, 0},
        {"exit 255", true, 255, 0},
        {"kill -KILL $$", false, 0, SIGKILL},
        {"kill -TERM $$", false, 0, SIGTERM},
    };
    const std::filesystem::path bundle = "/Applications/Wendmark Telva.app";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        FakeTool tool(c.ending);
        auto ran = reopen_installed_app(ReopenInstalledAppJob{bundle}, tool.path());
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->exited, c.exited);
        EXPECT_EQ(ran->code, c.code);
        EXPECT_EQ(ran->signal, c.signal);
        // The tool receives exactly two arguments: "-n", then the bundle path.
        EXPECT_EQ(read_file(tool.record()), "-n\n" + bundle.string() + "\n");
    }
}

TEST(Relaunch, TheBundlePathIsPassedAsItsBytes) {
    FakeTool tool("exit 0");
    // The path holds bytes that are not valid UTF-8; the record shows them unchanged, so the path
    // is not re-encoded on its way to the tool.
    const std::filesystem::path bundle = "/opt/caf\xE9 \xFF\xFE/T.app";
    auto ran = reopen_installed_app(ReopenInstalledAppJob{bundle}, tool.path());
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(read_file(tool.record()), "-n\n" + bundle.native() + "\n");
}

TEST(Relaunch, AToolThatCannotStartAnswersTheSystemsText) {
    TempDir dir;
    // A missing tool and a file without execute bits both fail to start, and their errors take the
    // form "text (os error N)".
    auto ran = reopen_installed_app(ReopenInstalledAppJob{"/X.app"}, (dir / "missing-open").string());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "No such file or directory (os error 2)");

    auto not_executable = dir.write("open", "#!/bin/sh\nexit 0\n");
    chmod(not_executable.c_str(), 0644);
    ran = reopen_installed_app(ReopenInstalledAppJob{"/X.app"}, not_executable.string());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "Permission denied (os error 13)");
}

// The command itself, run by a probe executable that the test puts where it likes.
struct ProbeRun {
    std::string answer;
    std::string exit;
};

// Copies the probe to the given place, runs it to the end and splits its error output at the first
// newline. If there is no newline, exit stays empty.
ProbeRun run_probe_at(const std::filesystem::path& executable) {
    std::filesystem::create_directories(executable.parent_path());
    std::filesystem::copy_file(std::filesystem::path(TEST_HELPERS_DIR) / "relaunch_probe_app", executable,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(executable.c_str(), 0755);
    auto finished = run_to_end({executable.string()});
    ProbeRun run;
    auto newline = finished.stderr_text.find('\n');
    run.answer = finished.stderr_text.substr(0, newline);
    if (newline != std::string::npos) run.exit = finished.stderr_text.substr(newline + 1);
    return run;
}

TEST(Relaunch, RestartAfterUpdateFromWhereTheExecutableLies) {
    TempDir dir;
    struct Case {
        const char* what;
        std::filesystem::path executable;
        std::string answer;
    };
    const Case cases[] = {
        {"a plain folder", dir / "build" / "quor-next", R"(rejected "Could not locate the installed app")"},
        {"a bundle in capitals", dir / "T.APP" / "Contents" / "MacOS" / "quor-next",
         R"(rejected "Could not locate the installed app")"},
        {"a bundle named only .app", dir / ".app" / "Contents" / "MacOS" / "quor-next",
         R"(rejected "Could not locate the installed app")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = run_probe_at(c.executable);
        EXPECT_EQ(run.answer, c.answer);
        // Every rejected restart leaves the probe reporting "exit none", so the process keeps
        // running.
        EXPECT_EQ(run.exit, "exit none\n");
    }

    // Through a symbolic link the executable's path is refused with the platform's text.
    auto real = dir / "real" / "T.app" / "Contents" / "MacOS" / "quor-next";
    run_probe_at(real);
    // Running through the linked folder puts a symbolic link in the executable's path. The answer
    // must still start with "rejected " and mention the link.
    std::filesystem::create_directory_symlink(dir / "real" / "T.app", dir / "Linked.app");
    auto linked = run_to_end({(dir / "Linked.app" / "Contents" / "MacOS" / "quor-next").string()});
    EXPECT_NE(linked.stderr_text.find("symbolic link"), std::string::npos) << linked.stderr_text;
    EXPECT_EQ(linked.stderr_text.rfind("rejected ", 0), 0u) << linked.stderr_text;
    EXPECT_NE(linked.stderr_text.find("exit none"), std::string::npos);
}

TEST(Relaunch, AnInstalledBundleWithoutTheSystemsToolKeepsRunning) {
    // If the real tool exists, the command would actually reopen an app, so the test is skipped.
    if (std::filesystem::exists(std::string(REOPEN_TOOL_PATH)))
        GTEST_SKIP() << REOPEN_TOOL_PATH << " exists here and would really be run";
    TempDir dir;
    // This location is a valid bundle, so locating succeeds and the rejection comes from starting
    // the missing tool.
    auto run = run_probe_at(dir / "Wendmark Telva.app" / "Contents" / "MacOS" / "quor-next");
    EXPECT_EQ(run.answer, R"x(rejected "No such file or directory (os error 2)")x");
    EXPECT_EQ(run.exit, "exit none\n");
}

}  // namespace
}  // namespace telva
