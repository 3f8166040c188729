#include "src/commands/company_connection.hpp"

#include <nlohmann/json.hpp>

#include "src/commands/saved_file.hpp"

namespace telva {

bool is_valid_connection_file(std::string_view contents) {
    if (contents.size() > CONNECTION_MAX_BYTES) return false;
    // The reader refuses a byte-order mark here as text before the value.
    if (contents.starts_with("\xEF\xBB\xBF")) return false;
    // The reader takes a NUL for the end of the text; a raw NUL is never valid JSON text.
    if (contents.find('\0') != std::string_view::npos) return false;
    auto value = nlohmann::json::parse(contents, nullptr, false, false);
    if (value.is_discarded() || !value.is_object()) return false;
    auto format = value.find("format");
    if (format == value.end() || !format->is_string() || format->get_ref<const std::string&>() != CONNECTION_FORMAT_TAG)
        return false;
    // An integer written as such; 2.0 and 2e0 are floating-point numbers.
    auto version = value.find("version");
    if (version == value.end() || !(version->is_number_integer() || version->is_number_unsigned())) return false;
    if (version->is_number_unsigned() ? version->get<std::uint64_t>() != 2u
                                      : version->get<std::int64_t>() != CONNECTION_FORMAT_VERSION)
        return false;
    auto connection = value.find("connection");
    return connection != value.end() && connection->is_object();
}

platform::Task<platform::CommandAnswer> save_company_connection(platform::CommandCall call) {
    platform::AppHandle app = call.caller.app;
    platform::ArgumentReader args(std::move(call.name), std::move(call.payload));
    auto contents = args.take_string("contents");
    if (!contents) co_return std::unexpected(contents.error());
    if (!is_valid_connection_file(*contents)) co_return std::unexpected(std::string(INVALID_CONNECTION));

    // Named before the co_await: g++ 12 destroys the captures of a lambda temporary inside a
    // co_await expression twice.
    auto work = [job = WriteConnectionFileJob{app, std::move(*contents)}]() mutable {
        return write_connection_file(std::move(job));
    };
    auto result = co_await platform::run_blocking(app.runtime(), std::move(work));
    if (!result) co_return std::unexpected(std::string(CONNECTION_SAVE_FAILED));
    co_return save_answer(*result);
}

SaveResult write_connection_file(WriteConnectionFileJob job) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(job.contents.data()),
                                        job.contents.size());
    return save_through_panel(job.app, {std::string(CONNECTION_FILE_NAME), {{"JSON", {"json"}}}}, bytes, Flush::No,
                              CONNECTION_SAVE_FAILED);
}

}  // namespace telva
