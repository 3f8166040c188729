#pragma once
// What the save commands answer: the saved path as text, nothing when the user cancelled, or
// an error text.

#include <expected>
#include <optional>
#include <string>

#include "platform/ipc/command.hpp"

namespace telva {

using SaveResult = std::expected<std::optional<std::string>, std::string>;

inline platform::CommandAnswer to_answer(const SaveResult& result) {
    if (!result) return std::unexpected(result.error());
    if (!*result) return nlohmann::json(nullptr);
    return nlohmann::json(**result);
}

}  // namespace telva
