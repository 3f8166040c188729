"""The menu bar follows the vault's language file: Japanese at start when the file says "ja",
English within a few polls after the file changes, and back again."""

import os

from harness import Shell, check, run_test, wait_until

JAPANESE_MENU = [
    ("Wendmark Telva", [["Wendmark Telvaについて"], ["Wendmark Telvaを隠す", "ほかを隠す"], ["Wendmark Telvaを終了"]]),
    ("編集", [["元に戻す", "やり直す"], ["切り取り", "コピー", "貼り付け", "すべて選択"]]),
    ("ウインドウ", [["しまう", "閉じる"]]),
]


def write_language(vault, text):
    folder = os.path.join(vault, ".quor")
    os.makedirs(folder, exist_ok=True)
    staged = os.path.join(folder, "language.json.staged")
    with open(staged, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(staged, os.path.join(folder, "language.json"))


def submenu_titles(shell):
    try:
        return [title for title, _ in shell.menubar()]
    except Exception:  # between two menus
        return None


def body(opts):
    with Shell(opts, name="menu-language") as shell:
        vault = os.path.join(shell.root, "vault")
        shell.env["QUOR_VADE_VAULT"] = vault
        write_language(vault, '{"locale": "ja", "theme": "dark"}')
        shell.start()
        shell.wait_for_window()
        check(shell.wait_for_menubar() == JAPANESE_MENU, f"start-up menu: {shell.menubar()}")

        # One poll is 750 ms; allow a few for a loaded machine.
        write_language(vault, '{"locale": "en"}')
        check(wait_until(lambda: submenu_titles(shell) == ["Wendmark Telva", "Edit", "Window"], 5, 0.1),
              f"the menu did not turn English: {submenu_titles(shell)}")
        write_language(vault, '{"locale": "\\u006a\\u0061"}')
        check(wait_until(lambda: submenu_titles(shell) == ["Wendmark Telva", "編集", "ウインドウ"], 5, 0.1),
              f"the menu did not turn Japanese again: {submenu_titles(shell)}")
        os.remove(os.path.join(vault, ".quor", "language.json"))
        check(wait_until(lambda: submenu_titles(shell) == ["Wendmark Telva", "Edit", "Window"], 5, 0.1),
              f"a deleted file did not turn the menu English: {submenu_titles(shell)}")
        check(shell.stop() == 0, "SIGTERM did not end with status 0")


run_test(body)
