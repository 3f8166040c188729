#pragma once
// The services of a running application behind every AppHandle. The framework's core
// implements them; the program and the plug-ins reach them only through AppHandle.

#include <optional>
#include <string>

#include "platform/api/app_context.hpp"
#include "platform/api/backend.hpp"
#include "platform/api/menu.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/state_store.hpp"

namespace platform {

class AppServices {
public:
    virtual ~AppServices() = default;

    virtual const AppContext& app_context() const = 0;
    virtual Backend& app_backend() = 0;
    virtual StateStore& app_state() = 0;
    virtual Runtime& app_runtime() = 0;
    // The home folder of the user database, if it names one.
    virtual std::optional<std::string> home_from_user_database() const = 0;
    // Records `menu` as the application menu and answers the previous one, if any.
    virtual std::optional<Menu> replace_app_menu(Menu menu) = 0;
    virtual std::optional<Menu> current_app_menu() const = 0;
};

}  // namespace platform
