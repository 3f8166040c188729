#pragma once
// One message from a page's bridge script, with its sender as the shell knows it, and the way
// its single answer travels back.

#include <functional>
#include <string>

#include "platform/acl/authority.hpp"

namespace platform {

struct PageMessage {
    CallOrigin origin;
    std::string head;  // the envelope's head (platform/ipc/envelope.hpp), or the whole call
    // Reads the body of a call whose body travels apart, once the page has sent it. Called at
    // most once, during the routing of the message and on its thread, and only when the call
    // has passed the check. Empty: the page has not sent it (yet), or the body is in the head.
    std::function<std::string()> body;
};

// What became of a page message.
enum class Routing {
    Dropped,   // without the run's key: no answer comes
    Answered,  // answered, or handed to a handler that answers it
    // The head of a call whose body travels apart passed the check, and its reply is left
    // unanswered: the backend asks the page for the body and hands the message in again with it.
    BodyWanted,
};

// Receives (resolved?, JSON text of the value or of the error string). It may be called from
// any thread; the backend moves the answer to the page's thread.
using ReplySink = std::function<void(bool resolved, std::string json_text)>;

}  // namespace platform
