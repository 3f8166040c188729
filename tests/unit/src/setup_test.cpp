/*
 * Checks resolve_vault_dir and setup_app on a TestApp. The vault is the QUOR_VADE_VAULT value
 * taken as it stands, empty or relative included. When that variable is unset or not valid text,
 * the vault is Documents/quor-next-vault under the home folder. A home folder must exist either
 * way: it comes from HOME or, when HOME is empty, from the user database, and the update-test
 * identity ignores the variable. setup_app installs the menu in the vault's language, starts the
 * watcher and then the engine, and an error at any step ends it with that step's text.
 */
#include "src/setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "src/engine_control.hpp"
#include "src/language.hpp"
#include "tests/fixtures/engine_fixture.hpp"

namespace telva {
namespace {

using namespace testing;

// The second submenu's title tells which language the installed menu uses.
bool shows_japanese(const platform::Menu& menu) { return menu.submenus.at(1).title == "編集"; }

TEST(ResolveVaultDir, FollowsTheEnvironmentAndTheHomeFolder) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    TestApp app;
    // Called inside each block so it sees that block's variable before the ScopedEnv restores the
    // old one.
    auto resolve = [&] { return resolve_vault_dir(app.handle()); };
    {
        // nullopt unsets the variable rather than setting it empty.
        ScopedEnv vault("QUOR_VADE_VAULT", std::nullopt);
        EXPECT_EQ(resolve(), dir / "Documents/quor-next-vault");
    }
    {
        ScopedEnv vault("QUOR_VADE_VAULT", "/srv/vault");
        EXPECT_EQ(resolve(), std::filesystem::path("/srv/vault"));
    }
    {
        ScopedEnv vault("QUOR_VADE_VAULT", "");
        EXPECT_EQ(resolve(), std::filesystem::path(""));
    }
    {
        ScopedEnv vault("QUOR_VADE_VAULT", "relative/vault");
        EXPECT_EQ(resolve(), std::filesystem::path("relative/vault"));
    }
    {
        ScopedEnv vault("QUOR_VADE_VAULT", "/srv/\xff-vault");
        EXPECT_EQ(resolve(), dir / "Documents/quor-next-vault") << "not valid text counts as absent";
    }
}

TEST(ResolveVaultDir, HomeComesFromTheUserDatabaseWhenHomeIsEmpty) {
    ScopedEnv home("HOME", "");
    ScopedEnv vault("QUOR_VADE_VAULT", "/srv/vault");
    TestApp app;
    // HOME is empty, so this lookup supplies the home folder and the variable then decides the
    // vault.
    app.core().user_database_home = [] { return std::optional<std::string>("/home/from-db"); };
    EXPECT_EQ(resolve_vault_dir(app.handle()), std::filesystem::path("/srv/vault"));
    // Without any home folder the documents folder is unknown, whatever the variable says.
    app.core().user_database_home = [] { return std::nullopt; };
    auto vault_dir = resolve_vault_dir(app.handle());
    ASSERT_FALSE(vault_dir);
    EXPECT_EQ(vault_dir.error(), "unknown path");
}

TEST(ResolveVaultDir, UpdateTestIdentityUsesTheDataFolderVault) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv vault("QUOR_VADE_VAULT", "/srv/vault");
    TestAppOptions options;
    // The variable is set, yet this identity resolves to a vault under the home folder's data
    // folder instead.
    options.identifier = std::string(UPDATE_TEST_IDENTIFIER);
    TestApp app(options);
    EXPECT_EQ(resolve_vault_dir(app.handle()), dir / "Library/Application Support" / UPDATE_TEST_IDENTIFIER / "vault");
}

class SetupApp : public ::testing::Test {
protected:
    // Stops the watcher's loop and any engine the test left running, before the members holding
    // the folder and the variables are destroyed.
    ~SetupApp() override {
        if (app) {
            if (auto* watcher = app->handle().try_state<LanguageWatcher>()) watcher->running->store(false);
            if (app->handle().try_state<ServerProcess>()) (void)stop_engine(app->handle());
        }
    }
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv record_env{"RECORD_ENV_FILE", (dir / "record.txt").string()};
    // Optional so each test can set variables and choose options before the app is built.
    std::optional<TestApp> app;
};

TEST_F(SetupApp, InstallsTheFilesLanguageStartsTheWatcherAndTheEngineLast) {
    ScopedEnv vault("QUOR_VADE_VAULT", (dir / "vault").string());
    dir.write("vault/.quor/language.json", R"({"locale":"ja"})");
    TempDir exe_dir;
    app.emplace(engine_beside(exe_dir, "record_env_engine"));
    app->launch();
    // Counted after launch so that only the menus setup_app installs are compared.
    std::size_t menus_before = app->backend().installed_menus.size();
    ASSERT_TRUE(setup_app(app->handle()));

    auto& menus = app->backend().installed_menus;
    ASSERT_EQ(menus.size(), menus_before + 1);
    EXPECT_TRUE(shows_japanese(menus.back()));
    EXPECT_TRUE(lookup_language_watcher(app->handle()).running->load());
    EXPECT_GT(stored_child_pid(app->handle()), 0);
    // The recording engine writes its environment into record.txt, so this line shows it was
    // started with that PORT.
    EXPECT_TRUE(wait_for_text(dir / "record.txt", "env PORT=8892"));
    // The watcher does not post while the file's language stays what the menu shows.
    app->backend().run_until([] { return false; }, std::chrono::milliseconds(1700));
    EXPECT_EQ(menus.size(), menus_before + 1);
}

TEST_F(SetupApp, AMissingEngineFailsAfterMenuAndWatcherAndLeavesNoEngine) {
    ScopedEnv vault("QUOR_VADE_VAULT", std::nullopt);
    TempDir exe_dir;
    app.emplace(engine_beside(exe_dir, nullptr));
    app->launch();
    auto result = setup_app(app->handle());
    ASSERT_FALSE(result);
    // The failed spawn of the engine comes back as the operating system's text.
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    // With no vault variable and no language file under the home folder, the menu was installed
    // but not in Japanese, and the watcher still runs.
    EXPECT_FALSE(shows_japanese(*app->handle().app_menu()));
    EXPECT_TRUE(lookup_language_watcher(app->handle()).running->load());
    EXPECT_EQ(stored_child_pid(app->handle()), -1);
}

TEST_F(SetupApp, AnEmptyVaultReadsTheLanguageFileFromTheWorkingFolder) {
    ScopedEnv vault("QUOR_VADE_VAULT", "");
    dir.write("cwd/.quor/language.json", R"({"locale":"ja"})");
    auto previous = std::filesystem::current_path();
    // An empty vault path makes the language file's path relative, so it is read from the working
    // folder.
    std::filesystem::current_path(dir / "cwd");
    TempDir exe_dir;
    app.emplace(engine_beside(exe_dir, "record_env_engine"));
    app->launch();
    auto result = setup_app(app->handle());
    // Restored before any assertion, since a failed ASSERT returns early and would leave the
    // process in a folder about to be removed.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(result);
    EXPECT_TRUE(shows_japanese(*app->handle().app_menu()));
}

TEST_F(SetupApp, NoHomeFolderEndsSetupWithUnknownPathBeforeAnything) {
    ScopedEnv empty_home("HOME", "");
    app.emplace();
    // Set before launch so that no home folder is found anywhere.
    app->core().user_database_home = [] { return std::nullopt; };
    app->launch();
    std::size_t menus_before = app->backend().installed_menus.size();
    auto result = setup_app(app->handle());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "unknown path");
    EXPECT_EQ(app->backend().installed_menus.size(), menus_before);
    EXPECT_EQ(app->handle().try_state<LanguageWatcher>(), nullptr);
}

TEST_F(SetupApp, AMenuErrorEndsSetupWithTheFrameworksText) {
    app.emplace();
    app->launch();
    // Set after launch so that only the install done by setup_app fails.
    app->backend().fail_menu_install = "no menu bar";
    auto result = setup_app(app->handle());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no menu bar");
    // The menu step comes first, so neither the watcher nor the server was registered.
    EXPECT_EQ(app->handle().try_state<LanguageWatcher>(), nullptr);
    EXPECT_EQ(app->handle().try_state<ServerProcess>(), nullptr);
}

}  // namespace
}  // namespace telva
