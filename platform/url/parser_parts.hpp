#pragma once
// The parts of the URL parser that the component canonicalisation of URL patterns runs on the
// text of one component: the record being parsed, the path state and small helpers.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url_parser {

inline constexpr int END = -1;

struct SpecialScheme {
    std::string_view scheme;
    std::string_view default_port;
};
inline constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{
    {{"ftp", "21"}, {"file", ""}, {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}}};

inline bool is_special_scheme(std::string_view scheme) {
    for (const auto& special : SPECIAL_SCHEMES) {
        if (special.scheme == scheme) return true;
    }
    return false;
}

// The URL record while it is being parsed; converted into `Url` at the end.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised
    std::string port;                 // serialised, empty when null
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const { return is_special_scheme(scheme); }
};

inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

std::string without_tab_or_newline(std::string_view input);
std::string serialize_path(const Record& url);
// The path state from `p` on, with `buffer` holding what an earlier state left for it. Ends at
// the end of the input or, without a state override, at "?" or "#"; returns that position.
std::size_t run_path_state(Record& url, std::string_view input, std::size_t p, std::string buffer, bool state_override);
// The port digits as a number; nullopt above 65535.
std::optional<unsigned> port_number(std::string_view digits);

}  // namespace platform::url_parser
