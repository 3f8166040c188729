#pragma once
// Starting and stopping the engine child process.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/api/app_handle.hpp"
#include "src/commands/results.hpp"

namespace telva {

inline constexpr std::string_view ENGINE_SIDECAR_NAME = "quor-next-server";
inline constexpr std::string_view ENGINE_PORT = "8892";
inline constexpr std::string_view UPDATE_TEST_ENGINE_PORT = "18992";
// The bundle identifier of the update-test build (29 bytes).
inline constexpr std::string_view UPDATE_TEST_IDENTIFIER = "com.wendmark.telvaapp.updtest";
inline constexpr std::string_view UPDATE_TEST_VAULT_FOLDER = "vault";
inline constexpr std::string_view APP_SUPPORT_FOLDER = "Library/Application Support";
inline constexpr std::string_view ENGINE_LOCK_FAILED = "Engine lock failed";

CommandResult start_engine(const platform::AppHandle& app);
CommandResult stop_engine(const platform::AppHandle& app);

bool is_update_test_identity(const platform::AppHandle& app);
// "Library/Application Support" in the home folder joined with the bundle identifier; nothing
// is created. "unknown path" without a home folder.
std::expected<std::filesystem::path, std::string> app_data_dir(const platform::AppHandle& app);

}  // namespace telva
