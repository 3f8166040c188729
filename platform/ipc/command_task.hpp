#pragma once
// Command tasks: a command that answers later runs as a task on the runtime's workers.

#include "platform/ipc/command.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform {

// Starts `task` on the worker pool and returns at once; its answer goes to `reply`. A task
// that throws is answered with the text of the failure.
void spawn_command_task(Runtime& runtime, Task<CommandAnswer> task, CommandReply reply);

}  // namespace platform
