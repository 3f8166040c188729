#pragma once
// The tokenizer of URL pattern strings: splits a component's pattern string, or a whole
// constructor string, into groups, names, wildcards, modifiers and plain characters.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url_pattern_detail {

enum class TokenType {
    open,
    close,
    regexp,
    name,
    character,
    escaped_char,
    other_modifier,
    asterisk,
    end,
    invalid_char,
};

struct Token {
    TokenType type;
    std::size_t index;  // byte offset of the token in the input
    std::string value;
};

// Strict tokenizing fails on the first malformed construct; lenient tokenizing (used to split a
// constructor string into components) records it as an invalid-char token and goes on.
enum class Policy { strict, lenient };

// The tokens of `input`, closed by an end token.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, Policy policy);

}  // namespace platform::url_pattern_detail
