#pragma once
// The application menu bar: the shell's menu description turned into a GMenu of submenus and
// sections, whose items are application actions with the platform's standard behaviour.
// GtkApplication exports both on the session bus (org.gtk.Menus, org.gtk.Actions).
// Main thread only.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <expected>
#include <string>

#include "platform/api/menu.hpp"
#include "platform/backends/gtk/gobject_ptr.hpp"

namespace platform::gtk {

// What the standard actions act on.
class MenuTarget {
public:
    virtual ~MenuTarget() = default;
    // The application's front window, or null.
    virtual GtkWindow* active_window() = 0;
    // The web view of the front window, or null.
    virtual WebKitWebView* active_web_view() = 0;
    // Hides every window of the application.
    virtual void hide_application() = 0;
};

// The action name ("app." + name in menus) of a standard item kind; null for a separator.
const char* action_name(StandardMenuItemKind kind);

class MenuBar {
public:
    // Adds the standard actions and their accelerators to `application`.
    MenuBar(GtkApplication* application, MenuTarget& target);
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Builds `menu` and makes it the application's menu bar, replacing the one before.
    std::expected<void, std::string> install(const Menu& menu);

private:
    template <StandardMenuItemKind K>
    static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer self);
    void run_action(StandardMenuItemKind kind);
    void show_about();

    GtkApplication* m_application;
    MenuTarget& m_target;
    GtkWindow* m_about = nullptr;  // the about panel while it exists (a weak pointer)
};

}  // namespace platform::gtk
