// The two-step form of a call with a large body: the body message's head and the answers (the
// calls held for their bodies: held_calls_test.cpp).
#include <gtest/gtest.h>

#include "platform/ipc/envelope.hpp"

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

}  // namespace
