#pragma once
// What the commands answer, and how an answer becomes the page's result. `SaveResult` (the two
// saves): the saved path as text, nothing when the user cancelled, or an error text.
// `CommandResult` (relaunch, engine start and stop): nothing, or an error text.

#include <expected>
#include <optional>
#include <string>

#include "platform/ipc/command.hpp"

namespace telva {

using SaveResult = std::expected<std::optional<std::string>, std::string>;
using CommandResult = std::expected<void, std::string>;

// Nothing is null for the page; an error text rejects the call.
inline platform::CommandAnswer save_answer(const SaveResult& result) {
    if (!result) return std::unexpected(result.error());
    if (!*result) return nlohmann::json(nullptr);
    return nlohmann::json(**result);
}

inline platform::CommandAnswer command_answer(const CommandResult& result) {
    if (!result) return std::unexpected(result.error());
    return nlohmann::json(nullptr);
}

}  // namespace telva
