#pragma once
// A headless application for unit tests: the product's context with a few settings of the
// test's choosing, the four plug-ins (the shell plug-in looking for its sidecars in a folder of
// the test's choosing), the product's dispatcher and setup hook, and a loop the test drives.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "platform/app.hpp"
#include "platform/app_core.hpp"
#include "platform/headless/headless_backend.hpp"
#include "platform/plugins/dialog.hpp"
#include "platform/plugins/process.hpp"
#include "platform/plugins/shell.hpp"
#include "platform/plugins/updater.hpp"
#include "src/dispatcher.hpp"
#include "src/lifecycle.hpp"
#include "src/setup.hpp"

namespace telva::testing {

struct TestAppOptions {
    std::string identifier = std::string(BUNDLE_IDENTIFIER);
    // Where the shell plug-in takes the running executable to be; its sidecars lie beside it.
    std::filesystem::path executable = std::filesystem::path(TEST_HELPERS_DIR) / "quor-next";
    bool install_setup_hook = false;
};

class TestApp {
public:
    explicit TestApp(TestAppOptions options = {}) {
        auto backend = std::make_unique<platform::headless::HeadlessBackend>();
        m_backend = backend.get();
        platform::Builder builder(std::move(backend));
        builder.invoke_handler(dispatch_command);
        auto exe = options.executable;
        builder.plugin(std::make_unique<platform::shell::ShellPlugin>(
                           [exe]() -> std::expected<std::filesystem::path, std::string> { return exe; }))
            .plugin(std::make_unique<platform::dialog::DialogPlugin>())
            .plugin(std::make_unique<platform::updater::UpdaterPlugin>())
            .plugin(std::make_unique<platform::process::ProcessPlugin>());
        if (options.install_setup_hook) builder.setup(setup_app);
        platform::AppContext context = create_app_context(EmbeddedAssetTable{});
        context.config.identifier = options.identifier;
        auto built = builder.build(std::move(context));
        if (!built) throw std::runtime_error(built.error());
        m_app.emplace(std::move(*built));
    }

    platform::headless::HeadlessBackend& backend() { return *m_backend; }
    platform::App& app() { return *m_app; }
    platform::AppHandle handle() const { return m_app->handle(); }
    platform::AppCore& core() const { return handle().core(); }

    // Launches on the calling thread (windows, setup hook if installed, ready) with the
    // product's lifecycle callback.
    void launch() {
        core().on_event = handle_run_event;
        m_backend->start(core());
    }

private:
    platform::headless::HeadlessBackend* m_backend = nullptr;
    std::optional<platform::App> m_app;
};

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace telva::testing
