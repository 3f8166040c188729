"""A file-size limit below the document's size, set on the running shell as a hostile
administrator might: the save of a 1 MiB document over an older file answers its failure text,
the older file stays as it was, no hidden temporary is left beside it, and the shell and its
engine go on running (the limit's signal does not end the shell); the exit status stays 0."""

import os
import subprocess

from harness import Shell, check, run_test, wait_until

LIMIT = 256 * 1024
OLD_CONTENT = b"PK the previous report"

PAGE = r"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>limit</title></head><body>
<p>limit</p>
<script>
window.__answer = null;
window.__save = () => {
  const bytes = [80, 75];
  for (let i = 2; i < 1048576; ++i) bytes.push(i % 256);
  window.__bridge.invoke("save_work_document", {name: "report.docx", bytes})
    .then(value => { window.__answer = {ok: true, value}; },
          error => { window.__answer = {ok: false, error: String(error)}; });
};
</script></body></html>
"""


def body(opts):
    engine = {"locale": "en", "pages": {"/": {"body": PAGE}}}
    with Shell(opts, engine=engine, name="file-size-limit") as shell:
        out = os.path.join(shell.root, "out")
        os.makedirs(out)
        target = os.path.join(out, "report.docx")
        with open(target, "wb") as f:
            f.write(OLD_CONTENT)
        shell.start()
        main_window = shell.wait_for_window()
        check(wait_until(lambda: shell.evaluate("typeof window.__save") == "function", 20),
              "the engine's page did not load")
        engines = shell.engine_processes()
        check(engines, "no engine runs")
        subprocess.run(["prlimit", "--pid", str(shell.process.pid), f"--fsize={LIMIT}:{LIMIT}"], check=True)

        shell.evaluate("window.__save(); true")
        shell.answer_save_panel(main_window, target, replace=True)
        answer = wait_until(lambda: shell.evaluate("window.__answer"), 30, 0.2)
        check(shell.process.poll() is None, f"the shell ended with status {shell.process.poll()}")
        check(answer == {"ok": False, "error": "Could not export document"}, f"the save answered {answer}")
        with open(target, "rb") as f:
            check(f.read() == OLD_CONTENT, "the older file changed")
        check(os.listdir(out) == ["report.docx"], f"beside the target: {sorted(os.listdir(out))}")
        check(shell.engine_processes() == engines, f"the engine changed: {engines} -> {shell.engine_processes()}")
        status = shell.stop()
        check(status == 0, f"exit status {status} after SIGTERM")


run_test(body)
