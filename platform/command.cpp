/*
 * Answers IPC commands and reads their arguments. A CommandReply wraps a sink in shared state
 * whose flag lets only the first resolve or reject reach it, each sending JSON text. send_reply
 * picks one of the two from a CommandAnswer. An ArgumentReader parses a JSON payload once, on the
 * first key asked for. Each take moves a value out of it and builds its error texts through
 * describe_unexpected.
 */
#include "platform/command.hpp"

#include <atomic>
#include <cmath>

namespace platform {

struct CommandReply::Shared {
    Sink sink;
    // Set by the first resolve or reject; exchange makes the check and the set one step, so two
    // threads cannot both reach the sink.
    std::atomic<bool> answered{false};
};

CommandReply::CommandReply(Sink sink) : m_shared(std::make_shared<Shared>()) { m_shared->sink = std::move(sink); }

void CommandReply::resolve(const nlohmann::json& value) const {
    if (!m_shared || m_shared->answered.exchange(true)) return;
    // Compact output with non-ASCII left as it is, and invalid UTF-8 in strings replaced by U+FFFD
    // rather than throwing.
    m_shared->sink(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CommandReply::reject(std::string_view text) const {
    if (!m_shared || m_shared->answered.exchange(true)) return;
    // The rejection text is sent as a JSON string, quoted and escaped.
    m_shared->sink(false, nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace));
}

bool CommandReply::answered() const { return m_shared && m_shared->answered.load(); }

void send_reply(const CommandReply& reply, const CommandAnswer& answer) {
    if (answer) {
        reply.resolve(*answer);
    } else {
        reply.reject(answer.error());
    }
}

// Builds a type-mismatch message: for 3.5 where a string is expected, it reads invalid type:
// floating point `3.5`, expected a string. Strings are shown as their JSON dump, with quotes.
std::string describe_unexpected(const nlohmann::json& value, std::string_view expected) {
    std::string found;
    switch (value.type()) {
        case nlohmann::json::value_t::null: found = "null"; break;
        case nlohmann::json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
        case nlohmann::json::value_t::number_integer: found = "integer `" + value.dump() + "`"; break;
        case nlohmann::json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
        case nlohmann::json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
        case nlohmann::json::value_t::string: found = "string " + value.dump(); break;
        case nlohmann::json::value_t::array: found = "sequence"; break;
        case nlohmann::json::value_t::object: found = "map"; break;
        default: found = "value"; break;
    }
    return "invalid type: " + found + ", expected " + std::string(expected);
}

ArgumentReader::ArgumentReader(std::string command, Payload payload)
    : m_command(std::move(command)), m_payload(std::move(payload)) {}

std::string ArgumentReader::error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + std::string(reason);
}

std::expected<nlohmann::json*, std::string> ArgumentReader::lookup(std::string_view key) {
    auto* json = std::get_if<JsonPayload>(&m_payload);
    if (json == nullptr) {
        return std::unexpected(error(key, "command " + m_command + " expected a value for key " + std::string(key) +
                                              " but the IPC call used a bytes payload"));
    }
    // Parsing without exceptions gives a discarded value for bad text; the source text is then
    // freed, so the parse happens only once.
    if (!m_parsed) {
        // A text that does not parse is no object and so has no keys.
        m_parsed = nlohmann::json::parse(json->text, nullptr, false);
        json->text = {};
        json->text.shrink_to_fit();
    }
    if (m_parsed->is_object()) {
        auto it = m_parsed->find(key);
        // The pointer points into the parsed document, and the take_ methods move out of it, so a
        // later take of the same key finds only what the move left.
        if (it != m_parsed->end()) return &*it;
    }
    return std::unexpected(error(key, "command " + m_command + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> ArgumentReader::take_string(std::string_view key) {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(error(key, describe_unexpected(**value, "a string")));
    return std::move((*value)->get_ref<std::string&>());
}

std::expected<nlohmann::json, std::string> ArgumentReader::take_json(std::string_view key) {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    return std::move(**value);
}

std::expected<std::vector<std::uint8_t>, std::string> ArgumentReader::take_bytes(std::string_view key) {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    const nlohmann::json& array = **value;
    if (!array.is_array()) return std::unexpected(error(key, describe_unexpected(array, "a sequence")));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(array.size());
    for (const auto& element : array) {
        // The parser stores non-negative integers as unsigned, so only these can be bytes. [1,
        // 300] fails on 300, and an empty array gives no bytes.
        if (element.is_number_unsigned()) {
            auto n = element.get<std::uint64_t>();
            if (n > 255) return std::unexpected(error(key, "invalid value: integer `" + element.dump() + "`, expected u8"));
            bytes.push_back(static_cast<std::uint8_t>(n));
        } else if (element.is_number_integer()) {
            // A negative integer such as -1 is never a byte.
            return std::unexpected(error(key, "invalid value: integer `" + element.dump() + "`, expected u8"));
        } else {
            return std::unexpected(error(key, describe_unexpected(element, "u8")));
        }
    }
    return bytes;
}

}  // namespace platform
