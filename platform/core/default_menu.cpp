/*
 * Builds the default menu bar as three submenus. The first is named after the product and holds
 * About, Hide, Hide Others and Quit. Edit holds undo, redo and clipboard items, and Window holds
 * Minimize and Close Window.
 */
#include "platform/core/default_menu.hpp"

namespace platform {

Menu default_app_menu(const std::string& product_name) {
    using K = StandardMenuItemKind;
    return Menu{{
        Submenu{product_name,
                true,
                {{K::About, "About " + product_name},
                 {K::Separator, {}},
                 {K::Hide, "Hide " + product_name},
                 {K::HideOthers, "Hide Others"},
                 {K::Separator, {}},
                 {K::Quit, "Quit " + product_name}}},
        Submenu{"Edit",
                true,
                {{K::Undo, "Undo"},
                 {K::Redo, "Redo"},
                 {K::Separator, {}},
                 {K::Cut, "Cut"},
                 {K::Copy, "Copy"},
                 {K::Paste, "Paste"},
                 {K::SelectAll, "Select All"}}},
        Submenu{"Window", true, {{K::Minimize, "Minimize"}, {K::CloseWindow, "Close Window"}}},
    }};
}

}  // namespace platform
