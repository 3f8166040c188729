"""The application's life seen from outside: the menu bar and its actions on the session bus,
a second launch that only reopens the running instance, hide and reopen, and the four ways
out (quit item, SIGTERM, SIGINT, closing the last window), each ending with status 0 and the
engine gone."""

import signal
import time

from harness import Shell, check, run_test, wait_until

ENGLISH_MENU = [
    ("Wendmark Telva", [["About Wendmark Telva"], ["Hide Wendmark Telva", "Hide Others"], ["Quit Wendmark Telva"]]),
    ("Edit", [["Undo", "Redo"], ["Cut", "Copy", "Paste", "Select All"]]),
    ("Window", [["Minimize", "Close Window"]]),
]
STANDARD_ACTIONS = ["about", "close-window", "copy", "cut", "hide", "hide-others", "minimize", "paste", "quit",
                    "redo", "select-all", "undo"]


def engine_gone(shell):
    return wait_until(lambda: not shell.engine_processes(), 10)


def body(opts):
    # Quit item; reopen by a second launch; hide and reopen.
    with Shell(opts, name="lifecycle-quit") as shell:
        shell.start()
        shell.wait_for_window()
        shell.wait_for_request("GET", "/")
        check(shell.wait_for_menubar() == ENGLISH_MENU, f"menu bar: {shell.menubar()}")
        check(all(a in shell.actions() for a in STANDARD_ACTIONS), f"actions: {shell.actions()}")
        check(len(shell.engine_processes()) == 1, f"engine processes: {shell.engine_processes()}")

        shell.activate_action("hide")
        check(wait_until(lambda: not shell.windows(), 5), "the hide item left the window visible")
        second = shell.launch(suffix=".second")
        status = second.wait(timeout=20)
        check(status == 0, f"the second launch ended with status {status}")
        check(wait_until(lambda: shell.windows(), 10), "reopen did not show the hidden window again")
        check(len(shell.engine_processes()) == 1, "the second launch started another engine")
        check(shell.process.poll() is None, "the running instance ended on reopen")

        shell.activate_action("hide-others")  # exists and does nothing here
        shell.activate_action("about")
        time.sleep(1)
        shell.screenshot("about-panel")
        check(shell.process.poll() is None, "the about item ended the application")
        shell.activate_action("quit")
        check(shell.wait_exit() == 0, "the quit item did not end with status 0")
        check(engine_gone(shell), "the engine outlived the quit item")

    # SIGTERM and SIGINT.
    for signum in (signal.SIGTERM, signal.SIGINT):
        name = signal.Signals(signum).name
        with Shell(opts, name=f"lifecycle-{name.lower()}") as shell:
            shell.start()
            shell.wait_for_window()
            shell.wait_for_request("GET", "/api/health")
            check(wait_until(lambda: shell.engine_processes(), 10), "no engine started")
            check(shell.stop(signum=signum) == 0, f"{name} did not end with status 0")
            check(engine_gone(shell), f"the engine outlived {name}")

    # Closing the last window, through the close item.
    with Shell(opts, name="lifecycle-close") as shell:
        shell.start()
        shell.wait_for_window()
        shell.wait_for_request("GET", "/api/health")
        check(wait_until(lambda: shell.engine_processes(), 10), "no engine started")
        time.sleep(0.5)
        shell.activate_action("close-window")
        check(shell.wait_exit() == 0, "closing the window did not end with status 0")
        check(engine_gone(shell), "the engine outlived the window")


run_test(body)
