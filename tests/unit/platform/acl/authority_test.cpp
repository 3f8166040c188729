// The check's remembered decisions: given again for the same page, key and labels, and never
// carried to another page, another window or another authority.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/acl/authority.hpp"

namespace {

using platform::CallOrigin;
using platform::CapabilitySet;
using platform::CommandAuthority;
using platform::CommandGrant;
using platform::PageAddress;

// Builds a grant for a remote origin that matches `url`, allowed in windows whose label matches
// `window`. If either pattern fails to parse, it throws instead of handing back a partial grant,
// so a bad literal stops the test before any check runs.
CommandGrant remote_grant(const char* url, const char* window) {
    auto pattern = platform::UrlPattern::parse(url);
    auto label = platform::LabelPattern::parse(window);
    if (!pattern || !label) throw std::runtime_error("pattern");
    return CommandGrant{platform::RemoteOrigin{std::move(*pattern), url}, {std::move(*label)}, {}, std::nullopt};
}

// Each call makes its own authority. It allows only the command "go", only from pages matching
// `url` and only in windows labelled "main". The authority also checks its own commands and uses
// the app origin "app" on "localhost".
CommandAuthority authority_for(const char* url) {
    CapabilitySet set;
    set.check_own_commands = true;
    set.allowed["go"].push_back(remote_grant(url, "main"));
    return CommandAuthority({}, std::move(set), platform::AppOrigin{"app", "localhost"});
}

TEST(RememberedDecisions, FollowThePageTheKeyAndTheLabels) {
    const CommandAuthority authority = authority_for("http://127.0.0.1:8892/*");
    const PageAddress allowed("http://127.0.0.1:8892/a");
    const PageAddress refused("http://localhost:8892/a");

    // The second round asks every question again. Any remembered decision must therefore give the
    // same answer as the first judgement, and an allowed answer for one label, page or key must
    // not spill over to the others.
    for (int round = 0; round < 2; ++round) {
        auto first = authority.check_command_call("go", {"main", "main", allowed});
        ASSERT_TRUE(first.has_value());
        // Only one grant was configured, so the allowed answer has size one.
        EXPECT_EQ(first->size(), 1u);
        EXPECT_FALSE(authority.check_command_call("go", {"main2", "main2", allowed}));
        EXPECT_EQ(authority.check_command_call("go", {"main", "main", refused}).error(),
                  "Command go not allowed by ACL");
        // A key with no grants at all is refused, even from the page and window that "go" accepts.
        EXPECT_FALSE(authority.check_command_call("gone", {"main", "main", allowed}));
    }
}

TEST(RememberedDecisions, AnotherAuthorityJudgesAfresh) {
    const CommandAuthority open = authority_for("http://127.0.0.1:8892/*");
    // The pattern's port 18992 differs from the page's 8892, so this authority refuses the page.
    const CommandAuthority closed = authority_for("http://127.0.0.1:18992/*");
    const PageAddress page("http://127.0.0.1:8892/");
    EXPECT_TRUE(open.check_command_call("go", {"main", "main", page}));
    EXPECT_FALSE(closed.check_command_call("go", {"main", "main", page}));
    // Asking `open` again after `closed` refused the same call proves that a refusal by one
    // authority is not carried to another.
    EXPECT_TRUE(open.check_command_call("go", {"main", "main", page}));
}

TEST(PageAddress, OriginIsWrittenAsPagesWriteIt) {
    // Path, query and fragment are dropped, leaving scheme, host and port.
    EXPECT_EQ(PageAddress("http://127.0.0.1:8892/x?y#z").origin(), "http://127.0.0.1:8892");
    // Scheme and host are lowercased, and the http default port 80 is left out of the origin.
    EXPECT_EQ(PageAddress("HTTP://Example.COM:80/").origin(), "http://example.com");
    EXPECT_EQ(PageAddress("app://localhost/index.html").origin(), "app://localhost");
    // Text that does not parse as an address has an empty origin.
    EXPECT_EQ(PageAddress("not an address").origin(), "");
}

}  // namespace
