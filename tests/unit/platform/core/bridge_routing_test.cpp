// Calls as a page makes them, through the shell's check and routing.
#include <gtest/gtest.h>

#include <future>

#include "platform/base/utf8.hpp"
#include "platform/ipc/envelope.hpp"
#include "tests/fixtures/test_app.hpp"

namespace telva {
namespace {

struct Answer {
    bool answered = false;
    bool resolved = false;
    std::string json;
};

class BridgeRouting : public ::testing::Test {
protected:
    BridgeRouting() { app.launch(); }

    // Sends one message (its head, and its body as the page's script wrote it) and waits briefly
    // for its answer.
    // Without a body apart, the body is the rest of the head's text.
    Answer call(std::string head, std::string page = "http://127.0.0.1:8892/", std::string window = "main",
                std::optional<std::string> body = "{}") {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::CommandReply reply([promise](bool resolved, std::string json) {
            promise->set_value(Answer{true, resolved, std::move(json)});
        });
        platform::PageMessage msg{{window, window, page}, std::move(head), {}};
        if (body) msg.body = [body] { return *body; };
        app.core().handle_page_message(std::move(msg), reply);
        app.backend().run_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::milliseconds(500));
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Answer{};
        return future.get();
    }
    // The head as the page's bridge script writes it.
    std::string envelope(std::string_view cmd, std::string_view origin = "http://127.0.0.1:8892",
                         std::string_view kind_and_form = "jw") {
        std::size_t units = 0;
        for (std::size_t pos = 0; pos < cmd.size();)
            units += platform::utf8::next_code_point(cmd, pos) >= 0x10000 ? 2 : 1;
        return app.core().invocation_key + std::string(origin) + "\n" + std::string(kind_and_form) +
               std::to_string(units) + ":" + std::string(cmd);
    }

    testing::TestApp app;
};

TEST_F(BridgeRouting, AnswersFollowTheCheckAndTheRouting) {
    struct Case {
        const char* cmd;
        const char* page;
        const char* window;
        bool resolved;
        const char* json;
    } cases[] = {
        {"plugin:app|version", "http://127.0.0.1:8892/", "main", true, R"("0.2.0")"},
        {"plugin:app|name", "http://127.0.0.1:8892/any/path?q=1#f", "main", true, R"("Wendmark Telva")"},
        {"plugin:app|identifier", "telva://127.0.0.1/index.html", "main", true, R"("com.wendmark.telvaapp")"},
        {"plugin:app|version", "http://localhost:3242/", "main", true, R"("0.2.0")"},
        {"plugin:app|version", "http://localhost:8892/", "main", false,
         R"("Command plugin:app|version not allowed by ACL")"},
        {"plugin:app|version", "https://127.0.0.1:8892/", "main", false,
         R"("Command plugin:app|version not allowed by ACL")"},
        {"plugin:app|version", "http://127.0.0.1:8893/", "main", false,
         R"("Command plugin:app|version not allowed by ACL")"},
        {"plugin:app|version", "http://127.0.0.1:8892/", "main2", false,
         R"("Command plugin:app|version not allowed by ACL")"},
        {"plugin:tray|new", "http://127.0.0.1:8892/", "main", false, R"("plugin tray not found")"},
        {"plugin:window|title", "http://127.0.0.1:8892/", "main", false, R"("Command title not found")"},
        {"plugin:dialog|save", "http://127.0.0.1:8892/", "main", false,
         R"("Command plugin:dialog|save not allowed by ACL")"},
        {"plugin:dialog|confirm", "http://127.0.0.1:8892/", "main", false,
         R"("Command plugin:dialog|confirm not allowed by ACL")"},
        {"plugin:shell|execute", "http://127.0.0.1:8892/", "main", false,
         R"("Command plugin:shell|execute not allowed by ACL")"},
        {"plugin:process|restart", "http://127.0.0.1:8892/", "main", false,
         R"("Command plugin:process|restart not allowed by ACL")"},
        {"Save_work_document", "http://127.0.0.1:8892/", "main", false,
         R"("Command Save_work_document not allowed by ACL")"},
        {"save_work_document ", "http://127.0.0.1:8892/", "main", false,
         R"("Command save_work_document  not allowed by ACL")"},
        {"save_work_document", "http://localhost:8892/", "main", false,
         R"("Command save_work_document not allowed by ACL")"},
    };
    for (const auto& c : cases) {
        std::string page(c.page);
        Answer answer = call(envelope(c.cmd, platform::PageAddress(page).origin()), page, c.window);
        EXPECT_TRUE(answer.answered) << c.cmd << " from " << c.page;
        EXPECT_EQ(answer.resolved, c.resolved) << c.cmd << " from " << c.page;
        EXPECT_EQ(answer.json, c.json) << c.cmd << " from " << c.page;
    }
}

TEST_F(BridgeRouting, AnAllowedOwnCommandReachesTheDispatcher) {
    // The save task answers its argument error: the call got past the check to the command.
    Answer answer = call(envelope("save_work_document"), "http://127.0.0.1:8892/", "main", R"({"name":"a.docx"})");
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(
        answer.json,
        R"("invalid args `bytes` for command `save_work_document`: command save_work_document missing required key bytes")");
}

TEST_F(BridgeRouting, MessagesWithoutTheKeyGetNoAnswer) {
    const std::string forged[] = {
        "",
        "not json",
        R"({"cmd":"plugin:app|version"})",
        R"({"key":"0000","cmd":"plugin:app|version"})",
        R"({"key":123,"cmd":"plugin:app|version"})",
        R"(["key","cmd"])",
        "\n{}",
        std::string(64, '0') + "http://127.0.0.1:8892\njwplugin:app|version",
        app.core().invocation_key.substr(1) + "http://127.0.0.1:8892\njwplugin:app|version",
    };
    for (const auto& message : forged) EXPECT_FALSE(call(message).answered) << message;
}

TEST_F(BridgeRouting, MalformedMessagesWithTheKeyAreRejected) {
    std::string key = app.core().invocation_key;
    const std::string origin = key + "http://127.0.0.1:8892";
    for (const auto& head : {key, origin, origin + "\nxw18:plugin:app|version", origin + "\njx18:plugin:app|version",
                             origin + "\njwplugin:app|version", origin + "\njw18plugin:app|version",
                             origin + "\njw19:plugin:app|version"}) {
        Answer answer = call(head);
        EXPECT_TRUE(answer.answered) << head;
        EXPECT_FALSE(answer.resolved) << head;
    }
    // Arguments that are not JSON reach the command as having no keys.
    Answer answer = call(envelope("save_company_connection"), "http://127.0.0.1:8892/", "main", "{not json");
    EXPECT_EQ(
        answer.json,
        R"("invalid args `contents` for command `save_company_connection`: command save_company_connection missing required key contents")");
    // A raw byte body: the command says it expected a value.
    answer = call(envelope("save_company_connection", "http://127.0.0.1:8892", "bw"), "http://127.0.0.1:8892/", "main",
                  "\x01\x02\x03");
    EXPECT_EQ(
        answer.json,
        R"("invalid args `contents` for command `save_company_connection`: command save_company_connection expected a value for key contents but the IPC call used a bytes payload")");
}

TEST_F(BridgeRouting, EveryCallFromTheCommittedPageIsAnswered) {
    using namespace std::string_literals;
    struct Case {
        std::string head;
        std::optional<std::string> body;
        bool resolved;
        std::string json;
    } cases[] = {
        // A key with unpaired surrogates (sent as U+FFFD) is never granted.
        {envelope("plugin:app|version\uFFFD", "http://127.0.0.1:8892", "ju"), "{}", false,
         "\"Command plugin:app|version\uFFFD not allowed by ACL\""},
        {envelope("plugin:app|version", "http://127.0.0.1:8892", "ju"), "{}", false,
         R"("Command plugin:app|version not allowed by ACL")"},
        // Every character of the key reaches the refusal, a NUL and a line feed included.
        {envelope("plugin:app|version\0tail\nmore"s), "{}", false,
         R"("Command plugin:app|version\u0000tail\nmore not allowed by ACL")"},
        // Arguments that JSON could not write: a command that reads none answers, one that does
        // says that its key is missing.
        {envelope("plugin:app|version"), "", true, R"("0.2.0")"},
        {envelope("save_company_connection"), "", false,
         R"("invalid args `contents` for command `save_company_connection`: command save_company_connection missing required key contents")"},
        // A byte body is one code point 0 to 255 per byte; anything else is not our script's.
        {envelope("plugin:app|version", "http://127.0.0.1:8892", "bw"), "\x00\x01\xC3\xBF"s, true, R"("0.2.0")"},
        {envelope("plugin:app|version", "http://127.0.0.1:8892", "bw"), "\xC4\x80", false,
         R"("invalid bridge message")"},
        // A key outside the Basic Multilingual Plane counts two code units.
        {envelope("plugin:app|version\U0001F600"), "{}", false,
         "\"Command plugin:app|version\U0001F600 not allowed by ACL\""},
        // A small body follows the key in the head's own text.
        {envelope("save_company_connection") + R"({"contents":5})", std::nullopt, false,
         R"("invalid args `contents` for command `save_company_connection`: invalid type: integer `5`, expected a string")"},
        {envelope("plugin:app|version"), std::nullopt, true, R"("0.2.0")"},
        // The reported origin written otherwise than the committed page's is still that page's.
        {envelope("plugin:app|version", "HTTP://127.0.0.1:8892"), "{}", true, R"("0.2.0")"},
    };
    for (const auto& c : cases) {
        Answer answer = call(c.head, "http://127.0.0.1:8892/", "main", c.body);
        EXPECT_TRUE(answer.answered) << c.head;
        EXPECT_EQ(answer.resolved, c.resolved) << c.head;
        EXPECT_EQ(answer.json, c.json) << c.head;
    }
}

TEST_F(BridgeRouting, ACallInFlightFromAReplacedPageIsDropped) {
    // The committed page is allowed; the call's own document was at another origin.
    EXPECT_FALSE(call(envelope("plugin:app|version", "http://localhost:8892")).answered);
    EXPECT_FALSE(call(envelope("plugin:app|version", "http://127.0.0.1:8893")).answered);
}

TEST_F(BridgeRouting, TheBodyOfARefusedCallIsNotRead) {
    bool read = false;
    auto answered = std::make_shared<bool>(false);
    platform::CommandReply reply([answered](bool, std::string) { *answered = true; });
    platform::PageMessage message{
        {"main", "main", "http://localhost:8892/"}, envelope("save_work_document", "http://localhost:8892"), [&read] {
            read = true;
            return std::string("{}");
        }};
    app.core().handle_page_message(std::move(message), reply);
    EXPECT_TRUE(*answered);
    EXPECT_FALSE(read);
}

TEST(InvocationKey, IsFreshEachRun) {
    EXPECT_NE(platform::make_invocation_key(), platform::make_invocation_key());
    EXPECT_EQ(platform::make_invocation_key().size(), 64u);
}

}  // namespace
}  // namespace telva
