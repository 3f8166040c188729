/*
 * Percent-encodes the bytes that fall in one of the URL standard's encode sets and decodes "%XX"
 * escapes back into bytes. in_encode_set decides membership byte by byte, the encoders append each
 * byte either unchanged or as three characters, and the decoder reverses only well-formed escapes.
 */
#include "platform/url/percent_encoding.hpp"

namespace platform::url_encode {
namespace {

// Value of one hex digit in either case, or -1 for any other character, so the decoder leaves that
// escape alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
    // Every set contains the C0 controls and everything above "~" (including all bytes of
    // non-ASCII code points, which are therefore encoded byte by byte as UTF-8).
    if (c < 0x20 || c > 0x7E) return true;
    // The sets nest: path adds to query and userinfo adds to path, so each case defers to the
    // smaller set first.
    switch (set) {
    case EncodeSet::c0_control:
        return false;
    case EncodeSet::fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
        return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
        return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
        return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
               (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_encode_set(c, set)) {
            out += '%';
            // High nibble, then low nibble: a space, 0x20, becomes "%20".
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        } else {
            out += ch;
        }
    }
}

std::string percent_encoded(std::string_view input, EncodeSet set) {
    std::string out;
    out.reserve(input.size());
    append_percent_encoded(out, input, set);
    return out;
}

std::string percent_decoded(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Needs two characters after the "%": "%4a" decodes to the byte 74, while "%4" at the end
        // or "%zg" is copied as it is.
        if (input[i] == '%' && i + 2 < input.size()) {
            const int high = hex_value(input[i + 1]);
            const int low = hex_value(input[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += input[i];
    }
    return out;
}

}  // namespace platform::url_encode
