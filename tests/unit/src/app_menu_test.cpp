/*
 * Checks the application menu that app_menu_description builds in English and Japanese, and that
 * build_app_menu installs it through the test backend. EXPECTED lists the submenus in order, each
 * with a title in both languages and its item rows. expect_menu walks a menu against that table
 * and picks the label column by the language flag. The install tests launch a TestApp first, then
 * call build_app_menu and read both the backend's installed_menus list and the menu the handle
 * currently reports.
 */
#include "src/app_menu.hpp"

#include <gtest/gtest.h>

#include "tests/fixtures/test_app.hpp"

namespace telva {
namespace {

using Kind = platform::StandardMenuItemKind;

// One expected item: its kind and its label in each language. A null label means the item must
// carry no label at all, as each separator does here.
struct Row {
    Kind kind;
    const char* english;
    const char* japanese;
};

struct SubmenuRows {
    const char* english_title;
    const char* japanese_title;
    std::vector<Row> items;
};

// Submenus and items are compared by index, so inserting an entry shifts every later comparison.
const std::vector<SubmenuRows> EXPECTED = {
    {"Wendmark Telva",
     "Wendmark Telva",
     {{Kind::About, "About Wendmark Telva", "Wendmark Telvaについて"},
      {Kind::Separator, nullptr, nullptr},
      {Kind::Hide, "Hide Wendmark Telva", "Wendmark Telvaを隠す"},
      {Kind::HideOthers, "Hide Others", "ほかを隠す"},
      {Kind::Separator, nullptr, nullptr},
      {Kind::Quit, "Quit Wendmark Telva", "Wendmark Telvaを終了"}}},
    {"Edit",
     "編集",
     {{Kind::Undo, "Undo", "元に戻す"},
      {Kind::Redo, "Redo", "やり直す"},
      {Kind::Separator, nullptr, nullptr},
      {Kind::Cut, "Cut", "切り取り"},
      {Kind::Copy, "Copy", "コピー"},
      {Kind::Paste, "Paste", "貼り付け"},
      {Kind::SelectAll, "Select All", "すべて選択"}}},
    {"Window", "ウインドウ", {{Kind::Minimize, "Minimize", "しまう"}, {Kind::CloseWindow, "Close Window", "閉じる"}}},
};

void expect_menu(const platform::Menu& menu, bool japanese) {
    // ASSERT ends the helper on a count mismatch, so the indexed loops below never read past the
    // end of the menu.
    ASSERT_EQ(menu.submenus.size(), EXPECTED.size());
    for (std::size_t s = 0; s < EXPECTED.size(); ++s) {
        const auto& got = menu.submenus[s];
        const auto& want = EXPECTED[s];
        EXPECT_EQ(got.title, japanese ? want.japanese_title : want.english_title);
        EXPECT_TRUE(got.enabled);
        ASSERT_EQ(got.items.size(), want.items.size()) << got.title;
        for (std::size_t i = 0; i < want.items.size(); ++i) {
            EXPECT_EQ(got.items[i].kind, want.items[i].kind) << got.title << " #" << i;
            const char* label = japanese ? want.items[i].japanese : want.items[i].english;
            if (label == nullptr) {
                EXPECT_FALSE(got.items[i].label.has_value());
            } else {
                EXPECT_EQ(got.items[i].label, std::optional<std::string>(label)) << got.title << " #" << i;
            }
        }
    }
}

TEST(AppMenu, HasExactlyTheLabelsOfEachLanguage) {
    expect_menu(app_menu_description(false), false);
    expect_menu(app_menu_description(true), true);
}

// Three builds, two of them repeating the same language, add three entries, so no build reuses or
// replaces an earlier one. The last, English, build is both the newest entry and the handle's
// current menu.
TEST(AppMenu, EachBuildInstallsAWholeNewMenu) {
    testing::TestApp app;
    app.launch();
    auto& installed = app.backend().installed_menus;
    std::size_t before = installed.size();
    ASSERT_TRUE(build_app_menu(app.handle(), true));
    ASSERT_TRUE(build_app_menu(app.handle(), true));
    ASSERT_TRUE(build_app_menu(app.handle(), false));
    ASSERT_EQ(installed.size(), before + 3);
    expect_menu(installed.back(), false);
    expect_menu(*app.handle().app_menu(), false);
}

// The Japanese build succeeds first; then the backend is made to fail. The backend's text comes
// back unchanged as the error, and the handle still reports the Japanese menu.
TEST(AppMenu, AFailedInstallationKeepsThePreviousMenu) {
    testing::TestApp app;
    app.launch();
    ASSERT_TRUE(build_app_menu(app.handle(), true));
    app.backend().fail_menu_install = "menu bar unavailable";
    auto result = build_app_menu(app.handle(), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "menu bar unavailable");
    expect_menu(*app.handle().app_menu(), true);
}

}  // namespace
}  // namespace telva
