"""Start-up and memory of the shell against a bare GTK 4 + WebKitGTK window.

One engine answers on 127.0.0.1:8892 for the whole comparison; (a) quor-next and (b)
bare_window (loading http://127.0.0.1:8892/) are started in turns, N times each. For every run
it measures the time from the process's start until the engine receives the window's GET "/",
and the resident memory (VmRSS) of the main process alone one second after that. Prints each
program's median with the spread of its runs, the ratios shell / bare of the medians, and the
spread of the ratios of the runs taken in pairs. Run it under tests/e2e/run-under-display.sh:

  run-under-display.sh /usr/bin/python3 startup_compare.py --binary build/quor-next \
      --bare build/tests/bare_window [--runs 7] [--engine build/quor-next-server]

The engine is by default one served by this script itself: it answers the loader page's two
paths and "/" with one write each, without Nagle's delay, and notes the moment each request
arrives. With --engine, the given executable (the stand-in engine) is the engine instead, and
its request log is watched; the stand-in writes an answer in two pieces, so that every request
after the first on a connection waits about 40 ms for the delayed acknowledgement, which the
loader page's second request pays and the bare window's single request does not.

The shell starts its own engine beside it; so that both programs are measured against the same
running engine, the shell gets a stand-in script as its engine that does nothing but wait for
end of input.
"""

import argparse
import http.server
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

PORT = 8892
IDLE_ENGINE = "#!/bin/sh\nexec cat >/dev/null\n"
ENGINE_PAGE = b"<!DOCTYPE html><html><head><title>engine</title></head><body><p>engine page</p></body></html>"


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


class ServedEngine:
    """The engine served from here: the moments of every GET "/" it received."""

    def __init__(self):
        self.lock = threading.Lock()
        self.roots = []
        engine = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                super().setup()
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

            def log_message(self, *args):
                pass

            def do_GET(self):
                arrived = time.monotonic()
                path = self.path.split("?", 1)[0]
                if path == "/":
                    with engine.lock:
                        engine.roots.append(arrived)
                    self.answer(ENGINE_PAGE, "text/html; charset=utf-8")
                elif path == "/api/language":
                    self.answer(b'{"locale":"en"}', "application/json", "Access-Control-Allow-Origin: *\r\n")
                else:
                    self.answer(b'{"status":"ok"}', "application/json")

            def answer(self, body, content_type, extra=""):
                head = (f"HTTP/1.1 200 OK\r\nContent-Type: {content_type}\r\nContent-Length: {len(body)}\r\n"
                        f"Cache-Control: no-store\r\n{extra}\r\n").encode()
                self.wfile.write(head + body)

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def count(self):
        with self.lock:
            return len(self.roots)

    def arrival(self, index):
        with self.lock:
            return self.roots[index] if index < len(self.roots) else None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class LoggingEngine:
    """An engine executable that logs "GET /" lines; the moment is when the log shows one."""

    def __init__(self, executable, env, log_path):
        self.log_path = log_path
        self.process = subprocess.Popen([executable], env=dict(env, PORT=str(PORT), STANDIN_ENGINE_LOG=log_path),
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def count(self):
        try:
            with open(self.log_path) as f:
                return sum(1 for line in f if line.strip() == "GET /")
        except FileNotFoundError:
            return 0

    def arrival(self, index):
        return time.monotonic() if self.count() > index else None

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(command, env, engine, timeout=60):
    index = engine.count()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while (arrived := engine.arrival(index)) is None:
            if time.monotonic() - start > timeout:
                raise RuntimeError(f"{command[0]}: no GET / within {timeout} s")
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended with status {process.returncode}")
            time.sleep(0.002)
        elapsed = arrived - start
        time.sleep(1.0)
        memory = rss_kib(process.pid)
    finally:
        end_process(process)
    return elapsed, memory


def spread(values, scale=1.0, unit=""):
    return f"{min(values) * scale:.{2 if not unit else 1}f}-{max(values) * scale:.{2 if not unit else 1}f}{unit}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--engine", help="an engine executable that logs its requests (default: served here)")
    parser.add_argument("--runs", type=int, default=7)
    opts = parser.parse_args()

    root = tempfile.mkdtemp(prefix="telva-startup-")
    try:
        shell = lay_out_shell(root, opts.binary)
        env = dict(os.environ, HOME=os.path.join(root, "home"), WEBKIT_DISABLE_COMPOSITING_MODE="1")
        os.makedirs(env["HOME"])
        engine = LoggingEngine(opts.engine, env, os.path.join(root, "engine.log")) if opts.engine else ServedEngine()
        try:
            results = {"quor-next": [], "bare_window": []}
            for _ in range(opts.runs):
                results["quor-next"].append(measure([shell], env, engine))
                results["bare_window"].append(measure([opts.bare, f"http://127.0.0.1:{PORT}/"], env, engine))
        finally:
            engine.close()

        print(f"engine: {opts.engine or 'served by this script'}; {opts.runs} runs each, in turns")
        medians = {}
        for name, runs in results.items():
            times = [t for t, _ in runs]
            memory = [m for _, m in runs]
            medians[name] = (statistics.median(times), statistics.median(memory))
            print(f"{name:12s} start to GET /: median {medians[name][0] * 1000:7.1f} ms "
                  f"(runs: {', '.join(f'{t * 1000:.0f}' for t in times)}); "
                  f"VmRSS 1 s later: median {medians[name][1] / 1024:6.1f} MiB ({spread(memory, 1 / 1024, ' MiB')})")
        shell_runs, bare_runs = results["quor-next"], results["bare_window"]
        time_ratios = [s[0] / b[0] for s, b in zip(shell_runs, bare_runs)]
        memory_ratios = [s[1] / b[1] for s, b in zip(shell_runs, bare_runs)]
        shell_median, bare_median = medians["quor-next"], medians["bare_window"]
        print(f"ratio shell / bare: start-up {shell_median[0] / bare_median[0]:.2f} "
              f"(pairs {spread(time_ratios)}), memory {shell_median[1] / bare_median[1]:.2f} "
              f"(pairs {spread(memory_ratios)})")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
