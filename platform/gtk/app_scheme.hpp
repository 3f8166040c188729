#pragma once
// The application-page scheme ("telva"): every request is answered from the asset provider by
// the asset path rule, never from the file system, and without a content security policy.

#include <webkit/webkit.h>

namespace platform {
class AssetProvider;
}

namespace platform::gtk {

// Registers the scheme on `context` and marks it local, so that pages of other schemes can
// neither load nor link its addresses. `assets` may be null (every request then fails) and
// must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetProvider* assets);

}  // namespace platform::gtk
