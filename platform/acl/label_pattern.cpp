#include "platform/acl/label_pattern.hpp"

#include "platform/base/utf8.hpp"

namespace platform {

std::expected<LabelPattern, std::string> LabelPattern::parse(std::string_view text) {
    return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const {
    // Glob matching over code points with one-star backtracking: on a mismatch, the most
    // recent "*" takes one more character. This is linear per star and never recurses.
    const std::u32string pattern = utf8::decode(m_text);
    const std::u32string text = utf8::decode(label);
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::u32string::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::u32string::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    return p == pattern.size();
}

}  // namespace platform
