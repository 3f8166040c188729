#pragma once
// Parsing of absolute addresses after the WHATWG URL standard, as far as the capability check
// needs it: the eight components of a special or opaque URL with the standard's normalisation
// (scheme and host lower-cased, default ports dropped, dot segments resolved, percent-encoding
// of the path, query and fragment sets).

#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct Url {
    std::string protocol;  // scheme without ":"
    std::string username;
    std::string password;
    std::string hostname;  // serialised host, IPv6 in brackets; empty for opaque URLs
    std::string port;      // empty when absent or the scheme's default
    std::string pathname;
    std::string search;  // without "?"
    std::string hash;    // without "#"

    // Whether the address has a host (possibly empty, as in "file:///"), a query and a
    // fragment (possibly empty, as in "http://a/?#"); only href() needs to tell these apart.
    bool has_host = false;
    bool has_query = false;
    bool has_fragment = false;

    std::string href() const;
};

std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace platform
