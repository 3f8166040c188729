#include "platform/acl/page_address.hpp"

#include "platform/acl/page_decisions.hpp"

namespace platform {

struct PageAddress::State {
    std::string text;
    std::expected<Url, std::string> url;
    std::string origin;
    PageDecisions decisions;
};

PageAddress::PageAddress() : PageAddress(std::string()) {}

PageAddress::PageAddress(std::string address) : m_state(std::make_shared<State>()) {
    // Parse before moving `address` into `text`, since the move would leave nothing to parse.
    m_state->url = parse_url(address);
    m_state->text = std::move(address);
    if (const auto& url = m_state->url) {
        m_state->origin = url->protocol + "://" + url->hostname;
        if (!url->port.empty()) m_state->origin += ":" + url->port;
    }
}

const std::string& PageAddress::text() const { return m_state->text; }
const std::expected<Url, std::string>& PageAddress::url() const { return m_state->url; }
const std::string& PageAddress::origin() const { return m_state->origin; }
PageDecisions& PageAddress::decisions() const { return m_state->decisions; }

}  // namespace platform
