// The two-step form of a call with a large body: the body message's head, the answers, and the
// calls held for their bodies.
#include <gtest/gtest.h>

#include <set>

#include "platform/ipc/envelope.hpp"
#include "platform/ipc/held_calls.hpp"

namespace {

const std::string KEY(64, 'k');

TEST(BodyHead, CarriesTheCallIdAndTheTokenBehindTheRunsKey) {
    auto decoded = platform::decode_body_head(KEY, KEY + "#12:0123abcd");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->call_id, "12");
    EXPECT_EQ(decoded->token, "0123abcd");

    struct Case {
        std::string text;
        platform::EnvelopeFault fault;
    } cases[] = {
        {"", platform::EnvelopeFault::Unauthenticated},
        {"#12:0123abcd", platform::EnvelopeFault::Unauthenticated},
        {std::string(64, 'x') + "#12:0123abcd", platform::EnvelopeFault::Unauthenticated},
        {KEY.substr(1) + "#12:0123abcd", platform::EnvelopeFault::Unauthenticated},
        {KEY, platform::EnvelopeFault::Malformed},
        {KEY + "12:0123abcd", platform::EnvelopeFault::Malformed},
        {KEY + "#:0123abcd", platform::EnvelopeFault::Malformed},
        {KEY + "#12", platform::EnvelopeFault::Malformed},
        {KEY + "#1x:0123abcd", platform::EnvelopeFault::Malformed},
        // A call head is no body head.
        {KEY + "http://127.0.0.1:8892\nw7:J18:plugin:app|version", platform::EnvelopeFault::Malformed},
    };
    for (const auto& c : cases) {
        auto result = platform::decode_body_head(KEY, c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.fault) << c.text;
    }
    // Nor is a body head a call head.
    EXPECT_FALSE(platform::decode_head(KEY, KEY + "#12:0123abcd"));
}

TEST(Answer, StartsWithTheCallId) {
    using platform::AnswerKind;
    EXPECT_EQ(platform::answer_text("42", AnswerKind::Resolved, R"("0.2.0")"), R"(42:1"0.2.0")");
    EXPECT_EQ(platform::answer_text("42", AnswerKind::Rejected, std::string("a\0b", 3)), std::string("42:0a\0b", 7));
    EXPECT_EQ(platform::answer_text("7", AnswerKind::SendBody, "tok"), "7:2tok");
}

TEST(HeldCalls, GiveEachHeadBackOnceForItsOwnToken) {
    platform::HeldCalls held;
    std::string first = held.hold("head one");
    std::string second = held.hold("head two");
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    EXPECT_FALSE(held.take(""));
    EXPECT_FALSE(held.take(first.substr(1)));
    EXPECT_FALSE(held.take(first + "0"));
    EXPECT_EQ(held.take(second), "head two");
    EXPECT_FALSE(held.take(second));  // a token is good once
    EXPECT_EQ(held.size(), 1u);
    // Another page committed: nothing of the last one waits any more.
    held.clear();
    EXPECT_FALSE(held.take(first));
}

TEST(HeldCalls, TokensAreFresh) {
    platform::HeldCalls held;
    std::set<std::string> tokens;
    for (int i = 0; i < 100; ++i) tokens.insert(held.hold("head"));
    EXPECT_EQ(tokens.size(), 100u);
}

}  // namespace
