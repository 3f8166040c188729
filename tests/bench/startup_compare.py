"""Start-up and memory of the shell against a bare GTK 4 + WebKitGTK window.

Starts the stand-in engine on 127.0.0.1:8892 once, then (a) quor-next and (b) bare_window
(loading http://127.0.0.1:8892/), each N times, one after the other. For every run it measures
the time from the process's start until the engine logs the window's GET "/", and the resident
memory (VmRSS) of the main process alone one second after that. Prints both medians and the
ratios shell / bare. Run it under tests/e2e/run-under-display.sh:

  run-under-display.sh /usr/bin/python3 startup_compare.py --binary build/quor-next \
      --engine build/quor-next-server --bare build/tests/bare_window [--runs 5]

The shell starts its own engine beside it; so that both programs are measured against the same
running engine, the shell gets a stand-in script as its engine that does nothing but wait for
end of input, and the measured engine keeps running for the whole comparison.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

PORT = 8892
IDLE_ENGINE = "#!/bin/sh\nexec cat >/dev/null\n"


def lay_out_shell(root, binary):
    """A copy of the shell in root/app, beside an engine that only waits for end of input, so
    that the shell is measured against an engine already running elsewhere. Answers its path."""
    app_dir = os.path.join(root, "app")
    os.makedirs(app_dir)
    shell = os.path.join(app_dir, "quor-next")
    shutil.copy2(binary, shell)
    idle = os.path.join(app_dir, "quor-next-server")
    with open(idle, "w") as f:
        f.write(IDLE_ENGINE)
    os.chmod(idle, 0o755)
    return shell


def end_process(process):
    """SIGTERM, and SIGKILL when it does not end within 15 s."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def root_requests(log_path):
    try:
        with open(log_path) as f:
            return sum(1 for line in f if line.strip() == "GET /")
    except FileNotFoundError:
        return 0


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(command, env, log_path, timeout=60):
    before = root_requests(log_path)
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while root_requests(log_path) == before:
            if time.monotonic() - start > timeout:
                raise RuntimeError(f"{command[0]}: no GET / within {timeout} s")
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended with status {process.returncode}")
            time.sleep(0.005)
        elapsed = time.monotonic() - start
        time.sleep(1.0)
        memory = rss_kib(process.pid)
    finally:
        end_process(process)
    return elapsed, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=5)
    opts = parser.parse_args()

    root = tempfile.mkdtemp(prefix="telva-startup-")
    try:
        shell = lay_out_shell(root, opts.binary)

        log_path = os.path.join(root, "engine.log")
        env = dict(os.environ, HOME=os.path.join(root, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
        os.makedirs(env["HOME"])
        engine = subprocess.Popen([opts.engine], env=dict(env, PORT=str(PORT), STANDIN_ENGINE_LOG=log_path),
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)
            results = {"quor-next": [], "bare_window": []}
            for _ in range(opts.runs):
                results["quor-next"].append(measure([shell], env, log_path))
                results["bare_window"].append(measure([opts.bare, f"http://127.0.0.1:{PORT}/"], env, log_path))
        finally:
            engine.stdin.close()
            engine.wait(timeout=10)

        medians = {}
        for name, runs in results.items():
            times = [t for t, _ in runs]
            memory = [m for _, m in runs]
            medians[name] = (statistics.median(times), statistics.median(memory))
            print(f"{name:12s} start to GET /: median {medians[name][0] * 1000:7.1f} ms "
                  f"(runs: {', '.join(f'{t * 1000:.0f}' for t in times)}); "
                  f"VmRSS 1 s later: median {medians[name][1] / 1024:6.1f} MiB")
        shell, bare = medians["quor-next"], medians["bare_window"]
        print(f"ratio shell / bare: start-up {shell[0] / bare[0]:.2f}, memory {shell[1] / bare[1]:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
