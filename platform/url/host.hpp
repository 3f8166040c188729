#pragma once
// Host parsing of the URL standard: domains of special URLs (lower-cased, percent-decoded, IPv4
// forms normalised), IPv6 addresses in brackets, and the opaque hosts of other URLs. The result
// is the serialised host.

#include <expected>
#include <string>
#include <string_view>

namespace platform::url_host {

// `special` selects the domain rules; otherwise the input is an opaque host. Domains must be
// ASCII after percent-decoding: international names are refused rather than mapped.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special);

}  // namespace platform::url_host
