#pragma once
// The calls of one page that passed the check while their large body is still in the page
// (platform/ipc/envelope.hpp): each is held under a fresh random token until its body comes.
// The backend keeps one per web view and clears it whenever another page is committed, so that
// a token is good only for a body from the page that was given it, and only once.
//
// A page holds at most MOST_HELD_CALLS heads: past that the oldest one held is let go, and a
// body for it later finds its token unknown, as a body with a token never given does.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

class HeldCalls {
public:
    // A head waits here from the shell's "send the body" answer until the body's message, which
    // the page's bridge script posts as soon as it hears that answer. So an honest page has as
    // many heads held as large calls that it starts at one go before it yields: a few, some
    // dozens for a page that starts a hundred calls at once; the bound is far above that. A web
    // process that posts heads and never their bodies is stopped here, at under half a megabyte
    // (a held head is the run's key, the page's origin and a granted command key).
    static constexpr std::size_t MOST_HELD_CALLS = 1024;

    // Holds the head of an accepted call; answers the token under which its body must come.
    std::string hold(std::string head);
    // The head held under `token`, no longer held; none for a token that is not held.
    std::optional<std::string> take(std::string_view token);
    // The page is gone: none of its calls waits any more.
    void clear();
    std::size_t size() const { return m_by_token.size(); }

private:
    struct Held {
        std::string token;
        std::string head;
    };
    // Oldest first; a call leaves it when its body comes or when it is let go as the oldest.
    std::list<Held> m_order;
    // The keys view the tokens in m_order, whose elements stay where they are.
    std::unordered_map<std::string_view, std::list<Held>::iterator> m_by_token;
};

}  // namespace platform
