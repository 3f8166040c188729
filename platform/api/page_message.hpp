#pragma once
// One message from a page's bridge script, with its sender as the shell knows it, and the way
// its single answer travels back.

#include <functional>
#include <string>

#include "platform/acl/authority.hpp"

namespace platform {

struct PageMessage {
    CallOrigin origin;
    std::string head;  // the envelope's head (platform/ipc/envelope.hpp), or the whole message
    // Reads the envelope's body when it travels apart from the head. Called at most once,
    // during the routing of the message and on its thread, and only when the call has passed
    // the check. Empty: the body follows the key in the head.
    std::function<std::string()> body;
};

// Receives (resolved?, JSON text of the value or of the error string). It may be called from
// any thread; the backend moves the answer to the page's thread.
using ReplySink = std::function<void(bool resolved, std::string json_text)>;

}  // namespace platform
