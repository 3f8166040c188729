#include "platform/backends/gtk/script_bridge.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/backend.hpp"
#include "platform/backends/gtk/bridge_scripts.hpp"
#include "platform/backends/gtk/callback_guard.hpp"
#include "platform/ipc/envelope.hpp"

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
    std::string call_id;
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

std::shared_ptr<PendingReply> make_pending(Backend& backend, WebKitScriptMessageReply* reply, JSCValue* value,
                                           std::string call_id) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     GObjectPtr<JSCContext>::retain(jsc_value_get_context(value)), std::move(call_id)};
    return std::shared_ptr<PendingReply>(pending, [&backend](PendingReply* p) {
        if (backend.on_main_thread()) {
            delete p;
            return;
        }
        // After the loop has ended nothing runs any more; the objects are then left as they are.
        backend.post_to_main_thread([p] { delete p; });
    });
}

// Answers the bridge script's message with one text (platform/ipc/envelope.hpp).
void answer_with(const PendingReply& pending, std::string answer) {
    auto* owned = new std::string(std::move(answer));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    GObjectPtr<JSCValue> value =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(pending.context.get(), bytes));
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(pending.reply, value.get());
}

// A resolved call's answer carries the JSON text of the value, which the page side parses
// itself, off the shell's main thread; a rejected one the error's text, every character kept,
// where an error message would end at a NUL.
void answer_on_main_thread(const PendingReply& pending, bool resolved, const std::string& json_text) {
    if (resolved) {
        answer_with(pending, answer_text(pending.call_id, AnswerKind::Resolved, json_text));
        return;
    }
    // An error is a JSON string; its text is what the page's promise is rejected with.
    auto parsed = nlohmann::json::parse(json_text, nullptr, false);
    answer_with(pending, answer_text(pending.call_id, AnswerKind::Rejected,
                                     parsed.is_string() ? parsed.get_ref<const std::string&>() : json_text));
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
    // The calls that the last page made wait for their bodies no more.
    m_held_calls.clear();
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
    // is every message while no page is committed.
    if (!m_page) return;
    const std::string& key = m_host.bridge_invocation_key();
    PageMessage page_message;
    std::string call_id;
    // A call whose large body is still in the page: its head is held once it has passed.
    bool body_apart = false;
    if (jsc_value_is_string(value)) {
        auto text = text_of(value);
        if (!text) return;
        auto head = decode_head(key, *text);
        if (!head && head.error() == EnvelopeFault::Unauthenticated) return;
        if (head) {
            call_id = head->call_id;
            body_apart = head->body_apart;
        }
        page_message.head = std::move(*text);
    } else if (jsc_value_is_array(value)) {
        // A body that the shell asked for: [<key>#<call id>:<token>, <body>].
        auto text = text_of(item_at(value, 0).get());
        if (!text) return;
        auto body_head = decode_body_head(key, *text);
        if (!body_head && body_head.error() == EnvelopeFault::Unauthenticated) return;
        std::optional<std::string> held;
        if (body_head) {
            call_id = body_head->call_id;
            held = m_held_calls.take(body_head->token);
        }
        // The token must be one this page was given, for this very call.
        if (held) {
            auto head = decode_head(key, *held);
            if (!head || head->call_id != call_id) held.reset();
        }
        if (!held) {
            auto pending = make_pending(m_backend, reply, value, std::move(call_id));
            answer_with(*pending, answer_text(pending->call_id, AnswerKind::Rejected, INVALID_MESSAGE));
            return;
        }
        page_message.head = std::move(*held);
        page_message.body = [value] { return text_of(item_at(value, 1).get()).value_or(std::string()); };
    } else {
        return;
    }
    page_message.origin = CallOrigin{m_window_label, m_window_label, *m_page};

    auto pending = make_pending(m_backend, reply, value, call_id);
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
    if (m_host.receive_page_message(page_message, std::move(reply_sink)) != Routing::BodyWanted) return;
    // Only a head that came alone is wanted with its body; the routing has only read it.
    if (!body_apart) return;
    answer_with(*pending, answer_text(call_id, AnswerKind::SendBody, m_held_calls.hold(std::move(page_message.head))));
}

}  // namespace platform::gtk
