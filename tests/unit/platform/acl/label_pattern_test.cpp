/*
 * Checks window-label globs. `*` matches any run of characters, including none, and `?` matches
 * exactly one character, where a two-byte UTF-8 character counts as one. Every other character
 * must match exactly, so case and spaces count.
 */
#include "platform/acl/label_pattern.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using platform::LabelPattern;

TEST(LabelPattern, MatchesGlobsOverLabels) {
    struct Case {
        std::string_view pattern;
        std::string_view label;
        bool expected;
    };
    const Case cases[] = {
        {"main", "main", true},     {"main", "main2", false}, {"main", "Main", false}, {"main", " main", false},
        {"main", "", false},        {"*", "anything", true},  {"*", "", true},         {"win-*", "win-1", true},
        {"win-*", "win", false},    {"w?n", "win", true},     {"w?n", "wn", false},    {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false}, {"?", "\xC3\xA9", true},  {"*.x", "a.b.x", true},
    };
    // Every pattern here must parse and keep its source text unchanged.
    for (const auto& c : cases) {
        const auto pattern = LabelPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(pattern->text(), c.pattern);
        EXPECT_EQ(pattern->matches(c.label), c.expected) << c.pattern << " against " << c.label;
    }
}

}  // namespace
