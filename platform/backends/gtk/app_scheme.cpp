/*
 * Serves the application-page scheme inside WebKit. `register_app_scheme` installs
 * `answer_request` for the scheme and marks it local. Each request is then answered from the
 * context's asset provider through `serve_asset`. Requests without assets or without a matching
 * asset finish with a not-found error.
 */
#include "platform/backends/gtk/app_scheme.hpp"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/api/app_context.hpp"
#include "platform/backends/gtk/callback_guard.hpp"
#include "platform/backends/gtk/gobject_ptr.hpp"
#include "platform/core/asset_scheme.hpp"

namespace platform::gtk {
namespace {

// Finishes the request with a GIO not-found error that names the requested URI. The error is freed
// once WebKit has taken it.
void fail_not_found(WebKitURISchemeRequest* request) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
    guard_callback([&] {
        // The pointer given at registration, so the context must still be alive when requests
        // arrive.
        const auto* app = static_cast<const AppContext*>(data);
        if (!app->assets) {
            fail_not_found(request);
            return;
        }
        auto response =
            serve_asset(*app->assets, app->authority.app_origin(), webkit_uri_scheme_request_get_uri(request));
        if (!response) {
            fail_not_found(request);
            return;
        }
        // The bytes own the body, without a copy; WebKit reads them after this call has returned.
        auto* body = new std::vector<std::uint8_t>(std::move(response->body));
        // The size is taken before the vector is handed to GBytes, because the response
        // constructor needs it.
        auto size = static_cast<gint64>(body->size());
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
        GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
        // The memory stream holds its own reference to the bytes, so releasing this one leaves the
        // body alive until the stream is done.
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> answer =
            GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
        // Every served asset is answered with status 200 and the type chosen by `serve_asset`.
        webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
        webkit_uri_scheme_response_set_content_type(answer.get(), response->mime_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, answer.get());
    });
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AppContext& app) {
    const std::string& scheme = app.authority.app_origin().scheme;
    // WebKit takes the user data as a plain gpointer. With no destroy function, WebKit never frees
    // the context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request, const_cast<AppContext*>(&app),
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(context),
                                                         scheme.c_str());
}

}  // namespace platform::gtk
