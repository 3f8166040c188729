#pragma once
// Plug-ins: named bundles of platform features with their own initialisation, page scripts and
// commands ("plugin:<name>|<command>").

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/app_handle.hpp"
#include "platform/ipc/command.hpp"

namespace platform {

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Runs at build, in registration order. `settings` is the plug-in's entry of the
    // configuration's plug-in settings, or null.
    virtual std::expected<void, std::string> initialize(const AppHandle& app, const nlohmann::json& settings) {
        (void)app;
        (void)settings;
        return {};
    }
    // Scripts added to the top frame of every page.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // Handles `command` (the part after the bar). False when the plug-in has no such command;
    // the framework then answers "Command {} not found".
    virtual bool handle_command(std::string_view command, CommandCall& call) {
        (void)command;
        (void)call;
        return false;
    }
};

}  // namespace platform
