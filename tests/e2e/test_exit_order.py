"""The order of the exit, watched from outside: after SIGTERM the engine ends before WebKit's
helpers (web and network processes), since the program's exit comes before the views are
closed and their data written out; and helpers still busy when the grace period is over (a
page whose scripts spin, in four workers and in the page itself) are ended with the shell, so
none outlives it. Prints the times it measured."""

import signal
import statistics
import time

from harness import Shell, check, html_page, process_running, run_test, wait_until

RUNS = 3
# The shell waits this long for WebKit's helpers before it ends them.
GRACE = 3.0
# A helper killed just before the shell ends may be seen gone a moment after it.
OUTLIVE_TOLERANCE = 0.5

SPINNING = r"""
<script>
const source = "for (;;) {}";
for (let i = 0; i < 4; i++) new Worker(URL.createObjectURL(new Blob([source])));
fetch("/spinning", { method: "POST", body: "{}" }).then(() => setTimeout(() => { for (;;) {} }, 200));
</script>
"""


def watch_ends(shell, pids, timeout=10):
    """Sends SIGTERM, then the time after it at which each pid of `pids` and the shell ended."""
    ended = {}
    start = time.monotonic()
    shell.process.send_signal(signal.SIGTERM)
    while len(ended) <= len(pids) and time.monotonic() - start < timeout:
        now = time.monotonic() - start
        for name, pid in pids.items():
            if name not in ended and not process_running(pid):
                ended[name] = now
        if "shell" not in ended and shell.process.poll() is not None:
            ended["shell"] = now
        time.sleep(0.001)
    return ended


def body(opts):
    engine = {"locale": "en", "pages": {"/": html_page("<p>engine page</p>"), "/spinning": html_page(SPINNING)}}
    figures = []
    for run in range(RUNS):
        with Shell(opts, engine=engine, name=f"exit-order-{run}") as shell:
            shell.start()
            shell.wait_for_window()
            shell.wait_for_request("GET", "/")
            time.sleep(0.5)
            engines = shell.engine_processes()
            helpers = shell.descendants("WebKit")
            check(len(engines) == 1 and shell.web_processes(), f"engine {engines}, WebKit's helpers {helpers}")
            watched = {"engine": engines[0], **{f"helper {pid}": pid for pid in helpers}}
            ended = watch_ends(shell, watched)
            check(shell.wait_exit() == 0, "the shell did not end with status 0")
            check(len(ended) == len(watched) + 1, f"not everything ended: {ended}")
            helpers_ended = sorted(value for name, value in ended.items() if name.startswith("helper"))
            check(ended["engine"] < helpers_ended[0], f"a helper of WebKit ended before the engine: {ended}")
            figures.append({"engine": ended["engine"], "first helper": helpers_ended[0],
                            "last helper": helpers_ended[-1], "shell": ended["shell"]})
    for name in ("engine", "first helper", "last helper", "shell"):
        values = sorted(f[name] * 1000 for f in figures)
        print(f"after SIGTERM, {name} ended at {statistics.median(values):.1f} ms (median of {len(values)}; "
              f"{values[0]:.1f} to {values[-1]:.1f})")

    # Spinning workers keep the web process busy past the grace period.
    with Shell(opts, engine=engine, name="exit-order-spinning") as shell:
        shell.start()
        shell.wait_for_window()
        shell.wait_for_request("GET", "/")
        check(wait_until(lambda: shell.evaluate("location.pathname") == "/", 10), "no engine page")
        shell.evaluate("location.href = '/spinning'; true")
        shell.wait_for_request("POST", "/spinning")
        time.sleep(1.0)
        helpers = {f"helper {pid}": pid for pid in shell.descendants("WebKit")}
        check(helpers, "no WebKit helper processes")
        ended = watch_ends(shell, helpers, timeout=15)
        check(shell.wait_exit() == 0, "the shell did not end with status 0")
        outlived = {name: value for name, value in ended.items()
                    if name != "shell" and value > ended["shell"] + OUTLIVE_TOLERANCE}
        check(len(ended) == len(helpers) + 1 and not outlived, f"WebKit helpers outlived the shell: {ended}")
        check(ended["shell"] < GRACE + 2, f"the shell took {ended['shell']:.2f} s to end")
        print("with spinning workers, after SIGTERM: " +
              ", ".join(f"{name} ended at {value * 1000:.0f} ms" for name, value in sorted(ended.items())))


run_test(body)
