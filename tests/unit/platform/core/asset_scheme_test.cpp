// The asset path rule: which embedded file answers an address of the application-page scheme,
// with which content type, and what the response record carries.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "context/asset_table.hpp"
#include "context/create_app_context.hpp"
#include "platform/core/asset_scheme.hpp"
#include "tests/fixtures/asset_fixture.hpp"

namespace telva {
namespace {

const platform::AppOrigin ORIGIN = make_app_origin();

// Pins the origin so the cases only pass addresses.
std::optional<platform::AssetResponse> serve_asset(const platform::AssetProvider& assets, std::string_view address) {
    return platform::serve_asset(assets, ORIGIN, address);
}

using testing::committed_file;
using testing::StoredFiles;
using testing::text_of;

TEST(AssetScheme, AddressesOfTheEmbeddedTableGiveThePageOrTheIcon) {
    enum class Asset { Page, Icon };
    struct Case {
        std::string address;
        Asset asset;
    };
    // Query and fragment are cut in either order, and a trailing slash or a doubled leading slash
    // is ignored. Percent escapes decode with either hex case, but lookup is case-sensitive, so
    // APP-ICON.PNG gets the page. Escapes decoding to a NUL or an invalid byte name no stored file
    // and also fall back to the page.
    const Case cases[] = {
        {platform::app_page_url(ORIGIN, "index.html"), Asset::Page},  // the main window's page
        {"telva://127.0.0.1/", Asset::Page},
        {"telva://127.0.0.1", Asset::Page},
        {"telva://127.0.0.1/index.html", Asset::Page},
        {"telva://127.0.0.1/index.html/", Asset::Page},
        {"telva://127.0.0.1/index", Asset::Page},
        {"telva://127.0.0.1/?port=18992", Asset::Page},
        {"telva://127.0.0.1/app-icon.png", Asset::Icon},
        {"telva://127.0.0.1/app-icon.png?x=1#y", Asset::Icon},
        {"telva://127.0.0.1/app-icon.png#y?x=1", Asset::Icon},
        {"telva://127.0.0.1/app-icon.png/", Asset::Icon},
        {"telva://127.0.0.1/app%2Dicon.png", Asset::Icon},
        {"telva://127.0.0.1/app%2dicon.png", Asset::Icon},
        {"telva://127.0.0.1/%61pp-icon.png", Asset::Icon},
        {"telva://127.0.0.1//app-icon.png", Asset::Icon},
        {"telva://127.0.0.1/APP-ICON.PNG", Asset::Page},
        {"telva://127.0.0.1/app-icon.png%00", Asset::Page},
        {"telva://127.0.0.1/app-icon.png%FF", Asset::Page},
        {"telva://127.0.0.1/some/route", Asset::Page},
        {"telva://127.0.0.1/settings?tab=2", Asset::Page},
        {"http://127.0.0.1:8892/app-icon.png", Asset::Page},
        {"https://localhost/app-icon.png", Asset::Page},
        {"telva://127.0.0.1.example/app-icon.png", Asset::Page},
        {"telva://localhost/app-icon.png", Asset::Page},
        {"telva://127.0.0.1:8892/app-icon.png", Asset::Page},
        {"", Asset::Page},
    };
    // Expected bytes come from the committed loader files, so the table must embed exactly those.
    const EmbeddedAssetTable table;
    const std::string page = committed_file("loader/index.html");
    const std::string icon = committed_file("loader/app-icon.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto response = serve_asset(table, c.address);
        // Each address gets an answer, since any unmatched path falls back to the root page.
        ASSERT_TRUE(response.has_value());
        if (c.asset == Asset::Page) {
            EXPECT_EQ(response->mime_type, "text/html");
            EXPECT_EQ(text_of(response->body), page);
        } else {
            EXPECT_EQ(response->mime_type, "image/png");
            EXPECT_EQ(text_of(response->body), icon);
        }
    }
}

TEST(AssetScheme, ResponseCarriesOnlyBodyAndContentType) {
    // No content security policy is configured, so the record has no place for a policy header:
    // it binds to exactly two members.
    platform::AssetResponse response;
    // A two-name structured binding compiles only if the record has exactly two members, so adding
    // a member breaks the build. The static_asserts also fix both members' types.
    auto& [body, mime_type] = response;
    static_assert(std::is_same_v<std::remove_reference_t<decltype(body)>, std::vector<std::uint8_t>>);
    static_assert(std::is_same_v<std::remove_reference_t<decltype(mime_type)>, std::string>);
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(mime_type.empty());
}

TEST(AssetScheme, CandidatesAreTriedInOrder) {
    StoredFiles files;
    files.add("/index.html", "root page")
        .add("/guide.html", "guide page")
        .add("/docs/index.html", "docs page")
        .add("/notes", "notes without extension")
        .add("/notes.html", "notes page");
    auto table = files.table();
    struct Case {
        std::string address;
        std::string body;
    };
    // Candidates are tried in order: the key, key + ".html", key + "/index.html", then
    // "/index.html". For "/guide/more", the first three are absent, so the root page answers.
    // "/notes" exists itself, so "/notes.html" is never reached.
    const Case cases[] = {
        {"telva://127.0.0.1/guide", "guide page"},  // key + ".html"
        {"telva://127.0.0.1/docs", "docs page"},    // key + "/index.html"
        {"telva://127.0.0.1/docs/", "docs page"},
        {"telva://127.0.0.1/notes", "notes without extension"},  // the key itself wins
        {"telva://127.0.0.1/guide/more", "root page"},           // the last fallback
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto response = serve_asset(table, c.address);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(text_of(response->body), c.body);
    }
    // Query and fragment are removed before the candidates are built.
    EXPECT_EQ(platform::asset_candidates(ORIGIN, "telva://127.0.0.1/guide?x#y"),
              (std::vector<std::string>{"/guide", "/guide.html", "/guide/index.html", "/index.html"}));
}

// %FF decodes to a lone invalid byte, which becomes the three-byte replacement character. Only
// then is the lookup done, so it finds the key stored with that character.
TEST(AssetScheme, InvalidUtf8BecomesTheReplacementCharacter) {
    StoredFiles files;
    files.add("/index.html", "root page")
        .add("/\xEF\xBF\xBD.txt", "replacement")
        .add("/bad.html",
             "a\xFF"
             "b")
        .add("/bad.bin",
             "a\xFF"
             "b");
    auto table = files.table();

    // In the decoded path, before the lookup.
    auto replaced = serve_asset(table, "telva://127.0.0.1/%FF.txt");
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(text_of(replaced->body), "replacement");

    // In the body of a page, but not of other files.
    auto page = serve_asset(table, "telva://127.0.0.1/bad.html");
    ASSERT_TRUE(page.has_value());
    // Only the page body is repaired; the .bin body below keeps its 0xFF byte.
    EXPECT_EQ(text_of(page->body),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(page->mime_type, "text/html");
    auto binary = serve_asset(table, "telva://127.0.0.1/bad.bin");
    ASSERT_TRUE(binary.has_value());
    EXPECT_EQ(text_of(binary->body),
              "a\xFF"
              "b");
}

TEST(AssetScheme, ABrokenRootPageLeavesEveryOtherAddressNotFound) {
    StoredFiles files;
    // The root page is stored through add_stream rather than add, with three raw bytes.
    files.add("/app-icon.png", "icon").add_stream("/index.html", {0x01, 0x02, 0x03});
    auto table = files.table();
    // A file found directly is still served.
    EXPECT_TRUE(serve_asset(table, "telva://127.0.0.1/app-icon.png").has_value());
    // The root address, the root page's own key and an unmatched route would all answer with the
    // root page, so all three give no response.
    for (std::string_view address : {"telva://127.0.0.1/", "telva://127.0.0.1/index.html", "telva://127.0.0.1/route"})
        EXPECT_FALSE(serve_asset(table, address).has_value()) << address;
}

}  // namespace
}  // namespace telva
