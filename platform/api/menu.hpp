#pragma once
// Menus as data: the application builds a description out of predefined native items and
// the backend turns it into the toolkit's menu bar and actions.

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class StandardMenuItemKind {
    About,
    Hide,
    HideOthers,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    CloseWindow,
    Separator,
};

struct MenuItem {
    StandardMenuItemKind kind;
    std::optional<std::string> label;  // absent for a separator
};

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<Submenu> submenus;
};

}  // namespace platform
