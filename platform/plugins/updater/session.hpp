#pragma once
// The updater's state between commands and the blocking work of `check` and `download`.
// The functions here block on the network: run them as blocking-pool jobs.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/command.hpp"
#include "platform/plugins/updater/manifest.hpp"
#include "platform/plugins/updater/updater.hpp"

namespace platform::updater {

// The update that the last `check` found.
struct PendingUpdate {
    std::uint64_t id = 0;
    SemVer version;
    PlatformRelease release;
};

struct UpdaterState {
    // Set at construction and initialisation, read-only afterwards.
    UpdaterOverrides overrides;
    UpdaterConfig config;
    UpdateTarget target;
    std::string user_agent;

    // Changed by the commands.
    std::mutex mutex;
    std::optional<PendingUpdate> pending;
    // The pending update's bytes once their signature has been verified.
    std::optional<std::vector<std::uint8_t>> verified;
    std::uint64_t next_id = 1;
};

// Fetches the manifest and answers the update's metadata or null (see updater.hpp).
CommandAnswer check_for_update(UpdaterState& state, const SemVer& current);

// Fetches and verifies the pending update; answers null.
CommandAnswer download_pending_update(UpdaterState& state);

}  // namespace platform::updater
