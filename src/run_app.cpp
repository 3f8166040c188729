/*
 * Builds the application and runs it: run_app fills StartupParts with the product's defaults
 * around the caller's backend, and run_app_with registers the command dispatcher, four plugins and
 * the setup hook. It then builds the application context on a named thread with its own stack, and
 * builds the application from that context. The calling thread then goes to the event loop, and
 * any failure before it ends the process.
 */
#include "src/run_app.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/thread.hpp"
#include "platform/core/app.hpp"
#include "platform/plugins/dialog/dialog.hpp"
#include "platform/plugins/process/process.hpp"
#include "platform/plugins/shell/shell.hpp"
#include "platform/plugins/updater/updater.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/lifecycle.hpp"
#include "src/setup.hpp"

namespace telva {

void run_app(BackendFactory backend) {
    StartupParts parts;
    parts.backend = std::move(backend);
    run_app_with(parts);
}

void run_app_with(const StartupParts& parts) {
    platform::Builder builder(parts.backend());
    builder.invoke_handler(dispatch_command);
    // A test may supply the updater; when parts.updater is empty the product's UpdaterPlugin is
    // used.
    builder.plugin(std::make_unique<platform::shell::ShellPlugin>())
        .plugin(std::make_unique<platform::dialog::DialogPlugin>())
        .plugin(parts.updater ? parts.updater() : std::make_unique<platform::updater::UpdaterPlugin>())
        .plugin(std::make_unique<platform::process::ProcessPlugin>());
    builder.setup(setup_app);

    EmbeddedAssetTable assets;
    auto thread = platform::spawn_named_thread<platform::AppContext>(
        std::string(CONTEXT_THREAD_NAME), parts.context_stack_size, parts.context_body, std::move(assets));
    if (!thread)
        platform::fatal_error("unable to create thread with 8MiB stack: " +
                              platform::describe_os_error(thread.error()));

    auto context = thread->join();
    // A context that did not come back ends the process with CONTEXT_FAILURE_MESSAGE and the fatal
    // exit status.
    if (!context) platform::end_process(CONTEXT_FAILURE_MESSAGE, CONTEXT_PANIC_EXIT_CODE);

    auto app = builder.build(std::move(*context));
    if (!app) platform::fatal_error("failed to build Wendmark Telva: " + app.error());
    app->run(handle_run_event);
}

}  // namespace telva
