#include "platform/acl/authority.hpp"

#include <utility>

#include "platform/acl/page_decisions.hpp"
#include "platform/url/url.hpp"

namespace platform {

using ParsedAddress = std::expected<Url, std::string>;

namespace {

bool same_scheme_host_port(const Url& a, const Url& b) {
    return a.protocol == b.protocol && a.hostname == b.hostname && a.port == b.port;
}

}  // namespace

// A page is local when any of three things holds: its address has the scheme and host of the
// custom-scheme origin that serves the embedded assets; its scheme, host and port are those of
// the configured page address (the development address, or that same origin when none is
// configured); or its scheme is a custom scheme registered with the web view. Every other page,
// including one whose address does not parse, is remote.
bool CommandAuthority::is_local(const ParsedAddress& address) const {
    if (!address) return false;
    if (address->protocol == m_app_origin.scheme && address->hostname == m_app_origin.host) return true;
    if (m_configured_page && same_scheme_host_port(*address, *m_configured_page)) return true;
    for (const auto& scheme : m_custom_schemes)
        if (address->protocol == scheme) return true;
    return false;
}

namespace {

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& pattern : patterns)
        if (pattern.matches(label)) return true;
    return false;
}

// A page whose address does not parse is remote and matches no remote pattern.
bool origin_matches(const GrantOrigin& grant_origin, bool page_is_local, const ParsedAddress& address) {
    if (std::holds_alternative<LocalOrigin>(grant_origin)) return page_is_local;
    if (page_is_local || !address) return false;
    return std::get<RemoteOrigin>(grant_origin).url_pattern.matches(*address);
}

bool grant_matches(const CommandGrant& grant, const CallOrigin& origin, bool page_is_local,
                   const ParsedAddress& address) {
    if (!origin_matches(grant.origin, page_is_local, address)) return false;
    return any_matches(grant.webview_patterns, origin.webview_label) ||
           any_matches(grant.window_patterns, origin.window_label);
}

}  // namespace

CommandAuthority::CommandAuthority(ManifestMap manifests, CapabilitySet capabilities, AppOrigin app_origin,
                                   const std::optional<std::string>& dev_url)
    : m_manifests(std::move(manifests)),
      m_capabilities(std::move(capabilities)),
      m_app_origin(std::move(app_origin)),
      m_custom_schemes{m_app_origin.scheme} {
    // Without a development address the configured page address is the custom-scheme origin.
    auto configured = parse_url(dev_url ? *dev_url : m_app_origin.text());
    if (configured) m_configured_page = std::move(*configured);
}

bool CommandAuthority::is_local_page(std::string_view page_address) const { return is_local(parse_url(page_address)); }

std::string CommandAuthority::refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

std::expected<std::vector<const CommandGrant*>, std::string> CommandAuthority::check_command_call(
    std::string_view key, const CallOrigin& origin) const {
    const ParsedAddress& address = origin.page_address.url();
    const bool page_is_local = is_local(address);

    // Local pages may call the program's own commands unchecked only when the set says so.
    const bool checked = key.starts_with("plugin:") || !page_is_local || m_capabilities.check_own_commands;
    if (!checked) return std::vector<const CommandGrant*>{};

    const std::string key_text(key);
    auto denied = m_capabilities.denied.find(key_text);
    auto allowed = m_capabilities.allowed.find(key_text);
    // A key the set does not name is refused without anything to remember.
    if (denied == m_capabilities.denied.end() && allowed == m_capabilities.allowed.end())
        return std::unexpected(refusal_text(key));

    PageDecisions& decisions = origin.page_address.decisions();
    std::lock_guard lock(decisions.mutex);
    if (decisions.authority == nullptr) decisions.authority = this;
    const bool remember = decisions.authority == this;
    auto index = std::tuple<std::string_view, std::string_view, std::string_view>(origin.window_label,
                                                                                  origin.webview_label, key);
    if (remember)
        if (auto known = decisions.decided.find(index); known != decisions.decided.end()) return known->second;

    CallDecision decision = [&]() -> CallDecision {
        // A denial that applies to this call outweighs any grant.
        if (denied != m_capabilities.denied.end())
            for (const auto& grant : denied->second)
                if (grant_matches(grant, origin, page_is_local, address)) return std::unexpected(refusal_text(key));
        if (allowed == m_capabilities.allowed.end()) return std::unexpected(refusal_text(key));
        std::vector<const CommandGrant*> matching;
        for (const auto& grant : allowed->second)
            if (grant_matches(grant, origin, page_is_local, address)) matching.push_back(&grant);
        if (matching.empty()) return std::unexpected(refusal_text(key));
        return matching;
    }();
    if (remember)
        decisions.decided.emplace(
            std::tuple<std::string, std::string, std::string>(origin.window_label, origin.webview_label, key_text),
            decision);
    return decision;
}

}  // namespace platform
