// Random payloads into the taking of arguments and into the two commands' checks. Nothing here
// may crash, hang or throw, whatever the page sends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/command.hpp"
#include "src/commands/company_connection.hpp"
#include "src/commands/work_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The input as the JSON text of a call, taken in the commands' order, then again (a key
    // taken twice).
    {
        platform::ArgumentReader reader("save_work_document", platform::JsonPayload{text});
        auto name = reader.take_string("name");
        auto bytes = reader.take_bytes("bytes");
        if (name && bytes) (void)telva::is_valid_work_document(*bytes, *name);
        (void)reader.take_bytes("bytes");
        (void)reader.take_string("name");
    }
    {
        platform::ArgumentReader reader("save_company_connection", platform::JsonPayload{text});
        if (auto contents = reader.take_string("contents")) (void)telva::is_valid_connection_file(*contents);
        (void)reader.take_json("contents");
    }
    // The input as a raw byte body.
    {
        platform::ArgumentReader reader("save_work_document",
                                        platform::BytesPayload{std::vector<std::uint8_t>(data, data + size)});
        (void)reader.take_string("name");
        (void)reader.take_bytes("bytes");
    }

    // The checks on their own, with text that need not be UTF-8: the input split into a name
    // and document bytes at a point chosen by the first byte.
    (void)telva::is_valid_connection_file(text);
    std::size_t cut = size == 0 ? 0 : data[0] % size;
    std::string_view name(text.data(), cut);
    std::vector<std::uint8_t> document(data + cut, data + size);
    (void)telva::is_valid_work_document(document, name);
    return 0;
}
