#pragma once
// The constructor-string form of a URL pattern ("http://127.0.0.1:8892/*"), split into the pattern
// strings of its eight components.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform::url_pattern_detail {

enum Component : std::size_t { protocol, username, password, hostname, port, pathname, search, hash, COMPONENT_COUNT };
using Init = std::array<std::optional<std::string>, COMPONENT_COUNT>;

// The pattern strings of a constructor string's components, with their delimiters; a component
// the string does not give stays unset.
std::expected<Init, std::string> parse_constructor_string(std::string_view input);

}  // namespace platform::url_pattern_detail
