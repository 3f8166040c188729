#pragma once
// Minimal UTF-8 decoding for the URL and label matchers, which work on code points, while the
// rest of the shell carries text as UTF-8 bytes; and paths turned into such text.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point that starts at `pos` and moves `pos` past it. A malformed sequence
// yields U+FFFD and consumes a single byte, so every byte is visited exactly once.
inline char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    if (pos + length > text.size()) {
        ++pos;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return REPLACEMENT;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += length;
    return value;
}

inline std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
    return out;
}

// What a lead byte of a well-formed sequence asks of the bytes after it, after the Unicode
// standard's table of byte ranges: how many continuation bytes follow, and the range of the
// first of them (the others lie in 0x80..0xBF). No overlong forms, no surrogates, nothing past
// U+10FFFF. `continuations` is 0 for ASCII and -1 for a byte that starts no sequence.
struct LeadByte {
    int continuations;
    unsigned char low;
    unsigned char high;
};

inline constexpr LeadByte lead_byte(unsigned char lead) {
    if (lead < 0x80) return {0, 0x80, 0xBF};
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {2, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {3, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    return {-1, 0x80, 0xBF};
}

// Whether the whole text is well-formed UTF-8.
bool is_valid(std::string_view text);

// The text with every ill-formed sequence (each maximal subpart of one) replaced by U+FFFD.
std::string lossy(std::string_view text);

// A path as text: its bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace platform::utf8
