#pragma once
// Exporting a work document (a Word file) that the page hands over as bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/command.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/commands/results.hpp"

namespace telva {

inline constexpr std::size_t DOCUMENT_MIN_BYTES = 2;
inline constexpr std::size_t DOCUMENT_MAX_BYTES = 2'000'000;
inline constexpr std::uint8_t DOCUMENT_SIGNATURE[2] = {0x50, 0x4B};
inline constexpr std::size_t DOCUMENT_NAME_MIN_LEN = 5;
inline constexpr std::size_t DOCUMENT_NAME_MAX_LEN = 600;
inline constexpr std::string_view DOCUMENT_EXTENSION = ".docx";
inline constexpr std::string_view INVALID_DOCUMENT = "Invalid document file";
inline constexpr std::string_view EXPORT_FAILED = "Could not export document";

struct WriteWorkDocumentJob {
    platform::AppHandle app;
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The five checks in order; true when the document may be saved.
bool is_valid_work_document(const std::vector<std::uint8_t>& bytes, std::string_view name);

// The command task: takes `app`, `name`, `bytes`, checks, and waits for the job.
platform::Task<platform::CommandAnswer> save_work_document(platform::CommandCall call);

// The blocking job: save panel, then the file written and flushed.
SaveResult write_work_document(WriteWorkDocumentJob job);

}  // namespace telva
