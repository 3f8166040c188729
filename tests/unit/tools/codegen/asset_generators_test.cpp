// The build-time generators run on folders and images made by the test: the key order of the
// asset table, an output left alone when nothing changed, and an icon of the wrong size refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/fixtures/asset_fixture.hpp"
#include "tests/fixtures/subprocess.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace telva {
namespace {

using testing::read_file;
using testing::run_to_end;
using testing::TempDir;

// The generators are built beside the main executable.
std::string tool(std::string_view name) {
    return (std::filesystem::path(QUOR_NEXT_BINARY).parent_path() / name).string();
}

struct timespec modification_time(const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtim;
}

TEST(GenAssets, KeysAreRelativePathsInByteOrder) {
    TempDir dir;
    dir.write("front/b.txt", "b");
    dir.write("front/a/c.txt", "c");
    dir.write("front/B.txt", "capital");
    dir.write("front/\xC3\xA9.txt", "e acute");
    dir.write("front/a.txt", "a");
    std::filesystem::create_directories(dir / "front/empty-folder");
    auto out = dir / "out/assets.cpp";

    auto run = run_to_end({tool("gen_assets"), (dir / "front").string(), out.string()});
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    std::string source = read_file(out);

    // Keys appear in the file list in this order; bytes above 0x7f sort last and are escaped.
    const std::string keys[] = {"\"/B.txt\"", "\"/a.txt\"", "\"/a/c.txt\"", "\"/b.txt\"", "\"/\\303\\251.txt\""};
    auto list = source.find("EmbeddedFile files[]");
    ASSERT_NE(list, std::string::npos);
    std::size_t at = list;
    for (const auto& key : keys) {
        auto found = source.find(key, list);
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, at) << key << " out of order";
        at = found;
    }
    EXPECT_EQ(source.find("empty-folder"), std::string::npos);
    EXPECT_NE(source.find("std::span<const EmbeddedFile>(files, 5)"), std::string::npos);
}

TEST(GenAssets, LeavesAnUnchangedOutputAlone) {
    TempDir dir;
    dir.write("front/index.html", "<p>one</p>");
    auto out = dir / "assets.cpp";
    ASSERT_EQ(run_to_end({tool("gen_assets"), (dir / "front").string(), out.string()}).status, 0);
    auto first = read_file(out);
    // Backdate the file, so that a rewrite would show in its time even on a coarse clock.
    std::filesystem::last_write_time(out, std::filesystem::last_write_time(out) - std::chrono::hours(1));
    auto before = modification_time(out);

    ASSERT_EQ(run_to_end({tool("gen_assets"), (dir / "front").string(), out.string()}).status, 0);
    auto after = modification_time(out);
    EXPECT_EQ(before.tv_sec, after.tv_sec);
    EXPECT_EQ(before.tv_nsec, after.tv_nsec);

    dir.write("front/index.html", "<p>two</p>");
    ASSERT_EQ(run_to_end({tool("gen_assets"), (dir / "front").string(), out.string()}).status, 0);
    EXPECT_NE(read_file(out), first);
}

TEST(GenAssets, FailsOnAMissingFolder) {
    TempDir dir;
    auto run = run_to_end({tool("gen_assets"), (dir / "nothing-here").string(), (dir / "out.cpp").string()});
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
}

TEST(GenIcon, RefusesAnIconThatIsNot512By512) {
    TempDir dir;
    auto out = dir / "icon.cpp";
    auto run = run_to_end({tool("gen_icon"), testing::source_path("loader/app-icon.png").string(), out.string()});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.stderr_text.find("128x128"), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("512x512"), std::string::npos) << run.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(out));

    auto not_png = dir.write("icon.png", "not a picture");
    EXPECT_NE(run_to_end({tool("gen_icon"), not_png.string(), out.string()}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace telva
