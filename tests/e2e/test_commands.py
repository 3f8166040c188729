"""The shell's own commands called by an engine page in the real window: a work document and a
company-connection file saved through the GTK save panel (answered by typing a path into it,
or cancelled), a connection text that is refused before any panel, the engine stopped and
started again as a new process, and a relaunch that cannot find an installed bundle.

The page runs its calls one at a time; the test lets each one go by raising a counter in the
page and reads the answers out of a global through the inspector, which keeps working while
the engine is stopped."""

import json
import os
import stat
import subprocess
import time
import urllib.request

from harness import ENGINE_PORT, Shell, check, run_test, wait_until

DOCUMENT = [80, 75, 3, 4, 0, 10, 13, 255, 1, 127, 128, 32]
# The page's own blanks and line breaks must reach the file unchanged.
CONNECTION = '{ "format": "wendmark-company-connection",\n  "version": 2,\n  "connection": {} }\n'
BAD_CONNECTION = '{"format":"wendmark-company-connection","version":"2","connection":{}}'

STEPS = [
    ("document", "save_work_document", {"name": "report.docx", "bytes": DOCUMENT}),
    ("document_cancelled", "save_work_document", {"name": "report.docx", "bytes": DOCUMENT}),
    ("connection", "save_company_connection", {"contents": CONNECTION}),
    ("connection_invalid", "save_company_connection", {"contents": BAD_CONNECTION}),
    ("stop", "stop_update_engine", {}),
    ("start", "start_update_engine", {}),
    ("restart", "restart_after_update", {}),
]

PAGE = r"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>commands</title></head><body>
<p>commands</p>
<script>
const STEPS = STEPS_JSON;
window.__allowed = 0;   // raised by the test to let the next call go
window.__answers = {};
function allowed(count) {
  return new Promise(resolve => {
    const poll = () => (window.__allowed >= count ? resolve() : setTimeout(poll, 50));
    poll();
  });
}
(async function () {
  for (let i = 0; i < STEPS.length; ++i) {
    await allowed(i + 1);
    const [key, command, args] = STEPS[i];
    window.__answers[key] = "pending";
    try {
      window.__answers[key] = { ok: true, value: await window.__bridge.invoke(command, args) };
    } catch (error) {
      window.__answers[key] = { ok: false, error: String(error) };
    }
  }
})();
</script></body></html>
"""


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True)


def body(opts):
    # Saved files are created with 0600 less the process's file-creation mask; with 022 the
    # mask takes nothing away, while a plain creation would give 0644.
    os.umask(0o022)
    page = PAGE.replace("STEPS_JSON", json.dumps(STEPS).replace("</", "<\\/"))
    engine = {"locale": "en", "pages": {"/": {"body": page}}}
    with Shell(opts, engine=engine, name="commands") as shell:
        out = os.path.join(shell.root, "out")
        os.makedirs(out)
        shell.start()
        main_window = shell.wait_for_window()
        shell.wait_for_request("GET", "/")
        check(wait_until(lambda: shell.evaluate("typeof window.__answers") == "object", 20),
              "the engine's page did not load")

        def panels():
            return shell.save_panels(main_window)

        def go(step):
            shell.evaluate(f"window.__allowed = {step}; true")

        def answer(key, timeout=20):
            def read():
                value = shell.evaluate(f"window.__answers[{json.dumps(key)}] ?? null")
                return None if value in (None, "pending") else value
            value = wait_until(read, timeout, 0.2)
            check(value, f"no answer to {key} within {timeout} s (answers: {shell.evaluate('window.__answers')})")
            return value

        def wait_for_panel(what):
            found = wait_until(panels, 15, 0.2)
            check(found, f"no save panel appeared for {what}; windows: {panels()}")
            panel = found[0]
            # No window manager under Xvfb: give the panel the keyboard focus ourselves.
            xdotool("windowfocus", "--sync", str(panel))
            time.sleep(0.5)
            return panel

        def panel_gone():
            check(wait_until(lambda: not panels(), 10), f"the save panel stayed open: {panels()}")

        def type_path(path):
            xdotool("key", "--clearmodifiers", "ctrl+a")
            xdotool("type", "--delay", "20", path)
            time.sleep(0.3)
            xdotool("key", "Return")

        # A document saved at a typed path: exactly its bytes, mode 0600.
        go(1)
        panel = wait_for_panel("save_work_document")
        panel_name = shell.window_name(panel)
        shell.screenshot("commands-document-panel")
        document_path = os.path.join(out, "saved-report.docx")
        type_path(document_path)
        got = answer("document")
        check(got == {"ok": True, "value": document_path},
              f"save_work_document gave {got}, expected the path {document_path} (panel {panel_name!r})")
        panel_gone()
        with open(document_path, "rb") as f:
            check(f.read() == bytes(DOCUMENT), "the saved document does not hold the page's bytes")
        mode = stat.S_IMODE(os.stat(document_path).st_mode)
        check(mode == 0o600, f"the saved document has mode {mode:o}, expected 600")

        # The same call cancelled: null, and no file appears anywhere in the run's folders.
        go(2)
        wait_for_panel("the second save_work_document")
        xdotool("key", "Escape")
        got = answer("document_cancelled")
        check(got == {"ok": True, "value": None}, f"the cancelled save gave {got}")
        panel_gone()
        files = sorted(os.path.join(d, n) for d, _, names in os.walk(shell.root) for n in names
                       if n.endswith(".docx") or "report" in n)
        check(files == [document_path], f"document files after the cancelled save: {files}")

        # A valid connection text saved byte for byte.
        go(3)
        panel = wait_for_panel("save_company_connection")
        connection_path = os.path.join(out, "company.json")
        type_path(connection_path)
        got = answer("connection")
        check(got == {"ok": True, "value": connection_path}, f"save_company_connection gave {got}")
        panel_gone()
        with open(connection_path, "rb") as f:
            check(f.read() == CONNECTION.encode(), "the saved connection file differs from the page's text")
        mode = stat.S_IMODE(os.stat(connection_path).st_mode)
        check(mode == 0o600, f"the saved connection file has mode {mode:o}, expected 600")

        # An invalid one is refused before any panel is shown.
        go(4)
        got = answer("connection_invalid")
        check(got == {"ok": False, "error": "Invalid connection file"}, f"an invalid connection text gave {got}")
        time.sleep(1)
        check(not panels(), f"a panel opened for an invalid connection text: {panels()}")

        # Stop: the engine process goes; the page stays.
        engines = shell.engine_processes()
        check(len(engines) == 1, f"engine processes before the stop: {engines}")
        go(5)
        got = answer("stop")
        check(got == {"ok": True, "value": None}, f"stop_update_engine gave {got}")
        check(wait_until(lambda: not shell.engine_processes(), 10),
              f"the engine still runs after the stop: {shell.engine_processes()}")
        check(shell.evaluate("location.href") == f"http://127.0.0.1:{ENGINE_PORT}/", "the page went away on the stop")

        # Start: a new engine process, which answers again.
        go(6)
        got = answer("start")
        check(got == {"ok": True, "value": None}, f"start_update_engine gave {got}")
        started = wait_until(shell.engine_processes, 10)
        check(len(started) == 1 and started[0] not in engines,
              f"engine processes after the start: {started} (before the stop: {engines})")

        def health():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{ENGINE_PORT}/api/health", timeout=2) as r:
                    return r.status == 200
            except OSError:
                return False
        check(wait_until(health, 20, 0.3), "the restarted engine does not answer")

        # The copied folder is no installed bundle: the relaunch is refused and nothing ends.
        go(7)
        got = answer("restart")
        check(got == {"ok": False, "error": "Could not locate the installed app"}, f"restart_after_update gave {got}")
        time.sleep(1)
        check(shell.process.poll() is None, f"the shell ended after the refused relaunch ({shell.process.poll()})")
        check(shell.windows() == [main_window], f"windows after the refused relaunch: {shell.windows()}")
        check(shell.engine_processes() == started, "the engine changed after the refused relaunch")

        check(shell.stop() == 0, "the shell did not end with status 0")


run_test(body)
