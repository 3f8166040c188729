#pragma once
// The routing of page messages: a message with the run's invocation key is decoded, checked
// against the command authority and handed to the plug-in it names or to the program's handler.

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "platform/acl/authority.hpp"
#include "platform/api/app_handle.hpp"
#include "platform/api/page_message.hpp"
#include "platform/ipc/command.hpp"
#include "platform/ipc/plugin.hpp"

namespace platform {

// Answers true when it took the call (answered it or handed it to a task), false to decline it.
using CommandHandler = std::function<bool(CommandCall)>;

struct CommandRoutes {
    std::string_view invocation_key;
    const CommandAuthority& authority;
    std::span<const std::unique_ptr<Plugin>> plugins;
    const CommandHandler& handler;
    AppHandle app;
};

// Without the run's key the message is dropped unanswered. The head of a call whose body
// travels apart is checked and, when it passes, left unanswered for the backend to fetch the
// body (Routing::BodyWanted); the message with its body is checked again and routed. Every
// other message is answered. The message is only read.
Routing route_page_message(const CommandRoutes& routes, const PageMessage& message, CommandReply reply);

}  // namespace platform
