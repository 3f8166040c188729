/*
 * Splits a pattern string into tokens, each with its byte offset and text, and always ends the
 * list with an end token at the input length. The input is read one UTF-8 code point at a time,
 * with m_index at the start of the current token and m_next_index just past the last code point
 * read. Under Policy::strict a syntax error stops the run with a message naming the byte offset.
 * Under the lenient policy the offending text becomes an invalid_char token and tokenizing goes on
 * after it.
 */
#include "platform/url/pattern/tokenizer.hpp"

#include <utility>

#include "platform/base/utf8.hpp"

namespace platform::url_pattern_detail {
namespace {

// The first code point may not be a digit; later ones may.
bool is_name_code_point(char32_t c, bool first) {
    // Names are ASCII identifiers here: a code point outside ASCII ends the name.
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
    return first ? start : start || (c >= '0' && c <= '9');
}

class Tokenizer {
public:
    Tokenizer(std::string_view input, Policy policy) : m_input(input), m_policy(policy) {}

    std::expected<std::vector<Token>, std::string> run() {
        const std::size_t length = m_input.size();
        while (m_index < length) {
            seek_and_get_next_code_point(m_index);
            if (m_code_point == '*') {
                add_token_with_default_position_and_length(TokenType::asterisk);
                continue;
            }
            if (m_code_point == '+' || m_code_point == '?') {
                add_token_with_default_position_and_length(TokenType::other_modifier);
                continue;
            }
            if (m_code_point == '\\') {
                // A backslash as the last byte has nothing to escape.
                if (m_index == length - 1) {
                    if (!tokenizing_error(m_next_index, m_index)) return std::unexpected(m_error);
                    continue;
                }
                const std::size_t escaped_index = m_next_index;
                get_next_code_point();
                // The token's value is the escaped code point without the backslash, while its
                // offset stays at the backslash.
                add_token_with_default_length(TokenType::escaped_char, m_next_index, escaped_index);
                continue;
            }
            if (m_code_point == '{') {
                add_token_with_default_position_and_length(TokenType::open);
                continue;
            }
            if (m_code_point == '}') {
                add_token_with_default_position_and_length(TokenType::close);
                continue;
            }
            if (m_code_point == ':') {
                // Scans name code points after the ":"; the name ends at the first code point that
                // fails the test.
                std::size_t name_position = m_next_index;
                const std::size_t name_start = name_position;
                while (name_position < length) {
                    seek_and_get_next_code_point(name_position);
                    if (!is_name_code_point(m_code_point, name_position == name_start)) break;
                    name_position = m_next_index;
                }
                // A ":" with no valid name after it, such as ":/", is an error. Under the lenient
                // policy the ":" alone becomes invalid_char and scanning resumes right after it.
                if (name_position <= name_start) {
                    if (!tokenizing_error(name_start, m_index)) return std::unexpected(m_error);
                    continue;
                }
                // The name's value leaves out the colon.
                add_token_with_default_length(TokenType::name, name_position, name_start);
                continue;
            }
            if (m_code_point == '(') {
                if (!regexp_token()) return std::unexpected(m_error);
                continue;
            }
            add_token_with_default_position_and_length(TokenType::character);
        }
        // The end token has empty text and sits at the input length.
        add_token_with_default_length(TokenType::end, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    std::string_view m_input;
    Policy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
    std::string m_error;

    // Decodes the code point at m_next_index and moves m_next_index past it.
    void get_next_code_point() { m_code_point = utf8::next_code_point(m_input, m_next_index); }
    void seek_and_get_next_code_point(std::size_t index) {
        m_next_index = index;
        get_next_code_point();
    }
    // The token is recorded at the current m_index, and only then is m_index moved to
    // next_position.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        m_tokens.push_back({type, m_index, std::string(m_input.substr(value_position, value_length))});
        m_index = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }
    // False when the policy is strict: the caller gives up with m_error.
    bool tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (m_policy == Policy::strict) {
            m_error = "invalid pattern syntax at offset " + std::to_string(value_position);
            return false;
        }
        add_token_with_default_length(TokenType::invalid_char, next_position, value_position);
        return true;
    }

    // A "(...)" group: ASCII only, not starting with "?", nested groups only as "(?...)".
    bool regexp_token() {
        const std::size_t length = m_input.size();
        // Counts open parentheses; the "(" already read counts as 1.
        int depth = 1;
        std::size_t regexp_position = m_next_index;
        const std::size_t regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < length) {
            seek_and_get_next_code_point(regexp_position);
            // A code point outside ASCII anywhere, or a "?" right after the opening "(", makes the
            // group invalid.
            if (m_code_point >= 0x80 || (regexp_position == regexp_start && m_code_point == '?')) {
                error = true;
                break;
            }
            if (m_code_point == '\\') {
                if (regexp_position == length - 1) {
                    error = true;
                    break;
                }
                get_next_code_point();
                if (m_code_point >= 0x80) {
                    error = true;
                    break;
                }
                regexp_position = m_next_index;
                continue;
            }
            // The ")" that brings the depth to 0 ends the group; the position moves past it.
            if (m_code_point == ')') {
                --depth;
                if (depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_code_point == '(') {
                ++depth;
                if (regexp_position == length - 1) {
                    error = true;
                    break;
                }
                const std::size_t temporary_position = m_next_index;
                get_next_code_point();
                if (m_code_point != '?') {
                    error = true;
                    break;
                }
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        // The value length leaves out the closing ")", so "()" yields 0 and is rejected. For
        // example, "(\d+)" starts at offset 1 and ends at position 5, giving "\d+" with length 3.
        // Under the lenient policy, an error makes the "(" alone an invalid_char token.
        if (error || depth != 0 || regexp_position - regexp_start - 1 == 0) {
            return tokenizing_error(regexp_start, m_index);
        }
        add_token(TokenType::regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
        return true;
    }
};

}  // namespace

// A fresh tokenizer per call, since it carries its position and token list.
std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, Policy policy) {
    return Tokenizer(input, policy).run();
}

}  // namespace platform::url_pattern_detail
