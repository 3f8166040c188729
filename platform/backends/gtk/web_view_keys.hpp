#pragma once
// Keys that GTK would act on itself inside a web view, for features the program does not have:
// the view never sees them. Every other key reaches the page as before. Main thread only.

#include <webkit/webkit.h>

namespace platform::gtk {

// Adds a key controller to `view`, ahead of the view's own, that takes the press and the
// release of each such key; it lives as long as the view.
void withhold_toolkit_keys(WebKitWebView* view);

}  // namespace platform::gtk
