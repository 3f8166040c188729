/*
 * Compiles one component's pattern string into an anchored regular expression. compile_component
 * tokenizes the string strictly, PatternParser groups the tokens into parts, and
 * generate_regular_expression turns those parts into a single "^...$" expression that url_regex
 * compiles. Each part is either fixed text or a named or numbered group with a regexp or wildcard,
 * an optional prefix and suffix, and a modifier. Fixed text, prefixes and suffixes pass through
 * the encoding callback; group regexps are kept as written. matches_a_special_scheme tests a
 * compiled protocol against the six special scheme names.
 */
#include "platform/url/pattern/pattern_parser.hpp"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/url/pattern/tokenizer.hpp"

namespace platform::url_pattern_detail {
namespace {

// Wildcard parts keep an empty value; their regexp is rebuilt from the options when the expression
// is generated.
enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

// value holds encoded text for fixed_text, the written regexp for regexp, and is empty for
// wildcards. prefix and suffix are already encoded.
struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;
};

constexpr std::string_view FULL_WILDCARD_REGEXP = ".*";

// Puts a backslash before each regexp metacharacter; for example, "a.b/" becomes "a\.b\/".
std::string escape_regexp_string(std::string_view input) {
    std::string out;
    for (const char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// A lazy run of one or more characters other than the delimiter; with PATHNAME_OPTIONS this is
// "[^\/]+?".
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
    // The segment wildcard is built once here, so add_part can recognise a written regexp equal to
    // it.
    PatternParser(std::vector<Token> tokens, const Options& options, EncodingCallback encode)
        : m_tokens(std::move(tokens)),
          m_encode(std::move(encode)),
          m_segment_wildcard(segment_wildcard_regexp(options)),
          m_options(options) {}

    // Each pass tries, in order: a character followed by a name, regexp or asterisk (a group with
    // an implicit prefix); a lone character or escaped character (fixed text); a "{...}" group;
    // and otherwise the end token.
    std::expected<std::vector<Part>, std::string> run() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? char_token->value : "";
                // Only a character equal to the options' prefix becomes the group's prefix. For
                // example, with PATHNAME_OPTIONS "/:id" gives prefix "/", while "x:id" leaves "x"
                // as fixed text.
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                // Pending fixed text is flushed before the group, so the parts keep their order in
                // the pattern.
                if (!maybe_add_part_from_pending_fixed_value()) return std::unexpected(m_error);
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier)) return std::unexpected(m_error);
                continue;
            }
            // The character was consumed above but no group followed it, so it joins the fixed
            // text.
            const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_char);
            if (fixed) {
                m_pending_fixed_value += fixed->value;
                continue;
            }
            // Inside "{...}", in order: prefix text, an optional name, a regexp or wildcard,
            // suffix text, then a required "}".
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
            // Any other token must be the end. For example, in "a?" the "a" becomes fixed text and
            // the next pass reports an unexpected "?".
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
    // Adjacent fixed text is collected here so it becomes one part.
    std::string m_pending_fixed_value;
    std::size_t m_index = 0;
    // Groups without a name are named "0", "1" and so on, in order of appearance.
    int m_next_numeric_name = 0;
    std::unordered_set<std::string> m_names;
    std::string m_error;

    // Returns a pointer into m_tokens, which stays valid because the vector is not changed after
    // construction.
    const Token* try_consume(TokenType type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) return nullptr;
        return &m_tokens[m_index++];
    }
    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::other_modifier);
        return token ? token : try_consume(TokenType::asterisk);
    }
    // An asterisk is a full wildcard only when no name came before it. After a name it is left for
    // try_consume_modifier, so ":id*" means zero or more.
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
    // Returns false only if encoding fails; the pending text is kept until encoding succeeds.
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
        // A group such as "{abc}" without a modifier is plain fixed text and merges with the
        // pending text.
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
        // No regexp or asterisk means a segment wildcard, an asterisk means the full wildcard, and
        // otherwise the written regexp is used.
        std::string regexp_value;
        if (!regexp_or_wildcard) {
            regexp_value = m_segment_wildcard;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            regexp_value = FULL_WILDCARD_REGEXP;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        PartType type = PartType::regexp;
        // A written regexp equal to a wildcard becomes that wildcard type; for example, "(.*)" is
        // stored as full_wildcard.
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
        // Prefix and suffix are encoded only after the name check has passed.
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix) return false;
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix) return false;
        m_parts.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                           std::move(*encoded_suffix)});
        return true;
    }
};

// For example, with PATHNAME_OPTIONS the part "/:id" gives "(?:\/([^\/]+?))", and "/:id+" gives
// "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))".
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
        // With no modifier or "?", the group is captured once and the modifier follows it.
        const bool single = part.modifier == Modifier::none || part.modifier == Modifier::optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single) {
                result += "(" + regexp_value + ")";
                result += modifier;
            } else {
                // A repeating group without affixes is wrapped as "((?:x)*)", so the capture holds
                // every repetition together.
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
        // The first match is followed by any number of suffix, prefix and match again, all inside
        // one capture, so the affixes separate the repetitions.
        result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
                  suffix + ")";
        // "*" makes the whole repeated block optional; "+" leaves it required.
        if (part.modifier == Modifier::zero_or_more) result += "?";
    }
    result += "$";
    return result;
}

}  // namespace

// Returns the first error from tokenizing, parsing or encoding, or the compiled expression.
std::expected<url_regex::Regex, std::string> compile_component(std::string_view input, const EncodingCallback& encode,
                                                               const Options& options) {
    auto tokens = tokenize(input, Policy::strict);
    if (!tokens) return std::unexpected(tokens.error());
    auto parts = PatternParser(std::move(*tokens), options, encode).run();
    if (!parts) return std::unexpected(parts.error());
    return url_regex::Regex::compile(generate_regular_expression(*parts, options));
}

// The expression is anchored with "^" and "$", so a search succeeds only when a whole scheme name
// matches. For example, a protocol pattern "http{s}?" matches "http" and returns true.
bool matches_a_special_scheme(const url_regex::Regex& protocol) {
    for (const char32_t* scheme : {U"ftp", U"file", U"http", U"https", U"ws", U"wss"}) {
        if (protocol.search(scheme)) return true;
    }
    return false;
}

}  // namespace platform::url_pattern_detail
