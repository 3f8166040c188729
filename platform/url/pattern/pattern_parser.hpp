#pragma once
// The pattern string of one URL component ("/docs/:name/*"): parsed into its parts with their
// modifiers and compiled into one regular expression.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/regex/regex.hpp"

namespace platform::url_pattern_detail {

struct Options {
    std::string_view delimiter;
    std::string_view prefix;
};
inline constexpr Options DEFAULT_OPTIONS{"", ""};
inline constexpr Options HOSTNAME_OPTIONS{".", ""};
inline constexpr Options PATHNAME_OPTIONS{"/", "/"};

using EncodingCallback = std::function<std::expected<std::string, std::string>(std::string_view)>;

// Tokenizes and parses a component's pattern string, encoding its fixed text with `encode`, and
// compiles the regular expression that the component is matched with.
std::expected<url_regex::Regex, std::string> compile_component(std::string_view input, const EncodingCallback& encode,
                                                               const Options& options);

// Whether a compiled scheme component matches one of the special schemes.
bool matches_a_special_scheme(const url_regex::Regex& protocol);

}  // namespace platform::url_pattern_detail
