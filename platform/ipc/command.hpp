#pragma once
// One command call from a page: its record, its one-shot reply, and the taking of arguments.
//
// How a call travels from the page is the envelope's affair (platform/ipc/envelope.hpp); by the
// time a call is a CommandCall it has passed the check and carries its arguments as JSON text or
// a raw byte body.
// The reply resolves the page's promise with a JSON value or rejects it with a JSON string.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/acl/authority.hpp"
#include "platform/api/app_handle.hpp"
#include "platform/api/page_message.hpp"

namespace platform {

// The argument payload exactly as it arrived: JSON text (not yet parsed) or raw bytes.
struct JsonPayload {
    std::string text;
};
struct BytesPayload {
    std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<JsonPayload, BytesPayload>;

// Answers one pending call exactly once; later answers are ignored. Copies share the call, so
// the framework can keep its own copy beside the handler's.
class CommandReply {
public:
    // `sink` receives (resolved?, JSON text of the value or of the error string).
    using Sink = ReplySink;

    explicit CommandReply(Sink sink);
    CommandReply() = default;

    void resolve(const nlohmann::json& value) const;
    void reject(std::string_view text) const;
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// Who made a call, as the shell records it: the calling webview and its window, with the
// application handle.
struct Caller {
    std::string webview_label;
    std::string window_label;
    AppHandle app;
};

struct CommandCall {
    std::string name;
    Payload payload;
    Caller caller;
    CommandReply reply;
    std::vector<const CommandGrant*> grants;
};

// Result of a command: success with a JSON value (null for "nothing") or an error text.
using CommandAnswer = std::expected<nlohmann::json, std::string>;

void send_reply(const CommandReply& reply, const CommandAnswer& answer);

// Takes named arguments out of a call's payload for a named command. The JSON text is parsed
// once, on first use, on the calling thread (a worker thread for task commands). A surrogate
// without its other half, anywhere in the text, reads as U+FFFD.
class ArgumentReader {
public:
    ArgumentReader(std::string command, Payload payload);

    std::expected<std::string, std::string> take_string(std::string_view key);
    // Any JSON value.
    std::expected<nlohmann::json, std::string> take_json(std::string_view key);
    // A JSON array of integers 0 to 255, decoded in order.
    std::expected<std::vector<std::uint8_t>, std::string> take_bytes(std::string_view key);

private:
    std::expected<nlohmann::json*, std::string> lookup(std::string_view key);
    std::string error(std::string_view key, std::string_view reason) const;

    std::string m_command;
    Payload m_payload;
    std::optional<nlohmann::json> m_parsed;
};

// The reader's description of a JSON value where another kind was expected, e.g.
// "invalid type: integer `5`, expected a string".
std::string describe_unexpected(const nlohmann::json& value, std::string_view expected);

}  // namespace platform
