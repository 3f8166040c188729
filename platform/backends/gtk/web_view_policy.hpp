#pragma once
// What a page cannot make the application's web views do. The program implements no download,
// no script dialog, no print, no permission and no fullscreen, and shows no page of a local
// file; WebKit would do each of them on its own. Main thread only.

#include <webkit/webkit.h>

namespace platform::gtk {

// Settings for every web view: pages cannot take the screen.
void restrict_settings(WebKitSettings* settings);

// Cancels every download the session starts (a link with a download attribute, an answer to
// be saved), before it has a destination and so before any file exists.
void refuse_downloads(WebKitNetworkSession* session);

// Connects the view's handlers for script dialogs, print, permission requests, fullscreen and
// the context menu, and keeps from it the keys that GTK would act on itself (see
// web_view_keys.hpp); they live as long as the view.
void restrict_web_view(WebKitWebView* view);

// The view's part of a policy decision: TRUE when it has refused the navigation, the new
// window or the response; FALSE leaves the decision to WebKit. Refused are navigations to
// local files in any frame, every new window, and responses that are to be saved or that the
// view cannot show. A server's redirect to a local file never comes here: the web process
// cancels it itself (see the navigation case).
gboolean refuse_by_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace platform::gtk
