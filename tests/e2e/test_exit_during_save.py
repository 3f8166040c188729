"""SIGTERM while a work document is being saved: the exit lets the save run to its end for a
few seconds, so the file is there complete; a save that takes longer is given up, and then
no file and no hidden temporary is left beside the target. Either way the status is 0.

A preloaded library makes the flush of the save's temporary slow (tests/fixtures/programs/
slow_fsync_preload.c); the test presses SIGTERM once the temporary exists."""

import json
import os

from harness import Shell, check, run_test, wait_until

DOCUMENT = [80, 75, 3, 4] + list(range(256)) * 40

PAGE = r"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>save</title></head><body>
<p>save</p>
<script>
window.__save = () => window.__bridge.invoke("save_work_document", {name: "report.docx", bytes: DOCUMENT_JSON});
</script></body></html>
"""


def save_and_terminate(opts, name, flush_ms):
    """Saves through the panel, sends SIGTERM while the temporary is flushed; answers the output
    folder's names and the saved file's bytes (or None) after the exit."""
    page = PAGE.replace("DOCUMENT_JSON", json.dumps(DOCUMENT))
    engine = {"locale": "en", "pages": {"/": {"body": page}}}
    preload = os.path.join(opts.build_dir, "tests", "helpers", "slow_fsync_preload.so")
    check(os.path.exists(preload), f"no {preload}")
    with Shell(opts, engine=engine, name=name) as shell:
        out = os.path.join(shell.root, "out")
        os.makedirs(out)
        shell.env.update({"LD_PRELOAD": preload, "SLOW_FSYNC_DIR": out, "SLOW_FSYNC_MS": str(flush_ms)})
        shell.start()
        main_window = shell.wait_for_window()
        check(wait_until(lambda: shell.evaluate("typeof window.__save") == "function", 20),
              "the engine's page did not load")
        shell.evaluate("window.__save(); true")
        shell.answer_save_panel(main_window, os.path.join(out, "report.docx"))

        def temporaries():
            return [n for n in os.listdir(out) if n.startswith(".report.docx.") and n.endswith(".tmp")]
        check(wait_until(temporaries, 15, 0.05), f"no temporary appeared beside the target: {os.listdir(out)}")
        status = shell.stop(timeout=30)
        check(status == 0, f"the shell ended with status {status}")
        names = sorted(os.listdir(out))
        saved = None
        if "report.docx" in names:
            with open(os.path.join(out, "report.docx"), "rb") as f:
                saved = f.read()
        return names, saved


def body(opts):
    names, saved = save_and_terminate(opts, "exit-during-save", 1500)
    check(names == ["report.docx"], f"after a save that ends within the exit's grace: {names}")
    check(saved == bytes(DOCUMENT), "the saved document is not complete")

    names, saved = save_and_terminate(opts, "exit-during-slow-save", 60000)
    check(names == [], f"after a save that outlasts the exit's grace: {names}")


run_test(body)
