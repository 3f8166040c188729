#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/pattern/url_pattern.hpp"
#include "platform/url/url.hpp"

namespace {

using platform::parse_url;
using platform::UrlPattern;

TEST(ParseUrl, NormalisesAddresses) {
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    const Case cases[] = {
        {"HTTP://127.0.0.1:80/", "http://127.0.0.1/"},
        {"http://127.0.0.1:8892", "http://127.0.0.1:8892/"},
        {"https://a:443/", "https://a/"},
        {"ws://a:80/", "ws://a/"},
        {"ftp://a:21/", "ftp://a/"},
        {"http://a:0443/", "http://a:443/"},
        {"http://a:00080/", "http://a/"},
        // IPv4 shorthands.
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        // IPv6, compressed at the first longest run of zeros.
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[1:0:0:2:0:0:3:0]/", "http://[1::2:0:0:3:0]/"},
        // Domains are lower-cased and percent-decoded; paths keep their escapes.
        {"http://EXAMPLE.com/%7Efoo", "http://example.com/%7Efoo"},
        {"http://ex%41mple.com/", "http://example.com/"},
        // Surrounding controls and spaces go, tabs and newlines inside go.
        {"  \x01http://a/b c\t\n  ", "http://a/b%20c"},
        {"http://a/b/../c/./d", "http://a/c/d"},
        {"http://a/b/%2e%2E/c", "http://a/c"},
        {"http://a/b/..", "http://a/"},
        {"http:\\\\a\\b", "http://a/b"},
        {"http:a/b", "http://a/b"},
        {"http://a/p?q=1 2'#f g`", "http://a/p?q=1%202%27#f%20g%60"},
        {"http://a/?#", "http://a/?#"},
        {"http://a/\xC3\xA9{^}", "http://a/%C3%A9%7B%5E%7D"},
        {"http://user:p@ss@a/", "http://user:p%40ss@a/"},
        // Non-special addresses: the host is opaque and keeps its case.
        {"telva://localhost/index.html", "telva://localhost/index.html"},
        {"telva://LocalHost/X", "telva://LocalHost/X"},
        {"telva://h/a/../b", "telva://h/b"},
        {"telva://h", "telva://h"},
        {"telva:opaque path?q'", "telva:opaque path?q'"},
        {"telva:/.//p", "telva:/.//p"},
        {"mailto:x@y", "mailto:x@y"},
        {"file:///C|/x", "file:///C:/x"},
        {"file://localhost/etc", "file:///etc"},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

TEST(ParseUrl, SplitsComponents) {
    const auto url = parse_url("HTTP://User:Pw@LOCALHOST:3242/a/./b?x=1#top");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->protocol, "http");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "Pw");
    EXPECT_EQ(url->hostname, "localhost");
    EXPECT_EQ(url->port, "3242");
    EXPECT_EQ(url->pathname, "/a/b");
    EXPECT_EQ(url->search, "x=1");
    EXPECT_EQ(url->hash, "top");

    const auto opaque = parse_url("telva:x");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_EQ(opaque->hostname, "");
    EXPECT_EQ(opaque->pathname, "x");
}

TEST(ParseUrl, RefusesMalformedAddresses) {
    const std::string_view cases[] = {
        "",
        "no-scheme",
        "/relative",
        "1http://a/",
        "http://",
        "http://:80/",
        "http://user@/",
        "http://a:65536/",
        "http://a:8x/",
        "http://ex ample/",
        "http://a%00b/",
        "http://ex\xC3\xA4mple.com/",
        "http://xn--nxasmq6b.com/",
        "http://1.2.3.256/",
        "http://1.2.3.4.5/",
        "http://0x100000000/",
        "http://1..2/",
        "http://[::1/",
        "http://[1::2::3]/",
        "http://[1:2:3:4:5:6:7:8:9]/",
        "http://[::1.2.3]/",
        "telva://a b/",
    };
    for (const auto input : cases) EXPECT_FALSE(parse_url(input).has_value()) << input;
}

TEST(UrlPattern, MatchesAddresses) {
    struct Case {
        std::string_view pattern;
        std::string_view address;
        bool expected;
    };
    const Case cases[] = {
        // The engine's origin: any path, query, fragment and credentials, nothing else.
        {"http://127.0.0.1:8892/*", "http://127.0.0.1:8892/", true},
        {"http://127.0.0.1:8892/*", "http://127.0.0.1:8892/any/path?q=1#frag", true},
        {"http://127.0.0.1:8892/*", "http://127.0.0.1:8892", true},
        {"http://127.0.0.1:8892/*", "HTTP://127.0.0.1:8892/x", true},
        {"http://127.0.0.1:8892/*", "http://user:pw@127.0.0.1:8892/", true},
        {"http://127.0.0.1:8892/*", "http://0x7f.1:8892/", true},
        {"http://127.0.0.1:8892/*", "http://localhost:8892/", false},
        {"http://127.0.0.1:8892/*", "https://127.0.0.1:8892/", false},
        {"http://127.0.0.1:8892/*", "http://127.0.0.1:8893/", false},
        {"http://127.0.0.1:8892/*", "http://127.0.0.1/", false},
        {"http://127.0.0.1:8892/*", "http://127.0.0.1:80/", false},
        {"http://127.0.0.1:8892/*", "http://127.0.0.1:88920/", false},
        {"http://127.0.0.1:8892/*", "http://127.0.0.1:8892@evil.test/", false},
        {"http://127.0.0.1:8892/*", "not an address", false},
        {"http://127.0.0.1:18992/*", "http://127.0.0.1:18992/x", true},
        {"http://127.0.0.1:18992/*", "http://127.0.0.1:8892/", false},
        {"http://localhost:3242/*", "http://localhost:3242/a", true},
        {"http://localhost:3242/*", "http://LOCALHOST:3242/", true},
        {"http://localhost:3242/*", "http://localhost.:3242/", false},
        // An empty or root path, query and fragment match anything.
        {"http://a.test/", "http://a.test/deep/path?x#y", true},
        {"http://a.test", "http://a.test/x", true},
        {"http://a.test/?#", "http://a.test/x?y#z", true},
        {"http://a.test/p", "http://a.test/p?x#y", true},
        {"http://a.test/p", "http://a.test/p/q", false},
        {"http://a.test/p", "http://a.test/", false},
        // A hostname without a port means the default port; a written default port is none.
        {"http://a.test/*", "http://a.test:80/", true},
        {"http://a.test/*", "http://a.test:8080/", false},
        {"https://a.test:443/*", "https://a.test/", true},
        {"HTTP://A.TEST:80/*", "http://a.test/", true},
        {"*://a.test/*", "ws://a.test/", true},
        {"http{s}?://a.test/*", "https://a.test/", true},
        {"http{s}?://a.test/*", "ftp://a.test/", false},
        // Hostname wildcards and named groups (segments end at ".").
        {"https://*.example.com/*", "https://a.example.com/x", true},
        {"https://*.example.com/*", "https://a.b.example.com/", true},
        {"https://*.example.com/*", "https://example.com/", false},
        {"https://*.example.com/*", "https://aexample.com/", false},
        {"https://*.example.com/*", "http://a.example.com/", false},
        {"https://:sub.example.com/*", "https://a.example.com/", true},
        {"https://:sub.example.com/*", "https://a.b.example.com/", false},
        {"http://127.0.0.1::port/*", "http://127.0.0.1:1234/", true},
        {"http://127.0.0.1::port/*", "http://127.0.0.1/", false},
        {"http://[\\:\\:1]/*", "http://[0:0::1]/x", true},
        // Path groups and modifiers.
        {"http://a.test/users/:id", "http://a.test/users/42", true},
        {"http://a.test/users/:id", "http://a.test/users/", false},
        {"http://a.test/users/:id", "http://a.test/users/42/x", false},
        {"http://a.test/books/:id?", "http://a.test/books", true},
        {"http://a.test/books/:id?", "http://a.test/books/1", true},
        {"http://a.test/books/:id?", "http://a.test/books/1/2", false},
        {"http://a.test/files/:path+", "http://a.test/files/a/b/c", true},
        {"http://a.test/files/:path+", "http://a.test/files", false},
        {"http://a.test/files/:path*", "http://a.test/files", true},
        {"http://a.test/files/:path*", "http://a.test/files/a/b", true},
        {"http://a.test/*/end", "http://a.test/x/y/end", true},
        {"http://a.test/{x}?y", "http://a.test/y", true},
        {"http://a.test/{x}?y", "http://a.test/xy", true},
        {"http://a.test/{x}?y", "http://a.test/xxy", false},
        {"http://a.test/a\\*b", "http://a.test/a*b", true},
        {"http://a.test/a\\*b", "http://a.test/aXb", false},
        {"http://a.test/x/../y", "http://a.test/y", true},
        {"http://a.test/caf\xC3\xA9", "http://a.test/caf%C3%A9", true},
        // Regular-expression groups.
        {"http://a.test/(\\d+)", "http://a.test/123", true},
        {"http://a.test/(\\d+)", "http://a.test/12a", false},
        {"http://a.test/((?:ab|cd)+)", "http://a.test/abcdab", true},
        {"http://a.test/((?:ab|cd)+)", "http://a.test/abc", false},
        {"http://a.test/([a-c]{2}\\.html)", "http://a.test/ab.html", true},
        {"http://a.test/([^x]*)", "http://a.test/abx", false},
        {"http://a.test/((?:a|a)*)b", "http://a.test/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
        // Credentials, query and fragment written in the pattern.
        {"http://admin@a.test/*", "http://admin@a.test/", true},
        {"http://admin@a.test/*", "http://admin:x@a.test/", true},
        {"http://admin@a.test/*", "http://a.test/", false},
        {"http://a.test/p?q=1", "http://a.test/p?q=1#x", true},
        {"http://a.test/p?q=1", "http://a.test/p?q=2", false},
        {"http://a.test/p#top", "http://a.test/p#top", true},
        {"http://a.test/p#top", "http://a.test/p#other", false},
        // Non-special schemes keep the host's case on both sides.
        {"telva://localhost/*", "telva://localhost/index.html", true},
        {"telva://localhost/*", "telva://LOCALHOST/index.html", false},
        {"telva://localhost/*", "http://localhost/", false},
        {"telva://LocalHost/*", "telva://LocalHost/a", true},
        {"telva:*", "telva:anything at all", true},
    };
    for (const auto& c : cases) {
        const auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(pattern->matches(c.address), c.expected) << c.pattern << " against " << c.address;
    }
}

TEST(UrlPattern, CopiesMatchLikeTheOriginalAndLongAddressesDoNotExhaustTheStack) {
    auto parsed = UrlPattern::parse("http://127.0.0.1:8892/*");
    ASSERT_TRUE(parsed.has_value());
    const UrlPattern copy = *parsed;
    const UrlPattern moved = std::move(*parsed);
    const std::string long_address = "http://127.0.0.1:8892/" + std::string(200000, 'a');
    EXPECT_TRUE(copy.matches(long_address));
    EXPECT_TRUE(moved.matches(long_address));
    EXPECT_FALSE(copy.matches("http://127.0.0.1:8893/"));
}

TEST(UrlPattern, ACopyOutlivesTheOriginalAndAssignmentReplacesThePattern) {
    std::optional<UrlPattern> copy;
    {
        auto original = UrlPattern::parse("http://127.0.0.1:8892/*");
        ASSERT_TRUE(original.has_value());
        copy = *original;
    }
    EXPECT_TRUE(copy->matches("http://127.0.0.1:8892/a?b#c"));

    auto other = UrlPattern::parse("http://localhost:3242/*");
    ASSERT_TRUE(other.has_value());
    UrlPattern assigned = *copy;
    assigned = *other;
    EXPECT_TRUE(assigned.matches("http://localhost:3242/"));
    EXPECT_FALSE(assigned.matches("http://127.0.0.1:8892/"));
    // The source of the assignment is unchanged, and so is the pattern it replaced.
    EXPECT_TRUE(other->matches("http://localhost:3242/"));
    EXPECT_TRUE(copy->matches("http://127.0.0.1:8892/"));
}

TEST(UrlPattern, RefusesInvalidPatterns) {
    const std::string_view cases[] = {
        "",
        "/only/a/path",
        "127.0.0.1:8892",
        "ht tp://a/*",
        "http://127.0.0.1:99999/*",
        "http://127.0.0.1:8x/*",
        "http://exa mple.com/*",
        "http://ex\xC3\xA4mple.com/*",
        "http://[::1]/*",  // colons of an IPv6 literal must be escaped in a pattern
        "http://a.test/(",
        "http://a.test/:",
        "http://a.test/(?x)",
        "http://a.test/{a",
        "http://a.test/:id/:id",
        "http://a.test/((?=x))",
        "http://a.test/(a)(\\1)",
        "http://a.test/(a{3,1})",
        "http://a.test/([z-a])",
        "http://a.test/(\\q)",
        "http://a.test/((?:a{1000}){1000})",  // too large an automaton
    };
    for (const auto text : cases) {
        const auto pattern = UrlPattern::parse(text);
        ASSERT_FALSE(pattern.has_value()) << text;
        EXPECT_FALSE(pattern.error().empty());
    }
}

TEST(UrlPattern, GroupNamesMayRepeatOnlyInOtherAlternatives) {
    auto pattern = UrlPattern::parse("http://a.test/((?<a>x)|(?<a>y)|(?:(?<b>z)|(?<b>w))(?<c>v))");
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_TRUE(pattern->matches("http://a.test/y"));
    EXPECT_TRUE(pattern->matches("http://a.test/wv"));
    EXPECT_FALSE(pattern->matches("http://a.test/xy"));

    // Two groups of one name that could both take part in a match are refused.
    for (const char* text :
         {"http://a.test/((?<a>x)(?<a>y))", "http://a.test/((?<a>(?<a>x)))",
          "http://a.test/((?:(?<a>x)|(?<a>y))(?<a>z))", "http://a.test/((?:(?<a>x)|y)|(?<b>z)(?<a>(?<b>w)))"}) {
        auto refused = UrlPattern::parse(text);
        ASSERT_FALSE(refused.has_value()) << text;
        EXPECT_NE(refused.error().find("used twice"), std::string::npos) << text << ": " << refused.error();
    }
}

TEST(UrlPattern, ManyGroupsAreRefusedAsTooLarge) {
    std::string text = "http://a.test/";
    for (int i = 0; i < 80'000; ++i) text += "*-";
    EXPECT_FALSE(UrlPattern::parse(text).has_value());
}

}  // namespace
