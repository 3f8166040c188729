#include "platform/backends/gtk/web_view_policy.hpp"

#include <libsoup/soup.h>

#include <array>
#include <string_view>
#include <vector>

#include "platform/backends/gtk/callback_guard.hpp"
#include "platform/backends/gtk/web_view_keys.hpp"

namespace platform::gtk {
namespace {

// The context menu's items that would save what they point at into a file.
constexpr std::array SAVING_ACTIONS = {
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
};

bool is_local_file(const char* uri) {
    const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
    return scheme != nullptr && std::string_view(scheme) == "file";
}

// A response whose sender asks for it to be saved rather than shown.
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (headers == nullptr || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        return false;
    bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
    guard_callback([&] { webkit_download_cancel(download); });
    // Handled: no destination is chosen, so WebKit creates no file.
    return TRUE;
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    guard_callback([&] {
        // The destination handler stays in place for a download whose cancel reaches the
        // network process only after its answer has arrived.
        g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
        webkit_download_cancel(download);
    });
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    return guard_callback<gboolean>(TRUE, [&]() -> gboolean {
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // No text: the page's prompt() answers null, as when a dialog is cancelled.
            webkit_script_dialog_prompt_set_text(dialog, nullptr);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            // Confirmed means leave: a page never holds a navigation back.
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        }
        // Handled, and closed when the signal returns: nothing is shown.
        return TRUE;
    });
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    return guard_callback<gboolean>(TRUE, [&]() -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
    });
}

// Print and fullscreen: handled by doing nothing.
gboolean refuse(WebKitWebView*, gpointer) { return TRUE; }
gboolean refuse_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    return guard_callback<gboolean>(FALSE, [&]() -> gboolean {
        std::vector<WebKitContextMenuItem*> saving;
        for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            for (WebKitContextMenuAction action : SAVING_ACTIONS)
                if (webkit_context_menu_item_get_stock_action(entry) == action) saving.push_back(entry);
        }
        for (WebKitContextMenuItem* entry : saving) webkit_context_menu_remove(menu, entry);
        // The rest of the menu is shown.
        return FALSE;
    });
}

}  // namespace

void restrict_settings(WebKitSettings* settings) { webkit_settings_set_enable_fullscreen(settings, FALSE); }

void refuse_downloads(WebKitNetworkSession* session) {
    g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void restrict_web_view(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(refuse_print), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(refuse), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    withhold_toolkit_keys(view);
}

gboolean refuse_by_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    bool refused = false;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // window.open and target=_blank links open no window.
        refused = true;
        break;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Every frame's navigations come here; refused here, a local file is never asked of the
        // web process, which WebKit would end for it. A file dropped onto the window is such a
        // navigation too. A server's redirect to a local file never comes here: the web process
        // cancels it itself, and WebKit then ends that process for the report of the failed
        // load, which names the file; the window shows its page again (see AppWindow).
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        refused = is_local_file(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // What the view cannot show, or is to be saved, WebKit would download: the frame keeps
        // its page instead.
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        refused = !webkit_response_policy_decision_is_mime_type_supported(response_decision) ||
                  is_attachment(webkit_response_policy_decision_get_response(response_decision));
        break;
    }
    }
    if (refused) webkit_policy_decision_ignore(decision);
    return refused ? TRUE : FALSE;
}

}  // namespace platform::gtk
