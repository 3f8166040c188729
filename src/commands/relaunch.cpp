#include "src/commands/relaunch.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/base/exe_path.hpp"
#include "platform/base/os_error.hpp"

extern char** environ;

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
    std::string program(tool);
    std::string option = "-n";
    std::string bundle = job.bundle.native();  // passed as its bytes
    char* argv[] = {program.data(), option.data(), bundle.data(), nullptr};
    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0)
        return std::unexpected(platform::os_error_display(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(platform::os_error_display(errno));
    }
    ToolExit result;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

platform::Task<platform::CommandAnswer> restart_after_update(platform::CommandCall call) {
    platform::AppHandle app = call.caller.app;
    auto executable = platform::current_executable_path();
    if (!executable) co_return std::unexpected(executable.error());
    auto bundle = locate_installed_bundle(*executable);
    if (!bundle) co_return std::unexpected(bundle.error());

    // Named before the co_await: g++ 12 destroys the captures of a lambda temporary inside a
    // co_await expression twice.
    auto work = [job = ReopenInstalledAppJob{*bundle}]() mutable { return reopen_installed_app(std::move(job)); };
    auto ran = co_await platform::run_blocking(app.runtime(), std::move(work));
    if (!ran) co_return std::unexpected(ran.error());
    if (!*ran) co_return std::unexpected(ran->error());
    if (!(*ran)->exited || (*ran)->code != 0) co_return std::unexpected(std::string(REOPEN_FAILED));
    app.request_exit(0);
    co_return nlohmann::json(nullptr);
}

}  // namespace telva
