/*
 * Builds the built-in command groups as plug-ins. An app group answers version, name and
 * identifier from the caller's application handle, and seven further groups carry only a name.
 */
#include "platform/ipc/core_groups.hpp"

#include <array>
#include <string_view>

namespace platform {
namespace {

// A group that routes by name but handles no command.
class CoreGroup : public Plugin {
public:
    explicit CoreGroup(std::string_view name) : m_name(name) {}
    std::string_view name() const override { return m_name; }

private:
    // The view keeps its constructor's argument, so names must outlive the group, as the literals
    // here do.
    std::string_view m_name;
};

class AppGroup final : public CoreGroup {
public:
    AppGroup() : CoreGroup("app") {}

    // Returning false leaves the command unhandled here; returning true means the reply has
    // already been resolved.
    bool handle_command(std::string_view command, CommandCall& call) override {
        const AppHandle& app = call.caller.app;
        if (command == "version") {
            // The version is resolved as its string form, so the page receives a JSON string.
            call.reply.resolve(app.package_info().version.to_string());
        } else if (command == "name") {
            call.reply.resolve(app.package_info().name);
        } else if (command == "identifier") {
            call.reply.resolve(app.config().identifier);
        } else {
            return false;
        }
        return true;
    }
};

constexpr std::array<std::string_view, 7> SILENT_GROUPS = {"event",     "image",   "menu",  "path",
                                                           "resources", "webview", "window"};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> groups;
    // One slot for the app group plus one per silent group: eight in all.
    groups.reserve(1 + SILENT_GROUPS.size());
    // The app group is pushed first, ahead of the silent groups.
    groups.push_back(std::make_unique<AppGroup>());
    for (std::string_view name : SILENT_GROUPS) groups.push_back(std::make_unique<CoreGroup>(name));
    return groups;
}

}  // namespace platform
