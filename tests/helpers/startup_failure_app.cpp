// Runs the shell's start-up with one part made to fail, for the start-up failure tests:
//   context-fails   the context body ends by a fatal error
//   thread-fails    the context thread cannot be created
//   build-fails     the updater plug-in's initialisation fails
//   bad-update-key  the real updater plug-in is built with a public key in the wrong form
//   setup-fails     the engine is missing, so the setup hook fails (headless backend)
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "platform/fatal.hpp"
#include "platform/headless/headless_backend.hpp"
#include "platform/plugins/updater.hpp"
#include "platform/start.hpp"
#include "src/run_app.hpp"

namespace {

class FailingUpdater final : public platform::Plugin {
public:
    std::string_view name() const override { return "updater"; }
    std::expected<void, std::string> initialize(const platform::AppHandle&, const nlohmann::json&) override {
        return std::unexpected(std::string("the updater's public key is not valid base64"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    telva::StartupParts parts;
    parts.backend = [] { return std::make_unique<platform::headless::HeadlessBackend>(); };
    if (mode == "context-fails") {
        parts.context_body = [](telva::EmbeddedAssetTable) -> platform::AppContext {
            platform::fatal_error("unexpected end of input while parsing minor version number");
        };
    } else if (mode == "thread-fails") {
        // More stack than the address space may hold makes thread creation fail.
        parts.context_stack_size = static_cast<std::size_t>(1) << 62;
    } else if (mode == "build-fails") {
        parts.updater = [] { return std::make_unique<FailingUpdater>(); };
    } else if (mode == "bad-update-key") {
        parts.context_body = [](telva::EmbeddedAssetTable assets) {
            auto context = telva::create_app_context(std::move(assets));
            // Valid base64 of a single line: the key line is missing.
            context.config.plugins["updater"]["pubkey"] = "dW50cnVzdGVkIGNvbW1lbnQ6IG5vIGtleQ==";
            return context;
        };
    }
    return platform::start_main(argc, argv, [&] { telva::run_app_with(parts); });
}
