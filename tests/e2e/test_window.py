"""The main window: title, size, minimum size, the loader page's probes and its hand-over to an
engine that reports Japanese, and a screenshot of the loader page."""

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
        size = shell.geometry(window)
        check(size == (1280, 800), f"window size is {size}, expected (1280, 800)")

        shell.wait_for_request("GET", "/api/health")
        check(shell.evaluate("location.href") == "telva://127.0.0.1/index.html", "the loader page is not shown")
        check(shell.evaluate("document.getElementById('msg').textContent") == "Starting…",
              "the loader page does not say Starting…")
        shell.screenshot("loader-page")

        # The engine reports Japanese: the window is handed over to the engine, which sees "/".
        shell.wait_for_request("GET", "/api/language")
        root = shell.wait_for_request("GET", "/")
        check(root["host"] == "127.0.0.1:8892", f"hand-over went to {root['host']!r}")
        check(wait_until(lambda: shell.evaluate("location.href") == "http://127.0.0.1:8892/", 10),
              "the window does not show the engine's page")
        check(shell.evaluate("history.length") == 1, "the loader page stayed in the history")
        check(shell.evaluate("localStorage.getItem('quor-vade.language')") is None,
              "the engine's page sees the loader's storage")
        shell.screenshot("engine-page")

        # The window cannot be made smaller than 900 by 600.
        subprocess.run(["xdotool", "windowsize", str(window), "400", "300"], check=True)
        time.sleep(1)
        small = shell.geometry(window)
        check(small[0] >= 900 and small[1] >= 600, f"window shrank to {small}")
        status = shell.stop()
        check(status == 0, f"exit status {status} after SIGTERM")


run_test(body)
