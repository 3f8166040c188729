/*
 * Parses an absolute address into its components by running the URL standard's state machine over
 * the input, one byte per step. parse_record trims the input and walks the states from scheme to
 * fragment while building a Record. It hands path text to run_path_state, which resolves dot
 * segments and percent-encodes each segment. parse_url then flattens the Record into a Url,
 * turning an absent host, query or fragment into an empty string plus a flag. States often step
 * back with --p so the next state sees the same byte again, and the end of input is fed through as
 * END so the last state can finish its component.
 */
#include "platform/url/url.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/url/canon.hpp"
#include "platform/url/host.hpp"
#include "platform/url/parser_parts.hpp"
#include "platform/url/percent_encoding.hpp"

namespace platform {
namespace url_parser {

using url_encode::EncodeSet;

namespace {

// Case-insensitive ASCII equality, used to accept "%2E" and "%2e" alike in dot segments.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Exactly two characters, a letter then ":" or "|", such as "C:" or "c|".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }
// Accepts ".." and each spelling with one or both dots percent-encoded in either case, such as
// ".%2E".
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Removes the last path segment, except that a file URL whose path is only a normalized drive
// letter keeps it, so ".." cannot climb above "C:".
void shorten_path(Record& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

// Drops every tab, line feed and carriage return anywhere in the input, not only at its ends.
std::string without_tab_or_newline(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// Writes each segment after a "/", so ["a","b"] gives "/a/b" and an empty list gives ""; an opaque
// path is returned as stored.
std::string serialize_path(const Record& url) {
    if (url.has_opaque_path) return url.opaque_path;
    std::string out;
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

// Consumes path bytes from index p and returns the index of the byte that ended the path:
// input.size(), or a "?" or "#" unless state_override is set. buffer may arrive holding a segment
// already begun, such as a file drive letter. Each byte is percent-encoded with the path set as it
// is read, and the segment is pushed when a slash or the end closes it.
std::size_t run_path_state(Record& url, std::string_view input, std::size_t p, std::string buffer,
                           bool state_override) {
    const bool special = url.special();
    for (;; ++p) {
        const int c = p < input.size() ? static_cast<unsigned char>(input[p]) : END;
        const bool slash = c == '/' || (special && c == '\\');
        if (c == END || slash || (!state_override && (c == '?' || c == '#'))) {
            // A ".." segment drops the previous one, and at the path's end an empty last segment
            // is added, so "/a/.." serializes as "/" and "/a/." as "/a/".
            if (is_double_dot_segment(buffer)) {
                shorten_path(url);
                if (!slash) url.path.emplace_back();
            } else if (is_single_dot_segment(buffer)) {
                if (!slash) url.path.emplace_back();
            } else {
                // Only the first segment of a file URL is normalized, turning "C|" into "C:".
                if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                url.path.push_back(buffer);
            }
            buffer.clear();
            if (!slash) return p;
        } else {
            url_encode::append_percent_encoded(buffer, input.substr(p, 1), EncodeSet::path);
        }
    }
}

// Checking after every digit keeps value below 655360 before the next multiply, so it cannot
// overflow: "65536" fails, while "0080" gives 80. The only caller passes a non-empty run of
// digits.
std::optional<unsigned> port_number(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return value;
}

}  // namespace url_parser

namespace {

using namespace url_parser;
using url_encode::EncodeSet;

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

std::unexpected<std::string> fail(std::string_view why) { return std::unexpected(std::string(why)); }

// The basic URL parser without a base URL and without a state override.
std::expected<Record, std::string> parse_record(std::string_view raw) {
    std::size_t begin = 0;
    std::size_t end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    // Leading and trailing bytes up to 0x20 (C0 controls and space) are trimmed first; tabs and
    // newlines inside are removed afterwards.
    const std::string input = without_tab_or_newline(raw.substr(begin, end - begin));
    const auto n = static_cast<std::ptrdiff_t>(input.size());

    Record url;
    State state = State::scheme_start;
    std::string buffer;
    // at_sign_seen and password_token_seen persist across several "@" in one authority;
    // inside_brackets keeps IPv6 colons from starting a port.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : END;
        const bool special = url.special();
        // Bytes that close the authority, host and port; a backslash counts only for special
        // schemes.
        const bool ends_authority = c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\');
        switch (state) {
        case State::scheme_start:
            if (!is_alpha(c)) return fail("the address has no scheme");
            buffer += to_lower(c);
            state = State::scheme;
            break;
        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += to_lower(c);
            } else if (c == ':') {
                url.scheme = buffer;
                buffer.clear();
                if (url.scheme == "file") {
                    state = State::file;
                } else if (url.special()) {
                    state = State::special_authority_slashes;
                } else if (p + 1 < n && input[static_cast<std::size_t>(p + 1)] == '/') {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    url.has_opaque_path = true;
                    state = State::opaque_path;
                }
            } else {
                return fail("the address has no scheme");
            }
            break;
        case State::special_authority_slashes:
            if (c == '/' && p + 1 < n && input[static_cast<std::size_t>(p + 1)] == '/') {
                ++p;
            } else {
                --p;
            }
            state = State::special_authority_ignore_slashes;
            break;
        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p;
            }
            break;
        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p;
            }
            break;
        case State::authority:
            if (c == '@') {
                // A second "@" means the earlier one belonged to the credentials, so it is put
                // back as "%40" before the buffer is split.
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                // The first ":" ever seen separates username from password; later colons belong to
                // the userinfo set and are encoded into the password.
                for (const char ch : buffer) {
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    url_encode::append_percent_encoded(password_token_seen ? url.password : url.username,
                                                       std::string_view(&ch, 1), EncodeSet::userinfo);
                }
                buffer.clear();
            } else if (ends_authority) {
                if (at_sign_seen && buffer.empty()) return fail("the address has credentials but no host");
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::host:
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return fail("the address has a port but no host");
                auto host = url_host::parse_host(buffer, special);
                if (!host) return std::unexpected(host.error());
                url.host = std::move(*host);
                buffer.clear();
                state = State::port;
            } else if (ends_authority) {
                --p;
                if (special && buffer.empty()) return fail("the address has no host");
                auto host = url_host::parse_host(buffer, special);
                if (!host) return std::unexpected(host.error());
                url.host = std::move(*host);
                buffer.clear();
                state = State::path_start;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;
        case State::port:
            if (is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (ends_authority) {
                if (!buffer.empty()) {
                    const auto number = port_number(buffer);
                    if (!number) return fail("the port is out of range");
                    const std::string text = std::to_string(*number);
                    // The number is re-rendered without leading zeros before the default-port
                    // check, so "0080" on http is dropped just like "80".
                    url.port = text == url_canon::default_port(url.scheme) ? "" : text;
                    buffer.clear();
                }
                state = State::path_start;
                --p;
            } else {
                return fail("the port is not a number");
            }
            break;
        case State::file:
            url.scheme = "file";
            // A file URL always gets a host, empty unless file_host finds one.
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else {
                state = State::path;
                --p;
            }
            break;
        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                state = State::path;
                --p;
            }
            break;
        case State::file_host:
            if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // The drive letter stays in the buffer and becomes the first path segment.
                    state = State::path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::path_start;
                } else {
                    auto host = url_host::parse_host(buffer, true);
                    if (!host) return std::unexpected(host.error());
                    // A host of "localhost" is stored as empty.
                    url.host = *host == "localhost" ? "" : std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::path_start:
            // Special schemes consume one leading "/" or "\" here and otherwise reprocess the
            // byte, so the path state always starts at a segment.
            if (special) {
                state = State::path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                url.query = "";
                state = State::query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::fragment;
            } else if (c != END) {
                state = State::path;
                if (c != '/') --p;
            }
            break;
        case State::path: {
            // Runs the whole path at once and resumes at the byte that ended it; the loop's ++p
            // then steps past that "?" or "#", and at the input's end p equals n and the loop
            // stops.
            const auto stop = run_path_state(url, input, static_cast<std::size_t>(p), buffer, false);
            buffer.clear();
            p = static_cast<std::ptrdiff_t>(stop);
            if (p < n && input[stop] == '?') {
                url.query = "";
                state = State::query;
            } else if (p < n) {
                url.fragment = "";
                state = State::fragment;
            }
            break;
        }
        case State::opaque_path:
            if (c == '?') {
                url.query = "";
                state = State::query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::fragment;
            } else if (c == ' ') {
                // A space directly before "?" or "#" is encoded as "%20"; any other space stays
                // literal.
                const char following = p + 1 < n ? input[static_cast<std::size_t>(p + 1)] : '\0';
                const bool before_query_or_fragment = following == '?' || following == '#';
                url.opaque_path += before_query_or_fragment ? "%20" : " ";
            } else if (c != END) {
                url_encode::append_percent_encoded(url.opaque_path, input.substr(static_cast<std::size_t>(p), 1),
                                                   EncodeSet::c0_control);
            }
            break;
        case State::query:
            if (c == '#') {
                url.fragment = "";
                state = State::fragment;
            } else if (c != END) {
                url_encode::append_percent_encoded(*url.query, input.substr(static_cast<std::size_t>(p), 1),
                                                   special ? EncodeSet::special_query : EncodeSet::query);
            }
            break;
        case State::fragment:
            if (c != END) {
                url_encode::append_percent_encoded(*url.fragment, input.substr(static_cast<std::size_t>(p), 1),
                                                   EncodeSet::fragment);
            }
            break;
        }
        // Reached only after the iteration with c == END has run; a state that stepped back below
        // n gets another pass, as when the port state hands END on to path_start.
        if (p >= n) break;
    }
    return url;
}

}  // namespace

std::string Url::href() const {
    std::string out = protocol + ':';
    if (has_host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ':' + password;
            out += '@';
        }
        out += hostname;
        if (!port.empty()) out += ':' + port;
    } else if (pathname.starts_with("//")) {
        // Without "/." the first empty segment would read as an authority.
        out += "/.";
    }
    out += pathname;
    if (has_query) out += '?' + search;
    if (has_fragment) out += '#' + hash;
    return out;
}

std::expected<Url, std::string> parse_url(std::string_view input) {
    auto record = parse_record(input);
    if (!record) return std::unexpected(record.error());
    Url url;
    url.protocol = std::move(record->scheme);
    url.username = std::move(record->username);
    url.password = std::move(record->password);
    url.has_host = record->host.has_value();
    url.hostname = record->host.value_or("");
    url.port = std::move(record->port);
    url.pathname = serialize_path(*record);
    url.has_query = record->query.has_value();
    url.search = record->query.value_or("");
    url.has_fragment = record->fragment.has_value();
    url.hash = record->fragment.value_or("");
    return url;
}
}  // namespace platform
