#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The running main executable's path, determined once per process and reused: the path the
// program was started by, refused when it or any folder above it is a symbolic link (the text
// names the first such path, searching from the executable upwards), otherwise made canonical.
std::expected<std::filesystem::path, std::string> current_executable_path();

// The same rule applied to a given starting path; what current_executable_path uses.
std::expected<std::filesystem::path, std::string> resolve_executable_path(const std::filesystem::path& started_as);

}  // namespace platform
