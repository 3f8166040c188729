#pragma once
// The shell's side of the script bridge for one web view: its user content manager with the
// bridge scripts and the plug-ins' page scripts, the message handler with reply, and the
// record of the page whose calls it hears.
//
// The sender of a call is the shell's own knowledge: the window label it gave the web view and
// the address of the main frame's last committed load. A call with a large body is heard in two
// messages, its head and then, once the head has passed the check, its body; between the two
// the call is held for the committed page only. Main thread only, except where noted.

#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "platform/acl/page_address.hpp"
#include "platform/backends/gtk/gobject_ptr.hpp"
#include "platform/ipc/held_calls.hpp"

namespace platform {
class BackendHost;
class Backend;
}  // namespace platform

namespace platform::gtk {

class ScriptBridge {
public:
    ScriptBridge(BackendHost& host, Backend& backend, std::string window_label);
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    WebKitUserContentManager* content_manager() const { return m_manager.get(); }

    // The main frame has committed a load of `address` (WEBKIT_LOAD_COMMITTED); calls are
    // judged against it until the next commit. Empty: no page to hear (the web process ended).
    // The address is parsed here, once per commit, and the check's decisions for the page
    // are kept with it until the next one; the calls of the last page that wait for their
    // bodies are forgotten.
    void set_committed_address(std::string address);
    const std::string& committed_address() const;

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    BackendHost& m_host;
    Backend& m_backend;
    std::string m_window_label;
    std::optional<PageAddress> m_page;
    HeldCalls m_held_calls;
    GObjectPtr<WebKitUserContentManager> m_manager;
    SignalConnection m_message_signal;
};

}  // namespace platform::gtk
