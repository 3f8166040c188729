/*
 * Checks and saves a document that the page sends as bytes. save_work_document reads "name" and
 * "bytes" from the command payload and rejects the call unless is_valid_work_document accepts
 * them. It then runs write_work_document on the runtime's blocking pool and turns that job's
 * result into the command answer. The job saves through the save panel with a single "docx" filter
 * and flushes to the device.
 */
#include "src/commands/work_document.hpp"

#include "platform/base/utf8.hpp"

#include "src/commands/saved_file.hpp"

namespace telva {
namespace {

bool allowed_in_name(char32_t cp) {
    if (cp == U'/' || cp == U'\\') return false;
    // Rejects C0 controls, DEL and C1 controls, which are 0x00–0x1F and 0x7F–0x9F.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    return true;
}

}  // namespace

bool is_valid_work_document(const std::vector<std::uint8_t>& bytes, std::string_view name) {
    // The two-byte minimum guarantees that bytes[1] below exists.
    if (bytes.size() < DOCUMENT_MIN_BYTES || bytes.size() > DOCUMENT_MAX_BYTES) return false;
    if (bytes[0] != DOCUMENT_SIGNATURE[0] || bytes[1] != DOCUMENT_SIGNATURE[1]) return false;
    // Length is counted in bytes, not characters: ".docx" alone is 5 bytes, so it passes both this
    // check and the extension check.
    if (name.size() < DOCUMENT_NAME_MIN_LEN || name.size() > DOCUMENT_NAME_MAX_LEN) return false;
    if (!name.ends_with(DOCUMENT_EXTENSION)) return false;
    // A malformed sequence reads as U+FFFD and consumes one byte, so it cannot swallow the
    // character after it.
    for (std::size_t pos = 0; pos < name.size();)
        if (!allowed_in_name(platform::utf8::next_code_point(name, pos))) return false;
    return true;
}

platform::Task<platform::CommandAnswer> save_work_document(platform::CommandCall call) {
    platform::AppHandle app = call.caller.app;
    platform::ArgumentReader args(std::move(call.name), std::move(call.payload));
    auto name = args.take_string("name");
    if (!name) co_return std::unexpected(name.error());
    auto bytes = args.take_bytes("bytes");
    if (!bytes) co_return std::unexpected(bytes.error());
    // Every failed check gives the same message, so the caller cannot tell which one failed.
    if (!is_valid_work_document(*bytes, *name)) co_return std::unexpected(std::string(INVALID_DOCUMENT));

    // Named before the co_await: g++ 12 destroys the captures of a lambda temporary inside a
    // co_await expression twice.
    auto work = [job = WriteWorkDocumentJob{app, std::move(*name), std::move(*bytes)}]() mutable {
        return write_work_document(std::move(job));
    };
    auto result = co_await platform::run_blocking(app.runtime(), std::move(work));
    // Any failure of the blocking job collapses to EXPORT_FAILED.
    if (!result) co_return std::unexpected(std::string(EXPORT_FAILED));
    co_return save_answer(*result);
}

SaveResult write_work_document(WriteWorkDocumentJob job) {
    return save_through_panel(job.app, {job.name, {{"Word", {"docx"}}}}, job.bytes, Flush::ToDevice, EXPORT_FAILED);
}

}  // namespace telva
