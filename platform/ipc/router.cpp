#include "platform/ipc/router.hpp"

#include <string>

#include "platform/ipc/envelope.hpp"

namespace platform {

void route_page_message(const CommandRoutes& routes, PageMessage message, CommandReply reply) {
    auto envelope = decode_envelope(routes.invocation_key, std::move(message.message), std::move(message.bytes));
    if (!envelope) {
        if (envelope.error() == EnvelopeFault::Malformed) reply.reject("invalid bridge message: missing command key");
        return;  // without the run's key: no answer at all
    }
    const std::string& key = envelope->cmd;
    auto grants = routes.authority.check_command_call(key, message.origin);
    if (!grants) {
        reply.reject(grants.error());
        return;
    }
    CommandCall call{key, std::move(envelope->payload),
                     Caller{message.origin.webview_label, message.origin.window_label, routes.app}, reply,
                     std::move(*grants)};
    if (key.starts_with("plugin:")) {
        std::string_view rest = std::string_view(key).substr(7);
        auto bar = rest.find('|');
        std::string_view plugin_name = rest.substr(0, bar);
        std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        for (const auto& plugin : routes.plugins) {
            if (plugin->name() != plugin_name) continue;
            std::string command_name(command);
            if (!plugin->handle_command(command_name, call)) reply.reject("Command " + command_name + " not found");
            return;
        }
        reply.reject("plugin " + std::string(plugin_name) + " not found");
        return;
    }
    std::string name = key;
    if (!routes.handler || !routes.handler(std::move(call))) reply.reject("Command " + name + " not found");
}

}  // namespace platform
