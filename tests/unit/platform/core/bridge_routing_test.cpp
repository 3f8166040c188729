// Calls as a page makes them, through the shell's check and routing.
#include <gtest/gtest.h>

#include <future>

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

    // Sends one message and waits briefly for its answer.
    Answer call(std::string message, std::string page = "http://127.0.0.1:8892/", std::string window = "main",
                std::optional<std::vector<std::uint8_t>> bytes = std::nullopt) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::CommandReply reply([promise](bool resolved, std::string json) {
            promise->set_value(Answer{true, resolved, std::move(json)});
        });
        platform::PageMessage msg{{window, window, page}, std::move(message), std::move(bytes)};
        app.core().handle_page_message(std::move(msg), reply);
        app.backend().run_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::milliseconds(500));
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Answer{};
        return future.get();
    }
    std::string envelope(std::string_view cmd, std::string_view args = "{}") {
        return nlohmann::json({{"key", app.core().invocation_key}, {"cmd", cmd}}).dump() + "\n" + std::string(args);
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
        Answer answer = call(envelope(c.cmd), c.page, c.window);
        EXPECT_TRUE(answer.answered) << c.cmd << " from " << c.page;
        EXPECT_EQ(answer.resolved, c.resolved) << c.cmd << " from " << c.page;
        EXPECT_EQ(answer.json, c.json) << c.cmd << " from " << c.page;
    }
}

TEST_F(BridgeRouting, AnAllowedOwnCommandReachesTheDispatcher) {
    // The save task answers its argument error: the call got past the check to the command.
    Answer answer = call(envelope("save_work_document", R"({"name":"a.docx"})"));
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
    };
    for (const auto& message : forged) EXPECT_FALSE(call(message).answered) << message;
}

TEST_F(BridgeRouting, MalformedMessagesWithTheKeyAreRejected) {
    std::string key = app.core().invocation_key;
    for (const auto& header : {nlohmann::json({{"key", key}}), nlohmann::json({{"key", key}, {"cmd", 5}})}) {
        Answer answer = call(header.dump() + "\n{}");
        EXPECT_TRUE(answer.answered);
        EXPECT_FALSE(answer.resolved);
    }
    // Arguments that are not JSON reach the command as having no keys.
    Answer answer = call(envelope("save_company_connection", "{not json"));
    EXPECT_EQ(
        answer.json,
        R"("invalid args `contents` for command `save_company_connection`: command save_company_connection missing required key contents")");
    // A raw byte body: the command says it expected a value.
    answer =
        call(envelope("save_company_connection"), "http://127.0.0.1:8892/", "main", std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(
        answer.json,
        R"("invalid args `contents` for command `save_company_connection`: command save_company_connection expected a value for key contents but the IPC call used a bytes payload")");
}

TEST(InvocationKey, IsFreshEachRun) {
    EXPECT_NE(platform::make_invocation_key(), platform::make_invocation_key());
    EXPECT_EQ(platform::make_invocation_key().size(), 64u);
}

}  // namespace
}  // namespace telva
