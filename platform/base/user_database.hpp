#pragma once

#include <optional>
#include <string>

namespace platform {

// The home folder that the user database names for the calling user, if any.
std::optional<std::string> home_from_user_database();

}  // namespace platform
