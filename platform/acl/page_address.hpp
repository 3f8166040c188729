#pragma once
// The address of a calling page as the command authority judges it: parsed once, when the page
// is committed, and shared by every call from that page. It also remembers the authority's
// decisions for the page, which stay valid for as long as the page does: the capability set never
// changes after start-up, and every input of a decision but the key and the labels is the page's.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace platform {

class CommandAuthority;
struct PageDecisions;

class PageAddress {
public:
    // No page.
    PageAddress();
    // Implicit, so that a call's origin can be written with the address as text.
    PageAddress(std::string address);
    PageAddress(const char* address) : PageAddress(std::string(address)) {}

    const std::string& text() const;
    // The parsed address, or why it does not parse.
    const std::expected<Url, std::string>& url() const;
    // "<scheme>://<host>[:<port>]" of a parsed address, written as a page's script writes
    // `location.protocol + "//" + location.host`; empty for an address that does not parse.
    const std::string& origin() const;

private:
    friend class CommandAuthority;
    struct State;
    PageDecisions& decisions() const;
    std::shared_ptr<State> m_state;
};

}  // namespace platform
