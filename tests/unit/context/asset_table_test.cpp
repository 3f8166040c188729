// The embedded frontend files: exact-key lookup, decompression, the stored streams as they
// are, and broken streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/asset_table.hpp"
#include "context/generated.hpp"
#include "tests/fixtures/asset_fixture.hpp"

namespace telva {
namespace {

using testing::brotli_stream;
using testing::bytes_of;
using testing::committed_file;
using testing::png_chunks;
using testing::StoredFiles;
using testing::text_of;

// Each case looks up a key in the table over the program's own embedded files, so only
// "/index.html" and "/app-icon.png" answer; no case folding, no missing or doubled slash, no
// trailing slash or extension change may reach a file.
TEST(AssetTable, GetFindsOnlyTheExactKey) {
    const EmbeddedAssetTable table;
    struct Case {
        std::string key;
        std::optional<std::string> file;  // the committed file it must give, or none
    };
    // The NUL case is built with an explicit length of 12 so that the NUL byte stays in the key; a
    // plain literal would end at it and look up "/index.html" itself.
    const Case cases[] = {
        {"/index.html", "loader/index.html"},
        {"/app-icon.png", "loader/app-icon.png"},
        {"index.html", std::nullopt},
        {"/INDEX.HTML", std::nullopt},
        {"/Index.html", std::nullopt},
        {"/app-icon.PNG", std::nullopt},
        {"app-icon.png", std::nullopt},
        {"/index.html/", std::nullopt},
        {"/index.htm", std::nullopt},
        {"//index.html", std::nullopt},
        {std::string("/index.html\0", 12), std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key \"" + c.key + "\"");
        auto bytes = table.get(c.key);
        if (!c.file) {
            EXPECT_FALSE(bytes.has_value());
            continue;
        }
        ASSERT_TRUE(bytes.has_value());
        std::string expected = committed_file(*c.file);
        // An empty committed file would make the comparison below say little, so the file must
        // have content.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(text_of(*bytes), expected);
    }
}

TEST(AssetTable, IconIsA128PixelRgbaPngWithOnlyTheThreeCoreChunks) {
    auto icon = EmbeddedAssetTable().get("/app-icon.png");
    ASSERT_TRUE(icon.has_value());
    // png_chunks answers empty for a cut-off or unsigned file, so three chunks also show that the
    // stream decodes to a well-formed PNG.
    auto chunks = png_chunks(text_of(*icon));
    ASSERT_EQ(chunks.size(), 3u) << "a PNG signature followed by IHDR, IDAT and IEND";
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    const std::string& ihdr = chunks[0].data;
    ASSERT_EQ(ihdr.size(), 13u);
    // Width and height are big-endian 32-bit values; 0x80 is 128.
    EXPECT_EQ(ihdr.substr(0, 8), std::string("\0\0\0\x80\0\0\0\x80", 8)) << "128 by 128";
    EXPECT_EQ(ihdr[8], 8) << "8 bits per sample";
    // Colour type 6 is RGBA; byte 12 is the interlace method.
    EXPECT_EQ(ihdr[9], 6) << "RGBA";
    EXPECT_EQ(ihdr[12], 0) << "not interlaced";
}

TEST(AssetTable, IterYieldsEveryFrontendFileWithItsStoredStreamInPlace) {
    const EmbeddedAssetTable table;
    auto entries = table.iter();

    // One entry per file of the frontend folder, in byte order of key: the icon first.
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(testing::source_path("loader")))
        if (item.is_regular_file())
            files.push_back("/" + item.path().lexically_relative(testing::source_path("loader")).generic_string());
    // Sorting std::string compares bytes, the order iter is expected to give: "/app-icon.png"
    // comes before "/index.html" because 'a' sorts before 'i'.
    std::ranges::sort(files);
    ASSERT_EQ(entries.size(), files.size());
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "/app-icon.png");
    EXPECT_EQ(entries[1].first, "/index.html");

    auto generated = generated::embedded_files();
    ASSERT_EQ(generated.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(entries[i].first, files[i]);
        // Borrowed from the program's data, not copied, and still compressed.
        EXPECT_EQ(entries[i].second.data(), generated[i].stored.data());
        EXPECT_EQ(entries[i].second.size(), generated[i].stored.size());
        std::string file = committed_file("loader" + files[i]);
        auto decoded = table.get(entries[i].first);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(text_of(*decoded), file);
    }
    // The page is text that shrinks; the icon's stream holds the PNG whole or smaller.
    auto page_file = committed_file("loader/index.html");
    auto icon_file = committed_file("loader/app-icon.png");
    // HTML compresses well, so the stored page must be under half its size; PNG data is already
    // compressed, so the icon may grow by a few bytes of Brotli framing.
    EXPECT_LT(entries[1].second.size(), page_file.size() / 2);
    EXPECT_LE(entries[0].second.size(), icon_file.size() + 8);
}

TEST(AssetTable, HasNoContentSecurityHashes) {
    const EmbeddedAssetTable table;
    EXPECT_TRUE(table.global_csp_hashes.empty());
    EXPECT_TRUE(table.page_csp_hashes.empty());
    // A key with no file still answers an empty list, not an error.
    for (std::string_view page : {"/index.html", "/app-icon.png", "/not-there"})
        EXPECT_TRUE(table.csp_hashes(page).empty()) << page;
}

TEST(AssetTable, CspHashesAreTheGlobalOnesThenThoseOfThePage) {
    static constexpr std::string_view global[] = {"'sha256-g'"};
    static constexpr std::string_view page[] = {"'sha256-p1'", "'sha256-p2'"};
    static constexpr PageCspHashes pages[] = {{"/index.html", page}};
    EmbeddedAssetTable table;
    table.global_csp_hashes = global;
    table.page_csp_hashes = pages;
    // The global hash comes first, then the page's own in their stored order; a page not listed
    // gets only the global one.
    EXPECT_EQ(table.csp_hashes("/index.html"),
              (std::vector<std::string_view>{"'sha256-g'", "'sha256-p1'", "'sha256-p2'"}));
    EXPECT_EQ(table.csp_hashes("/other.html"), (std::vector<std::string_view>{"'sha256-g'"}));
}

TEST(AssetTable, BrokenStreamsAnswerNoneAndLeaveTheOtherEntriesAlone) {
    auto good = brotli_stream("<p>fine</p>");
    auto truncated = brotli_stream(std::string(5000, 'x') + "tail of a longer page");
    // Halving the stream cuts it mid-data; "/trailing" is a complete stream with one extra byte
    // after its end.
    truncated.resize(truncated.size() / 2);
    auto trailing = good;
    trailing.push_back(0x00);
    StoredFiles files;
    files.add_stream("/good.html", good)
        .add_stream("/garbage", bytes_of("this is not a Brotli stream at all"))
        .add_stream("/truncated", truncated)
        .add_stream("/trailing", trailing)
        .add_stream("/empty", {})
        .add_stream("/index.html", {0xff, 0xff, 0xff, 0xff});
    auto table = files.table();
    for (std::string_view key : {"/garbage", "/truncated", "/trailing", "/empty", "/index.html"})
        EXPECT_FALSE(table.get(key).has_value()) << key;
    auto decoded = table.get("/good.html");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(text_of(*decoded), "<p>fine</p>");
}

TEST(AssetTable, DecodesFilesFarLargerThanTheirStream) {
    // 4 MiB of a repeated pattern compress to a few hundred bytes, so the output buffer, which
    // starts at the stored length, has to grow many times.
    std::string content;
    // i % 97 cycles through 97 line texts until the content reaches 4 MiB, so the text is highly
    // repetitive.
    for (int i = 0; content.size() < (4u << 20); ++i) content += "line " + std::to_string(i % 97) + "\n";
    StoredFiles files;
    files.add("/big.txt", content).add("/empty.txt", "");
    auto table = files.table();
    // The first entry is the big file, whose stored stream must be under 1% of the content to
    // force many output buffer growths.
    ASSERT_LT(table.iter()[0].second.size(), content.size() / 100);
    auto decoded = table.get("/big.txt");
    ASSERT_TRUE(decoded.has_value());
    // EXPECT_TRUE with == keeps a failure from printing 4 MiB of text.
    EXPECT_TRUE(text_of(*decoded) == content);
    auto empty = table.get("/empty.txt");
    ASSERT_TRUE(empty.has_value());
    // An empty file decodes to an empty value, not to none.
    EXPECT_TRUE(empty->empty());
}

TEST(AssetTable, ConcurrentGetsEachGetTheirOwnCompleteCopy) {
    const EmbeddedAssetTable table;
    const std::string page = committed_file("loader/index.html");
    const std::string icon = committed_file("loader/app-icon.png");
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    // Eight threads each do 50 rounds, counting mismatches in their own slot, so no two threads
    // write the same counter.
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto p = table.get("/index.html");
                auto c = table.get("/app-icon.png");
                if (!p || !c || text_of(*p) != page || text_of(*c) != icon) ++mismatches[t];
            }
        });
    for (auto& thread : threads) thread.join();
    // Every slot must still be zero: each get returned a complete copy of the file, equal to the
    // committed one.
    EXPECT_EQ(std::ranges::count(mismatches, 0), static_cast<long>(mismatches.size()));
}

}  // namespace
}  // namespace telva
