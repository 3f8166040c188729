#pragma once
// The shell's side of the script bridge for one web view: its user content manager with the
// bridge scripts and the plug-ins' page scripts, the message handler with reply, and the
// record of the page whose calls it hears.
//
// The sender of a call is the shell's own knowledge: the window label it gave the web view and
// the address of the main frame's last committed load. Main thread only, except where noted.

#include <webkit/webkit.h>

#include <string>

#include "platform/backends/gtk/gobject_ptr.hpp"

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
    void set_committed_address(std::string address) { m_committed_address = std::move(address); }
    const std::string& committed_address() const { return m_committed_address; }

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);

    BackendHost& m_host;
    Backend& m_backend;
    std::string m_window_label;
    std::string m_committed_address;
    GObjectPtr<WebKitUserContentManager> m_manager;
    SignalConnection m_message_signal;
};

}  // namespace platform::gtk
