#pragma once
// The calls of one page that passed the check while their large body is still in the page
// (platform/ipc/envelope.hpp): each is held under a fresh random token until its body comes.
// The backend keeps one per web view and clears it whenever another page is committed, so that
// a token is good only for a body from the page that was given it, and only once.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

class HeldCalls {
public:
    // Holds the head of an accepted call; answers the token under which its body must come.
    std::string hold(std::string head);
    // The head held under `token`, no longer held; none for a token that is not held.
    std::optional<std::string> take(std::string_view token);
    // The page is gone: none of its calls waits any more.
    void clear() { m_calls.clear(); }
    std::size_t size() const { return m_calls.size(); }

private:
    std::unordered_map<std::string, std::string> m_calls;  // token -> head
};

}  // namespace platform
