/*
 * Compiles a URL pattern constructor string into one regex per URL component and matches addresses
 * against them. parse splits the string with parse_constructor_string, strips leftover delimiters,
 * fills absent components with wildcards and drops an explicit default port. It then compiles the
 * scheme first, because whether the scheme pattern can match a special scheme decides how hostname
 * and pathname are canonicalized. The regexes live in an immutable Compiled object behind a shared
 * pointer, and a match needs every regex to find its component of the address.
 */
#include "platform/url/pattern/url_pattern.hpp"

#include <array>
#include <utility>
#include <vector>

#include "platform/base/utf8.hpp"
#include "platform/regex/regex.hpp"
#include "platform/url/canon.hpp"
#include "platform/url/pattern/constructor_string.hpp"
#include "platform/url/pattern/pattern_parser.hpp"

namespace platform {

using namespace url_pattern_detail;

namespace {

// Adapts a canonicalizer that cannot fail to the EncodingCallback shape; the returned callback
// always yields a value, never an error.
EncodingCallback without_failure(std::string (*canonicalize)(std::string_view)) {
    return [canonicalize](std::string_view value) -> std::expected<std::string, std::string> {
        return canonicalize(value);
    };
}

// Lower-cases only the ASCII letters A to Z; every other byte, including those of multi-byte UTF-8
// sequences, is copied unchanged.
std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// True when the pattern opens with "[" directly or after a "{" or "\" as its first character; a
// pattern shorter than two characters never counts.
bool is_ipv6_hostname_pattern(std::string_view hostname) {
    if (hostname.size() < 2) return false;
    return hostname[0] == '[' || ((hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[');
}

}  // namespace

struct UrlPattern::Compiled {
    std::vector<url_regex::Regex> components;  // in the order of `Component`
};

UrlPattern::UrlPattern(std::shared_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}
// The compiled matcher never changes after parsing, so copies share it. A moved-from pattern
// holds nothing, copies as such and matches nothing.
UrlPattern::UrlPattern(const UrlPattern&) = default;
UrlPattern& UrlPattern::operator=(const UrlPattern&) = default;
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view constructor_string) {
    const auto failure = [&](const std::string& why) {
        return std::unexpected("invalid URL pattern \"" + std::string(constructor_string) + "\": " + why);
    };
    auto init = parse_constructor_string(constructor_string);
    if (!init) return failure(init.error());
    // The scheme is the only component that must be present; every other missing one becomes "*"
    // below.
    if (!(*init)[protocol]) return failure("the pattern has no scheme");

    // The delimiters that a component value may still carry.
    auto& components = *init;
    if (components[protocol]->ends_with(':')) components[protocol]->pop_back();
    if (components[search] && components[search]->starts_with('?')) components[search]->erase(0, 1);
    if (components[hash] && components[hash]->starts_with('#')) components[hash]->erase(0, 1);

    // This shell's rule: an empty query, fragment or path, and the root path, match anything.
    for (const Component c : {search, hash, pathname}) {
        if (!components[c] || components[c]->empty() || (c == pathname && *components[c] == "/")) components[c] = "*";
    }
    for (auto& component : components) {
        if (!component) component = "*";
    }
    // An explicit default port is the same as none (compared without regard to case, as the
    // scheme is lower-cased when compiled).
    if (url_canon::is_special_scheme(ascii_lowercase(*components[protocol])) &&
        *components[port] == url_canon::default_port(ascii_lowercase(*components[protocol]))) {
        components[port] = "";
    }

    auto compiled = std::make_shared<Compiled>();
    static constexpr std::array<std::string_view, COMPONENT_COUNT> NAMES{"scheme", "username", "password", "hostname",
                                                                         "port",   "pathname", "search",   "hash"};
    std::string error;
    // Components are built in their order, so each lands at its index.
    const auto build = [&](Component c, const EncodingCallback& encode, const Options& options) {
        auto regex = compile_component(*components[c], encode, options);
        if (!regex) {
            error = "invalid " + std::string(NAMES[c]) + " \"" + *components[c] + "\": " + regex.error();
            return false;
        }
        compiled->components.push_back(std::move(*regex));
        return true;
    };
    if (!build(protocol, url_canon::protocol, DEFAULT_OPTIONS)) return failure(error);
    // Decided by the compiled scheme regex rather than its text; the result sets the hostname
    // canonicalizer's special flag and picks the pathname encoding and options below.
    const bool special = matches_a_special_scheme(compiled->components[protocol]);
    // Bracketed hostname patterns go through the IPv6 canonicalizer, all others through the
    // hostname canonicalizer with the special flag.
    const EncodingCallback hostname_encoding =
        is_ipv6_hostname_pattern(*components[hostname])
            ? EncodingCallback(url_canon::ipv6_hostname)
            : EncodingCallback([special](std::string_view v) { return url_canon::hostname(v, special); });
    // The && chain builds the remaining components in Component order and stops at the first
    // failure, leaving that component's message in error.
    const bool ok = build(username, without_failure(url_canon::userinfo), DEFAULT_OPTIONS) &&
                    build(password, without_failure(url_canon::userinfo), DEFAULT_OPTIONS) &&
                    build(hostname, hostname_encoding, HOSTNAME_OPTIONS) &&
                    build(port, url_canon::port, DEFAULT_OPTIONS) &&
                    (special ? build(pathname, without_failure(url_canon::pathname), PATHNAME_OPTIONS)
                             : build(pathname, without_failure(url_canon::opaque_pathname), DEFAULT_OPTIONS)) &&
                    build(search, without_failure(url_canon::search), DEFAULT_OPTIONS) &&
                    build(hash, without_failure(url_canon::hash), DEFAULT_OPTIONS);
    if (!ok) return failure(error);
    return UrlPattern(std::move(compiled));
}

bool UrlPattern::matches(const Url& url) const {
    if (!m_compiled) return false;
    // Lists the Url fields in the same order as the compiled regexes, so index c pairs each value
    // with its regex.
    const std::array<const std::string*, COMPONENT_COUNT> values{
        &url.protocol, &url.username, &url.password, &url.hostname, &url.port, &url.pathname, &url.search, &url.hash};
    for (std::size_t c = 0; c < COMPONENT_COUNT; ++c) {
        // Each component is decoded from UTF-8 before the search; a single component that fails
        // rejects the whole address.
        if (!m_compiled->components[c].search(utf8::decode(*values[c]))) return false;
    }
    return true;
}

bool UrlPattern::matches(std::string_view address) const {
    const auto url = parse_url(address);
    return url && matches(*url);
}

}  // namespace platform
