/*
 * Turns the release endpoint into an address for this machine, parses a fetched manifest into a
 * ReleaseManifest and pulls one platform's download entry out of it. parse_release_manifest checks
 * only the top-level fields and keeps the whole JSON in raw. find_platform_release later reads
 * raw's "platforms" object, so it expects a manifest that came from parse_release_manifest. Every
 * failure text starts with MANIFEST_MALFORMED, except a missing platform entry. offers_update
 * decides by semantic-version precedence alone.
 */
#include "platform/plugins/updater/manifest.hpp"

#include <sys/utsname.h>

#include "platform/plugins/updater/fetch.hpp"

namespace platform::updater {
namespace {

// Builds the error with the common prefix: the reason "not JSON" gives MANIFEST_MALFORMED followed
// by "not JSON".
std::unexpected<std::string> malformed(std::string_view reason) {
    return std::unexpected(std::string(MANIFEST_MALFORMED) + std::string(reason));
}

// The search resumes after the inserted value, so a value that itself holds the placeholder is not
// replaced again; "a/{{arch}}/{{arch}}" with "x86_64" gives "a/x86_64/x86_64".
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// An optional text field: absent or null is nothing, any other kind is a fault.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return malformed(std::string("\"") + key + "\" is not text");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string update_arch_name(std::string_view machine) {
    if (machine == "arm64") return "aarch64";
    return std::string(machine);
}

UpdateTarget current_update_target() {
    utsname names{};
    // If uname fails, the architecture becomes "unknown", which yields the key "linux-unknown".
    std::string machine = ::uname(&names) == 0 ? names.machine : "unknown";
    return UpdateTarget{std::string(UPDATE_TARGET_NAME), update_arch_name(machine)};
}

std::string fill_endpoint(std::string_view endpoint, const UpdateTarget& target) {
    std::string url(endpoint);
    replace_all(url, "{{target}}", target.target);
    replace_all(url, "{{arch}}", target.arch);
    return url;
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view body) {
    // Parsed without exceptions: bad JSON gives a discarded value instead of throwing.
    nlohmann::json raw = nlohmann::json::parse(body, nullptr, false);
    if (raw.is_discarded()) return malformed("not JSON");
    if (!raw.is_object()) return malformed("not a JSON object");

    auto version = raw.find("version");
    if (version == raw.end() || !version->is_string()) return malformed("\"version\" is missing or not text");
    std::string_view version_text = version->get_ref<const std::string&>();
    // Only one leading "v" is removed: "v1.2.3" is parsed as "1.2.3".
    if (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto parsed = parse_semver(version_text);
    if (!parsed) return malformed("\"version\" is not a semantic version");

    auto notes = optional_text(raw, "notes");
    if (!notes) return std::unexpected(notes.error());
    auto pub_date = optional_text(raw, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());

    auto platforms = raw.find("platforms");
    // Only the type of "platforms" is checked here; an entry is checked when it is looked up.
    if (platforms == raw.end() || !platforms->is_object())
        return malformed("\"platforms\" is missing or not an object");

    return ReleaseManifest{std::move(*parsed), std::move(*notes), std::move(*pub_date), std::move(raw)};
}

std::expected<PlatformRelease, std::string> find_platform_release(const ReleaseManifest& manifest,
                                                                  std::string_view platform_key) {
    // at does not throw for a manifest from parse_release_manifest, which refuses one without a
    // "platforms" object.
    const auto& platforms = manifest.raw.at("platforms");
    auto entry = platforms.find(platform_key);
    if (entry == platforms.end()) return std::unexpected(std::string(MANIFEST_NO_PLATFORM) + std::string(platform_key));
    if (!entry->is_object()) return malformed("the entry for " + std::string(platform_key) + " is not an object");
    auto url = entry->find("url");
    if (url == entry->end() || !url->is_string()) return malformed("\"url\" is missing or not text");
    auto signature = entry->find("signature");
    if (signature == entry->end() || !signature->is_string()) return malformed("\"signature\" is missing or not text");
    // is_https_url goes through the HTTPS module, so a module that cannot be loaded also makes the
    // address count as not https.
    if (!is_https_url(url->get_ref<const std::string&>())) return malformed("\"url\" is not an https address");
    return PlatformRelease{url->get<std::string>(), signature->get<std::string>()};
}

bool offers_update(const ReleaseManifest& manifest, const SemVer& current) {
    // Strictly greater: 1.2.0 against a running 1.2.0 is no update.
    return compare_precedence(manifest.version, current) == std::strong_ordering::greater;
}

}  // namespace platform::updater
