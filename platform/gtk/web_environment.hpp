#pragma once
// What every web view of the application shares: the web context with the application-page
// scheme, the network session that keeps the pages' local storage, and the settings.

#include <webkit/webkit.h>

#include <string>

#include "platform/gtk/gobject_ptr.hpp"

namespace platform {
class AssetProvider;
}

namespace platform::gtk {

class WebEnvironment {
public:
    // `identifier` names the folders of the session's data and cache below the user's data and
    // cache folders; `assets` answers the application-page scheme and must outlive this value.
    WebEnvironment(const std::string& identifier, const AssetProvider* assets);

    WebKitWebContext* context() const { return m_context.get(); }
    WebKitNetworkSession* session() const { return m_session.get(); }
    WebKitSettings* settings() const { return m_settings.get(); }

private:
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitNetworkSession> m_session;
    GObjectPtr<WebKitSettings> m_settings;
};

}  // namespace platform::gtk
