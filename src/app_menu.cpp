/*
 * Builds the application menu description in English or Japanese and installs it through the app
 * handle. One label table per language feeds the same three submenus of predefined item kinds, so
 * both languages have the same structure and differ only in text.
 */
#include "src/app_menu.hpp"

#include <string_view>

namespace telva {
namespace {

using Kind = platform::StandardMenuItemKind;

// The tables below fill these fields by position, so each must list its labels in this field
// order.
struct MenuLabels {
    std::string_view about, hide, hide_others, quit;
    std::string_view edit, undo, redo, cut, copy, paste, select_all;
    std::string_view window, minimize, close_window;
};

// The application submenu keeps this title in both languages.
constexpr std::string_view APP_SUBMENU_TITLE = "Wendmark Telva";

constexpr MenuLabels ENGLISH_LABELS{
    "About Wendmark Telva",
    "Hide Wendmark Telva",
    "Hide Others",
    "Quit Wendmark Telva",
    "Edit",
    "Undo",
    "Redo",
    "Cut",
    "Copy",
    "Paste",
    "Select All",
    "Window",
    "Minimize",
    "Close Window",
};

constexpr MenuLabels JAPANESE_LABELS{
    "Wendmark Telvaについて",
    "Wendmark Telvaを隠す",
    "ほかを隠す",
    "Wendmark Telvaを終了",
    "編集",
    "元に戻す",
    "やり直す",
    "切り取り",
    "コピー",
    "貼り付け",
    "すべて選択",
    "ウインドウ",
    "しまう",
    "閉じる",
};

// Copies the label into an owned string for the item; a separator carries no label.
platform::MenuItem item(Kind kind, std::string_view label) { return {kind, std::string(label)}; }
platform::MenuItem separator() { return {Kind::Separator, std::nullopt}; }

}  // namespace

// Builds the application, edit and window submenus in that order, with separators around the hide
// group and after redo.
platform::Menu app_menu_description(bool is_japanese) {
    const MenuLabels& l = is_japanese ? JAPANESE_LABELS : ENGLISH_LABELS;
    platform::Menu menu;
    menu.submenus.push_back({std::string(APP_SUBMENU_TITLE),
                             true,
                             {item(Kind::About, l.about), separator(), item(Kind::Hide, l.hide),
                              item(Kind::HideOthers, l.hide_others), separator(), item(Kind::Quit, l.quit)}});
    menu.submenus.push_back(
        {std::string(l.edit),
         true,
         {item(Kind::Undo, l.undo), item(Kind::Redo, l.redo), separator(), item(Kind::Cut, l.cut),
          item(Kind::Copy, l.copy), item(Kind::Paste, l.paste), item(Kind::SelectAll, l.select_all)}});
    menu.submenus.push_back(
        {std::string(l.window), true, {item(Kind::Minimize, l.minimize), item(Kind::CloseWindow, l.close_window)}});
    return menu;
}

std::expected<void, std::string> build_app_menu(const platform::AppHandle& app, bool is_japanese) {
    // set_app_menu gives back either the menu it replaced or the framework's error.
    auto previous = app.set_app_menu(app_menu_description(is_japanese));
    if (!previous) return std::unexpected(previous.error());
    return {};  // the previous menu is released here
}

}  // namespace telva
