#include "src/language.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/app_menu.hpp"
#include "tests/fixtures/temp_dir.hpp"
#include "tests/fixtures/test_app.hpp"

namespace telva {
namespace {

using testing::TempDir;

struct LanguageCase {
    const char* what;
    std::string contents;
    bool japanese;
};

TEST(ReadIsJapanese, FollowsTheLanguageRule) {
    const LanguageCase cases[] = {
        {"plain ja", R"({"locale":"ja"})", true},
        {"extra keys are ignored", R"({"theme":"dark","locale":"ja","x":[1,2]})", true},
        {"blanks around the value", " \t\r\n{\"locale\": \"ja\"}\n\t ", true},
        {"escaped ja", R"({"locale":"\u006a\u0061"})", true},
        {"last repeated key counts", R"({"locale":"en","locale":"ja"})", true},
        {"last repeated key counts (en)", R"({"locale":"ja","locale":"en"})", false},
        {"upper case", R"({"locale":"JA"})", false},
        {"region", R"({"locale":"ja-JP"})", false},
        {"underscore region", R"({"locale":"ja_JP"})", false},
        {"blank behind", R"({"locale":"ja "})", false},
        {"empty", R"({"locale":""})", false},
        {"other language", R"({"locale":"en"})", false},
        {"null", R"({"locale":null})", false},
        {"number", R"({"locale":1})", false},
        {"array holding ja", R"({"locale":["ja"]})", false},
        {"empty object", "{}", false},
        {"top-level array holding ja", R"(["ja"])", false},
        {"the string ja alone", R"("ja")", false},
        {"byte-order mark", "\xEF\xBB\xBF{\"locale\":\"ja\"}", false},
        {"two values", R"({"locale":"ja"}{"locale":"ja"})", false},
        {"trailing text", R"({"locale":"ja"} x)", false},
        {"trailing comma", R"({"locale":"ja",})", false},
        {"comment", "/* c */{\"locale\":\"ja\"}", false},
        {"form feed is no JSON blank", "\f{\"locale\":\"ja\"}", false},
        {"empty file", "", false},
        {"invalid UTF-8 elsewhere in the file", "{\"locale\":\"ja\",\"n\":\"\xff\"}", false},
        {"invalid UTF-8 after the value", "{\"locale\":\"ja\"}  \xC3", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto file = dir.write("language.json", c.contents);
        EXPECT_EQ(read_is_japanese(file), c.japanese) << c.what;
    }
}

TEST(ReadIsJapanese, MissingFileOrFolderGivesEnglish) {
    TempDir dir;
    EXPECT_FALSE(read_is_japanese(dir / "missing.json"));
    std::filesystem::create_directories(dir / "folder.json");
    EXPECT_FALSE(read_is_japanese(dir / "folder.json"));
}

// The menu language as the test app shows it: the first submenu's first item label.
bool menu_is_japanese(const platform::AppHandle& app) {
    auto menu = app.app_menu();
    return menu && menu->submenus.at(1).title == "編集";
}

class WatcherTest : public ::testing::Test {
protected:
    static constexpr auto PAUSE = std::chrono::milliseconds(20);

    void start(bool is_japanese) {
        app.launch();
        ASSERT_TRUE(build_app_menu(app.handle(), is_japanese));
        watcher = std::thread(watch_language_file,
                              LanguageWatchState{app.handle(), language_file, running, is_japanese}, PAUSE);
    }
    void stop() {
        running->store(false);
        if (watcher.joinable()) watcher.join();
    }
    ~WatcherTest() override { stop(); }

    // Lets the watcher run `cycles` more cycles while the main thread serves its posts.
    void run_cycles(int cycles) {
        app.backend().run_until([] { return false; }, PAUSE * cycles);
    }
    std::size_t rebuilds() const { return const_cast<WatcherTest*>(this)->app.backend().installed_menus.size(); }

    TempDir dir;
    std::filesystem::path language_file = dir / ".quor/language.json";
    testing::TestApp app;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::thread watcher;
};

TEST_F(WatcherTest, CreatingAJapaneseFileRebuildsTheMenuOnce) {
    start(false);
    std::size_t before = rebuilds();
    dir.write(".quor/language.json", R"({"locale":"ja"})");
    ASSERT_TRUE(app.backend().run_until([&] { return menu_is_japanese(app.handle()); }, std::chrono::seconds(5)));
    run_cycles(10);
    EXPECT_EQ(rebuilds(), before + 1);
}

TEST_F(WatcherTest, RewritingTheSameLanguageRebuildsNothing) {
    dir.write(".quor/language.json", R"({"locale":"ja"})");
    start(true);
    std::size_t before = rebuilds();
    for (int i = 0; i < 20; ++i) {
        dir.write_atomically(".quor/language.json", i % 2 ? R"({"locale":"ja"})" : R"({ "locale" : "ja", "n": 1 })");
        run_cycles(1);
    }
    EXPECT_EQ(rebuilds(), before);
    EXPECT_TRUE(menu_is_japanese(app.handle()));
}

TEST_F(WatcherTest, DeletingTheFileTurnsTheMenuEnglish) {
    dir.write(".quor/language.json", R"({"locale":"ja"})");
    start(true);
    std::filesystem::remove(language_file);
    ASSERT_TRUE(app.backend().run_until([&] { return !menu_is_japanese(app.handle()); }, std::chrono::seconds(5)));
}

TEST_F(WatcherTest, ClearingRunningEndsTheThread) {
    start(false);
    run_cycles(2);
    running->store(false);
    // The thread ends after at most one more pause and read; join would hang otherwise.
    watcher.join();
    SUCCEED();
}

TEST(WatcherPost, AFailedPostIsNotRetried) {
    TempDir dir;
    testing::TestApp app;
    app.launch();
    app.backend().end_loop();  // every later post fails
    dir.write(".quor/language.json", R"({"locale":"ja"})");
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::thread watcher(watch_language_file,
                        LanguageWatchState{app.handle(), dir / ".quor/language.json", running, false},
                        std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    running->store(false);
    watcher.join();
    EXPECT_FALSE(menu_is_japanese(app.handle()));
}

}  // namespace
}  // namespace telva

namespace telva {
namespace {

// A writer that never coordinates with the reader: alternating, broken and half-written
// contents, then a final state. The watcher must survive it and end on the final language.
TEST_F(WatcherTest, SurvivesAThousandUncoordinatedRewritesAndEndsOnTheFinalState) {
    start(false);
    const std::string contents[] = {R"({"locale":"ja"})",
                                    R"({"locale":"en"})",
                                    R"({"locale":"ja")",
                                    "\xff\xfe",
                                    "",
                                    R"({"locale":"ja","locale":"ja"})"};
    for (int i = 0; i < 1000; ++i) {
        dir.write(".quor/language.json", contents[i % std::size(contents)]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i % 20 == 0) app.backend().run_pending();
    }
    dir.write_atomically(".quor/language.json", R"({"locale":"ja"})");
    EXPECT_TRUE(app.backend().run_until([&] { return menu_is_japanese(app.handle()); }, std::chrono::seconds(5)));
    run_cycles(5);
    EXPECT_TRUE(menu_is_japanese(app.handle()));
}

}  // namespace
}  // namespace telva
