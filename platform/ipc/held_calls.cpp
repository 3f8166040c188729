#include "platform/ipc/held_calls.hpp"

#include "platform/ipc/envelope.hpp"

namespace platform {

std::string HeldCalls::hold(std::string head) {
    std::string token = make_body_token();
    m_calls.insert_or_assign(token, std::move(head));
    return token;
}

std::optional<std::string> HeldCalls::take(std::string_view token) {
    auto found = m_calls.find(std::string(token));
    if (found == m_calls.end()) return std::nullopt;
    std::string head = std::move(found->second);
    m_calls.erase(found);
    return head;
}

}  // namespace platform
