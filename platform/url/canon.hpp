#pragma once
// Canonicalisation of single URL components, as URL patterns apply it to their fixed text:
// each function runs the matching part of the URL parser on the text alone.

#include <expected>
#include <string>
#include <string_view>

namespace platform::url_canon {

bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme as text; empty for "file" and for other schemes.
std::string_view default_port(std::string_view scheme);

std::expected<std::string, std::string> protocol(std::string_view value);
std::string userinfo(std::string_view value);
// `special` chooses between the domain rules of special URLs and the opaque-host rules.
std::expected<std::string, std::string> hostname(std::string_view value, bool special);
// The bracketed IPv6 form of a hostname pattern: only hex digits, "[", "]" and ":", lower-cased.
std::expected<std::string, std::string> ipv6_hostname(std::string_view value);
// Digits only (anything else is refused), at most 65535; the text is reduced to the number
// ("08892" becomes "8892").
std::expected<std::string, std::string> port(std::string_view value);
// A hierarchical path of a special URL; a value without a leading "/" stays relative.
std::string pathname(std::string_view value);
std::string opaque_pathname(std::string_view value);
std::string search(std::string_view value);
std::string hash(std::string_view value);

}  // namespace platform::url_canon
