/*
 * Registers one application-wide action per standard menu item, builds the menu bar from a Menu,
 * and runs the actions. The constructor adds the actions and their shortcuts to the application's
 * action map; install then builds a GMenu whose items refer to those actions as "app.<name>"
 * through action_name. When an action fires, run_action sends the editing kinds to the active web
 * view and the other kinds to the MenuTarget's window operations. The constructor must run before
 * install, or the items point at no action.
 */
#include "platform/backends/gtk/menu_bar.hpp"

#include <array>
#include <utility>

#include "platform/backends/gtk/callback_guard.hpp"

namespace platform::gtk {
namespace {

using Kind = StandardMenuItemKind;

// Shortcuts of the items that WebKit does not handle itself; the editing keys stay WebKit's,
// so that they also keep working in the text fields of panels.
struct Accelerator {
    const char* action;
    const char* keys;
};
// Each key string uses GTK's accelerator syntax, where <Primary> is the platform's main modifier;
// the action names must match those registered in the constructor.
constexpr std::array ACCELERATORS = {Accelerator{"app.quit", "<Primary>q"},
                                     Accelerator{"app.close-window", "<Primary>w"},
                                     Accelerator{"app.minimize", "<Primary>m"}};

// A non-null result is what makes run_action treat a kind as an editing command for the web view;
// every other kind gives nullptr.
const char* editing_command(Kind kind) {
    switch (kind) {
    case Kind::Undo:
        return WEBKIT_EDITING_COMMAND_UNDO;
    case Kind::Redo:
        return WEBKIT_EDITING_COMMAND_REDO;
    case Kind::Cut:
        return WEBKIT_EDITING_COMMAND_CUT;
    case Kind::Copy:
        return WEBKIT_EDITING_COMMAND_COPY;
    case Kind::Paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
    case Kind::SelectAll:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
        return nullptr;
    }
}

}  // namespace

// The name is both the action's key in the application's map and the part after "app." in menu
// items; Separator has no action and gives nullptr.
const char* action_name(Kind kind) {
    switch (kind) {
    case Kind::About:
        return "about";
    case Kind::Hide:
        return "hide";
    case Kind::HideOthers:
        return "hide-others";
    case Kind::Quit:
        return "quit";
    case Kind::Undo:
        return "undo";
    case Kind::Redo:
        return "redo";
    case Kind::Cut:
        return "cut";
    case Kind::Copy:
        return "copy";
    case Kind::Paste:
        return "paste";
    case Kind::SelectAll:
        return "select-all";
    case Kind::Minimize:
        return "minimize";
    case Kind::CloseWindow:
        return "close-window";
    case Kind::Separator:
        return nullptr;
    }
    return nullptr;
}

// K is fixed per instantiation, so each action entry gets its own callback, and the MenuBar itself
// arrives as the entries' user data.
template <StandardMenuItemKind K>
void MenuBar::on_activate(GSimpleAction*, GVariant*, gpointer self) {
    guard_callback([&] { static_cast<MenuBar*>(self)->run_action(K); });
}

MenuBar::MenuBar(GtkApplication* application, MenuTarget& target) : m_application(application), m_target(target) {
    // The actions live as long as the application, and this menu bar with them.
    const GActionEntry entries[] = {
        {action_name(Kind::About), on_activate<Kind::About>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::Hide), on_activate<Kind::Hide>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::HideOthers), on_activate<Kind::HideOthers>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::Quit), on_activate<Kind::Quit>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::Undo), on_activate<Kind::Undo>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::Redo), on_activate<Kind::Redo>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::Cut), on_activate<Kind::Cut>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::Copy), on_activate<Kind::Copy>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::Paste), on_activate<Kind::Paste>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::SelectAll), on_activate<Kind::SelectAll>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::Minimize), on_activate<Kind::Minimize>, nullptr, nullptr, nullptr, {}},
        {action_name(Kind::CloseWindow), on_activate<Kind::CloseWindow>, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(m_application), entries, G_N_ELEMENTS(entries), this);
    for (const auto& accelerator : ACCELERATORS) {
        // GTK reads the accelerator list up to its terminating nullptr; each action here has
        // exactly one shortcut.
        const char* keys[] = {accelerator.keys, nullptr};
        gtk_application_set_accels_for_action(m_application, accelerator.action, keys);
    }
}

std::expected<void, std::string> MenuBar::install(const Menu& menu) {
    GObjectPtr<GMenu> bar = GObjectPtr<GMenu>::adopt(g_menu_new());
    for (const auto& submenu : menu.submenus) {
        GObjectPtr<GMenu> items = GObjectPtr<GMenu>::adopt(g_menu_new());
        GObjectPtr<GMenu> section = GObjectPtr<GMenu>::adopt(g_menu_new());
        // A separator ends the current section only if it holds items. For Undo, Separator,
        // Separator, Cut this gives two sections, [Undo] and [Cut]: the second separator closes an
        // empty section and adds nothing.
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
                g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
            section = GObjectPtr<GMenu>::adopt(g_menu_new());
        };
        for (const auto& item : submenu.items) {
            // Separators are handled before action_name is called, since it gives no name for
            // them.
            if (item.kind == Kind::Separator) {
                close_section();
                continue;
            }
            std::string detailed = std::string("app.") + action_name(item.kind);
            // An item without a label still appears, with an empty label.
            g_menu_append(section.get(), item.label ? item.label->c_str() : "", detailed.c_str());
        }
        close_section();
        GObjectPtr<GMenuItem> entry =
            GObjectPtr<GMenuItem>::adopt(g_menu_item_new_submenu(submenu.title.c_str(), G_MENU_MODEL(items.get())));
        g_menu_append_item(bar.get(), entry.get());
    }
    // The application keeps its own reference; the menu bar it had before is released.
    gtk_application_set_menubar(m_application, G_MENU_MODEL(bar.get()));
    return {};
}

void MenuBar::run_action(Kind kind) {
    // Editing commands go to the active window's web view, or are dropped when no window of this
    // application is active.
    if (const char* command = editing_command(kind)) {
        if (WebKitWebView* view = m_target.active_web_view()) webkit_web_view_execute_editing_command(view, command);
        return;
    }
    switch (kind) {
    case Kind::About:
        show_about();
        break;
    case Kind::Hide:
        m_target.hide_application();
        break;
    case Kind::HideOthers:
        break;  // other applications are not this platform's to hide
    case Kind::Quit:
        g_application_quit(G_APPLICATION(m_application));
        break;
    case Kind::Minimize:
        if (GtkWindow* window = m_target.active_window()) gtk_window_minimize(window);
        break;
    case Kind::CloseWindow:
        if (GtkWindow* window = m_target.active_window()) gtk_window_close(window);
        break;
    default:
        break;
    }
}

void MenuBar::show_about() {
    // The standard panel with nothing set: it shows what the system knows of the application.
    if (m_about == nullptr) {
        m_about = GTK_WINDOW(gtk_about_dialog_new());
        // The weak pointer sets m_about back to null when the dialog is destroyed, so the check
        // above creates a new one.
        g_object_add_weak_pointer(G_OBJECT(m_about), reinterpret_cast<gpointer*>(&m_about));
        // Closing the dialog therefore destroys it instead of hiding it.
        gtk_window_set_hide_on_close(m_about, FALSE);
    }
    // Set on every showing, so the dialog sits on whichever window is active at that moment, or on
    // none when active_window gives nullptr.
    gtk_window_set_transient_for(m_about, m_target.active_window());
    gtk_window_present(m_about);
}

}  // namespace platform::gtk
