#include "platform/ipc/router.hpp"

#include <string>

#include "platform/ipc/envelope.hpp"

namespace platform {
namespace {

// Whether the origin that the page's script reported is the committed page's. Both are written
// from the same address by the same rule, so text equality is the rule; only a difference is
// looked at again with the address parser, which a page's own serialisation might not match.
bool from_committed_page(std::string_view reported, const PageAddress& committed) {
    if (reported == committed.origin()) return true;
    // A committed address that does not parse allows nothing, so no call is judged wrongly.
    if (!committed.url()) return true;
    std::string reported_address(reported);
    reported_address += "/";
    auto parsed = parse_url(reported_address);
    const Url& page = *committed.url();
    return parsed && parsed->protocol == page.protocol && parsed->hostname == page.hostname &&
           parsed->port == page.port;
}

}  // namespace

Routing route_page_message(const CommandRoutes& routes, const PageMessage& message, CommandReply reply) {
    auto head = decode_head(routes.invocation_key, message.head);
    if (!head) {
        if (head.error() == EnvelopeFault::Unauthenticated) return Routing::Dropped;
        reply.reject(INVALID_MESSAGE);
        return Routing::Answered;
    }
    const std::string_view key = head->cmd;
    // A call still in flight from a page that has since been replaced, or from a document whose
    // address no longer says where it came from: it is not the committed page's call. A page
    // that is really gone never hears the refusal.
    if (!head->key_well_formed || !from_committed_page(head->origin, message.origin.page_address)) {
        reply.reject(CommandAuthority::refusal_text(key));
        return Routing::Answered;
    }
    auto grants = routes.authority.check_command_call(key, message.origin);
    if (!grants) {
        reply.reject(grants.error());
        return Routing::Answered;
    }
    if (head->body_apart && !message.body) return Routing::BodyWanted;
    if (!head->body_apart && message.body) {
        reply.reject(INVALID_MESSAGE);
        return Routing::Answered;
    }
    auto payload = decode_body(head->body, head->body_apart ? message.body() : std::string(head->rest));
    if (!payload) {
        reply.reject(INVALID_MESSAGE);
        return Routing::Answered;
    }
    CommandCall call{std::string(key), std::move(*payload),
                     Caller{message.origin.webview_label, message.origin.window_label, routes.app}, reply,
                     std::move(*grants)};
    if (key.starts_with("plugin:")) {
        std::string_view rest = key.substr(7);
        auto bar = rest.find('|');
        std::string_view plugin_name = rest.substr(0, bar);
        std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        for (const auto& plugin : routes.plugins) {
            if (plugin->name() != plugin_name) continue;
            if (!plugin->handle_command(command, call)) reply.reject("Command " + std::string(command) + " not found");
            return Routing::Answered;
        }
        reply.reject("plugin " + std::string(plugin_name) + " not found");
        return Routing::Answered;
    }
    std::string name(key);
    if (!routes.handler || !routes.handler(std::move(call))) reply.reject("Command " + name + " not found");
    return Routing::Answered;
}

}  // namespace platform
