/*
 * Carries out the updater's check and download over the state shared between commands.
 * check_for_update fetches and parses manifests from the endpoints and, when one offers an update
 * for this target, records it as pending under a fresh id. download_pending_update then fetches
 * that release and stores the bytes only once their signature verifies. The mutex is held only
 * while state is read or changed, never during a transfer, so a check and a download may overlap;
 * the id lets a download notice that its pending update was replaced.
 */
#include "platform/plugins/updater/session.hpp"

#include "platform/plugins/updater/fetch.hpp"
#include "platform/plugins/updater/signature.hpp"

namespace platform::updater {
namespace {

constexpr std::string_view MANIFEST_MEDIA_TYPE = "application/json";

// Every transfer carries the configured user agent and any test certificate file; the caller sets
// the Accept header where it wants one.
FetchRequest make_request(const UpdaterState& state, std::string url, std::size_t max_bytes) {
    FetchRequest request;
    request.url = std::move(url);
    request.max_bytes = max_bytes;
    request.user_agent = state.user_agent;
    request.ca_bundle = state.overrides.ca_bundle;
    return request;
}

nlohmann::json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json describe_update(const ReleaseManifest& manifest, const PlatformRelease& release, const SemVer& current,
                               const UpdateTarget& target) {
    nlohmann::json metadata = nlohmann::json::object();
    metadata["version"] = manifest.version.to_string();
    metadata["currentVersion"] = current.to_string();
    metadata["date"] = optional_json(manifest.pub_date);
    metadata["body"] = optional_json(manifest.notes);
    metadata["target"] = target.key();
    metadata["downloadUrl"] = release.url;
    metadata["rawJson"] = manifest.raw;
    return metadata;
}

}  // namespace

CommandAnswer check_for_update(UpdaterState& state, const SemVer& current) {
    // An endpoint list from the overrides takes the place of the configured one entirely.
    const auto& endpoints = state.overrides.endpoints ? *state.overrides.endpoints : state.config.endpoints;
    // Each endpoint in turn; the first that answers a usable manifest decides, and when none
    // does, the last failure is the answer.
    std::string failure = std::string(MANIFEST_FETCH_FAILED) + "no endpoint is configured";
    for (const auto& endpoint : endpoints) {
        FetchRequest request = make_request(state, fill_endpoint(endpoint, state.target), MANIFEST_MAX_BYTES);
        request.accept = std::string(MANIFEST_MEDIA_TYPE);
        auto body = fetch_https(request);
        if (!body) {
            failure = std::string(MANIFEST_FETCH_FAILED) + body.error();
            continue;
        }
        auto manifest =
            parse_release_manifest(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
        if (!manifest) {
            failure = manifest.error();
            continue;
        }
        // A manifest with no newer version ends the search at once and clears any pending update,
        // even when later endpoints were not tried.
        if (!offers_update(*manifest, current)) {
            std::lock_guard lock(state.mutex);
            state.pending.reset();
            state.verified.reset();
            return nlohmann::json(nullptr);
        }
        // A newer manifest without an entry for this platform does not end the search; the next
        // endpoint is tried.
        auto release = find_platform_release(*manifest, state.target.key());
        if (!release) {
            failure = release.error();
            continue;
        }
        nlohmann::json metadata = describe_update(*manifest, *release, current, state.target);
        std::lock_guard lock(state.mutex);
        // next_id gives each found update a new id, so a download started for an earlier one will
        // not store its bytes.
        state.pending = PendingUpdate{state.next_id++, manifest->version, std::move(*release)};
        state.verified.reset();
        return metadata;
    }
    return std::unexpected(failure);
}

CommandAnswer download_pending_update(UpdaterState& state) {
    PendingUpdate pending;
    {
        std::lock_guard lock(state.mutex);
        if (!state.pending) return std::unexpected(std::string(UPDATE_NONE_PENDING));
        // Bytes that are already verified are not fetched again.
        if (state.verified) return nlohmann::json(nullptr);
        // Copied so the lock can be released before the long download.
        pending = *state.pending;
    }
    auto bytes = fetch_https(make_request(state, pending.release.url, UPDATE_MAX_BYTES));
    if (!bytes) return std::unexpected(std::string(UPDATE_DOWNLOAD_FAILED) + bytes.error());
    // A failed verification leaves verified unset, so a later download fetches again.
    if (auto verified = verify_update_signature(*bytes, pending.release.signature, state.config.pubkey); !verified)
        return std::unexpected(std::string(describe(verified.error())));

    std::lock_guard lock(state.mutex);
    // A check that ran meanwhile may have replaced the pending update; these bytes belong to
    // the one it replaced.
    if (state.pending && state.pending->id == pending.id) state.verified = std::move(*bytes);
    return nlohmann::json(nullptr);
}

}  // namespace platform::updater
