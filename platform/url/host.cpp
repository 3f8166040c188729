/*
 * Implements the host parsing behind parse_host. Bracketed input goes to the IPv6 parser and is
 * written back in compressed lower-case form; non-special input is checked for forbidden
 * characters and percent-encoded as an opaque host; special input is percent-decoded, lower-cased
 * and checked as a domain. A domain whose last label looks numeric must then parse as an IPv4
 * address in decimal, octal or hexadecimal part forms, and is written back as four dotted
 * decimals. Each failure returns a message instead of a host.
 */
#include "platform/url/host.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/url/percent_encoding.hpp"

namespace platform::url_host {
namespace {

constexpr int END = -1;

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// "(c | 0x20)" lower-cases an ASCII letter, so 'B' and 'b' both give 11; callers pass only hex
// digits.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    // Domains forbid more than opaque hosts do: every C0 control, "%" and DEL as well.
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// The result always has at least one part, and a trailing dot yields an empty last part: "a.b."
// gives "a", "b" and "".
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// A part of an IPv4 address: decimal, octal after "0", hexadecimal after "0x". Values are
// saturated far above 2^32, which is enough to refuse them without overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // A bare "0" stays decimal and gives 0; "0x" alone leaves empty hex text and also gives 0;
    // "08" is octal and fails on the 8.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    // Once the value passes 2^40 it stops growing and is clamped, so a long digit string cannot
    // overflow yet still exceeds every IPv4 limit.
    constexpr std::uint64_t SATURATED = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (const char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        if (value < SATURATED) value = value * radix + digit;
        if (value > SATURATED) value = SATURATED;
    }
    return value;
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split_on_dots(domain);
    // One trailing dot is ignored, so "1.2.3.4." still ends in a number, while an empty domain
    // does not.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // A label of decimal digits counts even when too large to be a part; any other label counts
    // only if it parses as an IPv4 number, so "0x1f" does and "0x1g" does not.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected("an IPv4 address has more than four parts");
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::unexpected("an IPv4 address has a part that is not a number");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::unexpected("an IPv4 address part exceeds 255");
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected("an IPv4 address is out of range");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto c = [&] { return p < input.size() ? static_cast<unsigned char>(input[p]) : END; };

    // A leading colon must be part of "::"; a lone ":" at the start fails.
    if (c() == ':') {
        if (p + 1 >= input.size() || input[p + 1] != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (c() != END) {
        // All eight pieces are filled, so any further input means too many pieces.
        if (piece == 8) return std::nullopt;
        if (c() == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits form a piece; after a fifth digit the position still sits on a
        // hex digit, which the checks below refuse.
        while (length < 4 && is_hex(c())) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
            ++p;
            ++length;
        }
        if (c() == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            // The hex digits just read are rewound and re-read as the first decimal part of an
            // embedded IPv4 address; it fills two pieces, so it cannot start after piece 6.
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c() != END) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(c())) return std::nullopt;
                while (is_digit(c())) {
                    const int number = c() - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (c() == ':') {
            ++p;
            // A single colon may not end the address, so "1:2:" fails.
            if (c() == END) return std::nullopt;
        } else if (c() != END) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // The pieces read after the compress point move to the end of the array and zeros fill the
    // gap: in "1::2" piece 0 holds 1, compress is 2 and piece 2 holds 2, and one swap gives
    // 1,0,0,0,0,0,0,2.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of at least two zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // For 1:0:0:2:0:0:0:3 the run of three zeros replaces the earlier run of two, so the result is
    // "1:0:0:2::3".
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // At index 0 both colons are written here; elsewhere the previous piece's trailing ":"
            // supplies the first one.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        // Digits are prepended from the lowest nibble, so no leading zeros appear: 0x00ab gives
        // "ab".
        for (unsigned value = address[i]; value != 0; value >>= 4) piece.insert(piece.begin(), HEX[value & 0xF]);
        out += piece.empty() ? "0" : piece;
        if (i != 7) out += ':';
    }
    return out;
}

std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
    for (const char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected("the host contains a forbidden character");
        }
    }
    // Characters that pass the check are percent-encoded with the C0-control set only.
    return url_encode::percent_encoded(input, url_encode::EncodeSet::c0_control);
}

std::expected<std::string, std::string> parse_domain(std::string_view input) {
    // Decoding happens before the checks, so an encoded forbidden character such as "%2F" is still
    // refused as "/".
    std::string domain = url_encode::percent_decoded(input);
    for (char& c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return std::unexpected("international host names are not supported");
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // An ASCII label in the "xn--" form stands for an international name; checking it needs
    // the IDNA tables, so it is refused like the name it encodes.
    for (const auto label : split_on_dots(domain)) {
        if (label.starts_with("xn--")) return std::unexpected("international host names are not supported");
    }
    for (const char c : domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected("the host contains a forbidden character");
        }
    }
    if (ends_in_a_number(domain)) return parse_ipv4(domain);
    return domain;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::unexpected("an IPv6 address is not closed");
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected("invalid IPv6 address");
        return '[' + serialize_ipv6(*address) + ']';
    }
    // Opaque hosts may be empty; only the domain path refuses an empty host.
    if (!special) return parse_opaque_host(input);
    if (input.empty()) return std::unexpected("the host is empty");
    return parse_domain(input);
}

}  // namespace platform::url_host
