#pragma once
// The setup hook: vault folder, start-up language and menu, language watcher, engine start.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/api/app_handle.hpp"

namespace telva {

inline constexpr std::string_view VAULT_FOLDER_NAME = "quor-next-vault";
inline constexpr std::string_view VAULT_ENV_VAR = "QUOR_VADE_VAULT";

std::expected<std::filesystem::path, std::string> resolve_vault_dir(const platform::AppHandle& app);

// Every error ends the program at start-up (the framework reports it).
std::expected<void, std::string> setup_app(const platform::AppHandle& app);

}  // namespace telva
