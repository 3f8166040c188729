#include "platform/ipc/command.hpp"

#include <atomic>
#include <cmath>
#include <optional>
#include <string_view>

namespace platform {
namespace {

using Json = nlohmann::json;

// Builds the parsed value like the JSON reader's own builder, except that an array that is a
// member of the top-level object is collected as packed bytes for as long as it holds only
// integers 0 to 255: a document's 2,000,000 bytes then cost one byte each instead of a JSON
// value each. The first other element turns it back into an ordinary array.
class ArgumentsBuilder {
public:
    explicit ArgumentsBuilder(Json& root) : m_root(root) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (!m_open.empty() && m_open.back()->is_binary() && value <= 255) {
            m_open.back()->get_binary().push_back(static_cast<std::uint8_t>(value));
            return true;
        }
        return put(value) != nullptr;
    }
    bool number_float(Json::number_float_t value, const std::string&) { return put(value) != nullptr; }
    bool string(std::string& value) { return put(std::move(value)) != nullptr; }
    bool binary(Json::binary_t& value) { return put(std::move(value)) != nullptr; }
    bool start_object(std::size_t) {
        m_open.push_back(put(Json::object()));
        return true;
    }
    bool key(std::string& key) {
        m_key = std::move(key);
        return true;
    }
    bool end_object() {
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        bool top_level_member = m_open.size() == 1 && m_open.back()->is_object();
        m_open.push_back(put(top_level_member ? Json::binary({}) : Json::array()));
        return true;
    }
    bool end_array() {
        m_open.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    Json* put(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& container = *m_open.back();
        if (container.is_binary()) unpack(container);
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        Json& slot = container[m_key];  // a repeated key: the last counts
        slot = std::move(value);
        return &slot;
    }
    static void unpack(Json& packed) {
        Json array = Json::array();
        for (std::uint8_t byte : packed.get_binary()) array.push_back(byte);
        packed = std::move(array);
    }

    Json& m_root;
    std::vector<Json*> m_open;
    std::string m_key;
};

std::optional<char32_t> hex_unit(std::string_view text, std::size_t pos) {
    if (pos + 4 > text.size()) return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = pos; i < pos + 4; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<char32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<char32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<char32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A page's string may hold a surrogate without its other half. The page writes one as an escape
// ("\ud800"), or, had it come through a lenient text conversion, as the three bytes of its
// code unit; the JSON reader refuses either, and the whole text with it, keys the command never
// reads included. Each is rewritten in place as U+FFFD, in the same number of bytes (the escape
// "\ufffd", or the character's three bytes), so that a key holding one reads as text with the
// replacement character. Inside strings only; what the reader refuses for other reasons stays.
void read_lone_surrogates_as_replacement(std::string& text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!in_string) {
            in_string = byte == '"';
            continue;
        }
        if (byte == '"') {
            in_string = false;
        } else if (byte == '\\') {
            if (i + 1 >= text.size()) return;
            if (text[i + 1] != 'u') {
                ++i;  // a one-character escape, "\\" and "\"" among them
                continue;
            }
            const auto unit = hex_unit(text, i + 2);
            if (!unit) continue;
            if (is_high_surrogate(*unit) && i + 11 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
                const auto next = hex_unit(text, i + 8);
                if (next && is_low_surrogate(*next)) {
                    i += 11;  // a pair, one code point
                    continue;
                }
            }
            if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) text.replace(i + 2, 4, "fffd");
            i += 5;
        } else if (byte == 0xED && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0 &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
            text.replace(i, 3, "\xEF\xBF\xBD");
            i += 2;
        }
    }
}

// Packed bytes are an array of numbers to everyone but take_bytes.
void unpack_in_place(Json& value) {
    if (!value.is_binary()) return;
    Json array = Json::array();
    for (std::uint8_t byte : value.get_binary()) array.push_back(byte);
    value = std::move(array);
}

}  // namespace

struct CommandReply::Shared {
    Sink sink;
    std::atomic<bool> answered{false};
};

CommandReply::CommandReply(Sink sink) : m_shared(std::make_shared<Shared>()) { m_shared->sink = std::move(sink); }

void CommandReply::resolve(const nlohmann::json& value) const {
    if (!m_shared || m_shared->answered.exchange(true)) return;
    m_shared->sink(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CommandReply::reject(std::string_view text) const {
    if (!m_shared || m_shared->answered.exchange(true)) return;
    m_shared->sink(false,
                   nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool CommandReply::answered() const { return m_shared && m_shared->answered.load(); }

void send_reply(const CommandReply& reply, const CommandAnswer& answer) {
    if (answer) {
        reply.resolve(*answer);
    } else {
        reply.reject(answer.error());
    }
}

std::string describe_unexpected(const nlohmann::json& value, std::string_view expected) {
    std::string found;
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        found = "null";
        break;
    case nlohmann::json::value_t::boolean:
        found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        break;
    case nlohmann::json::value_t::number_integer:
        found = "integer `" + value.dump() + "`";
        break;
    case nlohmann::json::value_t::number_unsigned:
        found = "integer `" + value.dump() + "`";
        break;
    case nlohmann::json::value_t::number_float:
        found = "floating point `" + value.dump() + "`";
        break;
    case nlohmann::json::value_t::string:
        found = "string " + value.dump();
        break;
    case nlohmann::json::value_t::array:
        found = "sequence";
        break;
    case nlohmann::json::value_t::object:
        found = "map";
        break;
    default:
        found = "value";
        break;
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
    if (!m_parsed) {
        // A text that does not parse is no object and so has no keys.
        m_parsed.emplace();
        ArgumentsBuilder builder(*m_parsed);
        read_lone_surrogates_as_replacement(json->text);
        if (!nlohmann::json::sax_parse(json->text, &builder)) *m_parsed = nullptr;
        json->text = {};
        json->text.shrink_to_fit();
    }
    if (m_parsed->is_object()) {
        auto it = m_parsed->find(key);
        if (it != m_parsed->end()) return &*it;
    }
    return std::unexpected(error(key, "command " + m_command + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> ArgumentReader::take_string(std::string_view key) {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    unpack_in_place(**value);
    if (!(*value)->is_string()) return std::unexpected(error(key, describe_unexpected(**value, "a string")));
    return std::move((*value)->get_ref<std::string&>());
}

std::expected<nlohmann::json, std::string> ArgumentReader::take_json(std::string_view key) {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    unpack_in_place(**value);
    return std::move(**value);
}

std::expected<std::vector<std::uint8_t>, std::string> ArgumentReader::take_bytes(std::string_view key) {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    if ((*value)->is_binary()) return std::vector<std::uint8_t>(std::move((*value)->get_binary()));
    const nlohmann::json& array = **value;
    if (!array.is_array()) return std::unexpected(error(key, describe_unexpected(array, "a sequence")));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(array.size());
    for (const auto& element : array) {
        if (element.is_number_unsigned()) {
            auto n = element.get<std::uint64_t>();
            if (n > 255)
                return std::unexpected(error(key, "invalid value: integer `" + element.dump() + "`, expected u8"));
            bytes.push_back(static_cast<std::uint8_t>(n));
        } else if (element.is_number_integer()) {
            return std::unexpected(error(key, "invalid value: integer `" + element.dump() + "`, expected u8"));
        } else {
            return std::unexpected(error(key, describe_unexpected(element, "u8")));
        }
    }
    return bytes;
}

}  // namespace platform
