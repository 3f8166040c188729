#pragma once
// The `dialog` plug-in: native save and open panels, and the page scripts that route
// window.alert and window.confirm to its message commands.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/backend.hpp"
#include "platform/ipc/plugin.hpp"

namespace platform::dialog {

// The native dialog service, registered by the plug-in in the state store.
struct DialogService {};

// Shows the save panel on the main thread and waits for its single answer: the chosen
// location (a path, or a URI for a non-local file) or nothing when the user cancelled. Must
// not be called on the main thread. Fails when the dialog service is missing, the loop has
// ended, or the panel's answer can never come.
std::expected<std::optional<std::string>, std::string> ask_save_path(const AppHandle& app, SavePanelRequest request);

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }
    std::expected<void, std::string> initialize(const AppHandle& app, const nlohmann::json& settings) override;
    std::vector<std::string> page_scripts() const override;
    // "open": the file-open panel, answered with the chosen path(s) or null.
    bool handle_command(std::string_view command, CommandCall& call) override;
};

}  // namespace platform::dialog
