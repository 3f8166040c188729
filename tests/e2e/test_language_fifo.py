"""A FIFO in place of the vault's language file holds nothing up: the shell comes up with the
English menu and its engine, the watcher goes on and follows a real file that replaces the
FIFO, and SIGTERM ends the program with status 0."""

import os

from harness import Shell, check, run_test, wait_until

ENGLISH = ["Wendmark Telva", "Edit", "Window"]
JAPANESE = ["Wendmark Telva", "編集", "ウインドウ"]


def titles(shell):
    try:
        return [title for title, _ in shell.menubar()]
    except Exception:  # between two menus
        return None


def body(opts):
    with Shell(opts, name="language-fifo") as shell:
        vault = os.path.join(shell.root, "vault")
        language_file = os.path.join(vault, ".quor", "language.json")
        os.makedirs(os.path.dirname(language_file))
        # Nobody ever opens the other end: an open that waits for a writer waits for good.
        os.mkfifo(language_file)
        shell.env["QUOR_VADE_VAULT"] = vault
        shell.start()
        shell.wait_for_window()
        shell.wait_for_menubar()
        check(titles(shell) == ENGLISH, f"start-up menu: {titles(shell)}")
        check(wait_until(lambda: len(shell.engine_processes()) == 1, 20),
              f"engine processes: {shell.engine_processes()}")

        staged = language_file + ".staged"
        with open(staged, "w", encoding="utf-8") as f:
            f.write('{"locale": "ja"}')
        os.replace(staged, language_file)
        check(wait_until(lambda: titles(shell) == JAPANESE, 5, 0.1),
              f"the watcher did not follow the file that replaced the FIFO: {titles(shell)}")

        check(shell.stop() == 0, "SIGTERM did not end the shell with status 0")
        check(wait_until(lambda: not shell.engine_processes(), 10), "the engine outlived the shell")


run_test(body)
