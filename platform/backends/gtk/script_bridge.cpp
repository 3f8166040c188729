#include "platform/backends/gtk/script_bridge.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/backend.hpp"
#include "platform/backends/gtk/bridge_scripts.hpp"
#include "platform/backends/gtk/callback_guard.hpp"

namespace platform::gtk {
namespace {

void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// The text of a string value, every character kept (a NUL included), as UTF-8.
std::optional<std::string> text_of(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (bytes == nullptr) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

GObjectPtr<JSCValue> item_at(JSCValue* array, guint index) {
    return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
}

// A pending answer to one page call. Its WebKit objects are touched and released on the main
// thread only, wherever the last copy of the command's reply is dropped.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

std::shared_ptr<PendingReply> make_pending(Backend& backend, WebKitScriptMessageReply* reply, JSCValue* value) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     GObjectPtr<JSCContext>::retain(jsc_value_get_context(value))};
    return std::shared_ptr<PendingReply>(pending, [&backend](PendingReply* p) {
        if (backend.on_main_thread()) {
            delete p;
            return;
        }
        // After the loop has ended nothing runs any more; the objects are then left as they are.
        backend.post_to_main_thread([p] { delete p; });
    });
}

// The page's bridge script gets one text: "1" and the JSON text of the value, or "0" and the
// error text. A text value keeps every character, where an error message would end at a NUL.
void answer_on_main_thread(const PendingReply& pending, bool resolved, const std::string& json_text) {
    std::string answer;
    if (resolved) {
        // The page side parses the JSON text itself, off the shell's main thread.
        answer.reserve(json_text.size() + 1);
        answer += '1';
        answer += json_text;
    } else {
        // An error is a JSON string; its text is what the page's promise is rejected with.
        auto parsed = nlohmann::json::parse(json_text, nullptr, false);
        answer = "0" + (parsed.is_string() ? parsed.get_ref<const std::string&>() : json_text);
    }
    auto* owned = new std::string(std::move(answer));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    GObjectPtr<JSCValue> value =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(pending.context.get(), bytes));
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(pending.reply, value.get());
}

}  // namespace

ScriptBridge::ScriptBridge(BackendHost& host, Backend& backend, std::string window_label)
    : m_host(host),
      m_backend(backend),
      m_window_label(std::move(window_label)),
      m_manager(GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())) {
    WebKitUserContentManager* manager = m_manager.get();
    add_script(manager, page_world_bridge_script(), nullptr);
    add_script(manager, bridge_world_script(m_host.bridge_invocation_key()), BRIDGE_WORLD);
    for (const auto& script : m_host.page_scripts()) add_script(manager, script, nullptr);

    // The raw handler exists in the bridge world only; page scripts have no way to it.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_HANDLER, BRIDGE_WORLD);
    std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
    m_message_signal = SignalConnection(manager, signal.c_str(), G_CALLBACK(on_message), this);
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    return guard_callback<gboolean>(TRUE, [&]() -> gboolean {
        static_cast<ScriptBridge*>(self)->handle(value, reply);
        return TRUE;
    });
}

void ScriptBridge::set_committed_address(std::string address) {
    if (address.empty()) {
        m_page.reset();
    } else {
        m_page.emplace(std::move(address));
    }
}

const std::string& ScriptBridge::committed_address() const {
    static const std::string none;
    return m_page ? m_page->text() : none;
}

void ScriptBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // A message that is not of our bridge script's making is dropped without an answer, and so
    // is every message while no page is committed. A large body, which travels apart, stays in
    // the page's value until the call has passed the check.
    if (!m_page) return;
    PageMessage page_message;
    if (jsc_value_is_string(value)) {
        auto text = text_of(value);
        if (!text) return;
        page_message.head = std::move(*text);
    } else if (jsc_value_is_array(value)) {
        auto head = text_of(item_at(value, 0).get());
        if (!head) return;
        page_message.head = std::move(*head);
        page_message.body = [value] { return text_of(item_at(value, 1).get()).value_or(std::string()); };
    } else {
        return;
    }
    page_message.origin = CallOrigin{m_window_label, m_window_label, *m_page};

    auto pending = make_pending(m_backend, reply, value);
    Backend& backend = m_backend;
    // The sink may run on any thread; the answer itself is given on the main thread.
    ReplySink reply_sink([pending, &backend](bool resolved, std::string json_text) {
        if (backend.on_main_thread()) {
            answer_on_main_thread(*pending, resolved, json_text);
            return;
        }
        backend.post_to_main_thread([pending, resolved, json_text = std::move(json_text)] {
            answer_on_main_thread(*pending, resolved, json_text);
        });
    });
    m_host.receive_page_message(std::move(page_message), std::move(reply_sink));
}

}  // namespace platform::gtk
