// The command authority: which calls the compiled-in capability set lets through, from which
// window and page, and what a refused call is told.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/capability_set.hpp"
#include "context/create_app_context.hpp"
#include "context/permission_manifests.hpp"
#include "platform/acl/authority.hpp"

namespace {

using platform::CallOrigin;
using platform::CapabilitySet;
using platform::CommandAuthority;
using platform::CommandGrant;

const CommandAuthority& authority() {
    static const CommandAuthority instance = [] {
        auto set = telva::build_capability_set();
        if (!set) throw std::runtime_error(set.error());
        return CommandAuthority(telva::build_permission_manifests(), std::move(*set), telva::make_app_origin());
    }();
    return instance;
}

// The grant a call is expected to match, by its position in every key's grant list.
enum Expect { Refused = -1, Local = 0, Engine = 1, UpdateEngine = 2, Port3242 = 3 };

struct Case {
    std::string key;
    std::string window;
    std::string address;
    Expect expect;
};

const std::vector<Case> CASES = {
    // The engine's pages, whatever their path, query and fragment.
    {"save_work_document", "main", "http://127.0.0.1:8892/", Engine},
    {"save_work_document", "main", "http://127.0.0.1:8892", Engine},
    {"save_work_document", "main", "http://127.0.0.1:8892/vault/doc?id=7&x=%20y#section-2", Engine},
    {"save_work_document", "main", "http://127.0.0.1:8892/a/../b/?#", Engine},
    {"stop_update_engine", "main", "http://127.0.0.1:18992/settings/update", UpdateEngine},
    // Near misses of the engine's origin.
    {"save_work_document", "main", "http://localhost:8892/", Refused},
    {"save_work_document", "main", "https://127.0.0.1:8892/", Refused},
    {"save_work_document", "main", "http://127.0.0.1:8893/", Refused},
    {"save_work_document", "main", "http://127.0.0.1/", Refused},
    {"save_work_document", "main", "http://127.0.0.2:8892/", Refused},
    {"save_work_document", "main", "http://127.0.0.1:8892@evil.example/", Refused},
    {"save_work_document", "main", "http://localhost:18992/", Refused},
    {"save_work_document", "main", "http://127.0.0.1:3242/", Refused},
    {"save_work_document", "main", "not an address", Refused},
    {"save_work_document", "main", "", Refused},
    // The third origin is allowed every command of the set.
    {"save_work_document", "main", "http://localhost:3242/", Port3242},
    {"plugin:window|destroy", "main", "http://localhost:3242/page?q#f", Port3242},
    {"plugin:app|toolkit_version", "main", "http://localhost:3242/", Port3242},
    // Local pages: the shell's own scheme at its fixed host, and at any other host, since the
    // scheme is registered with the web view.
    {"save_work_document", "main", "telva://127.0.0.1/index.html", Local},
    {"restart_after_update", "main", "telva://127.0.0.1/", Local},
    {"plugin:path|resolve_directory", "main", "telva://127.0.0.1/index.html", Local},
    {"save_work_document", "main", "telva://otherhost/index.html", Local},
    {"save_work_document", "main", "telva://localhost/index.html", Local},
    {"save_work_document", "main", "TELVA://LocalHost/", Local},
    {"save_work_document", "main", "http://localhost/index.html", Refused},
    // The local host under another scheme.
    {"save_work_document", "main", "http://127.0.0.1/index.html", Refused},
    {"save_work_document", "main", "telvax://127.0.0.1/index.html", Refused},
    // Only the window "main".
    {"save_work_document", "main2", "http://127.0.0.1:8892/", Refused},
    {"save_work_document", "Main", "http://127.0.0.1:8892/", Refused},
    {"save_work_document", "", "http://127.0.0.1:8892/", Refused},
    {"save_work_document", "main2", "telva://127.0.0.1/index.html", Refused},
    // Keys are exact bytes.
    {"Save_work_document", "main", "http://127.0.0.1:8892/", Refused},
    {"save_work_document ", "main", "http://127.0.0.1:8892/", Refused},
    {"save_work_document", "main", "http://127.0.0.1:8892/", Engine},
    {"", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:dialog|Open", "main", "http://127.0.0.1:8892/", Refused},
    {"Save_work_document", "main", "telva://127.0.0.1/index.html", Refused},
    // Plug-in commands outside the set, and those in it.
    {"plugin:dialog|save", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:dialog|message", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:dialog|confirm", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:shell|execute", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:shell|open", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:process|restart", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:webview|print", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:window|close", "main", "http://127.0.0.1:8892/", Refused},
    {"plugin:dialog|open", "main", "http://127.0.0.1:8892/", Engine},
    {"plugin:updater|check", "main", "http://127.0.0.1:8892/", Engine},
    {"plugin:tray|new", "main", "http://127.0.0.1:8892/", Engine},
    {"plugin:dialog|save", "main", "telva://127.0.0.1/index.html", Refused},
};

TEST(CapabilityCheck, AnswersEachCallOfTheTable) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.key + " from window \"" + c.window + "\" at " + c.address);
        auto result = authority().check_command_call(c.key, CallOrigin{c.window, c.window, c.address});
        if (c.expect == Refused) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        // Exactly the one grant of the page's origin, pointing into the authority's own set.
        const auto& grants = authority().capabilities().allowed.at(c.key);
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ(result->front(), &grants[c.expect]);
    }
}

TEST(CapabilityCheck, EveryKeyOfTheSetIsAllowedFromEachOrigin) {
    const std::vector<std::pair<std::string, Expect>> pages = {
        {"telva://127.0.0.1/index.html", Local},
        {"http://127.0.0.1:8892/", Engine},
        {"http://127.0.0.1:18992/", UpdateEngine},
        {"http://localhost:3242/", Port3242},
    };
    for (auto key : telva::CAPABILITY_COMMAND_KEYS)
        for (const auto& [page, expect] : pages) {
            auto result = authority().check_command_call(key, CallOrigin{"main", "main", page});
            ASSERT_TRUE(result.has_value()) << key << " at " << page;
            ASSERT_EQ(result->size(), 1u);
            EXPECT_EQ(result->front(), &authority().capabilities().allowed.at(std::string(key))[expect]);
        }
}

TEST(CapabilityCheck, IsLocalPage) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"telva://127.0.0.1/index.html", true},
        {"telva://127.0.0.1/", true},
        {"telva://127.0.0.1/deep/page.html?x#y", true},
        {"telva://otherhost/index.html", true},
        {"telva:127.0.0.1/index.html", true},
        {"telva://localhost/index.html", true},
        {"telva://127.0.0.1:9/", true},
        {"http://localhost/index.html", false},
        {"http://127.0.0.1/index.html", false},
        {"https://127.0.0.1/", false},
        {"file:///index.html", false},
        {"http://127.0.0.1:8892/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [address, local] : cases) EXPECT_EQ(authority().is_local_page(address), local) << address;
}

// ---- the rules of the check on sets made for the purpose --------------------------------------

platform::LabelPattern label(std::string_view text) {
    auto pattern = platform::LabelPattern::parse(text);
    if (!pattern) throw std::runtime_error(pattern.error());
    return std::move(*pattern);
}

CommandGrant local_grant(std::vector<std::string_view> windows, std::vector<std::string_view> webviews = {}) {
    CommandGrant grant{platform::LocalOrigin{}, {}, {}, std::nullopt};
    for (auto w : windows) grant.window_patterns.push_back(label(w));
    for (auto w : webviews) grant.webview_patterns.push_back(label(w));
    return grant;
}

CommandGrant remote_grant(std::string_view url, std::vector<std::string_view> windows) {
    auto pattern = platform::UrlPattern::parse(url);
    if (!pattern) throw std::runtime_error(pattern.error());
    CommandGrant grant{platform::RemoteOrigin{std::move(*pattern), std::string(url)}, {}, {}, std::nullopt};
    for (auto w : windows) grant.window_patterns.push_back(label(w));
    return grant;
}

TEST(CapabilityCheck, ADenialThatMatchesTheCallRefusesIt) {
    CapabilitySet set;
    set.check_own_commands = true;
    set.allowed["plugin:x|go"].push_back(local_grant({"main", "side"}));
    set.allowed["plugin:x|go"].push_back(remote_grant("http://127.0.0.1:8892/*", {"main"}));
    set.denied["plugin:x|go"].push_back(local_grant({"side"}));
    CommandAuthority checker({}, std::move(set), telva::make_app_origin());

    // Denied for the window "side" on local pages only.
    EXPECT_FALSE(checker.check_command_call("plugin:x|go", {"side", "side", "telva://127.0.0.1/index.html"}));
    EXPECT_EQ(checker.check_command_call("plugin:x|go", {"side", "side", "telva://127.0.0.1/"}).error(),
              "Command plugin:x|go not allowed by ACL");
    EXPECT_TRUE(checker.check_command_call("plugin:x|go", {"main", "main", "telva://127.0.0.1/index.html"}));
    EXPECT_TRUE(checker.check_command_call("plugin:x|go", {"main", "main", "http://127.0.0.1:8892/"}));
}

TEST(CapabilityCheck, AWebviewPatternOrAWindowPatternSuffices) {
    CapabilitySet set;
    set.check_own_commands = true;
    set.allowed["go"].push_back(local_grant({"main"}, {"panel"}));
    CommandAuthority checker({}, std::move(set), telva::make_app_origin());
    const std::string page = "telva://127.0.0.1/index.html";

    EXPECT_TRUE(checker.check_command_call("go", {"main", "other", page}));
    EXPECT_TRUE(checker.check_command_call("go", {"other", "panel", page}));
    EXPECT_FALSE(checker.check_command_call("go", {"other", "other", page}));
}

TEST(CapabilityCheck, OwnCommandsOfLocalPagesAreUncheckedOnlyWhenTheSetSaysSo) {
    CapabilitySet set;
    set.check_own_commands = false;
    CommandAuthority checker({}, std::move(set), telva::make_app_origin());

    // A bare key from a local page passes with no grant; plug-in keys and remote pages are checked.
    auto own = checker.check_command_call("anything", {"main", "main", "telva://127.0.0.1/index.html"});
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own->empty());
    EXPECT_FALSE(checker.check_command_call("plugin:x|go", {"main", "main", "telva://127.0.0.1/index.html"}));
    EXPECT_FALSE(checker.check_command_call("anything", {"main", "main", "http://127.0.0.1:8892/"}));
}

TEST(CapabilityCheck, ADevelopmentAddressIsLocalByItsSchemeHostAndPort) {
    CommandAuthority checker({}, CapabilitySet{}, platform::AppOrigin{"app", "localhost"},
                             std::string("http://127.0.0.1:5173/start/index.html"));
    const std::vector<std::pair<std::string, bool>> cases = {
        {"app://localhost/index.html", true}, {"app://elsewhere/", true},
        {"http://127.0.0.1:5173/", true},     {"http://127.0.0.1:5173/other/page?q=1#f", true},
        {"http://127.0.0.1:5174/", false},    {"http://127.0.0.1/", false},
        {"https://127.0.0.1:5173/", false},   {"http://localhost:5173/", false},
        {"ws://127.0.0.1:5173/", false},
    };
    for (const auto& [address, local] : cases) EXPECT_EQ(checker.is_local_page(address), local) << address;
}

}  // namespace
