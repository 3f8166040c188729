#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // dot-separated pre-release identifiers, empty when absent
    std::string build;  // build metadata, empty when absent; plays no part in precedence

    std::string to_string() const;
};

// Parses a full version text such as "0.2.0", "1.0.0-rc.1+build.5". Leading zeros, empty
// identifiers and missing components are refused with a description of the fault.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence as the standard defines it: numbers first, a pre-release sorts below the plain
// release, identifiers compared field by field. Build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace platform
