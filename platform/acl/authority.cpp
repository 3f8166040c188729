#include "platform/acl/authority.hpp"

#include <utility>

#include "platform/acl/page_decisions.hpp"
#include "platform/url/url.hpp"

namespace platform {
namespace {

using ParsedAddress = std::expected<Url, std::string>;

// Application pages are served through the shell's own scheme at its fixed host. No
// development address is configured, so no other page counts as local.
bool is_local(const AppOrigin& app_origin, const ParsedAddress& address) {
    return address && address->protocol == app_origin.scheme && address->hostname == app_origin.host;
}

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

CommandAuthority::CommandAuthority(ManifestMap manifests, CapabilitySet capabilities, AppOrigin app_origin)
    : m_manifests(std::move(manifests)), m_capabilities(std::move(capabilities)), m_app_origin(std::move(app_origin)) {}

bool CommandAuthority::is_local_page(std::string_view page_address) const {
    return is_local(m_app_origin, parse_url(page_address));
}

std::string CommandAuthority::refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

std::expected<std::vector<const CommandGrant*>, std::string> CommandAuthority::check_command_call(
    std::string_view key, const CallOrigin& origin) const {
    const ParsedAddress& address = origin.page_address.url();
    const bool page_is_local = is_local(m_app_origin, address);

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
