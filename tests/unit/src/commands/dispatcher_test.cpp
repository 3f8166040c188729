/*
 * Tests dispatch_command, which matches a call's name exactly against five commands. For any other
 * name it returns false and leaves the reply unanswered for the framework; for a matching name it
 * runs the command. start_update_engine and stop_update_engine answer before dispatch returns and
 * never read the payload. The others read their arguments and answer from posted work, which
 * RecordedReply::wait drives through the backend. Argument errors reproduce the framework's texts,
 * one key at a time in a fixed order. The fixture's executable lies in an empty temporary folder,
 * so engine starts fail with the missing-file text and restart_after_update finds no bundle.
 */
#include "src/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include "src/engine_control.hpp"
#include "src/managed_state.hpp"
#include "tests/fixtures/command_fixture.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace telva {
namespace {

using namespace testing;

// An application whose engine is missing: its executable lies in an empty folder, so an engine
// start answers the system's text for a missing file.
class Dispatcher : public ::testing::Test {
protected:
    // app is optional and emplaced here because its options need dir's path; dir is declared
    // earlier and so already exists.
    Dispatcher() {
        TestAppOptions options;
        options.executable = dir / "quor-next";
        app.emplace(options);
        app->launch();
        // An empty ServerProcess is registered so the engine commands have a process slot to look
        // up.
        register_server_process(app->handle(), ServerProcess{});
        // Each command's file lands at dir/chosen-<default name>, so every command's output has
        // its own predictable path.
        app->backend().save_panel_script = [this](const platform::SavePanelRequest& request) {
            return std::optional<std::string>((dir / ("chosen-" + request.default_name)).string());
        };
    }

    TempDir dir;
    std::optional<TestApp> app;
};

// ---- matching -------------------------------------------------------------------------------

TEST_F(Dispatcher, DeclinesEveryNameThatIsNotExactlyOneOfTheFive) {
    // These are near misses: changed case, a leading or trailing blank or newline, one letter
    // short or extra, an embedded NUL (the explicit length 19 keeps it), an empty name and a name
    // shaped like a plugin call. Only exact byte matches are taken.
    const std::string names[] = {
        "Save_work_document",
        "save_work_document ",
        " save_work_document",
        "SAVE_WORK_DOCUMENT",
        "stop_update_Engine",
        "Start_update_engine",
        "restart_after_update\n",
        "save_company_connectio",
        "save_company_connectionx",
        "save_work_documen",
        std::string("stop_update_engine\0", 19),
        "save_work_document_",
        "",
        "plugin:dialog|open",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(nlohmann::json(name).dump());
        RecordedReply reply;
        EXPECT_FALSE(dispatch_command(make_call(app->handle(), name, json_payload({{"name", "a.docx"}}), reply)));
        // A declined call is released unanswered: the framework answers it.
        app->backend().run_pending();
        EXPECT_FALSE(reply.answered());
    }
    // No declined name got as far as a save panel.
    EXPECT_TRUE(app->backend().save_panels.empty());
}

TEST_F(Dispatcher, EachNameReachesItsOwnBody) {
    struct Case {
        std::string name;
        platform::Payload payload;
        bool inline_command;
        bool resolved;
        std::string error;
    };
    // restart_after_update fails for any payload because the fixture's executable is not inside a
    // bundle. The start cases fail only because the engine is missing, not because of their bytes
    // or their invalid JSON.
    const Case cases[] = {
        // The two names of length 18.
        {"save_work_document", json_payload(nlohmann::json::object()), false, false,
         "invalid args `name` for command `save_work_document`: command save_work_document missing required key name"},
        {"stop_update_engine", json_payload(nlohmann::json::object()), true, true, ""},
        // The payload of an inline command is never read, not even a raw byte body.
        {"start_update_engine", platform::BytesPayload{{0xFF, 0x00, 0x7B}}, true, false,
         "No such file or directory (os error 2)"},
        {"start_update_engine", platform::JsonPayload{"not json at all"}, true, false,
         "No such file or directory (os error 2)"},
        {"stop_update_engine", platform::BytesPayload{{1, 2, 3}}, true, true, ""},
        {"restart_after_update", json_payload(nlohmann::json::object()), false, false,
         "Could not locate the installed app"},
        {"restart_after_update", platform::BytesPayload{{9}}, false, false, "Could not locate the installed app"},
        {"save_company_connection", json_payload(nlohmann::json::object()), false, false,
         "invalid args `contents` for command `save_company_connection`: command save_company_connection missing "
         "required key contents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedReply reply;
        ASSERT_TRUE(dispatch_command(make_call(app->handle(), c.name, c.payload, reply)));
        // The inline commands have answered when the dispatcher returns.
        if (c.inline_command) {
            EXPECT_TRUE(reply.answered());
        }
        auto answer = reply.wait(app->backend());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->resolved, c.resolved);
        if (c.resolved) {
            EXPECT_TRUE(answer->value.is_null());
        } else {
            EXPECT_EQ(answer->error(), c.error);
        }
        // Each call reaches the reply sink exactly once, so no command answers twice.
        EXPECT_EQ(reply.sink_calls(), 1);
    }
    // No engine was started by the failing starts.
    EXPECT_TRUE(stop_engine(app->handle()));
}

TEST_F(Dispatcher, StartUpdateEngineRunsTheEngineWhateverThePayload) {
    // With an engine beside the executable, a raw byte body still starts it.
    TempDir engine_dir;
    // The engine is a link named after the executable with "-server" added, placed in the same
    // folder.
    std::filesystem::create_symlink(std::filesystem::path(TEST_HELPERS_DIR) / "stdin_wait_engine",
                                    engine_dir / "quor-next-server");
    TestAppOptions options;
    options.executable = engine_dir / "quor-next";
    TestApp with_engine(options);
    with_engine.launch();
    register_server_process(with_engine.handle(), ServerProcess{});

    auto started = call_command(with_engine, "start_update_engine", platform::BytesPayload{{0x50, 0x4B}});
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->is_null()) << started->value.dump();
    {
        // The guard holds the child's lock only until the closing brace, so it is released before
        // stop_update_engine below clears the child.
        auto guard = lookup_server_process(with_engine.handle()).child.lock();
        EXPECT_TRUE(guard->has_value());
    }
    // The stray app key in the payload has no effect on the stop.
    auto stopped = call_command(with_engine, "stop_update_engine", json_payload({{"app", "ignored"}}));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());
    auto guard = lookup_server_process(with_engine.handle()).child.lock();
    EXPECT_FALSE(guard->has_value());
}

TEST_F(Dispatcher, ATaskCommandIsAnsweredOnlyWhenItsTaskEnds) {
    RecordedReply reply;
    ASSERT_TRUE(dispatch_command(make_call(app->handle(), "save_work_document",
                                           json_payload({{"name", "late.docx"}, {"bytes", {0x50, 0x4B}}}), reply)));
    // The panel is posted to this thread and has not run yet, so nothing can have answered.
    EXPECT_FALSE(reply.answered());
    EXPECT_TRUE(app->backend().save_panels.empty());
    auto answer = reply.wait(app->backend());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, (dir / "chosen-late.docx").string());
    EXPECT_EQ(app->backend().save_panels.size(), 1u);
}

// ---- arguments ------------------------------------------------------------------------------

struct ArgumentCase {
    // The command name, the body sent, and the expected text of the rejection.
    const char* what;
    std::string command;
    platform::Payload payload;
    std::string answer;  // the rejection's text
};

// For example, arg_error("name", "save_work_document", "x") gives "invalid args `name` for command
// `save_work_document`: x".
std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing(std::string_view key, std::string_view command) {
    return arg_error(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

// The reason the framework gives when a command needing a value for key receives a raw byte body
// instead.
std::string bytes_body(std::string_view key, std::string_view command) {
    return arg_error(key, command,
                     "command " + std::string(command) + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
}

platform::Payload raw_json(std::string text) { return platform::JsonPayload{std::move(text)}; }

TEST_F(Dispatcher, ArgumentsAreTakenInOrderWithTheFrameworksTexts) {
    const std::string doc = "save_work_document";
    const std::string conn = "save_company_connection";
    // Name is checked before bytes. A body that is not an object or not JSON counts as missing its
    // first key. Bytes must be integers from 0 to 255, so a value written 8e1 is refused as the
    // float 80.0. An empty name or empty bytes passes the argument checks and is refused by the
    // command itself. A lone surrogate is ignored in a key nobody reads but reaches the command
    // inside contents.
    const ArgumentCase cases[] = {
        {"no keys at all: the first page argument", doc, raw_json("{}"), missing("name", doc)},
        {"only bytes", doc, raw_json(R"({"bytes":[80,75]})"), missing("name", doc)},
        {"only name", doc, raw_json(R"({"name":"a.docx"})"), missing("bytes", doc)},
        {"keys are case-sensitive", doc, raw_json(R"({"Name":"a.docx","Bytes":[80,75]})"), missing("name", doc)},
        {"not an object", doc, raw_json(R"([{"name":"a.docx"}])"), missing("name", doc)},
        {"not JSON", doc, raw_json(R"({"name":"a.docx",)"), missing("name", doc)},
        {"empty text", doc, raw_json(""), missing("name", doc)},
        {"raw byte body", doc, platform::BytesPayload{{0x50, 0x4B}}, bytes_body("name", doc)},
        {"name wrong before bytes wrong", doc, raw_json(R"({"name":5,"bytes":[256]})"),
         arg_error("name", doc, "invalid type: integer `5`, expected a string")},
        {"name null", doc, raw_json(R"({"name":null,"bytes":[]})"),
         arg_error("name", doc, "invalid type: null, expected a string")},
        {"name array", doc, raw_json(R"({"name":["a.docx"],"bytes":[]})"),
         arg_error("name", doc, "invalid type: sequence, expected a string")},
        {"byte 256", doc, raw_json(R"({"name":"a.docx","bytes":[80,75,256]})"),
         arg_error("bytes", doc, "invalid value: integer `256`, expected u8")},
        {"byte -1", doc, raw_json(R"({"name":"a.docx","bytes":[80,-1]})"),
         arg_error("bytes", doc, "invalid value: integer `-1`, expected u8")},
        {"byte 1.5", doc, raw_json(R"({"name":"a.docx","bytes":[1.5]})"),
         arg_error("bytes", doc, "invalid type: floating point `1.5`, expected u8")},
        {"byte written with an exponent", doc, raw_json(R"({"name":"a.docx","bytes":[8e1]})"),
         arg_error("bytes", doc, "invalid type: floating point `80.0`, expected u8")},
        {"byte as text", doc, raw_json(R"({"name":"a.docx","bytes":[80,"75"]})"),
         arg_error("bytes", doc, "invalid type: string \"75\", expected u8")},
        {"byte null", doc, raw_json(R"({"name":"a.docx","bytes":[null]})"),
         arg_error("bytes", doc, "invalid type: null, expected u8")},
        {"bytes as text", doc, raw_json(R"({"name":"a.docx","bytes":"PK"})"),
         arg_error("bytes", doc, "invalid type: string \"PK\", expected a sequence")},
        {"bytes as object", doc, raw_json(R"({"name":"a.docx","bytes":{"0":80}})"),
         arg_error("bytes", doc, "invalid type: map, expected a sequence")},
        {"an empty array reaches the command", doc, raw_json(R"({"name":"a.docx","bytes":[]})"),
         "Invalid document file"},
        {"an empty name reaches the command", doc, raw_json(R"({"name":"","bytes":[80,75]})"), "Invalid document file"},
        {"connection without contents", conn, raw_json(R"({"content":"{}"})"), missing("contents", conn)},
        {"contents a number", conn, raw_json(R"({"contents":5})"),
         arg_error("contents", conn, "invalid type: integer `5`, expected a string")},
        {"contents an object", conn, raw_json(R"({"contents":{"format":"wendmark-company-connection"}})"),
         arg_error("contents", conn, "invalid type: map, expected a string")},
        {"connection as a raw byte body", conn, platform::BytesPayload{{'{', '}'}}, bytes_body("contents", conn)},
        {"empty contents reach the command", conn, raw_json(R"({"contents":""})"), "Invalid connection file"},
        {"a lone surrogate in a key the command never reads", doc,
         raw_json(R"({"name":"a.docx","bytes":[1],"note":"\ud800"})"), "Invalid document file"},
        {"contents holding a lone surrogate reach the command", conn, raw_json(R"({"contents":"\ud800"})"),
         "Invalid connection file"},
        {"a lone surrogate beside a missing key", doc, raw_json(R"({"name":"a.docx","\udc00":[80,75]})"),
         missing("bytes", doc)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedReply reply;
        ASSERT_TRUE(dispatch_command(make_call(app->handle(), c.command, c.payload, reply)));
        auto answer = reply.wait(app->backend());
        ASSERT_TRUE(answer);
        // Every case here ends in a rejection, whether from the argument checks or from the
        // command.
        EXPECT_FALSE(answer->resolved);
        EXPECT_EQ(answer->error(), c.answer);
    }
    // Every call ended before a panel was shown.
    EXPECT_TRUE(app->backend().save_panels.empty());
}

TEST_F(Dispatcher, AnAppKeySentByThePageChangesNothing) {
    const std::string contents = R"({"format":"wendmark-company-connection","version":2,"connection":{}})";
    // An app key of any type is ignored: the file is still written at the chosen path.
    const nlohmann::json payloads[] = {
        {{"app", nullptr}, {"contents", contents}},
        {{"app", {{"runtime", 0}}}, {"contents", contents}},
        {{"app", "main"}, {"contents", contents}},
    };
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload.dump());
        // Removing the file first means the read below checks this call's write and not an earlier
        // one.
        std::filesystem::remove(dir / "chosen-company-connection.json");
        auto answer = call_command(*app, "save_company_connection", payload);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value, (dir / "chosen-company-connection.json").string());
        EXPECT_EQ(read_file(dir / "chosen-company-connection.json"), contents);
    }
    // With an app key the restart still fails for the same reason as without one.
    auto restart = call_command(*app, "restart_after_update", nlohmann::json{{"app", 1}});
    ASSERT_TRUE(restart);
    EXPECT_EQ(restart->error(), "Could not locate the installed app");
}

}  // namespace
}  // namespace telva
