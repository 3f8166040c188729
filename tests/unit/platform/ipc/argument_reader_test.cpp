// Taking arguments out of a call's JSON text: a surrogate without its other half reads as
// U+FFFD wherever it stands, so keys that the command does not read never change its answer, and
// a key that it reads fails only with that key's own argument error.

#include "platform/ipc/command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::ArgumentReader;
using platform::JsonPayload;

// The text each unpaired surrogate half is expected to read as; the rows build their expected
// answers by joining it in once per unpaired half.
const std::string FFFD = "\xEF\xBF\xBD";
const std::string COMMAND = "save_work_document";

// Builds the whole error text that a failed take answers: the key and COMMAND in backticks, then
// the reason. Rows compare complete strings, so this form must agree with the reader's message
// character for character.
std::string arg_error(const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + COMMAND + "`: " + reason;
}

// The reason for an absent key, wrapped by arg_error. For example, missing("name") gives "invalid
// args `name` for command `save_work_document`: command save_work_document missing required key
// name".
std::string missing(const std::string& key) {
    return arg_error(key, "command " + COMMAND + " missing required key " + key);
}

// One row of the table: the payload text, the key taken, and either the string that key must yield
// or the full error text.
struct TextCase {
    const char* what;
    std::string text;
    std::string key;
    std::expected<std::string, std::string> expected;
};

TEST(ArgumentReader, LoneSurrogatesInTextsReadAsTheReplacementCharacter) {
    // Rows fall into three groups. In the first, a surrogate sits in keys or values that are not
    // taken and must not alter the answer. In the second, a surrogate sits inside the taken value:
    // each unpaired half becomes one FFFD, while a valid pair, an escaped backslash or an escaped
    // quote stays as it is. In the last, a failure must stay the same failure: broken JSON or a
    // three-digit escape reads as a text with no keys, and a value of the wrong kind reports its
    // own type error.
    const TextCase cases[] = {
        {"an unread key's value holds one", R"({"name":"a.docx","note":"\ud800"})", "name", "a.docx"},
        {"an unread key's name holds one", R"({"\udc00":1,"name":"a.docx"})", "name", "a.docx"},
        {"deep inside an unread value", R"({"meta":{"\udfffx":["\uDBFF"]},"name":"ok"})", "name", "ok"},
        {"after the read key", R"({"name":"ok","z":"\ud800\ud800"})", "name", "ok"},
        {"a high one in the read key", R"({"name":"a\ud800.docx"})", "name", "a" + FFFD + ".docx"},
        {"a low one in the read key", R"({"name":"\udc00"})", "name", FFFD},
        {"written in capitals", R"({"name":"\uD800"})", "name", FFFD},
        {"two high ones", R"({"name":"\ud800\ud800"})", "name", FFFD + FFFD},
        {"a high one before a plain escape", R"({"name":"\ud800\u0041"})", "name", FFFD + "A"},
        {"a low one before a high one", R"({"name":"\ude00\ud83d"})", "name", FFFD + FFFD},
        {"a high one at the end of the string", R"({"name":"x\ud83d"})", "name", "x" + FFFD},
        {"a pair stays one character", R"({"name":"\ud83d\ude00"})", "name", "\xF0\x9F\x98\x80"},
        {"an escaped backslash is no escape", R"({"name":"x\\ud800"})", "name", "x\\ud800"},
        {"an escaped quote keeps the string open", R"({"name":"\"\ud800"})", "name", "\"" + FFFD},
        {"as the three bytes of its code unit, unread", "{\"name\":\"a\",\"n\":\"\xED\xA0\x80\"}", "name", "a"},
        {"as the three bytes of its code unit, read", "{\"name\":\"\xED\xBF\xBF\"}", "name", FFFD},
        {"a text that is no JSON stays without keys", R"({"name":"\ud800",)", "name", std::unexpected(missing("name"))},
        {"a short escape stays refused", R"({"name":"\ud80"})", "name", std::unexpected(missing("name"))},
        {"the read key of another kind fails with its own text", R"({"name":["\ud800"],"x":"\udc00"})", "name",
         std::unexpected(arg_error("name", "invalid type: sequence, expected a string"))},
        {"an absent key is still missing", R"({"nam\ud800":"a.docx"})", "name", std::unexpected(missing("name"))},
    };
    for (const auto& c : cases) {
        // Names the row in gtest's output, since the loop alone would not show which case failed.
        SCOPED_TRACE(c.what);
        // A fresh reader for each row, so no row sees what an earlier take did.
        ArgumentReader reader(COMMAND, JsonPayload{c.text});
        // Compares the whole std::expected, so a row passes only when both the side (value or
        // error) and the string on that side agree.
        EXPECT_EQ(reader.take_string(c.key), c.expected);
    }
}

TEST(ArgumentReader, LoneSurrogatesBesideBytesLeaveTheBytesAlone) {
    // A surrogate in the neighbouring strings must not disturb the number array between them,
    // including its zero byte.
    ArgumentReader reader(COMMAND, JsonPayload{R"({"name":"\ud800.docx","bytes":[80,75,0],"note":"\udc00"})"});
    EXPECT_EQ(reader.take_string("name"), FFFD + ".docx");
    EXPECT_EQ(reader.take_bytes("bytes"), (std::vector<std::uint8_t>{80, 75, 0}));

    // The wrong-kind error quotes the offending value as it was read, so the replacement text
    // shows up inside the message.
    ArgumentReader wrong(COMMAND, JsonPayload{R"({"bytes":"\ud800"})"});
    EXPECT_EQ(wrong.take_bytes("bytes"),
              std::unexpected(arg_error("bytes", "invalid type: string \"" + FFFD + "\", expected a sequence")));
}

}  // namespace
