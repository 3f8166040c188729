"""Round trips page -> shell -> page in the real window, against a bare WebKit script-message echo.

One test engine (tests/e2e/scripted_engine.py) serves the same page on 127.0.0.1:8892 to both
programs, one after the other:
  (a) quor-next, whose page calls window.__bridge.invoke("plugin:app|version", {}) N times in
      a row, each call awaited before the next;
  (b) bare_window --echo, whose page posts a message of the same size to its "echo" handler
      N times in a row and awaits each reply.
The shell keeps its raw message handler out of the page's world, so the bare echo runs in a
window of its own. After a warm-up the page times its calls in blocks (performance.now() is
coarse in WebKit), and reports each block's time per call to the engine. Prints the median of
those and the mean per call of both programs, the ratio of the medians, and the ratio of each
launch of the shell to the echo's launch right after it (median and range of those pairs).
Run it under tests/e2e/run-under-display.sh:

  run-under-display.sh /usr/bin/python3 bridge_roundtrip.py --binary build/quor-next \
      --bare build/tests/bare_window [--calls 500] [--block 20] [--rounds 3]

The shell gets a stand-in script as its engine that only waits for end of input, so that both
programs talk to the one running test engine.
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

from startup_compare import end_process, lay_out_shell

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
    mode = "echo";
    const handler = window.webkit.messageHandlers.echo;
    // What the shell's bridge script posts for the call above: one text of the invocation key
    // (64 characters), the page's origin, two letters, the command key with its length, and the
    // arguments.
    const message = "0".repeat(64) + location.protocol + "//" + location.host + "\njw18:plugin:app|version{}";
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
    """Runs the program until its page reports; returns the page's record."""
    seen = len(reports(log_path))
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        start = time.monotonic()
        while True:
            new = reports(log_path)[seen:]
            if new:
                record = new[0]
                break
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended with status {process.returncode} before its page reported")
            if time.monotonic() - start > timeout:
                raise RuntimeError(f"{command[0]}: no report within {timeout} s")
            time.sleep(0.1)
    finally:
        end_process(process)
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
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--warmup", type=int, default=50)
    parser.add_argument("--block", type=int, default=20, help="calls timed together")
    parser.add_argument("--rounds", type=int, default=3, help="launches of each program, alternating")
    opts = parser.parse_args()

    if not port_is_free(PORT):
        sys.exit(f"port {PORT} is taken; another run may be going on")

    root = tempfile.mkdtemp(prefix="telva-roundtrip-")
    engine = None
    try:
        shell_path = lay_out_shell(root, opts.binary)

        page = PAGE.replace("CALLS_VALUE", str(opts.calls)).replace("WARMUP_VALUE", str(opts.warmup)) \
            .replace("BLOCK_VALUE", str(opts.block))
        config = os.path.join(root, "engine.json")
        with open(config, "w") as f:
            json.dump({"locale": "en", "pages": {"/": {"body": page}}}, f)
        log_path = os.path.join(root, "engine.log")
        home = os.path.join(root, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   WEBKIT_DISABLE_COMPOSITING_MODE="1")
        engine = subprocess.Popen([sys.executable, TEST_ENGINE], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL,
                                  env=dict(env, PORT=str(PORT), TEST_ENGINE_CONFIG=config, TEST_ENGINE_LOG=log_path))
        deadline = time.monotonic() + 10
        while port_is_free(PORT):
            if time.monotonic() > deadline or engine.poll() is not None:
                raise RuntimeError("the test engine did not start listening")
            time.sleep(0.1)

        results = {"shell": [], "echo": []}
        paired = []
        totals = {"shell": [], "echo": []}
        steps = {"shell": [], "echo": []}
        for _ in range(opts.rounds):
            shell = measure([shell_path], env, log_path, "shell")
            if not isinstance(shell["last"], str):
                raise RuntimeError(f"plugin:app|version answered {shell['last']!r}")
            results["shell"] += shell["per_call"]
            steps["shell"].append(shell["step"])
            totals["shell"].append(shell["total"])
            echo = measure([opts.bare, "--echo", f"http://127.0.0.1:{PORT}/"], env, log_path, "echo")
            if not isinstance(echo["last"], str) or not echo["last"].endswith("plugin:app|version{}"):
                raise RuntimeError(f"the echo answered {echo['last']!r}")
            results["echo"] += echo["per_call"]
            paired.append(statistics.median(shell["per_call"]) / statistics.median(echo["per_call"]))
            steps["echo"].append(echo["step"])
            totals["echo"].append(echo["total"])

        calls = opts.calls * opts.rounds
        print(f"{calls} sequential calls per program in {opts.rounds} launch(es), timed in blocks of {opts.block}; "
              f"performance.now() step: {min(steps['shell'] + steps['echo']) * 1000:.0f} us")
        medians = {}
        for name, label in (("shell", "quor-next __bridge.invoke"), ("echo", "bare_window echo       ")):
            blocks = results[name]
            medians[name] = statistics.median(blocks)
            mean = sum(totals[name]) / calls
            print(f"{label}: median per call {medians[name] * 1000:7.1f} us, mean {mean * 1000:7.1f} us, "
                  f"blocks {min(blocks) * 1000:.0f}..{max(blocks) * 1000:.0f} us")
        print(f"ratio shell / bare echo (medians): {medians['shell'] / medians['echo']:.2f}")
        paired.sort()
        print(f"paired ratio per launch (shell / echo, median blocks): median {statistics.median(paired):.2f}, "
              f"{paired[0]:.2f}..{paired[-1]:.2f} over {len(paired)} pairs")
    finally:
        if engine is not None:
            engine.stdin.close()
            try:
                engine.wait(timeout=10)
            except subprocess.TimeoutExpired:
                engine.kill()
                engine.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
