#pragma once
// HTTPS transfers for the updater, through libcurl: https only (also after redirects),
// certificates and host names always verified, TLS 1.2 or newer, bounded answers. libcurl is
// loaded with the updater's HTTPS module on the first call (https_module.hpp).
// Blocking: call from a blocking-pool job, never from the main thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

inline constexpr long FETCH_CONNECT_TIMEOUT_SECONDS = 30;
// A transfer slower than one byte a second for this long is given up.
inline constexpr long FETCH_STALL_SECONDS = 60;
inline constexpr long FETCH_MAX_REDIRECTS = 5;

struct FetchRequest {
    std::string url;
    // Answers longer than this are refused.
    std::size_t max_bytes = 0;
    // Sent as the Accept header when not empty.
    std::string accept;
    std::string user_agent;
    // A file of trusted certificates to use in place of the system's, for tests.
    std::optional<std::filesystem::path> ca_bundle;
};

// The fixed texts of a failed transfer; the caller says what was being fetched.
inline constexpr std::string_view FETCH_NOT_HTTPS = "the address is not an https address";
inline constexpr std::string_view FETCH_UNREACHABLE = "could not reach the server";
inline constexpr std::string_view FETCH_INTERRUPTED = "the connection to the server was interrupted";
inline constexpr std::string_view FETCH_UNVERIFIED = "the server's certificate or host name could not be verified";
inline constexpr std::string_view FETCH_TLS_FAILED = "the secure connection to the server could not be set up";
inline constexpr std::string_view FETCH_TRUST_UNREADABLE = "the trusted certificates could not be read";
inline constexpr std::string_view FETCH_INSECURE_REDIRECT = "the server redirected to an address that is not https";
inline constexpr std::string_view FETCH_TOO_MANY_REDIRECTS = "the server redirected too many times";
inline constexpr std::string_view FETCH_TOO_LARGE = "the answer is too large";
// Followed by why the updater's HTTPS module could not be loaded.
inline constexpr std::string_view FETCH_MODULE_MISSING = "the transfer module could not be loaded: ";
// Followed by the status code.
inline constexpr std::string_view FETCH_HTTP_STATUS = "the server answered with HTTP status ";

// True when `url` parses as an absolute address whose scheme is https; false as well when the
// HTTPS module cannot be loaded.
bool is_https_url(std::string_view url);

// GETs `request.url` and answers the body of a 2xx answer.
std::expected<std::vector<std::uint8_t>, std::string> fetch_https(const FetchRequest& request);

}  // namespace platform::updater
