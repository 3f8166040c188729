// The updater's HTTPS module: the transfers through libcurl, built as a shared module of its own
// (see https_module.hpp). Only its entry is exported.
#include "platform/plugins/updater/https_module.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform::updater {
namespace {

// Given to libcurl for the first address and for every redirect, so a transfer can only use https.
constexpr const char* ALLOWED_PROTOCOLS = "https";

// Deleters for std::unique_ptr, so each libcurl object below is released on every return path.
struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TextCleanup {
    void operator()(char* text) const { curl_free(text); }
};

// libcurl's global set-up is done once, before the first transfer of the process.
bool ensure_curl_ready() {
    // The result of the one global initialisation is kept: if it fails, every later call answers
    // false without trying again, and all transfers of the process fail with the set-up error.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// Where collect appends the body; too_large records that the limit, not the network, ended the
// transfer.
struct Sink {
    std::vector<std::uint8_t> body;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

// libcurl's write callback accepts a chunk only if it fits in what remains of max_bytes: with
// max_bytes 100 and 90 bytes held, a 20-byte chunk is refused. body never grows past max_bytes, so
// the subtraction cannot wrap.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t length = size * count;
    if (length > sink->max_bytes - sink->body.size()) {
        sink->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    sink->body.insert(sink->body.end(), data, data + length);
    return length;
}

// The sink is checked first because a refusal in collect surfaces as CURLE_WRITE_ERROR, which
// would otherwise fall to the generic text.
std::string describe_failure(CURLcode code, const Sink& sink) {
    if (sink.too_large) return std::string(FETCH_TOO_LARGE);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        return std::string(FETCH_UNREACHABLE);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return std::string(FETCH_INTERRUPTED);
    case CURLE_PEER_FAILED_VERIFICATION:
        return std::string(FETCH_UNVERIFIED);
    case CURLE_SSL_CONNECT_ERROR:
        return std::string(FETCH_TLS_FAILED);
    case CURLE_SSL_CACERT_BADFILE:
        return std::string(FETCH_TRUST_UNREADABLE);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The first address was checked before the transfer, so this is a redirect.
        return std::string(FETCH_INSECURE_REDIRECT);
    case CURLE_TOO_MANY_REDIRECTS:
        return std::string(FETCH_TOO_MANY_REDIRECTS);
    case CURLE_FILESIZE_EXCEEDED:
        return std::string(FETCH_TOO_LARGE);
    default:
        return std::string("the transfer failed: ") + curl_easy_strerror(code);
    }
}

// Uses libcurl's URL parser, so a relative or unparsable address answers false rather than being
// matched as text.
bool is_https(std::string_view url) {
    std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
    if (!parsed) return false;
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    std::unique_ptr<char, TextCleanup> owned(scheme);
    return std::string_view(scheme) == "https";
}

// The scheme is checked before libcurl is initialised, so a non-https address is refused without
// any set-up.
std::expected<std::vector<std::uint8_t>, std::string> fetch(const FetchRequest& request) {
    if (!is_https(request.url)) return std::unexpected(std::string(FETCH_NOT_HTTPS));
    if (!ensure_curl_ready()) return std::unexpected(std::string("the transfer library could not be set up"));
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("the transfer library could not be set up"));
    CURL* handle = easy.get();

    Sink sink;
    sink.max_bytes = request.max_bytes;
    // Owned here so the header list outlives curl_easy_perform, which reads it during the
    // transfer.
    std::unique_ptr<curl_slist, ListCleanup> headers;
    if (!request.accept.empty()) {
        const std::string accept = "Accept: " + request.accept;
        headers.reset(curl_slist_append(nullptr, accept.c_str()));
    }

    // Every option that bears on security is set here explicitly, whatever libcurl's default.
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, FETCH_MAX_REDIRECTS);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl check that the certificate names the host being contacted.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (request.ca_bundle) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_bundle->c_str());
    // Keeps libcurl from using signals, which matters because transfers run on pool threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, FETCH_CONNECT_TIMEOUT_SECONDS);
    // Together with the next option, a transfer averaging under 1 byte a second over
    // FETCH_STALL_SECONDS is aborted as a timeout, which describe_failure reports as unreachable.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, FETCH_STALL_SECONDS);
    // Lets libcurl refuse a larger size as soon as the server announces it; collect still enforces
    // the limit when no size is announced.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    // sink lives in this stack frame, which outlasts curl_easy_perform; collect receives this
    // pointer as its last argument.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (!request.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) return std::unexpected(describe_failure(code, sink));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Redirects have been followed, so this is the final answer's status; 404 gives
    // FETCH_HTTP_STATUS followed by "404".
    if (status < 200 || status > 299) return std::unexpected(std::string(FETCH_HTTP_STATUS) + std::to_string(status));
    return std::move(sink.body);
}

// The table the entry hands out; its address stays valid while the module is loaded.
constexpr HttpsModule MODULE{is_https, fetch};

}  // namespace
}  // namespace platform::updater

// The only exported symbol, with C linkage so it can be looked up by the name HTTPS_MODULE_ENTRY.
extern "C" __attribute__((visibility("default"))) const platform::updater::HttpsModule*
platform_updater_https_module() {
    return &platform::updater::MODULE;
}
