#pragma once
// Reopening the installed application after an update: the bundle three folders above the
// executable is opened anew with the system's open tool, then this instance exits.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/spawn.hpp"
#include "platform/ipc/command.hpp"
#include "platform/runtime/runtime.hpp"

namespace telva {

inline constexpr std::string_view REOPEN_TOOL_PATH = "/usr/bin/open";
inline constexpr std::string_view APP_BUNDLE_EXTENSION = "app";
inline constexpr std::string_view BUNDLE_NOT_FOUND = "Could not locate the installed app";
inline constexpr std::string_view REOPEN_FAILED = "Could not reopen the updated app";

struct ReopenInstalledAppJob {
    std::filesystem::path bundle;
};

// How the tool ended: a normal exit with its code, or the signal that ended it.
using ToolExit = platform::ChildExit;

// The bundle folder three levels above `executable`, whose extension is exactly "app".
std::expected<std::filesystem::path, std::string> locate_installed_bundle(const std::filesystem::path& executable);

platform::Task<platform::CommandAnswer> restart_after_update(platform::CommandCall call);

// Runs the tool with "-n" and the bundle path and waits without a limit. Answers how it ended,
// or the system error's display when it cannot be started or waited for.
std::expected<ToolExit, std::string> reopen_installed_app(ReopenInstalledAppJob job,
                                                          std::string_view tool = REOPEN_TOOL_PATH);

}  // namespace telva
