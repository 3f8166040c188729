/*
 * Parses version text by removing build metadata at the first '+', then the pre-release at the
 * first '-' of what remains, and splitting the rest into exactly three numbers. split_dots keeps
 * empty pieces, so a doubled or trailing dot reaches the checks and is refused. Precedence
 * compares the three numbers, then ranks a release above its pre-releases, then walks the
 * pre-release identifiers pairwise.
 */
#include "platform/base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Always answers at least one piece: "" gives {""}, and "a..b" gives {"a", "", "b"}.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Leading zeros are refused before conversion. from_chars then fails on anything above 2^64 - 1,
// such as "18446744073709551616", which yields the too-large message.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (!is_digits(part)) return std::unexpected("invalid " + std::string(what) + " version number");
    if (part.size() > 1 && part[0] == '0')
        return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || ptr != part.data() + part.size())
        return std::unexpected(std::string(what) + " version number is too large");
    return value;
}

// Only the pre-release check refuses numeric leading zeros; build metadata accepts "007".
std::expected<void, std::string> check_identifiers(std::string_view text, bool numeric_no_leading_zero,
                                                   std::string_view what) {
    for (auto id : split_dots(text)) {
        if (id.empty()) return std::unexpected("empty identifier segment in " + std::string(what));
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return std::unexpected("unexpected character in " + std::string(what));
        if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0')
            return std::unexpected("invalid leading zero in " + std::string(what) + " identifier");
    }
    return {};
}

}  // namespace

// For a parsed value this reproduces the input, e.g. "1.0.0-rc.1+build.5", because parsed numbers
// carry no leading zeros.
std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + pre;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    if (text.empty()) return std::unexpected("empty string, expected a semver version");
    SemVer v;
    std::string_view core = text;
    // Build metadata is split off first, so a '-' after '+' stays in it: "1.0.0+a-b" has no
    // pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (auto ok = check_identifiers(v.build, false, "build metadata"); !ok) return std::unexpected(ok.error());
    }
    // Further hyphens stay inside the pre-release: "1.0.0-rc-1" has pre "rc-1".
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (auto ok = check_identifiers(v.pre, true, "pre-release"); !ok) return std::unexpected(ok.error());
    }
    auto parts = split_dots(core);
    if (parts.size() != 3) {
        static constexpr std::string_view names[] = {"major", "minor", "patch"};
        if (parts.size() < 3) {
            return std::unexpected("unexpected end of input while parsing " + std::string(names[parts.size()]) +
                                   " version number");
        }
        return std::unexpected("unexpected character after patch version number");
    }
    // "1..3" has three parts, but the empty middle one fails here as an invalid minor version
    // number.
    auto major = parse_number(parts[0], "major");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(parts[1], "minor");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(parts[2], "patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // "1.0.0" ranks above "1.0.0-alpha"; when both lack a pre-release, the versions are equal,
    // whatever their build metadata.
    if (a.pre.empty() || b.pre.empty()) {
        // A version without pre-release ranks above one with it.
        if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    auto xs = split_dots(a.pre);
    auto ys = split_dots(b.pre);
    for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
        bool xn = is_digits(xs[i]);
        bool yn = is_digits(ys[i]);
        if (xn && yn) {
            // Numeric identifiers compare numerically; without leading zeros, length decides first.
            if (auto c = xs[i].size() <=> ys[i].size(); c != 0) return c;
            if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) {
            // Non-numeric identifiers compare byte by byte, so "Beta" < "alpha", because
            // upper-case letters come first.
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher: "alpha" < "alpha.1".
    return xs.size() <=> ys.size();
}

}  // namespace platform
