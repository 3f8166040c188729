#pragma once
// Saving a company-connection file that the page hands over as text.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ipc/command.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/commands/results.hpp"

namespace telva {

inline constexpr std::size_t CONNECTION_MAX_BYTES = 16'384;
inline constexpr std::string_view CONNECTION_FORMAT_TAG = "wendmark-company-connection";
inline constexpr std::int64_t CONNECTION_FORMAT_VERSION = 2;
inline constexpr std::string_view CONNECTION_FILE_NAME = "company-connection.json";
inline constexpr std::string_view INVALID_CONNECTION = "Invalid connection file";
inline constexpr std::string_view CONNECTION_SAVE_FAILED = "Could not save connection file";

struct WriteConnectionFileJob {
    platform::AppHandle app;
    std::string contents;
};

// The size limit first, then one JSON value with "format", "version" and "connection".
bool is_valid_connection_file(std::string_view contents);

platform::Task<platform::CommandAnswer> save_company_connection(platform::CommandCall call);
SaveResult write_connection_file(WriteConnectionFileJob job);

}  // namespace telva
