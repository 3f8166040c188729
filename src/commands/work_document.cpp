#include "src/commands/work_document.hpp"

#include <algorithm>

#include "src/commands/saved_file.hpp"

namespace telva {
namespace {

// Code points of a UTF-8 text in order; an invalid byte counts as itself, so that a broken
// sequence cannot swallow the character after it.
template <class F>
bool all_code_points(std::string_view text, F accept) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto continues = [&](std::size_t from, std::size_t count) {
        if (from + count > text.size()) return false;
        for (std::size_t k = from; k < from + count; ++k)
            if ((p[k] & 0xC0u) != 0x80u) return false;
        return true;
    };
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = p[i];
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && continues(i + 1, 1)) {
            cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && continues(i + 1, 2)) {
            cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xF0 && c < 0xF8 && continues(i + 1, 3)) {
            cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
            len = 4;
        }
        if (!accept(cp)) return false;
        i += len;
    }
    return true;
}

bool allowed_in_name(char32_t cp) {
    if (cp == U'/' || cp == U'\\') return false;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    return true;
}

}  // namespace

bool is_valid_work_document(const std::vector<std::uint8_t>& bytes, std::string_view name) {
    if (bytes.size() < DOCUMENT_MIN_BYTES || bytes.size() > DOCUMENT_MAX_BYTES) return false;
    if (bytes[0] != DOCUMENT_SIGNATURE[0] || bytes[1] != DOCUMENT_SIGNATURE[1]) return false;
    if (name.size() < DOCUMENT_NAME_MIN_LEN || name.size() > DOCUMENT_NAME_MAX_LEN) return false;
    if (!name.ends_with(DOCUMENT_EXTENSION)) return false;
    return all_code_points(name, allowed_in_name);
}

platform::Task<platform::CommandAnswer> save_work_document(platform::CommandCall call) {
    platform::AppHandle app = call.caller.app;
    platform::ArgumentReader args(std::move(call.name), std::move(call.payload));
    auto name = args.take_string("name");
    if (!name) co_return std::unexpected(name.error());
    auto bytes = args.take_bytes("bytes");
    if (!bytes) co_return std::unexpected(bytes.error());
    if (!is_valid_work_document(*bytes, *name)) co_return std::unexpected(std::string(INVALID_DOCUMENT));

    // Named before the co_await: g++ 12 destroys the captures of a lambda temporary inside a
    // co_await expression twice.
    auto work = [job = WriteWorkDocumentJob{app, std::move(*name), std::move(*bytes)}]() mutable {
        return write_work_document(std::move(job));
    };
    auto result = co_await platform::run_blocking(app.runtime(), std::move(work));
    if (!result) co_return std::unexpected(std::string(EXPORT_FAILED));
    co_return to_answer(*result);
}

SaveResult write_work_document(WriteWorkDocumentJob job) {
    return save_through_panel(job.app, {job.name, {{"Word", {"docx"}}}}, job.bytes, Flush::ToDevice, EXPORT_FAILED);
}

}  // namespace telva
