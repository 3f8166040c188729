/* A bare GTK 4 + WebKitGTK window of the shell's size that loads the address given as its
 * argument; the start-up and memory comparison measures the shell against it.
 *
 *   bare_window [--echo] [ADDRESS]
 *
 * With --echo the page's own world gets a script message handler "echo" that answers every
 * message with the message itself: window.webkit.messageHandlers.echo.postMessage(value)
 * resolves with value. The bridge round-trip benchmark compares the shell's calls with it. */

#include <gtk/gtk.h>
#include <string.h>
#include <webkit/webkit.h>

static const char* g_address = "about:blank";
static gboolean g_echo = FALSE;

static gboolean on_echo(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
    (void)manager;
    (void)data;
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

static void activate(GtkApplication* application, gpointer data) {
    (void)data;
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    if (g_echo) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo", NULL);
        g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
    }
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), g_address);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--echo") == 0)
            g_echo = TRUE;
        else
            g_address = argv[i];
    }
    /* No identity: every start is an instance of its own. */
    GtkApplication* application = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), NULL);
    int status = g_application_run(G_APPLICATION(application), 0, NULL);
    g_object_unref(application);
    return status;
}
