/*
 * The `process` plug-in's commands: "exit" ends the loop with a code taken from the arguments, and
 * "restart" spawns the running executable again and then exits with 0. Any other command returns
 * false.
 */
#include "platform/plugins/process/process.hpp"

#include "platform/base/exe_path.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/spawn.hpp"

namespace platform::process {

bool ProcessPlugin::handle_command(std::string_view command, CommandCall& call) {
    const AppHandle& app = call.caller.app;
    if (command == "exit") {
        ArgumentReader reader(call.name, std::move(call.payload));
        auto code = reader.take_json("code");
        // A missing or non-integer code gives 0; for example, {"code": 2.5} exits with 0.
        int exit_code = code && code->is_number_integer() ? code->get<int>() : 0;
        // The reply is resolved before the exit is requested.
        call.reply.resolve(nullptr);
        app.request_exit(exit_code);
        return true;
    }
    if (command == "restart") {
        auto exe = current_executable_path();
        if (!exe) {
            call.reply.reject(exe.error());
            return true;
        }
        SpawnRequest request;
        request.program = exe->string();
        // The new instance outlives this one.
        if (auto pid = spawn_process(request); !pid) {
            call.reply.reject(os_error_display(pid.error()));
            return true;
        }
        call.reply.resolve(nullptr);
        app.request_exit(0);
        return true;
    }
    return false;
}

}  // namespace platform::process
