#pragma once
// The framework's default application menu: it stands from the build until the program
// installs its own.

#include <string>

#include "platform/api/menu.hpp"

namespace platform {

// The application, Edit and Window menus with the standard items, named after `product_name`.
Menu default_app_menu(const std::string& product_name);

}  // namespace platform
