#pragma once
// The application menu in English or Japanese, made of predefined native items.

#include <expected>
#include <string>

#include "platform/api/app_handle.hpp"
#include "platform/api/menu.hpp"

namespace telva {

// The whole menu in one language.
platform::Menu app_menu_description(bool is_japanese);

// Builds the menu and installs it as the application menu, replacing the previous one. The
// framework's error comes back unchanged; the previous menu then stays. Main thread only.
std::expected<void, std::string> build_app_menu(const platform::AppHandle& app, bool is_japanese);

}  // namespace telva
