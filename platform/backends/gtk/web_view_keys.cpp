#include "platform/backends/gtk/web_view_keys.hpp"

#include <array>
#include <vector>

#include "platform/backends/gtk/callback_guard.hpp"
#include "platform/backends/gtk/gobject_ptr.hpp"

namespace platform::gtk {
namespace {

struct WithheldKey {
    guint keyval;
    GdkModifierType modifiers;
};

// WebKit hands every key press in a web view to a GtkTextView of its own, which is never shown,
// and turns the signals that the text view's key bindings emit (move, select, delete, cut, copy,
// paste) into the page's editing commands. These are the text view's bindings that emit none of
// them: they act on the hidden text view itself, whatever the page is, and are never the page's.
constexpr std::array WITHHELD_KEYS = {
    // Shows or hides the text view's cursor (GTK's caret-browsing key). GTK 4.8 then aborts the
    // whole program from the cursor's blink timer about 2 s later: a failed assertion in blink_cb.
    WithheldKey{GDK_KEY_F7, GdkModifierType(0)},
    // Open the text view's own context menu (Cut, Copy, Paste, Undo, Select All, for its own
    // empty text) at the window's corner, where it takes the keyboard from the page.
    WithheldKey{GDK_KEY_F10, GDK_SHIFT_MASK},
    WithheldKey{GDK_KEY_Menu, GdkModifierType(0)},
    // Open GTK's emoji chooser for the text view at the window's corner: it takes the keyboard,
    // and an emoji chosen there goes into the hidden text, never into the page.
    WithheldKey{GDK_KEY_period, GDK_CONTROL_MASK},
    WithheldKey{GDK_KEY_semicolon, GDK_CONTROL_MASK},
};

// The keys as GTK's own shortcut triggers, so that an event matches them exactly when it would
// match the text view's bindings (other keyboard layouts, modifiers a layout uses up).
struct WithheldTriggers {
    std::vector<GObjectPtr<GtkShortcutTrigger>> triggers;
};

gboolean on_key_pressed(GtkEventControllerKey* controller, guint, guint, GdkModifierType, gpointer data) {
    return guard_callback<gboolean>(FALSE, [&]() -> gboolean {
        GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
        if (event == nullptr) return FALSE;
        for (const auto& trigger : static_cast<WithheldTriggers*>(data)->triggers)
            if (gtk_shortcut_trigger_trigger(trigger.get(), event, FALSE) != GDK_KEY_MATCH_NONE) return TRUE;
        return FALSE;
    });
}

void free_triggers(gpointer data, GClosure*) { delete static_cast<WithheldTriggers*>(data); }

}  // namespace

void withhold_toolkit_keys(WebKitWebView* view) {
    auto* withheld = new WithheldTriggers;
    for (const WithheldKey& key : WITHHELD_KEYS)
        withheld->triggers.push_back(
            GObjectPtr<GtkShortcutTrigger>::adopt(gtk_keyval_trigger_new(key.keyval, key.modifiers)));
    // In the capture phase the controller sees a key before the view's own controller, which
    // hands it to the text view. A key press it takes stops there; GTK's key controller then takes
    // that key's release too, so the page sees neither.
    GtkEventController* controller = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect_data(controller, "key-pressed", G_CALLBACK(on_key_pressed), withheld, free_triggers,
                          GConnectFlags(0));
    gtk_widget_add_controller(GTK_WIDGET(view), controller);
}

}  // namespace platform::gtk
