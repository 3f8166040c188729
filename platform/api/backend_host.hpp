#pragma once
// What a backend reaches of the application it runs: the context, the menu to start with, the
// launch and the events, and the page bridge. The framework's core implements it.

#include <optional>
#include <string>
#include <vector>

#include "platform/api/app_context.hpp"
#include "platform/api/menu.hpp"
#include "platform/api/page_message.hpp"
#include "platform/api/run_event.hpp"

namespace platform {

class BackendHost {
public:
    virtual ~BackendHost() = default;

    virtual const AppContext& app_context() const = 0;
    // The application menu as it stands (the framework's default until the program sets its own).
    virtual std::optional<Menu> current_app_menu() const = 0;
    // The system has finished launching: creates the configured windows, runs the setup hook
    // and reports ready. Main thread.
    virtual void launch() = 0;
    // Hands an event to the program's lifecycle callback. Main thread.
    virtual void emit(RunEvent event) = 0;
    // The loop of the instance that ran the application has ended: hands the exit event to
    // the lifecycle callback, once however often it is called. A backend calls it before it
    // closes its windows, so the program's exit comes before the pages' data is written out;
    // an instance that only handed its launch to a running one does not call it. Main thread.
    virtual void end_run() = 0;

    // The run's invocation key, which the bridge script carries in every message.
    virtual const std::string& bridge_invocation_key() const = 0;
    // The plug-ins' scripts for the top frame of every page, in registration order.
    virtual std::vector<std::string> page_scripts() const = 0;
    // Checks and routes one page message; without the run's key it is dropped unanswered. The
    // message is read during the call only, so the backend still has it afterwards (the head of a
    // call whose body it then asks for). Main thread.
    virtual Routing receive_page_message(const PageMessage& message, ReplySink reply) = 0;
};

}  // namespace platform
