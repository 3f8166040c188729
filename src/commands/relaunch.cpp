#include "src/commands/relaunch.hpp"

#include <functional>
#include <memory>
#include <semaphore>

#include "platform/base/exe_path.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/spawn.hpp"

namespace telva {

std::expected<std::filesystem::path, std::string> locate_installed_bundle(const std::filesystem::path& executable) {
    std::filesystem::path folder = executable;
    for (int level = 0; level < 3; ++level) {
        if (!folder.has_relative_path() || folder.parent_path() == folder)
            return std::unexpected(std::string(BUNDLE_NOT_FOUND));
        folder = folder.parent_path();
    }
    // The part after the last dot of the last component; a lone leading dot is no extension.
    std::string name = folder.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != APP_BUNDLE_EXTENSION)
        return std::unexpected(std::string(BUNDLE_NOT_FOUND));
    return folder;
}

std::expected<ToolExit, std::string> reopen_installed_app(ReopenInstalledAppJob job, std::string_view tool) {
    platform::SpawnRequest request;
    request.program = std::string(tool);
    request.arguments = {"-n", job.bundle.native()};  // the path passed as its bytes
    auto pid = platform::spawn_process(request);
    if (!pid) return std::unexpected(platform::os_error_display(pid.error()));
    auto ended = platform::wait_for_child(*pid);
    if (!ended) return std::unexpected(platform::os_error_display(ended.error()));
    return *ended;
}

namespace {

// Runs `change` on the main thread and waits until it has run; nothing when the loop is gone.
void on_main_thread_and_wait(const platform::AppHandle& app, std::function<void()> change) {
    auto done = std::make_shared<std::binary_semaphore>(0);
    auto posted = app.post_to_main_thread([change = std::move(change), done] {
        change();
        done->release();
    });
    if (posted) done->acquire();
}

}  // namespace

platform::Task<platform::CommandAnswer> restart_after_update(platform::CommandCall call) {
    platform::AppHandle app = call.caller.app;
    auto executable = platform::current_executable_path();
    if (!executable) co_return std::unexpected(executable.error());
    auto bundle = locate_installed_bundle(*executable);
    if (!bundle) co_return std::unexpected(bundle.error());

    // Named before the co_await: g++ 12 destroys the captures of a lambda temporary inside a
    // co_await expression twice.
    auto work = [app, job = ReopenInstalledAppJob{*bundle}]() mutable {
        // The new instance must start as one of its own, not reopen this one, which is about
        // to end. Should the tool fail, this instance stays and takes launches again.
        on_main_thread_and_wait(app, [app] { app.set_instance_unique(false); });
        auto ran = reopen_installed_app(std::move(job));
        if (!ran || !ran->exited || ran->code != 0)
            on_main_thread_and_wait(app, [app] { app.set_instance_unique(true); });
        return ran;
    };
    auto ran = co_await platform::run_blocking(app.runtime(), std::move(work));
    if (!ran) co_return std::unexpected(ran.error());
    if (!*ran) co_return std::unexpected(ran->error());
    if (!(*ran)->exited || (*ran)->code != 0) co_return std::unexpected(std::string(REOPEN_FAILED));
    app.request_exit(0);
    co_return nlohmann::json(nullptr);
}

}  // namespace telva
