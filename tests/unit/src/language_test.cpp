/*
 * Covers how the app learns its menu language from a JSON file and follows changes to it.
 * read_is_japanese(path) parses the file strictly and answers whether it asks for Japanese; the
 * overload with a LanguageFileRead remembers a settled file's stamp and must still notice every
 * change, while has_settled decides whether a stamp is old enough to remember. watch_language_file
 * runs on its own thread with a LanguageWatchState and a pause, rereads the file each cycle, and
 * posts a menu rebuild to the app when the answer changes; the app must be launched and its menu
 * built before the thread starts, and clearing the shared running flag ends it.
 */
#include "src/language.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

// Japanese only when the whole file is one valid JSON object, fully valid UTF-8, surrounded only
// by JSON blanks, and its last top-level "locale" member is exactly the string "ja" after escapes
// are decoded. Any flaw anywhere in the file, even far from the locale, gives English, while
// escaped NULs in other strings are allowed and nesting 100,000 deep is read when it is closed.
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
        {"NUL after the value", std::string("{\"locale\":\"ja\"}\0junk", 20), false},
        {"NUL alone after the value", std::string("{\"locale\":\"ja\"}\0", 16), false},
        {"NUL inside the locale", std::string("{\"locale\":\"ja\0\"}", 16), false},
        {"escaped NUL is no ja", R"({"locale":"ja\u0000"})", false},
        {"escaped NUL elsewhere is text", R"({"n":"\u0000","locale":"ja"})", true},
        {"ja in a nested object does not count", R"({"o":{"locale":"ja"}})", false},
        {"a nested locale does not override", R"({"locale":"ja","o":{"locale":"en"}})", true},
        {"a later locale of another type overrides", R"({"locale":"ja","locale":{"a":"ja"}})", false},
        {"a later string locale overrides an object", R"({"locale":["ja"],"locale":"ja"})", true},
        {"the key spelled with escapes", R"({"\u006cocale":"ja"})", true},
        {"a longer key", R"({"locales":"ja"})", false},
        {"a key with a character outside ASCII", "{\"locale\xC3\xA9\":\"ja\"}", false},
        {"values of every kind around",
         R"({"a":[1,-0.5e+3,0,2E-2,true,false,null,{},[],"\"\\\/\b\f\n\r\t\ud83d\ude00"],"locale":"ja"})", true},
        {"a raw character outside ASCII", "{\"n\":\"\xE6\x97\xA5\xF0\x9F\x98\x80\",\"locale\":\"ja\"}", true},
        {"an overlong sequence", "{\"n\":\"\xC0\xAF\",\"locale\":\"ja\"}", false},
        {"a surrogate in UTF-8", "{\"n\":\"\xED\xA0\x80\",\"locale\":\"ja\"}", false},
        {"a lone high surrogate escape", R"({"n":"\ud800","locale":"ja"})", false},
        {"a lone low surrogate escape", R"({"n":"\udc00","locale":"ja"})", false},
        {"a raw tab in a string", "{\"n\":\"\t\",\"locale\":\"ja\"}", false},
        {"an unknown escape", R"({"n":"\x","locale":"ja"})", false},
        {"a leading zero", R"({"n":01,"locale":"ja"})", false},
        {"a bare minus", R"({"n":-,"locale":"ja"})", false},
        {"a dot without digits", R"({"n":1.,"locale":"ja"})", false},
        {"an exponent without digits", R"({"n":1e,"locale":"ja"})", false},
        {"a plus sign", R"({"n":+1,"locale":"ja"})", false},
        {"a misspelt literal", R"({"n":tru,"locale":"ja"})", false},
        {"a literal run on", R"({"n":truex,"locale":"ja"})", false},
        {"a bracket that does not match", R"({"n":[1},"locale":"ja"})", false},
        {"a missing colon", R"({"locale" "ja"})", false},
        {"a key that is no string", R"({locale:"ja"})", false},
        {"a missing comma", R"({"n":1 "locale":"ja"})", false},
        {"an unclosed object", R"({"locale":"ja")", false},
        {"deep nesting", "{\"d\":" + std::string(100'000, '[') + std::string(100'000, ']') + ",\"locale\":\"ja\"}",
         true},
        {"deep nesting left open", "{\"locale\":\"ja\",\"d\":" + std::string(100'000, '[') + "}", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Each case overwrites the same file, so no earlier contents leak into the next read.
        auto file = dir.write("language.json", c.contents);
        EXPECT_EQ(read_is_japanese(file), c.japanese) << c.what;
    }
}

// A missing file and a folder under the file's name both give English rather than an error.
TEST(ReadIsJapanese, MissingFileOrFolderGivesEnglish) {
    TempDir dir;
    EXPECT_FALSE(read_is_japanese(dir / "missing.json"));
    std::filesystem::create_directories(dir / "folder.json");
    EXPECT_FALSE(read_is_japanese(dir / "folder.json"));
}

TEST(ReadIsJapanese, SpecialFilesGiveEnglishWithoutBlocking) {
    // A FIFO without a writer would block an ordinary open; one with a writer that says "ja"
    // is still no regular file. Neither may hold the reader.
    TempDir dir;
    auto fifo = dir / "language.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_is_japanese(fifo));
    // Opening read-write lets the FIFO open without waiting for a separate reader, giving the pipe
    // a writer that holds data.
    int writer_end = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer_end, 0);
    const std::string_view japanese = R"({"locale":"ja"})";
    ASSERT_EQ(write(writer_end, japanese.data(), japanese.size()), static_cast<ssize_t>(japanese.size()));
    EXPECT_FALSE(read_is_japanese(fifo));
    close(writer_end);
    // Device files also give English; /dev/zero never ends, so its reading must stop without
    // reaching an end.
    EXPECT_FALSE(read_is_japanese("/dev/zero"));
    EXPECT_FALSE(read_is_japanese("/dev/null"));
}

TEST(ReadIsJapanese, AChunkBoundaryAnywhereChangesNothing) {
    // The file is read in chunks: sequences cut at any place must be read as a whole.
    const std::string text = "{\"n\":\"\xF0\x9F\x98\x80\\ud83d\\ude00\",\"x\":-12.5e+7,\"locale\":\"\\u006aa\"}";
    TempDir dir;
    // The padding is 65536 - at blanks, so the 65,536-byte mark falls at every offset of the text
    // in turn, cutting the four-byte character, the surrogate escapes, the number and the escaped
    // j at each possible position.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        auto file = dir.write("language.json", std::string(65536 - at, ' ') + text);
        EXPECT_TRUE(read_is_japanese(file)) << at;
    }
}

// ---- the watcher's remembered read ------------------------------------------------------------

// The stamps of the test folder's file system are as fine as the kernel's clock; the tests wait
// past a tick of it and remember a file that is that much older than the read.
constexpr auto SETTLED_IN_TESTS = std::chrono::milliseconds(20);
// Longer than SETTLED_IN_TESTS, so a file written before this sleep counts as settled when read.
constexpr auto PAST_A_TICK = std::chrono::milliseconds(30);

// A stamp counts as settled only when the read began at least the settle time after the later of
// its two seconds: stamp 100 read at 101.1 s is 1.1 s old and not remembered, while read at
// exactly 102 s it is. A modification time after the read's start is never settled, however far
// ahead, and one far in the past is.
TEST(RememberedRead, OnlyAFileLeftAloneForTwoSecondsIsRemembered) {
    // Stamps as a file system with whole-second times gives them: a change at 100.9 s is
    // stamped 100 s, and so is a further change at 100.95 s.
    const auto stamp = [](std::int64_t modified_s, std::int64_t changed_s) {
        LanguageFileRead::Stamp s;
        s.modified_s = modified_s;
        s.changed_s = changed_s;
        return s;
    };
    struct Case {
        const char* what;
        LanguageFileRead::Stamp stamp;
        timespec began;
        bool settled;
    };
    const Case cases[] = {
        {"changed in the second the read began", stamp(100, 100), {100, 900'000'000}, false},
        {"changed in the second before", stamp(100, 100), {101, 100'000'000}, false},
        {"changed two seconds before, to the nanosecond", stamp(100, 100), {102, 0}, true},
        {"changed longer ago", stamp(100, 100), {160, 0}, true},
        {"modified long ago, its attributes changed just now", stamp(10, 101), {102, 0}, false},
        {"a modification time in the future", stamp(500, 100), {102, 0}, false},
        {"a modification time centuries ahead", stamp(std::int64_t{1} << 40, 100), {102, 0}, false},
        {"a modification time centuries back", stamp(-(std::int64_t{1} << 40), 100), {102, 0}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_settled(c.stamp, c.began, LANGUAGE_FILE_SETTLED), c.settled) << c.what;
}

// Each case remembers a read, changes the file, then reads with that memory, without it, and once
// more after a tick; the cases show that size and modification time alone do not prove a file
// unchanged.
TEST(RememberedRead, AnyChangeOfTheFileIsReadAgain) {
    const std::string japanese = R"({"locale":"ja"})", english = R"({"locale":"en"})";
    ASSERT_EQ(japanese.size(), english.size());
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const std::filesystem::path&)> change;
        bool japanese;
    };
    const auto modified_time = [](const std::filesystem::path& file) {
        struct stat info {};
        EXPECT_EQ(stat(file.c_str(), &info), 0);
        return info.st_mtim;
    };
    const auto set_modified_time = [](const std::filesystem::path& file, timespec when) {
        // UTIME_OMIT leaves the access time alone, so only the modification time is set back.
        const timespec times[2] = {{0, UTIME_OMIT}, when};
        EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const Case cases[] = {
        {"nothing", [](const TempDir&, const std::filesystem::path&) {}, true},
        {"rewritten in place with the same size",
         [&](const TempDir& dir, const std::filesystem::path&) { dir.write("language.json", english); }, false},
        {"rewritten and given its old modification time",
         [&](const TempDir& dir, const std::filesystem::path& file) {
             const timespec old = modified_time(file);
             dir.write("language.json", english);
             set_modified_time(file, old);
         },
         false},
        {"replaced by another file of the same size and modification time",
         [&](const TempDir& dir, const std::filesystem::path& file) {
             auto other = dir.write("other.json", english);
             set_modified_time(other, modified_time(file));
             std::filesystem::rename(other, file);
         },
         false},
        {"cut short", [](const TempDir&, const std::filesystem::path& file) { std::filesystem::resize_file(file, 10); },
         false},
        {"grown by blanks",
         [&](const TempDir& dir, const std::filesystem::path&) { dir.write("language.json", japanese + "  \n"); },
         true},
        {"deleted", [](const TempDir&, const std::filesystem::path& file) { std::filesystem::remove(file); }, false},
        {"made a folder",
         [](const TempDir&, const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto file = dir.write("language.json", japanese);
        // The sleep lets the new file settle so the read below remembers its stamp.
        std::this_thread::sleep_for(PAST_A_TICK);
        LanguageFileRead last;
        ASSERT_TRUE(read_is_japanese(file, last, SETTLED_IN_TESTS));
        ASSERT_TRUE(last.stamp.has_value()) << "a file that settled before the read is remembered";
        c.change(dir, file);
        EXPECT_EQ(read_is_japanese(file, last, SETTLED_IN_TESTS), c.japanese);
        EXPECT_EQ(read_is_japanese(file), c.japanese);
        // And once more, now from what this read remembered.
        std::this_thread::sleep_for(PAST_A_TICK);
        EXPECT_EQ(read_is_japanese(file, last, SETTLED_IN_TESTS), c.japanese);
    }
}

TEST(RememberedRead, AChangeInTheSameTickAsTheReadIsNotMissed) {
    // Written, read and rewritten with the same size within one tick of the clock that stamps
    // changes, the file keeps every time it had at the read (where the kernel stamps changes
    // with the coarse clock only); the next read must still see the change.
    TempDir dir;
    // Repeated a hundred times so that some rounds are very likely to fall within one clock tick.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        LanguageFileRead last;
        auto file = dir.write("language.json", R"({"locale":"ja"})");
        ASSERT_TRUE(read_is_japanese(file, last, SETTLED_IN_TESTS));
        dir.write("language.json", R"({"locale":"en"})");
        ASSERT_FALSE(read_is_japanese(file, last, SETTLED_IN_TESTS));
    }
}

// The menu language as the test app shows it: the first submenu's first item label.
bool menu_is_japanese(const platform::AppHandle& app) {
    // An app without a menu counts as English.
    auto menu = app.app_menu();
    return menu && menu->submenus.at(1).title == "編集";
}

// start launches the app, builds the menu in the given language and starts the watcher with that
// language as its starting answer; the running flag is shared with the thread, and the destructor
// stops and joins it before the app is destroyed.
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
        // The predicate never holds, so the backend runs for the whole period and serves every
        // rebuild the watcher posts meanwhile.
        app.backend().run_until([] { return false; }, PAUSE * cycles);
    }
    std::size_t rebuilds() const { return const_cast<WatcherTest*>(this)->app.backend().installed_menus.size(); }

    TempDir dir;
    // Lies in a hidden folder that does not exist until a test writes the file, so the watcher
    // starts by seeing no file.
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
    // Ten more cycles show that the unchanged file causes no further rebuild.
    run_cycles(10);
    EXPECT_EQ(rebuilds(), before + 1);
}

TEST_F(WatcherTest, RewritingTheSameLanguageRebuildsNothing) {
    dir.write(".quor/language.json", R"({"locale":"ja"})");
    start(true);
    std::size_t before = rebuilds();
    for (int i = 0; i < 20; ++i) {
        // The contents alternate in layout but keep the same locale, so no rebuild may follow.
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
    // The file asks for Japanese, but the watcher's post to rebuild fails; had it retried, later
    // posts would fail too, and the menu must not turn Japanese.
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
    // A thousand writes with no coordination, draining pending posts every twentieth, followed by
    // one atomic final write; the menu must end Japanese and stay so for five more cycles.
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
