#include "platform/backends/gtk/script_bridge.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/backend.hpp"
#include "platform/backends/gtk/bridge_scripts.hpp"
#include "platform/backends/gtk/callback_guard.hpp"
#include "platform/url/url.hpp"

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

std::optional<std::string> string_at(JSCValue* array, guint index) {
    GObjectPtr<JSCValue> item = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
    if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
    GCharPtr text(jsc_value_to_string(item.get()));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

// The bridge world sends a byte body as text with one code point (0 to 255) per byte, which
// arrives here as UTF-8. Anything else is not a body our script wrote.
std::optional<std::vector<std::uint8_t>> bytes_from_text(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes.push_back(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            bytes.push_back(
                static_cast<std::uint8_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

// Whether two addresses share scheme, host and port. The bridge world reports its document's
// address only so that a message still in flight from a page that has since been replaced is
// not taken for the committed page's; the check itself never uses the reported address.
bool same_origin(const std::string& reported, const std::string& committed) {
    auto a = parse_url(reported);
    auto b = parse_url(committed);
    if (!a || !b) return reported == committed;
    return a->protocol == b->protocol && a->hostname == b->hostname && a->port == b->port;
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

void answer_on_main_thread(const PendingReply& pending, bool resolved, const std::string& json_text) {
    if (resolved) {
        // The page side parses the JSON text itself, off the shell's main thread.
        GObjectPtr<JSCValue> value =
            GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending.context.get(), json_text.c_str()));
        webkit_script_message_reply_return_value(pending.reply, value.get());
        return;
    }
    // An error is a JSON string; its text is what the page's promise is rejected with.
    auto parsed = nlohmann::json::parse(json_text, nullptr, false);
    std::string text = parsed.is_string() ? parsed.get<std::string>() : json_text;
    webkit_script_message_reply_return_error_message(pending.reply, text.c_str());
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

void ScriptBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // A message that is not of our bridge script's making, or that comes from a document other
    // than the committed one, is dropped without an answer.
    if (m_committed_address.empty() || !jsc_value_is_array(value)) return;
    auto message = string_at(value, 0);
    auto document = string_at(value, 1);
    if (!message || !document || !same_origin(*document, m_committed_address)) return;

    PageMessage page_message;
    page_message.origin = CallOrigin{m_window_label, m_window_label, m_committed_address};
    page_message.message = std::move(*message);
    if (auto body = string_at(value, 2)) {
        auto bytes = bytes_from_text(*body);
        if (!bytes) return;
        page_message.bytes = std::move(*bytes);
    }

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
