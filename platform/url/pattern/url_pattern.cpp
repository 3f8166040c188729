#include "platform/url/pattern/url_pattern.hpp"

#include <array>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/base/utf8.hpp"
#include "platform/regex/regex.hpp"
#include "platform/url/canon.hpp"

namespace platform {
namespace {

// ---- Tokenizer ---------------------------------------------------------------------------------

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
                if (m_index == length - 1) {
                    if (!tokenizing_error(m_next_index, m_index)) return std::unexpected(m_error);
                    continue;
                }
                const std::size_t escaped_index = m_next_index;
                get_next_code_point();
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
                std::size_t name_position = m_next_index;
                const std::size_t name_start = name_position;
                while (name_position < length) {
                    seek_and_get_next_code_point(name_position);
                    if (!is_name_code_point(m_code_point, name_position == name_start)) break;
                    name_position = m_next_index;
                }
                if (name_position <= name_start) {
                    if (!tokenizing_error(name_start, m_index)) return std::unexpected(m_error);
                    continue;
                }
                add_token_with_default_length(TokenType::name, name_position, name_start);
                continue;
            }
            if (m_code_point == '(') {
                if (!regexp_token()) return std::unexpected(m_error);
                continue;
            }
            add_token_with_default_position_and_length(TokenType::character);
        }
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

    void get_next_code_point() { m_code_point = utf8::next_code_point(m_input, m_next_index); }
    void seek_and_get_next_code_point(std::size_t index) {
        m_next_index = index;
        get_next_code_point();
    }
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
        int depth = 1;
        std::size_t regexp_position = m_next_index;
        const std::size_t regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < length) {
            seek_and_get_next_code_point(regexp_position);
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
        if (error || depth != 0 || regexp_position - regexp_start - 1 == 0) {
            return tokenizing_error(regexp_start, m_index);
        }
        add_token(TokenType::regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
        return true;
    }
};

// ---- Pattern strings -----------------------------------------------------------------------

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::string_view delimiter;
    std::string_view prefix;
};
constexpr Options DEFAULT_OPTIONS{"", ""};
constexpr Options HOSTNAME_OPTIONS{".", ""};
constexpr Options PATHNAME_OPTIONS{"/", "/"};

constexpr std::string_view FULL_WILDCARD_REGEXP = ".*";

using EncodingCallback = std::function<std::expected<std::string, std::string>(std::string_view)>;

std::string escape_regexp_string(std::string_view input) {
    std::string out;
    for (const char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string_view modifier_text(Modifier modifier) {
    switch (modifier) {
    case Modifier::optional:
        return "?";
    case Modifier::zero_or_more:
        return "*";
    case Modifier::one_or_more:
        return "+";
    case Modifier::none:
        break;
    }
    return "";
}

// Turns a pattern string into its list of parts, encoding fixed text with the component's
// canonicalisation.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, EncodingCallback encode)
        : m_tokens(std::move(tokens)),
          m_encode(std::move(encode)),
          m_segment_wildcard(segment_wildcard_regexp(options)),
          m_options(options) {}

    std::expected<std::vector<Part>, std::string> run() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? char_token->value : "";
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                if (!maybe_add_part_from_pending_fixed_value()) return std::unexpected(m_error);
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier)) return std::unexpected(m_error);
                continue;
            }
            const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_char);
            if (fixed) {
                m_pending_fixed_value += fixed->value;
                continue;
            }
            if (try_consume(TokenType::open)) {
                const std::string prefix = consume_text();
                name_token = try_consume(TokenType::name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                const std::string suffix = consume_text();
                if (!try_consume(TokenType::close)) return std::unexpected("a \"{\" group is not closed");
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier)) {
                    return std::unexpected(m_error);
                }
                continue;
            }
            if (!maybe_add_part_from_pending_fixed_value()) return std::unexpected(m_error);
            if (!try_consume(TokenType::end)) {
                return std::unexpected("unexpected \"" + m_tokens[m_index].value + "\" in pattern");
            }
        }
        return std::move(m_parts);
    }

private:
    std::vector<Token> m_tokens;
    EncodingCallback m_encode;
    std::string m_segment_wildcard;
    Options m_options;
    std::vector<Part> m_parts;
    std::string m_pending_fixed_value;
    std::size_t m_index = 0;
    int m_next_numeric_name = 0;
    std::unordered_set<std::string> m_names;
    std::string m_error;

    const Token* try_consume(TokenType type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) return nullptr;
        return &m_tokens[m_index++];
    }
    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::other_modifier);
        return token ? token : try_consume(TokenType::asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::regexp);
        if (!token && !name_token) token = try_consume(TokenType::asterisk);
        return token;
    }
    std::string consume_text() {
        std::string result;
        for (;;) {
            const Token* token = try_consume(TokenType::character);
            if (!token) token = try_consume(TokenType::escaped_char);
            if (!token) return result;
            result += token->value;
        }
    }
    std::optional<std::string> encode(std::string_view text) {
        auto encoded = m_encode(text);
        if (!encoded) {
            m_error = encoded.error();
            return std::nullopt;
        }
        return std::move(*encoded);
    }
    bool maybe_add_part_from_pending_fixed_value() {
        if (m_pending_fixed_value.empty()) return true;
        auto encoded = encode(m_pending_fixed_value);
        if (!encoded) return false;
        m_pending_fixed_value.clear();
        m_parts.push_back({PartType::fixed_text, std::move(*encoded), Modifier::none, {}, {}, {}});
        return true;
    }
    bool add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                  const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            modifier = modifier_token->value == "?"   ? Modifier::optional
                       : modifier_token->value == "*" ? Modifier::zero_or_more
                                                      : Modifier::one_or_more;
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
            m_pending_fixed_value += prefix;
            return true;
        }
        if (!maybe_add_part_from_pending_fixed_value()) return false;
        if (!name_token && !regexp_or_wildcard) {
            // A "{...}" group of fixed text with a modifier.
            if (prefix.empty()) return true;
            auto encoded = encode(prefix);
            if (!encoded) return false;
            m_parts.push_back({PartType::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
            return true;
        }
        std::string regexp_value;
        if (!regexp_or_wildcard) {
            regexp_value = m_segment_wildcard;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = FULL_WILDCARD_REGEXP;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        PartType type = PartType::regexp;
        if (regexp_value == m_segment_wildcard) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == FULL_WILDCARD_REGEXP) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) {
            name = name_token->value;
        } else {
            name = std::to_string(m_next_numeric_name++);
        }
        // A set keeps the check linear in the number of groups.
        if (!m_names.insert(name).second) {
            m_error = "the group name \"" + name + "\" is used twice";
            return false;
        }
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix) return false;
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix) return false;
        m_parts.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                           std::move(*encoded_suffix)});
        return true;
    }
};

std::string generate_regular_expression(const std::vector<Part>& parts, const Options& options) {
    std::string result = "^";
    for (const auto& part : parts) {
        const std::string_view modifier = modifier_text(part.modifier);
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_regexp_string(part.value);
            } else {
                result += "(?:" + escape_regexp_string(part.value) + ")";
                result += modifier;
            }
            continue;
        }
        std::string regexp_value = part.value;
        if (part.type == PartType::segment_wildcard) regexp_value = segment_wildcard_regexp(options);
        if (part.type == PartType::full_wildcard) regexp_value = FULL_WILDCARD_REGEXP;
        const bool single = part.modifier == Modifier::none || part.modifier == Modifier::optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single) {
                result += "(" + regexp_value + ")";
                result += modifier;
            } else {
                result += "((?:" + regexp_value + ")";
                result += modifier;
                result += ")";
            }
            continue;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (single) {
            result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")";
            result += modifier;
            continue;
        }
        result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
                  suffix + ")";
        if (part.modifier == Modifier::zero_or_more) result += "?";
    }
    result += "$";
    return result;
}

std::expected<url_regex::Regex, std::string> compile_component(std::string_view input, const EncodingCallback& encode,
                                                               const Options& options) {
    auto tokens = Tokenizer(input, Policy::strict).run();
    if (!tokens) return std::unexpected(tokens.error());
    auto parts = PatternParser(std::move(*tokens), options, encode).run();
    if (!parts) return std::unexpected(parts.error());
    return url_regex::Regex::compile(generate_regular_expression(*parts, options));
}

bool matches_a_special_scheme(const url_regex::Regex& protocol) {
    for (const char32_t* scheme : {U"ftp", U"file", U"http", U"https", U"ws", U"wss"}) {
        if (protocol.search(scheme)) return true;
    }
    return false;
}

EncodingCallback without_failure(std::string (*canonicalize)(std::string_view)) {
    return [canonicalize](std::string_view value) -> std::expected<std::string, std::string> {
        return canonicalize(value);
    };
}

// ---- Constructor strings -------------------------------------------------------------------

enum Component : std::size_t { protocol, username, password, hostname, port, pathname, search, hash, COMPONENT_COUNT };
using Init = std::array<std::optional<std::string>, COMPONENT_COUNT>;

// Splits a constructor string such as "http://127.0.0.1:8892/*" into its components.
class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::string_view input) : m_input(input) {}

    std::expected<Init, std::string> run() {
        auto tokens = Tokenizer(m_input, Policy::lenient).run();
        if (!tokens) return std::unexpected(tokens.error());
        m_tokens = std::move(*tokens);
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::end) {
                if (m_state == State::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else {
                        change_state(State::pathname, 0);
                    }
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == State::authority) {
                    rewind_and_set_state(State::hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            if (m_tokens[m_token_index].type == TokenType::open) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (m_tokens[m_token_index].type == TokenType::close) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            if (!step()) return std::unexpected(m_error);
            m_token_index += m_token_increment;
        }
        // A hostname without a port stands for the scheme's default port.
        if (m_result[hostname] && !m_result[port]) m_result[port] = "";
        return m_result;
    }

private:
    enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

    std::string_view m_input;
    std::vector<Token> m_tokens;
    Init m_result;
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    int m_group_depth = 0;
    int m_hostname_ipv6_bracket_depth = 0;
    bool m_protocol_matches_a_special_scheme = false;
    State m_state = State::init;
    std::string m_error;

    bool step() {
        switch (m_state) {
        case State::init:
            if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
            break;
        case State::protocol:
            if (is_protocol_suffix()) {
                if (!compute_protocol_matches_a_special_scheme()) return false;
                State next_state = State::pathname;
                std::size_t skip = 1;
                if (next_is_authority_slashes()) {
                    next_state = State::authority;
                    skip = 3;
                } else if (m_protocol_matches_a_special_scheme) {
                    next_state = State::authority;
                }
                change_state(next_state, skip);
            }
            break;
        case State::authority:
            if (is_identity_terminator()) {
                rewind_and_set_state(State::username);
            } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                rewind_and_set_state(State::hostname);
            }
            break;
        case State::username:
            if (is_password_prefix()) {
                change_state(State::password, 1);
            } else if (is_identity_terminator()) {
                change_state(State::hostname, 1);
            }
            break;
        case State::password:
            if (is_identity_terminator()) change_state(State::hostname, 1);
            break;
        case State::hostname:
            if (is_non_special_pattern_char(m_token_index, "[")) {
                ++m_hostname_ipv6_bracket_depth;
            } else if (is_non_special_pattern_char(m_token_index, "]")) {
                --m_hostname_ipv6_bracket_depth;
            } else if (is_port_prefix() && m_hostname_ipv6_bracket_depth == 0) {
                change_state(State::port, 1);
            } else if (is_pathname_start()) {
                change_state(State::pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::hash, 1);
            }
            break;
        case State::port:
            if (is_pathname_start()) {
                change_state(State::pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::hash, 1);
            }
            break;
        case State::pathname:
            if (is_search_prefix()) {
                change_state(State::search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::hash, 1);
            }
            break;
        case State::search:
            if (is_hash_prefix()) change_state(State::hash, 1);
            break;
        case State::hash:
        case State::done:
            break;
        }
        return true;
    }

    static std::optional<Component> component_of(State state) {
        switch (state) {
        case State::protocol:
            return protocol;
        case State::username:
            return username;
        case State::password:
            return password;
        case State::hostname:
            return hostname;
        case State::port:
            return port;
        case State::pathname:
            return pathname;
        case State::search:
            return search;
        case State::hash:
            return hash;
        default:
            return std::nullopt;
        }
    }

    static bool one_of(State state, std::initializer_list<State> states) {
        for (const State s : states) {
            if (s == state) return true;
        }
        return false;
    }

    void change_state(State new_state, std::size_t skip) {
        if (const auto component = component_of(m_state)) m_result[*component] = make_component_string();
        if (m_state != State::init && new_state != State::done) {
            using enum State;
            if (one_of(m_state, {protocol, authority, username, password}) &&
                one_of(new_state, {port, pathname, search, hash}) && !m_result[Component::hostname]) {
                m_result[Component::hostname] = "";
            }
            if (one_of(m_state, {protocol, authority, username, password, hostname, port}) &&
                one_of(new_state, {search, hash}) && !m_result[Component::pathname]) {
                m_result[Component::pathname] = m_protocol_matches_a_special_scheme ? "/" : "";
            }
            if (one_of(m_state, {protocol, authority, username, password, hostname, port, pathname}) &&
                new_state == hash && !m_result[Component::search]) {
                m_result[Component::search] = "";
            }
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }

    const Token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        if (token.value != value) return false;
        return token.type == TokenType::character || token.type == TokenType::escaped_char ||
               token.type == TokenType::invalid_char;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, "/") &&
               is_non_special_pattern_char(m_token_index + 2, "/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, "@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, "/"); }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, "#"); }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, "?")) return true;
        if (m_tokens[m_token_index].value != "?") return false;
        // A "?" after a group is its modifier, not the start of the query.
        if (m_token_index == 0) return true;
        const TokenType previous = safe_token(m_token_index - 1).type;
        return !(previous == TokenType::name || previous == TokenType::regexp || previous == TokenType::close ||
                 previous == TokenType::asterisk);
    }

    std::string make_component_string() const {
        const Token& token = m_tokens[m_token_index];
        const std::size_t start = safe_token(m_component_start).index;
        return std::string(m_input.substr(start, token.index > start ? token.index - start : 0));
    }

    bool compute_protocol_matches_a_special_scheme() {
        auto component = compile_component(make_component_string(), url_canon::protocol, DEFAULT_OPTIONS);
        if (!component) {
            m_error = component.error();
            return false;
        }
        m_protocol_matches_a_special_scheme = matches_a_special_scheme(*component);
        return true;
    }
};

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ipv6_hostname_pattern(std::string_view hostname) {
    if (hostname.size() < 2) return false;
    return hostname[0] == '[' || ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

}  // namespace

struct UrlPattern::Compiled {
    std::vector<url_regex::Regex> components;  // in the order of `Component`
};

UrlPattern::UrlPattern(std::unique_ptr<Compiled> compiled) : m_compiled(std::move(compiled)) {}
// A moved-from pattern holds nothing, copies as such and matches nothing.
UrlPattern::UrlPattern(const UrlPattern& other)
    : m_compiled(other.m_compiled ? std::make_unique<Compiled>(*other.m_compiled) : nullptr) {}
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
    if (this != &other) m_compiled = other.m_compiled ? std::make_unique<Compiled>(*other.m_compiled) : nullptr;
    return *this;
}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view constructor_string) {
    const auto failure = [&](const std::string& why) {
        return std::unexpected("invalid URL pattern \"" + std::string(constructor_string) + "\": " + why);
    };
    auto init = ConstructorStringParser(constructor_string).run();
    if (!init) return failure(init.error());
    if (!(*init)[protocol]) return failure("the pattern has no scheme");

    // The delimiters that a component value may still carry.
    auto& components = *init;
    if (components[protocol]->ends_with(':')) components[protocol]->pop_back();
    if (components[search] && components[search]->starts_with('?')) components[search]->erase(0, 1);
    if (components[hash] && components[hash]->starts_with('#')) components[hash]->erase(0, 1);

    // This shell's rule: an empty query, fragment or path, and the root path, match anything.
    for (const Component c : {search, hash, pathname}) {
        if (!components[c] || components[c]->empty() || (c == pathname && *components[c] == "/")) components[c] = "*";
    }
    for (auto& component : components) {
        if (!component) component = "*";
    }
    // An explicit default port is the same as none (compared without regard to case, as the
    // scheme is lower-cased when compiled).
    if (url_canon::is_special_scheme(ascii_lowercase(*components[protocol])) &&
        *components[port] == url_canon::default_port(ascii_lowercase(*components[protocol]))) {
        components[port] = "";
    }

    auto compiled = std::make_unique<Compiled>();
    static constexpr std::array<std::string_view, COMPONENT_COUNT> NAMES{"scheme", "username", "password", "hostname",
                                                                         "port",   "pathname", "search",   "hash"};
    std::string error;
    // Components are built in their order, so each lands at its index.
    const auto build = [&](Component c, const EncodingCallback& encode, const Options& options) {
        auto regex = compile_component(*components[c], encode, options);
        if (!regex) {
            error = "invalid " + std::string(NAMES[c]) + " \"" + *components[c] + "\": " + regex.error();
            return false;
        }
        compiled->components.push_back(std::move(*regex));
        return true;
    };
    if (!build(protocol, url_canon::protocol, DEFAULT_OPTIONS)) return failure(error);
    const bool special = matches_a_special_scheme(compiled->components[protocol]);
    const EncodingCallback hostname_encoding =
        is_ipv6_hostname_pattern(*components[hostname])
            ? EncodingCallback(url_canon::ipv6_hostname)
            : EncodingCallback([special](std::string_view v) { return url_canon::hostname(v, special); });
    const bool ok = build(username, without_failure(url_canon::userinfo), DEFAULT_OPTIONS) &&
                    build(password, without_failure(url_canon::userinfo), DEFAULT_OPTIONS) &&
                    build(hostname, hostname_encoding, HOSTNAME_OPTIONS) &&
                    build(port, url_canon::port, DEFAULT_OPTIONS) &&
                    (special ? build(pathname, without_failure(url_canon::pathname), PATHNAME_OPTIONS)
                             : build(pathname, without_failure(url_canon::opaque_pathname), DEFAULT_OPTIONS)) &&
                    build(search, without_failure(url_canon::search), DEFAULT_OPTIONS) &&
                    build(hash, without_failure(url_canon::hash), DEFAULT_OPTIONS);
    if (!ok) return failure(error);
    return UrlPattern(std::move(compiled));
}

bool UrlPattern::matches(const Url& url) const {
    if (!m_compiled) return false;
    const std::array<const std::string*, COMPONENT_COUNT> values{
        &url.protocol, &url.username, &url.password, &url.hostname, &url.port, &url.pathname, &url.search, &url.hash};
    for (std::size_t c = 0; c < COMPONENT_COUNT; ++c) {
        if (!m_compiled->components[c].search(utf8::decode(*values[c]))) return false;
    }
    return true;
}

bool UrlPattern::matches(std::string_view address) const {
    const auto url = parse_url(address);
    return url && matches(*url);
}

}  // namespace platform
