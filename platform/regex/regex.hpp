#pragma once
// The regular expressions of URL patterns: the ECMAScript syntax (with the strictness of the
// "u" flag) that pattern components compile to, run as a Thompson automaton so that matching
// takes time linear in the input and never recurses over it. Back-references and look-around
// assertions are refused: an automaton cannot express them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::url_regex {

class Regex {
public:
    static std::expected<Regex, std::string> compile(std::string_view pattern);

    // Whether the expression matches somewhere in `input` (the semantics of RegExp exec; the
    // generated component expressions are anchored with "^" and "$").
    bool search(std::u32string_view input) const;

    struct CharClass {
        std::vector<std::pair<char32_t, char32_t>> ranges;  // sorted, disjoint, inclusive
        bool negated = false;
        bool contains(char32_t c) const;
    };
    enum class Assertion : std::uint8_t { start, end, word_boundary, not_word_boundary };
    struct State {
        enum class Kind : std::uint8_t { chars, split, assertion, match } kind;
        int out = -1;
        int out2 = -1;        // the second branch of a split
        int char_class = -1;  // index into m_classes for `chars`
        Assertion assertion = Assertion::start;
    };

private:
    Regex() = default;
    std::vector<State> m_states;
    std::vector<CharClass> m_classes;
    int m_start = 0;

    friend class Compiler;
};

}  // namespace platform::url_regex
