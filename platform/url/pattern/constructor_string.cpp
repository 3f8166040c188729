/*
 * Splits a whole URL pattern string into one pattern string per component by walking the lenient
 * tokenizer's tokens through a state machine. run drives the walk and skips tokens inside "{...}"
 * groups, step picks the next state for the current token, and change_state cuts the text between
 * m_component_start and the current token into the component of the state being left. All of them
 * share m_token_index, m_component_start and m_token_increment. change_state and rewind set the
 * increment to 0, so run's advance does not step past the token they positioned. The protocol is
 * compiled once to learn whether it matches a special scheme, which changes how the rest is split.
 */
#include "platform/url/pattern/constructor_string.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/url/canon.hpp"
#include "platform/url/pattern/pattern_parser.hpp"
#include "platform/url/pattern/tokenizer.hpp"

namespace platform::url_pattern_detail {
namespace {

// Splits a constructor string such as "http://127.0.0.1:8892/*" into its components.
class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::string_view input) : m_input(input) {}

    // Returns the filled Init, or the first error from tokenizing or from compiling the protocol.
    // Each pass resets the increment to 1, and any transition in that pass sets it back to 0.
    std::expected<Init, std::string> run() {
        // Lenient tokenizing turns bad syntax into invalid_char tokens instead of failing, and
        // is_non_special_pattern_char counts those as plain text, so the string is still split.
        auto tokens = tokenize(m_input, Policy::lenient);
        if (!tokens) return std::unexpected(tokens.error());
        m_tokens = std::move(*tokens);
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::end) {
                // Reaching the end with no protocol means the whole string is relative. For
                // example, "/foo?x" rewinds to token 0, whose "/" is neither "#" nor "?", so it
                // becomes a pathname; the pathname state then moves to search at the "?".
                if (m_state == State::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        // Skip 1 drops the "#" delimiter from the hash text.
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
                // In every other state, the end closes the current component, whose text runs up
                // to the end token's offset, which is the input length.
                change_state(State::done, 0);
                break;
            }
            // Tokens inside "{...}" are not looked at, so a "/" or "?" inside a group does not
            // split components. The matching close token falls through to step.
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
            // step fails only when the protocol text does not compile; m_error then holds the
            // message.
            if (!step()) return std::unexpected(m_error);
            m_token_index += m_token_increment;
        }
        // A hostname without a port stands for the scheme's default port.
        if (m_result[hostname] && !m_result[port]) m_result[port] = "";
        return m_result;
    }

private:
    // init, authority and done hold no text of their own: leaving them stores nothing in the
    // result.
    enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

    std::string_view m_input;
    std::vector<Token> m_tokens;
    Init m_result;
    // Token index where the text of the current component begins; rewind returns here.
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    // How far run advances after a pass: 1 normally, 0 after change_state or rewind placed the
    // index.
    std::size_t m_token_increment = 1;
    int m_group_depth = 0;
    // Counts "[" and "]" in the hostname, so a ":" inside an IPv6 literal is not taken as the port
    // prefix.
    int m_hostname_ipv6_bracket_depth = 0;
    // Set when the protocol is closed. It sends "http:" without "//" into authority and makes a
    // skipped pathname default to "/".
    bool m_protocol_matches_a_special_scheme = false;
    State m_state = State::init;
    std::string m_error;

    // Moves the state machine on from the current token; returns false only if compiling the
    // protocol fails.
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
                // With "//" after the ":", skip 3 steps over ":", "/" and "/". A special scheme
                // without slashes still goes to authority with skip 1; any other scheme goes to
                // pathname.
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
            // An "@" shows that credentials exist, so the authority text is read again from its
            // start as a username.
            if (is_identity_terminator()) {
                rewind_and_set_state(State::username);
            } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                rewind_and_set_state(State::hostname);
            }
            break;
        case State::username:
            // The first ":" in the credentials starts the password; an "@" ends them and starts
            // the hostname.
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
                // Skip 0 keeps the leading "/" inside the pathname text.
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
        // The hash runs to the end of the string; no token ends it.
        case State::hash:
        case State::done:
            break;
        }
        return true;
    }

    // Maps each state that holds text to its slot in Init.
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

    // Stores the text of the component being left and fills empty defaults for components jumped
    // over. It then moves the index past skip delimiter tokens and starts the next component
    // there.
    void change_state(State new_state, std::size_t skip) {
        if (const auto component = component_of(m_state)) m_result[*component] = make_component_string();
        // A relative string leaving init gets no defaults, and neither does the final move to
        // done.
        if (m_state != State::init && new_state != State::done) {
            using enum State;
            // Jumping from the protocol or credentials straight past the host sets the hostname to
            // "". For example, "foo:bar" goes from protocol to pathname and gets hostname "".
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

    // Returns to the first token of the current component; the 0 increment makes the next pass
    // read that token again.
    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }

    // An index past the end gives the last token, which is always the end token, so lookahead
    // never reads out of range.
    const Token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    // Only character, escaped_char and invalid_char tokens count, so a "?" or "*" that the
    // tokenizer classed as a modifier or wildcard is not a delimiter.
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
    // A "?" tokenized as other_modifier still starts the query unless it follows a name, regexp,
    // close or asterisk. For example, in "/a?b" it follows the character "a", so it is a search
    // prefix; in "/:id?" it is not.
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

    // Compiles the protocol text as a single component, so that its regexp can be tested against
    // the special scheme names; on failure the error is kept in m_error.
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

}  // namespace

// A fresh parser per call, since the parser carries its position and state.
std::expected<Init, std::string> parse_constructor_string(std::string_view input) {
    return ConstructorStringParser(input).run();
}

}  // namespace platform::url_pattern_detail
