#pragma once
// One message from a page's bridge script, with its sender as the shell knows it, and the way
// its single answer travels back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/acl/authority.hpp"

namespace platform {

struct PageMessage {
    CallOrigin origin;
    std::string message;                             // header line, "\n", argument JSON text
    std::optional<std::vector<std::uint8_t>> bytes;  // a raw byte body, when the page sent one
};

// Receives (resolved?, JSON text of the value or of the error string). It may be called from
// any thread; the backend moves the answer to the page's thread.
using ReplySink = std::function<void(bool resolved, std::string json_text)>;

}  // namespace platform
