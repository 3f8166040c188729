#pragma once
// The dispatcher of the program's own commands.

#include "platform/ipc/command.hpp"

namespace telva {

// True when the call was one of the five commands: answered (inline commands) or handed to a
// task that will answer it. False for any other name; the call is released unanswered.
bool dispatch_command(platform::CommandCall call);

}  // namespace telva
