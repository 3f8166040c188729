#pragma once
// The authority's remembered decisions for one page (inside PageAddress). Only keys that the
// capability set names are remembered, so the record is bounded by the set whatever a page sends.

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/acl/authority.hpp"

namespace platform {

using CallDecision = std::expected<std::vector<const CommandGrant*>, std::string>;

struct PageDecisions {
    std::mutex mutex;
    // The authority that made the decisions; a page checked by another one is judged afresh.
    const CommandAuthority* authority = nullptr;
    // (window label, webview label, command key) -> decision
    std::map<std::tuple<std::string, std::string, std::string>, CallDecision, std::less<>> decided;
};

}  // namespace platform
