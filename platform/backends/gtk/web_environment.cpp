#include "platform/backends/gtk/web_environment.hpp"

#include "platform/backends/gtk/app_scheme.hpp"

namespace platform::gtk {

WebEnvironment::WebEnvironment(const AppContext& app)
    : m_context(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new())),
      m_settings(GObjectPtr<WebKitSettings>::adopt(webkit_settings_new())) {
    const std::string& name = app.config.identifier.empty() ? app.authority.app_origin().scheme : app.config.identifier;
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr));
    m_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(data_dir.get(), cache_dir.get()));
    register_app_scheme(m_context.get(), app);
    // Every setting stays at WebKit's defaults: no developer extras, scripts enabled.
}

}  // namespace platform::gtk
