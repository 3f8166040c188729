"""Keys pressed in the real window: the function keys F1 to F12 and the keys that GTK would act
on itself inside the web view (F7 toggles a hidden text view's cursor, after which GTK 4.8
aborts the program about 2 s later; Shift+F10 and Menu open that text view's context menu,
Ctrl+. and Ctrl+; its emoji chooser), and GTK's inspector keys Ctrl+Shift+I and Ctrl+Shift+D,
which open no inspector and still reach the page. Past those 2 s the shell still runs, no window
or popup has opened, the other keys have reached the page, the page's field still has the
keyboard, and a bridge call made from the page's key handler answers."""

import subprocess
import time

from harness import PAGE_SCRIPT, Shell, check, run_test, wait_until

# The field lies below the menu bar, where the test clicks to give the page the keyboard back
# after the menu bar has had it.
PAGE = PAGE_SCRIPT + r"""
<input id="field" autofocus style="position: fixed; left: 0; top: 100px; width: 600px; height: 80px">
<script>
window.__keys = [];
addEventListener("keydown", async (event) => {
  if (event.key === "Control" || event.key === "Shift") return;
  __keys.push(event.key);
  if (event.key !== "k") return;
  const answer = await call("plugin:app|version", {});
  report("typed", { keys: __keys, active: document.activeElement.id, answer: answer });
}, true);
document.getElementById("field").focus();
</script>
"""

# The function keys but F10, which opens the menu bar; F7 is withheld, the others reach the page.
FUNCTION_KEYS = ["F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F11", "F12"]
# The text view's other keys, withheld as well.
WITHHELD = ["shift+F10", "Menu", "ctrl+period", "ctrl+semicolon"]
# GTK's inspector keys, seen by the page as I and D.
INSPECTOR = ["ctrl+shift+i", "ctrl+shift+d"]
# What the abort after F7 waits for, with room.
ABORT_WAIT = 4


def key(name):
    subprocess.run(["xdotool", "key", name], capture_output=True, check=True)
    time.sleep(0.2)


def body(opts):
    engine = {"locale": "en", "pages": {"/": {"body": "<!DOCTYPE html><title>keys</title>" + PAGE}}}
    with Shell(opts, engine=engine, name="keys") as shell:
        shell.start()
        window = shell.wait_for_window()
        shell.wait_for_request("GET", "/")
        check(wait_until(lambda: shell.evaluate("Array.isArray(window.__keys)"), 20), "the engine's page did not load")
        # No window manager under Xvfb: give the window the keyboard focus ourselves.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], capture_output=True)
        time.sleep(0.5)
        windows = shell.all_windows()

        # The menu bar takes the keyboard and keeps it after Escape; a click gives it back to the page.
        # Escape goes once the menu shows, and the click once it has closed, as a person sees them:
        # an Escape sent before GTK has opened the menu (a loaded machine) leaves the menu bar
        # holding the keyboard through the click.
        key("F10")
        check(wait_until(lambda: len(shell.all_windows()) > len(windows), 10, 0.05), "F10 opened no menu")
        key("Escape")
        check(wait_until(lambda: shell.all_windows() == windows, 10, 0.05), "Escape did not close the menu")
        subprocess.run(["xdotool", "mousemove", "--window", str(window), "300", "160", "click", "1"],
                       capture_output=True, check=True)
        time.sleep(0.3)
        for name in [*FUNCTION_KEYS, *WITHHELD, *INSPECTOR]:
            key(name)
        time.sleep(ABORT_WAIT)
        check(shell.process.poll() is None,
              f"the shell ended with status {shell.process.poll()}: {shell.stderr_text()[-600:]}")
        check(shell.all_windows() == windows, f"windows opened: {shell.all_windows()} instead of {windows}")

        key("k")
        typed = shell.report("typed", timeout=15)
        expected = [name for name in FUNCTION_KEYS if name != "F7"] + ["I", "D", "k"]
        check(typed["keys"] == expected, f"the page saw the keys {typed['keys']}, expected {expected}")
        check(typed["active"] == "field", f"the page's focus moved to {typed['active']!r}")
        check(typed["answer"] == {"ok": True, "value": "0.2.0"}, f"the bridge call answered {typed['answer']}")
        check(shell.evaluate("document.getElementById('field').value") == "k", "the field did not get the key")
        check(shell.stop() == 0, "the shell did not end with status 0")


run_test(body)
