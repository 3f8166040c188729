/*
 * Compiles a pattern, given as UTF-8 text, into an automaton and tests whether that automaton
 * matches anywhere in a code-point string. Regex::compile decodes the text and runs Parser, which
 * builds a tree of Node values by recursive descent. Compiler turns that tree into Regex::State
 * entries and character classes, working back to front from a final match state. Regex::search
 * then steps a set of live states over the input one code point at a time, so its cost grows with
 * input length times state count and it never backtracks. Size, nesting and repeat limits are
 * enforced during parsing and compiling, and every failure comes back as an error text.
 */
#include "platform/regex/regex.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/utf8.hpp"

namespace platform::url_regex {
namespace {

// Bounds that keep a hostile pattern from exhausting memory or the stack.
constexpr std::size_t MAX_STATES = 10000;
// Every group adds one level of disjunction recursion, so this also bounds the parser's stack
// depth.
constexpr int MAX_NESTING = 64;
// Each bounded repeat copies its body once per allowed count, so this caps how far a single
// quantifier can multiply the state count.
constexpr int MAX_REPEAT = 1000;
constexpr char32_t MAX_CODE_POINT = 0x10FFFF;

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Sorts the ranges and merges those that overlap or touch, which CharClass::contains relies on.
// For example, {a-c},{d-f},{x-z} becomes {a-f},{x-z}, because 'd' is 'c' + 1.
Ranges normalized(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges out;
    for (const auto& range : ranges) {
        if (!out.empty() && range.first <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, range.second);
        } else {
            out.push_back(range);
        }
    }
    return out;
}

// Expects normalized input and returns every code point from 0 to MAX_CODE_POINT not covered by
// it. For example, {'0'-'9'} becomes {0-'/'},{':'-0x10FFFF}.
Ranges complement(const Ranges& sorted) {
    Ranges out;
    char32_t next = 0;
    for (const auto& [low, high] : sorted) {
        if (low > next) out.emplace_back(next, low - 1);
        next = high + 1;
    }
    // When the last range ends at MAX_CODE_POINT, next becomes 0x110000 and no tail range is
    // added.
    if (next <= MAX_CODE_POINT) out.emplace_back(next, MAX_CODE_POINT);
    return out;
}

Ranges digit_ranges() { return {{'0', '9'}}; }
Ranges word_ranges() { return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}; }
Ranges space_ranges() {
    return normalized({{'\t', '\r'},
                       {' ', ' '},
                       {0xA0, 0xA0},
                       {0x1680, 0x1680},
                       {0x2000, 0x200A},
                       {0x2028, 0x2029},
                       {0x202F, 0x202F},
                       {0x205F, 0x205F},
                       {0x3000, 0x3000},
                       {0xFEFF, 0xFEFF}});
}
Ranges line_terminator_ranges() { return {{'\n', '\n'}, {'\r', '\r'}, {0x2028, 0x2029}}; }

// Uses the same ASCII set as word_ranges. The \b and \B assertions in search depend on it.
bool is_word_char(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}
// Only these characters may be escaped to stand for themselves. Any other unknown escape is
// rejected by common_escape.
bool is_syntax_char(char32_t c) {
    return std::u32string_view(U"^$\\.*+?()[]{}|/").find(c) != std::u32string_view::npos;
}
// Answers -1 for anything that is not a hex digit, including the out-of-range value that peek
// returns at the end.
int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// One tree shape carries every kind. Ranges and negated apply only to chars; children holds the
// parts of concat and alternation and the single body of repeat; min and max apply to repeat;
// assertion applies to assertion.
struct Node {
    enum class Kind { empty, chars, concat, alternation, repeat, assertion } kind = Kind::empty;
    Ranges ranges;
    bool negated = false;
    std::vector<Node> children;
    int min = 0;
    int max = -1;  // -1: unbounded
    Regex::Assertion assertion = Regex::Assertion::start;
};

Node chars_node(Ranges ranges, bool negated = false) {
    Node node;
    node.kind = Node::Kind::chars;
    node.ranges = normalized(std::move(ranges));
    node.negated = negated;
    return node;
}

// A recursive-descent parser of the pattern syntax over code points.
class Parser {
public:
    // The pattern is held as code points, so each peek or eat step covers a whole character, not a
    // single byte.
    explicit Parser(std::u32string pattern) : m_pattern(std::move(pattern)) {}

    std::expected<Node, std::string> parse() {
        // The only way parsing can stop short without an error is at a ')' with no open group,
        // because disjunction consumes every '|'.
        Node node = disjunction(0);
        if (!m_error.empty()) return std::unexpected(m_error);
        if (m_pos < m_pattern.size()) return std::unexpected("unmatched \")\" in regular expression");
        return node;
    }

private:
    std::u32string m_pattern;
    std::size_t m_pos = 0;
    std::string m_error;
    // The group names that a group parsed now could take part in a match together with: those
    // of the enclosing groups and of the terms before it, while names in other alternatives of
    // a disjunction are not among them. Kept in order, with a count for each name.
    std::vector<std::u32string> m_names;
    std::unordered_map<std::u32string, int> m_name_counts;

    // Refuses a name that is already visible to the group being parsed. Returns false so the
    // caller can report the duplicate.
    bool add_name(std::u32string name) {
        int& count = m_name_counts[name];
        if (count > 0) return false;
        ++count;
        m_names.push_back(std::move(name));
        return true;
    }
    // Drops the names after the first `keep`, answering them.
    std::vector<std::u32string> drop_names_from(std::size_t keep) {
        std::vector<std::u32string> dropped(
            std::make_move_iterator(m_names.begin() + static_cast<std::ptrdiff_t>(keep)),
            std::make_move_iterator(m_names.end()));
        m_names.resize(keep);
        for (const auto& name : dropped) --m_name_counts[name];
        return dropped;
    }

    bool at_end() const { return m_pos >= m_pattern.size(); }
    char32_t peek(std::size_t ahead = 0) const {
        // The value returned past the end is not a valid code point, so it matches no syntax
        // character, digit or hex digit in any comparison.
        return m_pos + ahead < m_pattern.size() ? m_pattern[m_pos + ahead] : char32_t{0xFFFFFFFF};
    }
    bool eat(char32_t c) {
        if (peek() != c || at_end()) return false;
        ++m_pos;
        return true;
    }
    // Keeps only the first error and moves m_pos to the end, so every parsing loop stops. Callers
    // check m_error and ignore the empty node returned here.
    Node error(std::string text) {
        if (m_error.empty()) m_error = std::move(text);
        m_pos = m_pattern.size();
        return {};
    }

    // The depth check happens here because group recursion always re-enters through disjunction.
    Node disjunction(int depth) {
        if (depth > MAX_NESTING) return error("regular expression nested too deeply");
        const std::size_t names_before = m_names.size();
        Node first = alternative(depth);
        // A disjunction with one alternative is returned as that alternative alone, and the names
        // it added stay visible.
        if (peek() != '|') return first;
        Node node;
        node.kind = Node::Kind::alternation;
        node.children.push_back(std::move(first));
        // Each alternative may reuse the names of the others; after the disjunction, all of
        // them count for what follows.
        std::vector<std::u32string> names_of_alternatives = drop_names_from(names_before);
        while (eat('|')) {
            node.children.push_back(alternative(depth));
            for (auto& name : drop_names_from(names_before)) names_of_alternatives.push_back(std::move(name));
        }
        std::unordered_set<std::u32string> seen;
        for (auto& name : names_of_alternatives)
            if (seen.insert(name).second) add_name(std::move(name));
        return node;
    }

    Node alternative(int depth) {
        Node node;
        node.kind = Node::Kind::concat;
        while (!at_end() && peek() != '|' && peek() != ')' && m_error.empty()) node.children.push_back(term(depth));
        return node;
    }

    Node assertion_node(Regex::Assertion kind) {
        Node node;
        node.kind = Node::Kind::assertion;
        node.assertion = kind;
        // The quantifier is checked here, not in quantified, because assertions never reach that
        // method.
        if (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{') {
            return error("an assertion cannot be repeated");
        }
        return node;
    }

    Node term(int depth) {
        const char32_t c = peek();
        if (c == '^') {
            ++m_pos;
            return assertion_node(Regex::Assertion::start);
        }
        if (c == '$') {
            ++m_pos;
            return assertion_node(Regex::Assertion::end);
        }
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            m_pos += 2;
            // The b or B has already been consumed, so it is read back at m_pos - 1.
            return assertion_node(c == '\\' && m_pattern[m_pos - 1] == 'b' ? Regex::Assertion::word_boundary
                                                                           : Regex::Assertion::not_word_boundary);
        }
        Node atom_node = atom(depth);
        if (!m_error.empty()) return {};
        return quantified(std::move(atom_node));
    }

    Node atom(int depth) {
        const char32_t c = peek();
        switch (c) {
        case '(': {
            ++m_pos;
            // Only the "(?:" and "(?<name>" forms are accepted. Lookahead and lookbehind are
            // recognised and refused, and any other character after "(?" is an error.
            if (eat('?')) {
                if (eat(':')) {
                } else if (peek() == '=' || peek() == '!' || (peek() == '<' && (peek(1) == '=' || peek(1) == '!'))) {
                    return error("look-around assertions are not supported");
                } else if (eat('<')) {
                    const std::size_t name_start = m_pos;
                    if (!group_name()) return error("invalid group name in regular expression");
                    // The name runs from name_start up to, but not including, the '>' consumed by
                    // group_name. For "(?<ab>", the span is two code points.
                    if (!add_name(m_pattern.substr(name_start, m_pos - 1 - name_start)))
                        return error("a group name is used twice in regular expression");
                } else {
                    return error("invalid group in regular expression");
                }
            }
            // A group does not add a node of its own: its contents are spliced into the tree,
            // because search only reports whether there is a match, not what was captured.
            Node inner = disjunction(depth + 1);
            if (!m_error.empty()) return {};
            if (!eat(')')) return error("unclosed group in regular expression");
            return inner;
        }
        case '.':
            ++m_pos;
            // A dot matches any code point except a line terminator. It is built as a negated
            // class.
            return chars_node(line_terminator_ranges(), true);
        case '[':
            ++m_pos;
            return character_class();
        case '\\':
            ++m_pos;
            return atom_escape();
        case '*':
        case '+':
        case '?':
        case '{':
            return error("nothing to repeat in regular expression");
        case ')':
        case ']':
        case '}':
            return error("unmatched bracket in regular expression");
        default:
            ++m_pos;
            return chars_node({{c, c}});
        }
    }

    bool group_name() {
        const std::size_t start = m_pos;
        while (!at_end() && peek() != '>') {
            const char32_t c = peek();
            // A digit is valid only after the first character, so "(?<1a>" is rejected and
            // "(?<a1>" is accepted.
            const bool valid = c == '$' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (m_pos > start && c >= '0' && c <= '9');
            if (!valid) return false;
            ++m_pos;
        }
        return m_pos > start && eat('>');
    }

    std::optional<int> decimal() {
        const std::size_t start = m_pos;
        long value = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            // Capping the value at 2^30 keeps a long run of digits from overflowing. Any value
            // this large is later rejected by the MAX_REPEAT check.
            value = std::min<long>(value * 10 + static_cast<long>(peek() - '0'), 1L << 30);
            ++m_pos;
        }
        if (m_pos == start) return std::nullopt;
        return static_cast<int>(value);
    }

    Node quantified(Node atom_node) {
        int min = 0;
        int max = -1;
        const char32_t c = peek();
        if (c == '*') {
            ++m_pos;
        } else if (c == '+') {
            ++m_pos;
            min = 1;
        } else if (c == '?') {
            ++m_pos;
            max = 1;
        } else if (c == '{') {
            ++m_pos;
            const auto low = decimal();
            if (!low) return error("invalid quantifier in regular expression");
            min = *low;
            max = *low;
            if (eat(',')) {
                const auto high = decimal();
                // "{n,}" leaves max at -1, which means no upper bound; "{n,m}" sets both bounds.
                max = high ? *high : -1;
            }
            if (!eat('}')) return error("invalid quantifier in regular expression");
            // For example, "{3,1}" fails here, and "{2,}" passes because -1 means unbounded.
            if (max != -1 && max < min) return error("quantifier out of order in regular expression");
            if (min > MAX_REPEAT || max > MAX_REPEAT) return error("regular expression too large");
        } else {
            return atom_node;
        }
        eat('?');  // Laziness changes which match is found, not whether there is one.
        // After an optional lazy marker, a second quantifier such as "a**" or "a+?+" is rejected.
        if (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{') {
            return error("nothing to repeat in regular expression");
        }
        Node node;
        node.kind = Node::Kind::repeat;
        node.min = min;
        node.max = max;
        node.children.push_back(std::move(atom_node));
        return node;
    }

    // \xHH, \uHHHH, \u{H...}, or nullopt when the escape is malformed.
    std::optional<char32_t> hex_escape(char32_t kind) {
        if (kind == 'x') {
            const int high = hex_value(peek());
            const int low = hex_value(peek(1));
            if (high < 0 || low < 0) return std::nullopt;
            m_pos += 2;
            // Exactly two hex digits are required; for example, "\x4A" gives 0x4A.
            return static_cast<char32_t>(high * 16 + low);
        }
        if (eat('{')) {
            char32_t value = 0;
            std::size_t digits = 0;
            while (hex_value(peek()) >= 0) {
                value = value * 16 + static_cast<char32_t>(hex_value(peek()));
                // Checked after each digit, so a long run of digits is rejected as soon as the
                // value passes MAX_CODE_POINT and cannot overflow.
                if (value > MAX_CODE_POINT) return std::nullopt;
                ++m_pos;
                ++digits;
            }
            if (digits == 0 || !eat('}')) return std::nullopt;
            return value;
        }
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(peek(static_cast<std::size_t>(i)));
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<char32_t>(digit);
        }
        m_pos += 4;
        // A surrogate pair written as two escapes is one code point.
        if (value >= 0xD800 && value <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            char32_t trail = 0;
            bool valid = true;
            for (std::size_t i = 0; i < 4; ++i) {
                const int digit = hex_value(peek(2 + i));
                if (digit < 0) {
                    valid = false;
                    break;
                }
                trail = trail * 16 + static_cast<char32_t>(digit);
            }
            if (valid && trail >= 0xDC00 && trail <= 0xDFFF) {
                m_pos += 6;
                return 0x10000 + ((value - 0xD800) << 10) + (trail - 0xDC00);
            }
        }
        return value;
    }

    // The escapes shared by atoms and classes: a single code point, a class escape, or an error.
    struct Escape {
        Ranges ranges;
        bool negated = false;
        bool is_class = false;
    };
    // The caller must have consumed the backslash already. in_class allows the forms that are only
    // valid inside brackets: "\-" and "\b" as backspace.
    std::optional<Escape> common_escape(bool in_class) {
        if (at_end()) return std::nullopt;
        const char32_t c = m_pattern[m_pos++];
        const auto single = [](char32_t v) { return Escape{{{v, v}}, false, false}; };
        switch (c) {
        case 'd':
            return Escape{digit_ranges(), false, true};
        case 'D':
            return Escape{digit_ranges(), true, true};
        case 'w':
            return Escape{word_ranges(), false, true};
        case 'W':
            return Escape{word_ranges(), true, true};
        case 's':
            return Escape{space_ranges(), false, true};
        case 'S':
            return Escape{space_ranges(), true, true};
        case 'f':
            return single('\f');
        case 'n':
            return single('\n');
        case 'r':
            return single('\r');
        case 't':
            return single('\t');
        case 'v':
            return single('\v');
        case 'c': {
            const char32_t letter = peek();
            if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return std::nullopt;
            ++m_pos;
            // The letter's code modulo 32 gives the control character. For example, 'J' (0x4A)
            // gives 10, a line feed, and 'j' gives the same value.
            return single(letter % 32);
        }
        case '0':
            // "\0" followed by another digit is refused, so no octal or back-reference form can be
            // taken as a NUL.
            if (peek() >= '0' && peek() <= '9') return std::nullopt;
            return single(0);
        case 'x':
        case 'u': {
            const auto value = hex_escape(c);
            if (!value) return std::nullopt;
            return single(*value);
        }
        case '-':
            if (!in_class) return std::nullopt;
            return single('-');
        case 'b':
            if (!in_class) return std::nullopt;
            return single('\b');
        default:
            if (is_syntax_char(c)) return single(c);
            return std::nullopt;
        }
    }

    Node atom_escape() {
        const char32_t c = peek();
        if (c >= '1' && c <= '9') return error("back-references are not supported");
        if (c == 'k') return error("back-references are not supported");
        if (c == 'p' || c == 'P') return error("Unicode property escapes are not supported");
        const auto escape = common_escape(false);
        if (!escape) return error("invalid escape in regular expression");
        // Negated escapes such as \D are complemented here, so the chars node itself is never
        // negated.
        return chars_node(escape->negated ? complement(normalized(escape->ranges)) : escape->ranges);
    }

    Node character_class() {
        const bool negated = eat('^');
        Ranges ranges;
        while (!eat(']')) {
            if (at_end()) return error("unclosed character class in regular expression");
            auto low = class_atom();
            if (!low) return error(m_error.empty() ? "invalid escape in character class" : m_error);
            // A '-' is read as a range only when something other than ']' follows it. In "[a-]",
            // the '-' is taken as a literal character on the next pass.
            if (peek() == '-' && peek(1) != ']' && m_pos + 1 < m_pattern.size()) {
                ++m_pos;
                auto high = class_atom();
                if (!high) return error("invalid escape in character class");
                if (low->is_class || high->is_class) return error("invalid range in character class");
                // Each side of a range is a single code point, so ranges[0].first is that
                // character. For "[z-a]", 'z' > 'a' fails here.
                if (low->ranges[0].first > high->ranges[0].first) return error("range out of order in character class");
                ranges.emplace_back(low->ranges[0].first, high->ranges[0].first);
                continue;
            }
            // A class escape such as \S is complemented on its own before it is merged. This lets
            // "[\S\s]" cover every code point.
            const auto part = low->negated ? complement(normalized(low->ranges)) : low->ranges;
            ranges.insert(ranges.end(), part.begin(), part.end());
        }
        // The bracket's own '^' is stored as the node's negated flag rather than being
        // complemented here.
        return chars_node(std::move(ranges), negated);
    }

    std::optional<Escape> class_atom() {
        const char32_t c = m_pattern[m_pos++];
        if (c != '\\') return Escape{{{c, c}}, false, false};
        return common_escape(true);
    }
};

}  // namespace

// Expects ranges that are sorted and merged. upper_bound finds the first range starting after c,
// and only the range before it can contain c. For {'0'-'9'},{'A'-'Z'} and c = '5', the iterator
// lands on 'A', and '5' is within {'0'-'9'}.
bool Regex::CharClass::contains(char32_t c) const {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                     [](char32_t value, const auto& range) { return value < range.first; });
    const bool inside = it != ranges.begin() && c <= std::prev(it)->second;
    return inside != negated;
}

// Builds the automaton from the syntax tree back to front: each node is compiled with the state
// that follows it already known, so only loops need patching.
class Compiler {
public:
    explicit Compiler(Regex& regex) : m_regex(regex) {}

    bool overflowed() const { return m_overflow; }

    // When the cap is reached, this sets the overflow flag and returns index 0, which is the match
    // state. The result is never used, because Regex::compile checks overflowed() and reports an
    // error.
    int add(Regex::State state) {
        if (m_regex.m_states.size() >= MAX_STATES) {
            m_overflow = true;
            return 0;
        }
        m_regex.m_states.push_back(state);
        return static_cast<int>(m_regex.m_states.size() - 1);
    }

    int compile(const Node& node, int next) {
        if (m_overflow) return 0;
        switch (node.kind) {
        case Node::Kind::empty:
            return next;
        case Node::Kind::chars: {
            m_regex.m_classes.push_back({node.ranges, node.negated});
            Regex::State state{Regex::State::Kind::chars};
            state.out = next;
            state.char_class = static_cast<int>(m_regex.m_classes.size() - 1);
            return add(state);
        }
        case Node::Kind::assertion: {
            Regex::State state{Regex::State::Kind::assertion};
            state.out = next;
            state.assertion = node.assertion;
            return add(state);
        }
        case Node::Kind::concat:
            // Children are compiled from last to first, so each one's continuation already exists.
            // "abc" becomes a -> b -> c -> next.
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) next = compile(*it, next);
            return next;
        case Node::Kind::alternation: {
            // Builds a chain of splits from the right. For a|b|c, the result is split(a, split(b,
            // c)), and every branch continues to next.
            int start = compile(node.children.back(), next);
            for (auto it = std::next(node.children.rbegin()); it != node.children.rend(); ++it) {
                Regex::State split{Regex::State::Kind::split};
                split.out = compile(*it, next);
                split.out2 = start;
                start = add(split);
            }
            return start;
        }
        case Node::Kind::repeat: {
            const Node& body = node.children.front();
            int start = next;
            if (node.max == -1) {
                // The loop state is added before its body so the body can point back to it. Its
                // outputs are filled in afterwards. An empty body makes the split point to itself;
                // search stops this with the per-position mark.
                const int loop = add(Regex::State{Regex::State::Kind::split});
                if (m_overflow) return 0;
                const int body_start = compile(body, loop);
                m_regex.m_states[static_cast<std::size_t>(loop)].out = body_start;
                m_regex.m_states[static_cast<std::size_t>(loop)].out2 = next;
                start = loop;
            } else {
                // For "x{2,4}", two optional copies are chained first. Each is a split that either
                // enters a copy of x or skips to next. The loop on the next line then puts two
                // required copies in front.
                for (int i = node.min; i < node.max && !m_overflow; ++i) {
                    Regex::State split{Regex::State::Kind::split};
                    split.out = compile(body, start);
                    split.out2 = next;
                    start = add(split);
                }
            }
            // The body is compiled again for each required or optional copy, so state count grows
            // with the repeat bounds. MAX_STATES limits that growth.
            for (int i = 0; i < node.min && !m_overflow; ++i) start = compile(body, start);
            return start;
        }
        }
        return next;
    }

private:
    Regex& m_regex;
    bool m_overflow = false;
};

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
    Parser parser(utf8::decode(pattern));
    auto tree = parser.parse();
    if (!tree) return std::unexpected(tree.error());
    Regex regex;
    Compiler compiler(regex);
    // The match state is added first, so it has index 0 and every other state ends up pointing
    // towards it.
    const int match = compiler.add(State{State::Kind::match});
    regex.m_start = compiler.compile(*tree, match);
    if (compiler.overflowed()) return std::unexpected("regular expression too large");
    return regex;
}

bool Regex::search(std::u32string_view input) const {
    const std::size_t n = input.size();
    std::vector<int> current;
    std::vector<int> next;
    // mark[s] records the last position at which state s was added. This keeps each state from
    // entering a list twice at the same position and stops cycles that consume no input.
    std::vector<std::size_t> mark(m_states.size(), static_cast<std::size_t>(-1));
    std::vector<int> stack;

    const auto holds = [&](Assertion assertion, std::size_t pos) {
        switch (assertion) {
        case Assertion::start:
            return pos == 0;
        case Assertion::end:
            return pos == n;
        case Assertion::word_boundary:
        case Assertion::not_word_boundary: {
            const bool before = pos > 0 && is_word_char(input[pos - 1]);
            const bool after = pos < n && is_word_char(input[pos]);
            // A boundary is where exactly one of the characters on either side is a word
            // character. Both ends of the input count as non-word.
            return (before != after) == (assertion == Assertion::word_boundary);
        }
        }
        return false;
    };
    // Adds `state` and everything reachable from it without consuming input; true when that
    // reaches the final state.
    const auto add = [&](std::vector<int>& list, int state, std::size_t pos) {
        bool matched = false;
        stack.push_back(state);
        while (!stack.empty()) {
            const int s = stack.back();
            stack.pop_back();
            if (mark[static_cast<std::size_t>(s)] == pos) continue;
            mark[static_cast<std::size_t>(s)] = pos;
            const State& st = m_states[static_cast<std::size_t>(s)];
            switch (st.kind) {
            case State::Kind::match:
                matched = true;
                break;
            case State::Kind::chars:
                list.push_back(s);
                break;
            case State::Kind::split:
                stack.push_back(st.out2);
                // Pushing out last means it is explored first. That order does not affect the true
                // or false result.
                stack.push_back(st.out);
                break;
            case State::Kind::assertion:
                if (holds(st.assertion, pos)) stack.push_back(st.out);
                break;
            }
        }
        return matched;
    };

    for (std::size_t pos = 0;; ++pos) {
        // Adding the start state again at every position makes this an unanchored search. States
        // already carried into current for this position are skipped through mark.
        if (add(current, m_start, pos)) return true;
        if (pos == n) return false;
        next.clear();
        bool matched = false;
        for (const int s : current) {
            const State& st = m_states[static_cast<std::size_t>(s)];
            if (m_classes[static_cast<std::size_t>(st.char_class)].contains(input[pos])) {
                // States reached after consuming input[pos] are marked with pos + 1, the same
                // value the next iteration uses when it adds the start state.
                matched = add(next, st.out, pos + 1) || matched;
            }
        }
        // The search returns as soon as the final state is reachable. It never looks for a longer
        // or leftmost match, because only a yes or no answer is needed.
        if (matched) return true;
        std::swap(current, next);
    }
}

}  // namespace platform::url_regex
