#pragma once
// The framework's built-in command groups, routed like plug-ins ("plugin:app|version"). Only
// the application group answers commands: its name, version and identifier. Every other
// command of every group is unknown here and answered "Command {} not found". There is no tray
// group: the application shows no tray icon.

#include <memory>
#include <vector>

#include "platform/ipc/plugin.hpp"

namespace platform {

// The groups app, event, image, menu, path, resources, webview and window, in that order.
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

}  // namespace platform
