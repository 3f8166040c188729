"""The main window: title, size, minimum size, the loader page's probes and its hand-over to an
engine that reports Japanese, the window icon that follows the hand-over, a screenshot of the
loader page, and the language the loader stored surviving an exit that follows at once."""

import json
import os
import subprocess
import time

from harness import Shell, check, run_test, wait_until

LOADER_WAIT_JA = "起動中…"


def body(opts):
    # The engine holds its first health answer back, so the loader page stays on screen a while.
    engine = {"locale": "ja", "health_delay": 4,
              "pages": {"/": {"body": "<!DOCTYPE html><html><head><title>engine</title></head>"
                                      "<body><p id='msg'>engine page</p></body></html>"}}}
    with Shell(opts, engine=engine, name="window") as shell:
        shell.start()
        window = shell.wait_for_window()
        check(shell.window_name(window) == "Wendmark Telva", f"window title is {shell.window_name(window)!r}")
        # The page gets the configured size; the menu bar adds to the window.
        size = shell.geometry(window)
        check(size[0] == 1280 and size[1] > 800, f"window size is {size}, expected 1280 by 800 and the menu bar")
        check(inner_size(shell) == (1280, 800), f"the page is {inner_size(shell)}, expected (1280, 800)")
        process_keeps_its_name(shell.process.pid)

        shell.wait_for_request("GET", "/api/health")
        check(shell.evaluate("location.href") == "telva://127.0.0.1/index.html", "the loader page is not shown")
        check(shell.evaluate("document.getElementById('msg').textContent") == "Starting…",
              "the loader page does not say Starting…")
        # The window icon waits for the hand-over: the main thread is the loader's meanwhile.
        check(shell.icon_sizes(window) == [], "the window got its icon while the loader page waits")
        shell.screenshot("loader-page")

        # The engine reports Japanese: the window is handed over to the engine, which sees "/".
        shell.wait_for_request("GET", "/api/language")
        root = shell.wait_for_request("GET", "/")
        check(root["host"] == "127.0.0.1:8892", f"hand-over went to {root['host']!r}")
        check(wait_until(lambda: shell.evaluate("location.href") == "http://127.0.0.1:8892/", 10),
              "the window does not show the engine's page")
        icon = wait_until(lambda: shell.icon_sizes(window), 10)
        check(icon and all(w == h and w > 0 for w, h in icon), f"the window has no icon ({icon})")
        check(shell.evaluate("history.length") == 1, "the loader page stayed in the history")
        check(shell.evaluate("localStorage.getItem('quor-vade.language')") is None,
              "the engine's page sees the loader's storage")
        shell.screenshot("engine-page")

        # The window cannot be made smaller than 900 by 600.
        subprocess.run(["xdotool", "windowsize", str(window), "400", "300"], check=True)
        time.sleep(1)
        small = shell.geometry(window)
        check(small[0] >= 900 and small[1] >= 600, f"window shrank to {small}")
        check(inner_size(shell) == (900, 600), f"the page shrank to {inner_size(shell)}, expected (900, 600)")
        status = shell.stop()
        check(status == 0, f"exit status {status} after SIGTERM")

    stored_language_outlives_a_quick_exit(opts)


def process_keeps_its_name(pid):
    """ps, top, pgrep and killall see the process by the executable's name; threads that a
    library names keep their names."""
    shown = subprocess.run(["ps", "-o", "comm=", "-p", str(pid)], capture_output=True, text=True).stdout.strip()
    check(shown == "quor-next", f"ps shows the process as {shown!r}")
    found = subprocess.run(["pgrep", "-x", "quor-next"], capture_output=True, text=True).stdout.split()
    check(str(pid) in found, f"pgrep -x quor-next does not find {pid} (found {found})")
    with open(f"/proc/{pid}/comm") as f:
        first = f.read().strip()
    check(first == "quor-next", f"the first thread is called {first!r}")
    # Thread ids need not grow with age (they wrap around), so the first thread is found by its id.
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    check("main" not in names, f"a thread is still called main: {names}")
    check(any(name not in ("quor-next", "main") for name in names), f"no thread has a name of its own: {names}")


def inner_size(shell):
    return tuple(shell.evaluate("[innerWidth, innerHeight]"))


def stored_language_outlives_a_quick_exit(opts):
    engine = {"locale": "ja", "pages": {"/": {"body": "<!DOCTYPE html><title>engine</title><p>engine page</p>"}}}
    with Shell(opts, engine=engine, name="window-storage") as shell:
        shell.start()
        # The loader stores "ja" just before it hands the window over.
        shell.wait_for_request("GET", "/")
        time.sleep(0.5)
        check(shell.stop() == 0, "the shell did not end with status 0")

        # Next start: an engine that reports no language and is slow to answer.
        with open(shell.env["TEST_ENGINE_CONFIG"], "w") as f:
            json.dump({"health_delay": 10}, f)
        shell.start()
        shell.wait_for_window()
        check(wait_until(lambda: shell.evaluate("localStorage.getItem('quor-vade.language')") == "ja", 10),
              "the language the loader stored was lost at exit")
        check(shell.evaluate("document.getElementById('msg').textContent") == LOADER_WAIT_JA,
              "the loader page does not start in Japanese")
        check(shell.stop() == 0, "the shell did not end with status 0")


run_test(body)
