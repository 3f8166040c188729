#pragma once
// Writing a file that the user chose in a save panel, so that a save that fails midway leaves
// the previous file exactly as it was.
//
// The bytes go to a temporary file in the target's folder, which is then renamed over the
// target. A new file gets SAVED_FILE_MODE (less the process's file-creation mask); an
// existing file keeps its permission bits and, where the process may set it, its owner. An
// existing file in a folder that refuses new entries is written in place instead. A
// target that is a symbolic link is written through to the file it names. With
// Flush::ToDevice the data and the folder entry reach the storage device before success.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include <sys/types.h>

#include "platform/api/app_handle.hpp"
#include "platform/api/backend.hpp"
#include "src/commands/save_result.hpp"

namespace telva {

inline constexpr mode_t SAVED_FILE_MODE = 0600;

enum class Flush { ToDevice, No };

// Answers the system error number of the first failure.
std::expected<void, int> save_file_replacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                             Flush flush);

// Turns a panel's answer into a local path: an absolute path as it is, a file:// URI decoded;
// anything else is no local file path.
std::expected<std::filesystem::path, std::string> local_path_of(const std::string& location);

// The blocking part of both save commands: shows the save panel and waits for it, then writes
// `bytes` where the user chose. Cancelling answers nothing and touches no file; every failure
// (no panel, a location that is no local file, the write) answers `failure`; success answers the
// path as text.
SaveResult save_through_panel(const platform::AppHandle& app, platform::SavePanelRequest panel,
                              std::span<const std::uint8_t> bytes, Flush flush, std::string_view failure);

}  // namespace telva
