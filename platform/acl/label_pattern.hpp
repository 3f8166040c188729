#pragma once
// Label patterns of the capability set, matched against window and webview labels.

#include <expected>
#include <string>
#include <string_view>

namespace platform {

// Wildcard patterns over window and webview labels: "*" matches any run of characters and "?"
// one character; every other character matches itself. "main" matches only "main".
class LabelPattern {
public:
    static std::expected<LabelPattern, std::string> parse(std::string_view text);
    bool matches(std::string_view label) const;
    const std::string& text() const { return m_text; }

private:
    explicit LabelPattern(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

}  // namespace platform
