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
    platform::Routing routing = platform::Routing::Dropped;
};

class BridgeRouting : public ::testing::Test {
protected:
    BridgeRouting() { app.launch(); }

    // Sends one message, and the body apart when one is given, as the page's bridge script does,
    // and waits briefly for its answer.
    Answer call(std::string message, std::string page = "http://127.0.0.1:8892/", std::string window = "main",
                std::optional<std::string> body = std::nullopt, bool* body_read = nullptr) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::CommandReply reply([promise](bool resolved, std::string json) {
            promise->set_value(Answer{true, resolved, std::move(json)});
        });
        platform::PageMessage msg{{window, window, page}, std::move(message), {}};
        if (body)
            msg.body = [body, body_read] {
                if (body_read != nullptr) *body_read = true;
                return *body;
            };
        platform::Routing routing = app.core().handle_page_message(msg, reply);
        app.backend().run_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::milliseconds(500));
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return Answer{false, false, {}, routing};
        Answer answer = future.get();
        answer.routing = routing;
        return answer;
    }
    // The head as the page's bridge script writes it; a small body follows it in the same text.
    std::string envelope(std::string_view cmd, std::string_view origin = "http://127.0.0.1:8892",
                         std::string_view form = "w", std::string_view kind = "j") {
        std::size_t units = 0;
        for (std::size_t pos = 0; pos < cmd.size();)
            units += platform::utf8::next_code_point(cmd, pos) >= 0x10000 ? 2 : 1;
        return app.core().invocation_key + std::string(origin) + "\n" + std::string(form) + "7:" + std::string(kind) +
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
        Answer answer = call(envelope(c.cmd, platform::PageAddress(page).origin()) + "{}", page, c.window);
        EXPECT_TRUE(answer.answered) << c.cmd << " from " << c.page;
        EXPECT_EQ(answer.resolved, c.resolved) << c.cmd << " from " << c.page;
        EXPECT_EQ(answer.json, c.json) << c.cmd << " from " << c.page;
    }
}

TEST_F(BridgeRouting, AnAllowedOwnCommandReachesTheDispatcher) {
    // The save task answers its argument error: the call got past the check to the command.
    Answer answer = call(envelope("save_work_document") + R"({"name":"a.docx"})");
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
        R"(["key","cmd"])",
        "\nw7:j18:plugin:app|version",
        std::string(64, '0') + "http://127.0.0.1:8892\nw7:j18:plugin:app|version",
        app.core().invocation_key.substr(1) + "http://127.0.0.1:8892\nw7:j18:plugin:app|version",
    };
    for (const auto& message : forged) {
        Answer answer = call(message);
        EXPECT_FALSE(answer.answered) << message;
        EXPECT_EQ(answer.routing, platform::Routing::Dropped) << message;
        // Not even the head of a call with its body apart is taken for one.
        EXPECT_EQ(call(message, "http://127.0.0.1:8892/", "main", "{}").routing, platform::Routing::Dropped);
    }
}

TEST_F(BridgeRouting, MalformedMessagesWithTheKeyAreRejected) {
    std::string key = app.core().invocation_key;
    const std::string origin = key + "http://127.0.0.1:8892";
    struct Case {
        std::string message;
        std::optional<std::string> body;
    } cases[] = {
        {key, {}},
        {origin, {}},
        {origin + "\nx7:j18:plugin:app|version", {}},                  // no key form
        {origin + "\nw7:x18:plugin:app|version", {}},                  // no body kind
        {origin + "\nwj18:plugin:app|version", {}},                    // no call id
        {origin + "\nw:j18:plugin:app|version", {}},                   // an empty call id
        {origin + "\nw12345678901234567:j18:plugin:app|version", {}},  // more digits than a number holds
        {origin + "\nw7:j18plugin:app|version", {}},                   // no colon behind the key length
        {origin + "\nw7:j19:plugin:app|version", {}},                  // a key shorter than its length
        {origin + "\nw7:J18:plugin:app|version{}", {}},                // a body apart, yet one in the head
        {origin + "\nw7:j18:plugin:app|version{}", "{}"},              // a body in the head and one apart
    };
    for (const auto& c : cases) {
        Answer answer = call(c.message, "http://127.0.0.1:8892/", "main", c.body);
        EXPECT_TRUE(answer.answered) << c.message;
        EXPECT_FALSE(answer.resolved) << c.message;
        EXPECT_EQ(answer.json, R"("invalid bridge message")") << c.message;
    }
    // Arguments that are not JSON reach the command as having no keys.
    Answer answer = call(envelope("save_company_connection") + "{not json");
    EXPECT_EQ(
        answer.json,
        R"("invalid args `contents` for command `save_company_connection`: command save_company_connection missing required key contents")");
    // A raw byte body: the command says it expected a value.
    answer = call(envelope("save_company_connection", "http://127.0.0.1:8892", "w", "b") + "\x01\x02\x03");
    EXPECT_EQ(
        answer.json,
        R"("invalid args `contents` for command `save_company_connection`: command save_company_connection expected a value for key contents but the IPC call used a bytes payload")");
}

TEST_F(BridgeRouting, EveryCallFromTheCommittedPageIsAnswered) {
    using namespace std::string_literals;
    const std::string version = "plugin:app|version";
    struct Case {
        std::string message;
        std::optional<std::string> body;  // a body apart, for a head of kind J or B
        bool resolved;
        std::string json;
    } cases[] = {
        // A key with unpaired surrogates (sent as U+FFFD) is never granted.
        {envelope(version + "\uFFFD", "http://127.0.0.1:8892", "u") + "{}",
         {},
         false,
         "\"Command plugin:app|version\uFFFD not allowed by ACL\""},
        {envelope(version, "http://127.0.0.1:8892", "u") + "{}",
         {},
         false,
         R"("Command plugin:app|version not allowed by ACL")"},
        // Every character of the key reaches the refusal, a NUL and a line feed included.
        {envelope("plugin:app|version\0tail\nmore"s) + "{}",
         {},
         false,
         R"("Command plugin:app|version\u0000tail\nmore not allowed by ACL")"},
        // Arguments that JSON could not write: a command that reads none answers, one that does
        // says that its key is missing.
        {envelope(version), {}, true, R"("0.2.0")"},
        {envelope("save_company_connection"),
         {},
         false,
         R"("invalid args `contents` for command `save_company_connection`: command save_company_connection missing required key contents")"},
        // A byte body is one code point 0 to 255 per byte; anything else is not our script's.
        {envelope(version, "http://127.0.0.1:8892", "w", "b") + "\x00\x01\xC3\xBF"s, {}, true, R"("0.2.0")"},
        {envelope(version, "http://127.0.0.1:8892", "w", "b") + "\xC4\x80", {}, false, R"("invalid bridge message")"},
        // A key outside the Basic Multilingual Plane counts two code units.
        {envelope("plugin:app|version\U0001F600") + "{}",
         {},
         false,
         "\"Command plugin:app|version\U0001F600 not allowed by ACL\""},
        {envelope("save_company_connection") + R"({"contents":5})",
         {},
         false,
         R"("invalid args `contents` for command `save_company_connection`: invalid type: integer `5`, expected a string")"},
        // A body apart is read like one in the head, once the head has passed.
        {envelope("save_company_connection", "http://127.0.0.1:8892", "w", "J"), R"({"contents":5})", false,
         R"("invalid args `contents` for command `save_company_connection`: invalid type: integer `5`, expected a string")"},
        {envelope(version, "http://127.0.0.1:8892", "w", "B"), "\x00\x01\xC3\xBF"s, true, R"("0.2.0")"},
        {envelope(version, "http://127.0.0.1:8892", "w", "B"), "\xC4\x80", false, R"("invalid bridge message")"},
        // The reported origin written otherwise than the committed page's is still that page's.
        {envelope(version, "HTTP://127.0.0.1:8892") + "{}", {}, true, R"("0.2.0")"},
    };
    for (const auto& c : cases) {
        Answer answer = call(c.message, "http://127.0.0.1:8892/", "main", c.body);
        EXPECT_TRUE(answer.answered) << c.message;
        EXPECT_EQ(answer.resolved, c.resolved) << c.message;
        EXPECT_EQ(answer.json, c.json) << c.message;
    }
}

TEST_F(BridgeRouting, ACallFromAnotherDocumentThanTheCommittedPageIsRefused) {
    // The committed page is allowed; the call's own document reported another origin: a page
    // replaced while its call was in flight, or a document that another one rewrote (a
    // same-origin srcdoc frame's document.open() on the top gives it the address about:srcdoc).
    for (const char* origin : {"http://localhost:8892", "http://127.0.0.1:8893", "about://", ""}) {
        for (const char* kind : {"j", "J"}) {
            Answer answer = call(envelope("plugin:app|version", origin, "w", kind) + (kind[0] == 'j' ? "{}" : ""));
            EXPECT_TRUE(answer.answered) << origin;
            EXPECT_FALSE(answer.resolved) << origin;
            EXPECT_EQ(answer.json, R"("Command plugin:app|version not allowed by ACL")") << origin;
        }
    }
}

TEST_F(BridgeRouting, ALargeBodyIsWantedOnlyOnceTheHeadHasPassed) {
    // A refused head is answered at once; its body is never asked for.
    Answer refused = call(envelope("save_work_document", "http://localhost:8892", "w", "J"), "http://localhost:8892/");
    EXPECT_EQ(refused.routing, platform::Routing::Answered);
    EXPECT_EQ(refused.json, R"("Command save_work_document not allowed by ACL")");
    // A body that came anyway with a refused head is not read either.
    bool read = false;
    refused = call(envelope("save_work_document", "http://localhost:8892", "w", "J"), "http://localhost:8892/", "main",
                   std::string(1000, ' '), &read);
    EXPECT_EQ(refused.json, R"("Command save_work_document not allowed by ACL")");
    EXPECT_FALSE(read);

    // An allowed head is left unanswered for the body; with it the call is answered.
    Answer wanted = call(envelope("plugin:app|version", "http://127.0.0.1:8892", "w", "B"));
    EXPECT_EQ(wanted.routing, platform::Routing::BodyWanted);
    EXPECT_FALSE(wanted.answered);
    Answer answered = call(envelope("plugin:app|version", "http://127.0.0.1:8892", "w", "B"), "http://127.0.0.1:8892/",
                           "main", std::string(100000, '\0'));
    EXPECT_EQ(answered.routing, platform::Routing::Answered);
    EXPECT_TRUE(answered.resolved);
    EXPECT_EQ(answered.json, R"("0.2.0")");
}

TEST(InvocationKey, IsFreshEachRun) {
    EXPECT_NE(platform::make_invocation_key(), platform::make_invocation_key());
    EXPECT_EQ(platform::make_invocation_key().size(), 64u);
}

}  // namespace
}  // namespace telva
