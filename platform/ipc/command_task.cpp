/*
 * Runs a command's task on the runtime and turns its completion into one reply: a thrown failure
 * rejects with its message, otherwise the answer resolves or rejects.
 */
#include "platform/ipc/command_task.hpp"

#include <exception>

namespace platform {

void spawn_command_task(Runtime& runtime, Task<CommandAnswer> task, CommandReply reply) {
    runtime.spawn(std::move(task), [reply = std::move(reply)](std::exception_ptr failure, CommandAnswer answer) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                reply.reject(error.what());
            } catch (...) {
                // A thrown value that is not a std::exception has no message, so a fixed text is
                // sent.
                reply.reject("the command task failed");
            }
            return;
        }
        send_reply(reply, answer);
    });
}

}  // namespace platform
