#include "platform/ipc/held_calls.hpp"

#include "platform/ipc/envelope.hpp"

namespace platform {

std::string HeldCalls::hold(std::string head) {
    if (m_by_token.size() >= MOST_HELD_CALLS) {
        m_by_token.erase(m_order.front().token);
        m_order.pop_front();
    }
    std::string token = make_body_token();
    // A token of 128 random bits is never one already held; should it be, every held call
    // still keeps a token of its own.
    while (m_by_token.contains(token)) token = make_body_token();
    auto held = m_order.insert(m_order.end(), Held{std::move(token), std::move(head)});
    m_by_token.emplace(held->token, held);
    return held->token;
}

std::optional<std::string> HeldCalls::take(std::string_view token) {
    auto found = m_by_token.find(token);
    if (found == m_by_token.end()) return std::nullopt;
    auto held = found->second;
    std::string head = std::move(held->head);
    m_by_token.erase(found);
    m_order.erase(held);
    return head;
}

void HeldCalls::clear() {
    m_by_token.clear();
    m_order.clear();
}

}  // namespace platform
