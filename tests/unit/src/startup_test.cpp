// The start-up failure paths, each run as a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <regex>

#include "context/create_app_context.hpp"
#include "src/engine_control.hpp"
#include "src/run_app.hpp"
#include "tests/fixtures/subprocess.hpp"

namespace telva {
namespace {

using testing::run_to_end;

// Every test runs this helper with a mode argument naming the failure it should stage.
const std::string HELPER = std::string(TEST_HELPERS_DIR) + "/startup_failure_app";

TEST(Startup, AFailingContextWritesItsReportThenTheOneLineAndExits101) {
    auto run = run_to_end({HELPER, "context-fails"});
    EXPECT_EQ(run.status, 101);
    // First the context thread's own report, then exactly one line from the main thread.
    std::regex report(
        "^thread 'app-context' failed at [^\n]+:[0-9]+:[0-9]+:\n"
        "unexpected end of input while parsing minor version number\n"
        "The generated application context failed during its creation\\.\n$");
    // regex_match must cover the whole of standard error, so any extra line, even after the last
    // newline, fails the test.
    EXPECT_TRUE(std::regex_match(run.stderr_text, report)) << run.stderr_text;
}

TEST(Startup, OtherExceptionsEndLikeAFatalErrorAndFailedAllocationsWithTheirSize) {
    // run_to_end reports a death by signal as 128 plus the signal, so this is the status of a
    // process ended by SIGABRT.
    constexpr int ABORTED = 128 + SIGABRT;
    struct Case {
        const char* mode;
        int status;
        const char* report;  // the whole of standard error, as a regular expression
    };
    // Running out of memory in the context thread and in the main thread gives the same single
    // line.
    const Case cases[] = {
        {"context-throws", 101,
         "^thread 'app-context' failed at [^\n]+:[0-9]+:[0-9]+:\n"
         "uncaught exception: no context today\n"
         "The generated application context failed during its creation\\.\n$"},
        {"context-out-of-memory", ABORTED, "^memory allocation of 4611686018427387904 bytes failed\n$"},
        {"main-out-of-memory", ABORTED, "^memory allocation of 4611686018427387904 bytes failed\n$"},
    };
    for (const Case& c : cases) {
        // Tags each failure with the mode that was being run.
        SCOPED_TRACE(c.mode);
        auto run = run_to_end({HELPER, c.mode});
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(std::regex_match(run.stderr_text, std::regex(c.report))) << run.stderr_text;
    }
}

TEST(Startup, AThreadThatCannotBeCreatedStopsWith101) {
    auto run = run_to_end({HELPER, "thread-fails"});
    EXPECT_EQ(run.status, 101);
    // Only these parts are searched for, so the rest of standard error may vary.
    EXPECT_NE(run.stderr_text.find("thread 'main' failed at "), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("\nunable to create thread with 8MiB stack: "), std::string::npos)
        << run.stderr_text;
}

TEST(Startup, ABuildFailureNamesTheFailingPlugin) {
    auto run = run_to_end({HELPER, "build-fails"});
    EXPECT_EQ(run.status, 101);
    EXPECT_NE(run.stderr_text.find("thread 'main' failed at "), std::string::npos) << run.stderr_text;
    // The message is checked only up to the plug-in's name, so what follows it may vary.
    EXPECT_NE(run.stderr_text.find("\nfailed to build Wendmark Telva: PluginInitialization(\"updater\", "),
              std::string::npos)
        << run.stderr_text;
}

TEST(Startup, ASetupErrorEndsTheProgramWithTheSetupText) {
    auto run = run_to_end({HELPER, "setup-fails"});
    // Any nonzero status passes here; the exact status for this mode is checked in the
    // closed-descriptor test below.
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.stderr_text,
              "Failed to setup app: error encountered during setup hook: No such file or directory (os error 2)\n");
}

TEST(Startup, ClosedStandardDescriptorsAreReopenedAndBrokenPipesIgnored) {
    // The helper's setup fails at once; what matters is that it gets there with its standard
    // streams closed and writes its message into a pipe nobody reads.
    int fds[2];
    // The read end is closed at once, so any write to this pipe finds no reader.
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard input and output are closed and standard error becomes the pipe that
    // has no reader.
    posix_spawn_file_actions_addclose(&actions, 0);
    posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::string program = HELPER;
    char* argv[] = {program.data(), const_cast<char*>("setup-fails"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is not needed once the child holds its own.
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Ending by a signal, such as SIGPIPE from the unread pipe, fails here; the helper must exit
    // normally with status 1.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(AppContext, HoldsTheConfiguredSettings) {
    // An empty asset table is enough, since only settings, package data and the icon are checked.
    auto context = create_app_context(EmbeddedAssetTable{});
    const auto& config = context.config;
    EXPECT_EQ(config.product_name, "Wendmark Telva");
    EXPECT_EQ(config.main_binary_name, "quor-next");
    EXPECT_EQ(config.version, "0.2.0");
    EXPECT_EQ(config.identifier.size(), 21u);
    // Differing from the update-test identifier keeps the real app off the data-folder vault that
    // identity resolves to.
    EXPECT_NE(config.identifier, UPDATE_TEST_IDENTIFIER);
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& window = config.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Wendmark Telva");
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 800);
    EXPECT_EQ(window.min_width, 900);
    EXPECT_EQ(window.min_height, 600);
    EXPECT_FALSE(window.max_width || window.max_height);
    EXPECT_TRUE(window.visible && window.focus && window.resizable && window.create);
    EXPECT_FALSE(window.center || window.fullscreen || window.maximized);
    EXPECT_EQ(config.build.frontend_dist, "../loader");
    EXPECT_TRUE(config.bundle.active);
    EXPECT_EQ(config.bundle.icon, (std::vector<std::string>{"icons/icon.icns", "icons/icon.png"}));
    EXPECT_EQ(config.bundle.external_bin, (std::vector<std::string>{"binaries/quor-next-server"}));
    EXPECT_FALSE(config.security.csp || config.security.dev_csp);

    ASSERT_EQ(config.plugins.size(), 1u);
    const auto& updater = config.plugins.at("updater");
    std::vector<std::string> keys;
    // nlohmann::json objects keep their keys sorted, so iteration yields them alphabetically and
    // the list shows the updater has exactly these three.
    for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    // The placeholders stay unexpanded in the configuration.
    EXPECT_TRUE(endpoint.ends_with("/telva/releases/{{target}}-{{arch}}/latest.json"));
    EXPECT_EQ(updater["windows"], nlohmann::json({{"installMode", "passive"}}));
    std::string pubkey = updater["pubkey"];
    // The key is checked only by its length and last character, not by its content.
    EXPECT_EQ(pubkey.size(), 152u);
    EXPECT_NE(pubkey.back(), '=');

    const auto& package = context.package_info;
    EXPECT_EQ(package.name, "Wendmark Telva");
    // The version text is parsed and printed back unchanged, with no pre-release or build part.
    EXPECT_EQ(package.version.to_string(), "0.2.0");
    EXPECT_TRUE(package.version.pre.empty() && package.version.build.empty());
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Quor Rozi desktop app");
    EXPECT_EQ(package.package_name, "quor-next-desktop");

    EXPECT_EQ(context.default_window_icon.width, 512u);
    EXPECT_EQ(context.default_window_icon.height, 512u);
    // 512 by 512 pixels at four bytes each gives 1,048,576 bytes.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 1'048'576u);
}

TEST(AppContext, AVersionThatIsNoSemanticVersionIsFatal) {
    // Two parts, four parts, a leading zero, a non-number and empty text each throw rather than
    // yield metadata.
    for (const char* text : {"0.2", "0.2.0.1", "01.2.0", "0.2.x", ""}) {
        EXPECT_THROW((void)make_package_metadata(text), platform::FatalError) << text;
    }
    // The pre-release part stops at the plus sign; b5 is build metadata.
    EXPECT_EQ(make_package_metadata("1.0.0-rc.1+b5").version.pre, "rc.1");
}

}  // namespace
}  // namespace telva
