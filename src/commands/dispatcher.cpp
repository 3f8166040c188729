/*
 * Routes a page's command to its handler by name. match turns the name into a Command by its
 * length and exact bytes. dispatch_command then runs engine start and stop at once, replying
 * through answer_inline, or gives the two saves and the relaunch to a spawned task through
 * spawn_task. A name that matches nothing gets false and no reply.
 */
#include "src/commands/dispatcher.hpp"

#include <string_view>

#include "platform/ipc/command_task.hpp"
#include "src/commands/company_connection.hpp"
#include "src/commands/relaunch.hpp"
#include "src/commands/work_document.hpp"
#include "src/engine_control.hpp"

namespace telva {
namespace {

enum class Command {
    None,
    SaveWorkDocument,
    StopUpdateEngine,
    StartUpdateEngine,
    RestartAfterUpdate,
    SaveCompanyConnection
};

// Exact byte comparison: by length first, then content.
Command match(std::string_view name) {
    // Switching on length first means, for example, that a 19-byte name is compared only with
    // "start_update_engine"; the two 18-byte names are tried in turn.
    switch (name.size()) {
    case 18:
        if (name == "save_work_document") return Command::SaveWorkDocument;
        if (name == "stop_update_engine") return Command::StopUpdateEngine;
        return Command::None;
    case 19:
        return name == "start_update_engine" ? Command::StartUpdateEngine : Command::None;
    case 20:
        return name == "restart_after_update" ? Command::RestartAfterUpdate : Command::None;
    case 23:
        return name == "save_company_connection" ? Command::SaveCompanyConnection : Command::None;
    default:
        return Command::None;
    }
}

// Runs body and sends its reply before dispatch_command returns, so these commands never wait on a
// task.
void answer_inline(const platform::CommandCall& call, CommandResult (*body)(const platform::AppHandle&)) {
    // The application handle comes from the calling webview; the page's payload is not read.
    platform::AppHandle app = call.caller.app;
    platform::send_reply(call.reply, command_answer(body(app)));
}

// Moves the call into a task of its own; the page's call stays pending until the task answers.
void spawn_task(platform::CommandCall call, platform::Task<platform::CommandAnswer> (*body)(platform::CommandCall)) {
    // The reply is copied out first because call is moved into body within the spawning statement.
    platform::CommandReply reply = call.reply;
    platform::Runtime& runtime = call.caller.app.runtime();
    platform::spawn_command_task(runtime, body(std::move(call)), std::move(reply));
}

}  // namespace

bool dispatch_command(platform::CommandCall call) {
    switch (match(call.name)) {
    case Command::StartUpdateEngine:
        answer_inline(call, start_engine);
        return true;
    case Command::StopUpdateEngine:
        answer_inline(call, stop_engine);
        return true;
    case Command::SaveWorkDocument:
        spawn_task(std::move(call), save_work_document);
        return true;
    case Command::SaveCompanyConnection:
        spawn_task(std::move(call), save_company_connection);
        return true;
    case Command::RestartAfterUpdate:
        spawn_task(std::move(call), restart_after_update);
        return true;
    case Command::None:
        return false;
    }
    // Reached only by a value outside the enumerators; it keeps every path returning.
    return false;
}

}  // namespace telva
