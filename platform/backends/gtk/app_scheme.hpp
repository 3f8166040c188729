#pragma once
// The application-page scheme (the one the context names): every request is answered from the asset
// provider by the asset path rule, never from the file system, and without a content security policy.

#include <webkit/webkit.h>

#include "platform/api/app_context.hpp"

namespace platform::gtk {

// Registers the scheme on `context` and marks it local, so that pages of other schemes can
// neither load nor link its addresses. Without assets every request fails; `app` must outlive
// the web context.
void register_app_scheme(WebKitWebContext* context, const AppContext& app);

}  // namespace platform::gtk
