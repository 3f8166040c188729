#pragma once
// What every web view of the application shares: the web context with the application-page
// scheme, the network session that keeps the pages' local storage, and the settings.

#include <webkit/webkit.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/backends/gtk/gobject_ptr.hpp"

#include "platform/api/app_context.hpp"

namespace platform::gtk {

class WebEnvironment {
public:
    // The context's identifier names the folders of the session's data and cache below the
    // user's data and cache folders; its assets answer the application-page scheme. `context`
    // must outlive this value.
    explicit WebEnvironment(const AppContext& context);

    WebKitWebContext* context() const { return m_context.get(); }
    WebKitNetworkSession* session() const { return m_session.get(); }
    WebKitSettings* settings() const { return m_settings.get(); }

private:
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitNetworkSession> m_session;
    GObjectPtr<WebKitSettings> m_settings;
};

// The running processes below this one that WebKit started for its web views (network, web
// and GPU processes, also those inside their sandbox), by the name of their executable.
std::vector<int> web_helper_processes();

// Runs the default main context until every process of `pids` has ended or `grace` has passed,
// then kills those still running, so that none outlives the program. The caller has released
// what keeps them alive.
void wait_for_web_helpers(std::vector<int> pids, std::chrono::milliseconds grace);

}  // namespace platform::gtk
