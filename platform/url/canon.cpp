/*
 * Canonicalises the fixed text of single URL pattern components by running it through pieces of
 * the URL parser: a whole-URL parse for the protocol, the host-state loop and host parser for
 * hostnames, the path state on an https record for pathnames, and percent-encoding with the
 * component's encode set for the rest. Refusals come back as a message in the unexpected branch.
 */
#include "platform/url/canon.hpp"

#include "platform/url/host.hpp"
#include "platform/url/parser_parts.hpp"
#include "platform/url/percent_encoding.hpp"
#include "platform/url/url.hpp"

namespace platform {

using url_encode::EncodeSet;
using namespace url_parser;

namespace url_canon {

bool is_special_scheme(std::string_view scheme) { return url_parser::is_special_scheme(scheme); }

std::string_view default_port(std::string_view scheme) {
    for (const auto& special : SPECIAL_SCHEMES) {
        if (special.scheme == scheme) return special.default_port;
    }
    return {};
}

std::expected<std::string, std::string> protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // The scheme is checked by parsing a full URL made from it, "://" and a placeholder host; any
    // parse failure is reported as an invalid scheme.
    auto url = parse_url(std::string(value) + "://dummy.invalid/");
    if (!url) return std::unexpected("invalid scheme \"" + std::string(value) + "\"");
    return std::move(url->protocol);
}

std::string userinfo(std::string_view value) { return url_encode::percent_encoded(value, EncodeSet::userinfo); }

std::expected<std::string, std::string> hostname(std::string_view value, bool special) {
    if (value.empty()) return std::string();
    // The host state with a hostname override: the host ends at a path, query or fragment
    // delimiter; a port delimiter makes the hostname invalid.
    const std::string input = without_tab_or_newline(value);
    std::string buffer;
    bool inside_brackets = false;
    // The loop runs one step past the input so that END closes the buffer the same way a delimiter
    // does.
    for (std::size_t p = 0;; ++p) {
        const int c = p < input.size() ? static_cast<unsigned char>(input[p]) : END;
        if (c == ':' && !inside_brackets) return std::unexpected("a hostname cannot hold a port");
        // Only the text before the first delimiter is parsed, so "example.com/x" gives
        // "example.com"; a backslash counts as a delimiter only for special URLs.
        if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (special && buffer.empty()) return std::unexpected("the hostname is empty");
            return url_host::parse_host(buffer, special);
        }
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        buffer += static_cast<char>(c);
    }
}

std::expected<std::string, std::string> ipv6_hostname(std::string_view value) {
    std::string out;
    for (const char c : value) {
        const bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') return std::unexpected("invalid IPv6 hostname");
        out += to_lower(static_cast<unsigned char>(c));
    }
    return out;
}

std::expected<std::string, std::string> port(std::string_view value) {
    if (value.empty()) return std::string();
    // The port state would stop at the first non-digit and keep what came before ("8x" as 8);
    // a pattern with such a port is more likely a mistake than a wish, so it is refused.
    const std::string input = without_tab_or_newline(value);
    // The empty test catches a value made only of tabs and newlines, which their removal above
    // turns into empty text.
    if (input.empty() || input.find_first_not_of("0123456789") != std::string::npos) {
        return std::unexpected("the port is not a number");
    }
    const auto number = port_number(input);
    if (!number) return std::unexpected("the port is out of range");
    return std::to_string(*number);
}

std::string pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // A relative value gets a "/-" in front so that its leading dot segments survive, and
    // loses it again afterwards.
    const bool leading_slash = value.front() == '/';
    // The "-" joins the first segment, so "./a" is parsed as "/-./a", whose "-." is not a dot
    // segment; erasing the first two characters afterwards restores "./a".
    const std::string input = without_tab_or_newline(std::string(leading_slash ? "" : "/-") + std::string(value));
    Record url;
    url.scheme = "https";
    std::size_t p = 0;
    if (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
    // With the state override the path state runs to the end of the input, so "?" and "#" stay
    // inside the path instead of ending it.
    run_path_state(url, input, p, std::string(), true);
    std::string result = serialize_path(url);
    if (!leading_slash) result.erase(0, 2);
    return result;
}

std::string opaque_pathname(std::string_view value) {
    const std::string input = without_tab_or_newline(value);
    std::string out;
    for (std::size_t p = 0; p < input.size(); ++p) {
        const char c = input[p];
        if (c == '?' || c == '#') break;
        // A space becomes "%20" only right before "?" or "#", where the loop then stops: "a ?b"
        // gives "a%20", while "a b" keeps its space.
        if (c == ' ') {
            const bool before_query_or_fragment = p + 1 < input.size() && (input[p + 1] == '?' || input[p + 1] == '#');
            out += before_query_or_fragment ? "%20" : " ";
        } else {
            url_encode::append_percent_encoded(out, std::string_view(&c, 1), EncodeSet::c0_control);
        }
    }
    return out;
}

std::string search(std::string_view value) {
    return url_encode::percent_encoded(without_tab_or_newline(value), EncodeSet::special_query);
}

std::string hash(std::string_view value) {
    return url_encode::percent_encoded(without_tab_or_newline(value), EncodeSet::fragment);
}

}  // namespace url_canon
}  // namespace platform
