"""What a refused large call costs the shell: its main process's peak resident memory and CPU time.

A test engine (tests/e2e/scripted_engine.py) on 127.0.0.1:8892 serves the shell's page, which
moves on to the same engine under http://localhost:8892, an origin the capability set does not
grant. There the page waits once without a call (the measurement's floor), then makes calls of
plugin:app|version that are refused: twice with a small body, and then with a body of --size bytes (a JSON text or a raw byte body; one large
call per launch, so that no memory freed by an earlier call hides the next one's). Before each
call the page reports that it is ready and waits half a second; then this script resets the
shell's peak memory (/proc/PID/clear_refs), notes its resident memory and the CPU time of its
main thread, which hears the page's messages (/proc/PID/task/PID/schedstat), and of the whole
process (/proc/PID/stat, in clock ticks). When the page reports the call's refusal, the script reads
the peak (VmHWM) and the CPU time again, and takes off the CPU time that the shell spends over the
same time without a call (measured on the wait without a call). Prints, per kind of call, the
medians and ranges of the peak's rise above the resident memory at the start, of the shell's CPU
time, and of the time the page waited for the refusal (which also holds the web process's own
work on the body). The first message that a page sends costs the shell once about 7 MB (its
script engine's first values), which the first small call pays before the others.
Needs root (clear_refs); run it under tests/e2e/run-under-display.sh:

  run-under-display.sh /usr/bin/python3 refused_call_cost.py --binary build/quor-next \
      [--size 100000000] [--launches 3] [--baseline other/quor-next]

With --baseline the same is measured for a second build of the shell, launched in turn.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bridge_roundtrip import PORT, TestEngine, bench_env, port_is_free, reports
from startup_compare import end_process, lay_out_shell

KINDS = ("idle", "first", "small", "json", "bytes")

PAGE = r"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>refused calls</title></head><body>
<script>
const SIZE = SIZE_VALUE, KINDS = KINDS_VALUE;
function report(name, value) {
  return fetch("/report/" + name, { method: "POST", body: JSON.stringify(value), keepalive: true });
}
function args(kind) {
  if (kind === "idle" || kind === "first" || kind === "small") return {};
  if (kind === "json") return { text: "x".repeat(SIZE - 11) };
  return new Uint8Array(SIZE);
}
async function run() {
  if (location.hostname !== "localhost") {
    location.href = "http://localhost:" + location.port + "/";
    return;
  }
  for (const kind of KINDS) {
    let value = args(kind);
    await report("ready", { kind: kind });
    await fetch("/go");
    // The wait without a call is long, so that the shell's idle rate is measured well.
    if (kind === "idle") for (let i = 0; i < 3; ++i) await fetch("/go");
    const start = performance.now();
    let answer;
    try {
      if (kind === "idle") answer = "no call";
      else answer = "resolved: " + (await window.__bridge.invoke("plugin:app|version", value));
    } catch (error) {
      answer = String(error);
    }
    const ms = performance.now() - start;
    value = null;
    await report("done", { kind: kind, ms: ms, answer: answer });
  }
  await report("finished", {});
}
window.addEventListener("load", () => setTimeout(run, 3000));
</script></body></html>
"""


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


def cpu_ns(pid):
    """CPU time so far of the process's main thread, which hears the page's messages, and of the
    whole process, its ended threads included (in clock ticks, so 10 ms steps), in ns."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        main = int(f.read().split()[0])
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime and stime
    return main, ticks * 1e9 / os.sysconf("SC_CLK_TCK")


def next_report(log_path, seen, process, timeout=120):
    start = time.monotonic()
    while True:
        new = reports(log_path)[seen:]
        if new:
            record = new[0]
            return record["path"][len("/report/"):], json.loads(record["body"] or "{}")
        if process.poll() is not None:
            raise RuntimeError(f"the shell ended with status {process.returncode}")
        if time.monotonic() - start > timeout:
            raise RuntimeError(f"no report within {timeout} s")
        time.sleep(0.02)


def measure(shell_path, env, log_path):
    """One launch; answers [(kind, peak rise KiB, main thread's CPU ms above its idle rate, page ms,
    answer, whole process's CPU ms above its idle rate, seconds measured)]."""
    results = []
    idle_rate = idle_rate_all = 0.0
    seen = len(reports(log_path))
    process = subprocess.Popen([shell_path], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while True:
            name, value = next_report(log_path, seen, process)
            seen += 1
            if name == "finished":
                return results
            if name != "ready":
                raise RuntimeError(f"the page sent {name} {value} where ready was due")
            kind = value["kind"]
            with open(f"/proc/{process.pid}/clear_refs", "w") as f:
                f.write("5")
            rss = status_kib(process.pid, "VmRSS")
            main_before, all_before = cpu_ns(process.pid)
            start = time.monotonic()
            name, value = next_report(log_path, seen, process)
            seen += 1
            peak = status_kib(process.pid, "VmHWM")
            main_after, all_after = cpu_ns(process.pid)
            seconds = time.monotonic() - start
            cpu, raw = main_after - main_before, all_after - all_before
            # The shell's own idle work over the same time, at the rate of the wait without a call.
            if kind == "idle":
                idle_rate, idle_rate_all = cpu / seconds, raw / seconds
            else:
                cpu -= idle_rate * seconds
                raw -= idle_rate_all * seconds
            if name != "done" or value["kind"] != kind:
                raise RuntimeError(f"the page sent {name} {value} where the {kind} call's answer was due")
            results.append((kind, peak - rss, cpu / 1e6, value["ms"], value["answer"], raw / 1e6, seconds))
    finally:
        end_process(process)


def describe(values, unit, scale=1.0):
    values = sorted(v * scale for v in values)
    return f"{statistics.median(values):8.1f} {unit} ({values[0]:.1f}..{values[-1]:.1f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="the built quor-next")
    parser.add_argument("--baseline", help="another build of quor-next to measure the same way")
    parser.add_argument("--size", type=int, default=100_000_000, help="bytes of the large bodies")
    parser.add_argument("--launches", type=int, default=3, help="launches of each build per kind of large body")
    opts = parser.parse_args()

    if os.geteuid() != 0:
        sys.exit("resetting a process's peak memory (clear_refs) needs root")
    if not port_is_free(PORT):
        sys.exit(f"port {PORT} is taken; another run may be going on")

    root = tempfile.mkdtemp(prefix="telva-refused-")
    try:
        builds = {"shell": lay_out_shell(os.path.join(root, "shell"), opts.binary)}
        if opts.baseline:
            builds["baseline"] = lay_out_shell(os.path.join(root, "baseline"), opts.baseline)
        env = bench_env(root)

        results = {name: {kind: [] for kind in KINDS} for name in builds}
        for _ in range(opts.launches):
            for large in KINDS[3:]:
                for name, path in builds.items():
                    page = PAGE.replace("SIZE_VALUE", str(opts.size)).replace(
                        "KINDS_VALUE", json.dumps(["idle", "first", "small", large]))
                    engine = TestEngine(root, env, {"/": {"body": page}, "/go": {"body": "go", "delay": 0.5}})
                    try:
                        for kind, *values in measure(path, env, engine.log_path):
                            results[name][kind].append(values)
                    finally:
                        engine.close()

        print(f"refused calls of plugin:app|version from http://localhost:{PORT}, large bodies of {opts.size} bytes; "
              f"{opts.launches} launch(es) of each build for each kind of large body")
        print("medians (ranges) of: the shell's peak resident memory above its resident memory before the call, "
              "the CPU time of the shell's main thread (and of all its threads) above its idle rate over the call "
              "and the half second before it, "
              "the page's wait for the answer")
        for name, by_kind in results.items():
            for kind, values in by_kind.items():
                if not values:
                    continue
                answers = sorted({v[3] for v in values})
                print(f"{name:8} {kind:5}: peak +{describe([v[0] for v in values], 'MiB', 1 / 1024)}, "
                      f"CPU {describe([v[1] for v in values], 'ms')} (all threads {describe([v[4] for v in values], 'ms')} "
                      f"over {describe([v[5] for v in values], 's')}), page {describe([v[2] for v in values], 'ms')}; "
                      f"answer {' / '.join(answers)}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
