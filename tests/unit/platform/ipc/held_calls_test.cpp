// The heads of a page's calls held for their bodies: each given back once for its own token, and
// never more of them than the bound, the oldest let go first.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/ipc/held_calls.hpp"

namespace {

using platform::HeldCalls;
constexpr std::size_t BOUND = HeldCalls::MOST_HELD_CALLS;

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

// Heads "<prefix>0", "<prefix>1", ...; answers their tokens in order.
std::vector<std::string> hold_many(HeldCalls& held, std::size_t count, const std::string& prefix = "head ") {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < count; ++i) tokens.push_back(held.hold(prefix + std::to_string(i)));
    return tokens;
}

TEST(HeldCalls, PastTheBoundTheOldestHeadsAreLetGo) {
    HeldCalls held;
    // A page that posts heads and never their bodies: what is held stays at the bound.
    auto tokens = hold_many(held, 10 * BOUND);
    EXPECT_EQ(held.size(), BOUND);
    // The let-go heads' tokens are answered as unknown ones are.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, 9 * BOUND - 1}) EXPECT_FALSE(held.take(tokens[i])) << i;
    // The newest ones still wait for their bodies, each under its own token.
    for (std::size_t i : {9 * BOUND, 9 * BOUND + 1, 10 * BOUND - 1})
        EXPECT_EQ(held.take(tokens[i]), "head " + std::to_string(i)) << i;
    EXPECT_EQ(held.size(), BOUND - 3);
}

TEST(HeldCalls, TheOldestStillHeldIsTheOneLetGo) {
    HeldCalls held;
    const std::string waiting = held.hold("waits long");
    // Many calls come and go beside it, each body in time; none of them counts any more.
    for (std::size_t i = 0; i < 10 * BOUND; ++i) ASSERT_TRUE(held.take(held.hold("passing")));
    EXPECT_EQ(held.size(), 1u);
    // Up to the bound nothing is let go: the long one is still there.
    auto tokens = hold_many(held, BOUND - 1);
    EXPECT_EQ(held.size(), BOUND);
    // The first call past the bound lets the long one go, the oldest held, and only it.
    tokens.push_back(held.hold("head " + std::to_string(BOUND - 1)));
    EXPECT_EQ(held.size(), BOUND);
    EXPECT_FALSE(held.take(waiting));
    // A head taken frees its place: the next one lets nothing go.
    EXPECT_EQ(held.take(tokens[5]), "head 5");
    held.hold("one more");
    EXPECT_EQ(held.take(tokens[0]), "head 0");
}

TEST(HeldCalls, AfterAClearTheBoundCountsAfresh) {
    HeldCalls held;
    hold_many(held, BOUND + 7, "last page ");
    held.clear();
    EXPECT_EQ(held.size(), 0u);
    // The next page may hold as many as the bound, none of its heads let go for the last page's;
    // one more lets its own oldest go.
    auto tokens = hold_many(held, BOUND + 1);
    EXPECT_EQ(held.size(), BOUND);
    EXPECT_FALSE(held.take(tokens[0]));
    EXPECT_EQ(held.take(tokens[1]), "head 1");
    EXPECT_EQ(held.take(tokens.back()), "head " + std::to_string(BOUND));
}

}  // namespace
