#pragma once
// The `process` plug-in: exit and restart of the application. Registered; the capability set
// grants neither command to pages.

#include "platform/ipc/plugin.hpp"

namespace platform::process {

class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }
    // "exit" (argument `code`, default 0) asks the loop to end; "restart" starts the running
    // executable anew and then ends this instance.
    bool handle_command(std::string_view command, CommandCall& call) override;
};

}  // namespace platform::process
