"""Round trips page -> shell -> page in the real window, against bare WebKit script-message echoes.

One test engine (tests/e2e/scripted_engine.py) serves the same page on 127.0.0.1:8892 to every
program, one after the other:
  (a) quor-next, whose page calls window.__bridge.invoke("plugin:app|version", {}) N times in
      a row, each call awaited before the next;
  (b) bare_window --echo at "/?short", whose page posts the short text "x" to its main-world
      "echo" handler N times in a row and awaits each reply: the whole cost of the bridge shows
      against it;
  (c) bare_window --echo at "/", whose page posts a message of the size that the shell's bridge
      script posts for the call above, in the same way.
The shell keeps its raw message handler out of the page's world, so the bare echoes run in a
window of their own. After a warm-up the page times its calls, all together and in blocks
(performance.now() is coarse in WebKit, 1 ms here), and reports both to the engine. Each round
launches the three programs in turn (the order turning from round to round), and every launch
waits until the previous program's helper processes have ended. A launch's figure is its whole
timed run divided by its calls (a few microseconds fine); prints each program's median of those
with the spread of its blocks, the ratios of the medians, and the ratios of the launches of one
round taken in pairs (median and range). Run it under tests/e2e/run-under-display.sh:

  run-under-display.sh /usr/bin/python3 bridge_roundtrip.py --binary build/quor-next \
      --bare build/tests/bare_window [--calls 2000] [--block 100] [--rounds 3] [--baseline other/quor-next] \
      [--no-compositing]

With --baseline a second build of the shell takes its turns as well, for a before and after.

The shell gets a stand-in script as its engine that only waits for end of input, so that every
program talks to the one running test engine.
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from startup_compare import descendants, end_process, lay_out_shell, rendering_env, rendering_name, wait_for_end

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_ENGINE = os.path.join(HERE, "..", "e2e", "scripted_engine.py")
PORT = 8892

PAGE = r"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>round trips</title></head><body>
<p>round trips</p>
<script>
const CALLS = CALLS_VALUE, WARMUP = WARMUP_VALUE, BLOCK = BLOCK_VALUE;
function report(name, value) {
  return fetch("/report/" + name, { method: "POST", body: JSON.stringify(value), keepalive: true });
}
function timerStep() {
  let best = Infinity;
  for (let k = 0; k < 10; ++k) {
    const a = performance.now();
    let b;
    while ((b = performance.now()) === a) {}
    best = Math.min(best, b - a);
  }
  return best;
}
async function run() {
  let mode, call;
  if (window.__bridge) {
    mode = "shell";
    call = () => window.__bridge.invoke("plugin:app|version", {});
  } else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.echo) {
    const handler = window.webkit.messageHandlers.echo;
    let message;
    if (location.search === "?short") {
      mode = "short";
      message = "x";
    } else {
      mode = "echo";
      // What the shell's bridge script posts for the call above: one text of the invocation key
      // (64 characters), the page's origin, the key form, the call id, the body kind, the
      // command key with its length, and the arguments.
      message = "0".repeat(64) + location.protocol + "//" + location.host + "\nw100:j18:plugin:app|version{}";
    }
    call = () => handler.postMessage(message);
  } else {
    await report("none", {});
    return;
  }
  let last;
  try {
    for (let i = 0; i < WARMUP; ++i) last = await call();
    // performance.now() is coarse in WebKit (1 ms here): time blocks of calls and take each
    // block's time per call.
    const perCall = [];
    const start = performance.now();
    for (let done = 0; done < CALLS; done += BLOCK) {
      const count = Math.min(BLOCK, CALLS - done);
      const before = performance.now();
      for (let i = 0; i < count; ++i) last = await call();
      perCall.push((performance.now() - before) / count);
    }
    const total = performance.now() - start;
    await report(mode, { per_call: perCall, total: total, last: last, step: timerStep() });
  } catch (error) {
    await report(mode, { error: String(error) });
  }
}
window.addEventListener("load", () => setTimeout(run, 500));
</script></body></html>
"""


def bench_env(root, no_compositing=False):
    """The environment for the programs measured: a fresh home folder in root, and WebKit's
    drawing as on a desktop unless compositing is switched off (see startup_compare.py)."""
    home = os.path.join(root, "home")
    os.makedirs(home)
    return rendering_env(dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                              XDG_CACHE_HOME=os.path.join(home, ".cache"),
                              XDG_CONFIG_HOME=os.path.join(home, ".config")), no_compositing)


class TestEngine:
    """tests/e2e/scripted_engine.py on PORT serving `pages`, its requests logged to root/engine.log."""

    def __init__(self, root, env, pages):
        config = os.path.join(root, "engine.json")
        with open(config, "w") as f:
            json.dump({"locale": "en", "pages": pages}, f)
        self.log_path = os.path.join(root, "engine.log")
        self.process = subprocess.Popen([sys.executable, TEST_ENGINE], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=dict(env, PORT=str(PORT), TEST_ENGINE_CONFIG=config,
                                                 TEST_ENGINE_LOG=self.log_path))
        deadline = time.monotonic() + 10
        while port_is_free(PORT):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("the test engine did not start listening")
            time.sleep(0.05)

    def close(self):
        """Ends the engine at end of input, as the shell ends its own, and waits for its port."""
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        while not port_is_free(PORT):
            time.sleep(0.05)


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def reports(log_path):
    try:
        with open(log_path) as f:
            lines = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
    return [r for r in lines if r.get("method") == "POST" and r.get("path", "").startswith("/report/")]


def measure(command, env, log_path, mode, timeout=120):
    """Runs the program until its page reports, then ends it and waits until its helper
    processes have ended too; returns the page's record."""
    seen = len(reports(log_path))
    errors = tempfile.TemporaryFile()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
    try:
        start = time.monotonic()
        while True:
            new = reports(log_path)[seen:]
            if new:
                record = new[0]
                break
            if process.poll() is not None:
                errors.seek(0)
                tail = errors.read().decode(errors="replace")[-2000:]
                raise RuntimeError(f"{command[0]} ended with status {process.returncode} before its page reported; "
                                   f"its standard error ends:\n{tail}")
            if time.monotonic() - start > timeout:
                raise RuntimeError(f"{command[0]}: no report within {timeout} s")
            time.sleep(0.1)
    finally:
        helpers = descendants(process.pid)
        end_process(process)
        wait_for_end(helpers)
        errors.close()
    name = record["path"][len("/report/"):]
    if name != mode:
        raise RuntimeError(f"{command[0]}: expected a {mode} report, the page sent {name}")
    value = json.loads(record["body"])
    if "error" in value:
        raise RuntimeError(f"{command[0]}: the page's calls failed: {value['error']}")
    return value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="the built quor-next")
    parser.add_argument("--bare", required=True, help="the built bare_window")
    parser.add_argument("--baseline", help="another build of quor-next, measured like the shell")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=50)
    parser.add_argument("--block", type=int, default=100, help="calls timed together for the spread")
    parser.add_argument("--rounds", type=int, default=3, help="launches of each program, alternating")
    parser.add_argument("--no-compositing", action="store_true", help="run the programs with compositing off")
    opts = parser.parse_args()

    if not port_is_free(PORT):
        sys.exit(f"port {PORT} is taken; another run may be going on")

    root = tempfile.mkdtemp(prefix="telva-roundtrip-")
    engine = None
    try:
        shell_path = lay_out_shell(root, opts.binary)
        page = PAGE.replace("CALLS_VALUE", str(opts.calls)).replace("WARMUP_VALUE", str(opts.warmup)) \
            .replace("BLOCK_VALUE", str(opts.block))
        env = bench_env(root, opts.no_compositing)
        engine = TestEngine(root, env, {"/": {"body": page}})
        log_path = engine.log_path

        programs = {
            "shell": ([shell_path], lambda last: isinstance(last, str)),
            "short": ([opts.bare, "--echo", f"http://127.0.0.1:{PORT}/?short"], lambda last: last == "x"),
            "echo": ([opts.bare, "--echo", f"http://127.0.0.1:{PORT}/"],
                     lambda last: isinstance(last, str) and last.endswith("plugin:app|version{}")),
        }
        if opts.baseline:
            programs["baseline"] = ([lay_out_shell(os.path.join(root, "baseline"), opts.baseline)],
                                    lambda last: isinstance(last, str))
        results = {name: [] for name in programs}
        launches = {name: [] for name in programs}
        steps = []
        order = list(programs)
        for round_index in range(opts.rounds):
            turn = order[round_index % len(order):] + order[:round_index % len(order)]
            for name in turn:
                command, answered = programs[name]
                value = measure(command, env, log_path, "shell" if name == "baseline" else name)
                if not answered(value["last"]):
                    raise RuntimeError(f"{name}: the last call answered {value['last']!r}")
                results[name] += value["per_call"]
                launches[name].append(value["total"] / opts.calls)
                steps.append(value["step"])

        print(f"{opts.calls} sequential calls per launch, {opts.rounds} launch(es) of each program, timed together "
              f"and in blocks of {opts.block}; performance.now() step: {min(steps) * 1000:.0f} us; "
              f"{rendering_name(opts.no_compositing)}")
        medians = {}
        labels = {"shell": "quor-next __bridge.invoke  ", "short": "bare main-world echo of \"x\"",
                  "echo": "bare echo, bridge-sized   ", "baseline": "baseline quor-next         "}
        for name, label in labels.items():
            if name not in programs:
                continue
            blocks = sorted(results[name])
            medians[name] = statistics.median(launches[name])
            quartiles = statistics.quantiles(blocks, n=4) if len(blocks) > 1 else [blocks[0]] * 3
            print(f"{label}: median per call {medians[name] * 1000:6.1f} us (launches "
                  f"{min(launches[name]) * 1000:.1f}..{max(launches[name]) * 1000:.1f}), blocks {blocks[0] * 1000:.0f}.."
                  f"{blocks[-1] * 1000:.0f} us (quartiles {quartiles[0] * 1000:.0f}..{quartiles[2] * 1000:.0f})")
        for other in [name for name in ("short", "echo", "baseline") if name in programs]:
            paired = sorted(s / o for s, o in zip(launches["shell"], launches[other]))
            print(f"ratio shell / {labels[other].strip()} (medians): {medians['shell'] / medians[other]:.2f}; "
                  f"paired per round: median {statistics.median(paired):.2f}, {paired[0]:.2f}..{paired[-1]:.2f} "
                  f"over {len(paired)} pairs")
    finally:
        if engine is not None:
            engine.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
