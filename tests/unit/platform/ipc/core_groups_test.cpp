// The framework's built-in command groups: which groups route, and what the application group
// answers.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/app_core.hpp"
#include "platform/ipc/core_groups.hpp"

namespace {

// Holds what one routed call produced: whether the group claimed the command, and what the reply
// callback received, if it ran at all.
struct Answer {
    bool handled = false;
    std::optional<std::pair<bool, std::string>> reply;  // (resolved?, JSON text)
};

class CoreGroups : public ::testing::Test {
protected:
    // Each test gets its own core and its own groups from make_core_plugins. The identifier,
    // package name and version set here are what the app group is expected to echo back.
    CoreGroups() : m_core(std::make_shared<platform::AppCore>()), m_groups(platform::make_core_plugins()) {
        m_core->context.config.identifier = "com.wendmark.telvaapp";
        m_core->context.package_info.name = "Wendmark Telva";
        m_core->context.package_info.version = *platform::parse_semver("0.2.0");
    }

    // Offers the command to each group with a matching name. The arguments are an empty JSON
    // object and the call name is "plugin:<group>|<command>". The reply callback writes into
    // answer, so a reply given during handle_command shows up in the returned Answer.
    Answer call(std::string_view group, std::string_view command) {
        Answer answer;
        for (auto& plugin : m_groups) {
            if (plugin->name() != group) continue;
            platform::CommandCall call{
                "plugin:" + std::string(group) + "|" + std::string(command),
                platform::JsonPayload{"{}"},
                platform::Caller{"main", "main", m_core->handle()},
                platform::CommandReply([&](bool resolved, std::string json) { answer.reply.emplace(resolved, json); }),
                {}};
            // If no group has that name, the loop body never runs: handled stays false and reply
            // stays empty.
            answer.handled = plugin->handle_command(command, call);
        }
        return answer;
    }

    std::shared_ptr<platform::AppCore> m_core;
    std::vector<std::unique_ptr<platform::Plugin>> m_groups;
};

// The order compared is the order in which make_core_plugins returns the groups, and the list
// holds no tray group.
TEST_F(CoreGroups, RouteTheEightGroupsWithoutTray) {
    std::vector<std::string> names;
    for (const auto& plugin : m_groups) names.emplace_back(plugin->name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"app", "event", "image", "menu", "path", "resources", "webview", "window"}));
}

TEST_F(CoreGroups, TheApplicationGroupAnswersNameVersionAndIdentifier) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"version", "\"0.2.0\""},
        {"name", "\"Wendmark Telva\""},
        {"identifier", "\"com.wendmark.telvaapp\""},
    };
    // Each reply must be resolved, and its text must be a JSON string with its quotes included.
    for (const auto& [command, json] : cases) {
        auto answer = call("app", command);
        EXPECT_TRUE(answer.handled) << command;
        ASSERT_TRUE(answer.reply.has_value()) << command;
        EXPECT_TRUE(answer.reply->first) << command;
        EXPECT_EQ(answer.reply->second, json);
    }
}

// Covers unknown commands in every group, including "Version", which differs from a known command
// only in case. Each must return false and must never call the reply.
TEST_F(CoreGroups, EveryOtherCommandIsLeftUnhandledAndUnanswered) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"app", "toolkit_version"},    {"app", "bundle_type"}, {"app", "Version"},    {"event", "listen"},
        {"path", "resolve_directory"}, {"window", "title"},    {"window", "destroy"}, {"webview", "webview_size"},
        {"resources", "close"},        {"menu", "new"},        {"image", "new"},
    };
    for (const auto& [group, command] : cases) {
        auto answer = call(group, command);
        EXPECT_FALSE(answer.handled) << group << "|" << command;
        EXPECT_FALSE(answer.reply.has_value()) << group << "|" << command;
    }
}

}  // namespace
