/*
 * The `dialog` plug-in. initialize registers a DialogService, which ask_save_path requires. The
 * page scripts route alert and confirm to plug-in commands. handle_command reads the "open" call's
 * options and shows the open panel, whose callback resolves the call's reply later. ask_save_path
 * is for a thread other than the main one: it posts the save panel to the main thread and blocks
 * on a future that an OnceAnswer fulfils.
 */
#include "platform/plugins/dialog/dialog.hpp"

#include <future>
#include <memory>

namespace platform::dialog {
namespace {

// Fulfils a promise exactly once; when the panel's answer is dropped unanswered, the waiting
// side learns it instead of waiting for ever.
class OnceAnswer {
public:
    using Value = std::optional<std::vector<std::string>>;
    // The future is taken here, so ask_save_path can move it out before the object is shared with
    // the posted task and the panel callback.
    OnceAnswer() : m_future(m_promise.get_future()) {}
    // The last share is dropped when the task or callback is destroyed. If no answer came by then,
    // this exception makes future.get throw, and ask_save_path returns its text as an error.
    ~OnceAnswer() {
        if (!m_done)
            m_promise.set_exception(std::make_exception_ptr(std::runtime_error("the panel was never answered")));
    }
    // A second answer is ignored, because a second set_value on a promise throws
    // std::future_error.
    void answer(Value value) {
        if (m_done) return;
        m_done = true;
        m_promise.set_value(std::move(value));
    }
    std::future<Value>& future() { return m_future; }

private:
    std::promise<Value> m_promise;
    std::future<Value> m_future;
    bool m_done = false;
};

// Entries that are not objects are skipped, and so are extensions that are not strings; a mistyped
// name or extensions field leaves its default. Example: [{"name":"Img","extensions":["png",3]}, 5]
// gives one filter, "Img" with ["png"].
std::vector<FileFilter> read_filters(const nlohmann::json& options) {
    std::vector<FileFilter> filters;
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return filters;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        FileFilter filter;
        if (auto name = f.find("name"); name != f.end() && name->is_string()) filter.name = name->get<std::string>();
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
            for (const auto& e : *exts)
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        filters.push_back(std::move(filter));
    }
    return filters;
}

// True only for a JSON boolean true, so "true" or 1 counts as false.
bool bool_option(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::expected<std::optional<std::string>, std::string> ask_save_path(const AppHandle& app, SavePanelRequest request) {
    if (app.try_state<DialogService>() == nullptr) return std::unexpected(std::string("the dialog service is missing"));
    // Waiting here on the main thread would block the loop that must run the posted panel, so the
    // future could never be fulfilled.
    if (app.on_main_thread())
        return std::unexpected(std::string("the save panel cannot be awaited on the main thread"));
    auto once = std::make_shared<OnceAnswer>();
    // Moved out before `once` is moved into the task; afterwards only the task and the callback
    // share the OnceAnswer.
    auto future = std::move(once->future());
    auto posted = app.post_to_main_thread([app, request = std::move(request), once = std::move(once)]() mutable {
        app.show_save_panel(std::move(request), [once](OnceAnswer::Value value) { once->answer(std::move(value)); });
    });
    if (!posted) return std::unexpected(posted.error());
    try {
        auto chosen = future.get();
        // A cancelled panel (nullopt) and an empty list both mean nothing was chosen; otherwise
        // only the first location is answered.
        if (!chosen || chosen->empty()) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(chosen->front()));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<void, std::string> DialogPlugin::initialize(const AppHandle& app, const nlohmann::json&) {
    app.manage(DialogService{});
    return {};
}

std::vector<std::string> DialogPlugin::page_scripts() const {
    // alert returns at once without waiting; confirm answers the call's own promise.
    return {R"JS((function () {
  window.alert = function (message) {
    window.__bridge.invoke("plugin:dialog|message", { message: String(message) }).catch(function () {});
  };
  window.confirm = async function (message) {
    return window.__bridge.invoke("plugin:dialog|confirm", { message: String(message) });
  };
})();)JS"};
}

bool DialogPlugin::handle_command(std::string_view command, CommandCall& call) {
    if (command != "open") return false;
    // The bridge delivers calls on the main thread, where the panel runs; the answer comes
    // later through the call's reply.
    ArgumentReader reader(call.name, std::move(call.payload));
    // A missing or non-object `options` argument becomes an empty object, so every option takes
    // its default.
    nlohmann::json options = reader.take_json("options").value_or(nlohmann::json::object());
    if (!options.is_object()) options = nlohmann::json::object();
    OpenPanelRequest request;
    request.filters = read_filters(options);
    request.multiple = bool_option(options, "multiple");
    request.directory = bool_option(options, "directory");
    if (auto title = options.find("title"); title != options.end() && title->is_string())
        request.title = title->get<std::string>();
    // Copied before `request` is moved into the panel call.
    bool multiple = request.multiple;
    // The callback holds its own copy of the reply, so it can answer after this call has returned.
    CommandReply reply = call.reply;
    call.caller.app.show_open_panel(std::move(request),
                                    [reply, multiple](std::optional<std::vector<std::string>> chosen) {
                                        // Cancel or an empty choice resolves null; with `multiple`
                                        // the whole list resolves as an array, otherwise only the
                                        // first path.
                                        if (!chosen || chosen->empty()) {
                                            reply.resolve(nullptr);
                                        } else if (multiple) {
                                            reply.resolve(*chosen);
                                        } else {
                                            reply.resolve(chosen->front());
                                        }
                                    });
    return true;
}

}  // namespace platform::dialog
