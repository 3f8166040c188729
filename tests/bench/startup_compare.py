"""Start-up and memory of the shell against a bare GTK 4 + WebKitGTK window.

One engine answers on 127.0.0.1:8892 for the whole comparison; (a) quor-next and (b)
bare_window (loading http://127.0.0.1:8892/) are started in turns, N times each. For every run
it measures the time from the process's start until the engine receives the window's GET "/",
and the resident memory (VmRSS) of the main process alone one second after that. Prints each
program's median with the spread of its runs, the ratios shell / bare of the medians, and the
spread of the ratios of the runs taken in pairs. Run it under tests/e2e/run-under-display.sh:

  run-under-display.sh /usr/bin/python3 startup_compare.py --binary build/quor-next \
      --bare build/tests/bare_window [--runs 7] [--engine build/quor-next-server] [--no-compositing]

Both programs draw as WebKit does by default, through its compositor, as on a desktop with or
without a graphics card (without one, Mesa's software renderer does the work). With
--no-compositing both run with WEBKIT_DISABLE_COMPOSITING_MODE=1, where the web process's main
thread paints every frame itself; the loader page's moving dots then compete with its probes
for that thread, which the bare window's page does not have.

The engine is by default one served by this script itself: it answers the loader page's two
paths and "/" with one write each, without Nagle's delay, and notes the moment each request
arrives. With --engine, the given executable (the stand-in engine) is the engine instead, and
its request log is watched; the stand-in writes an answer in two pieces, so that every request
after the first on a connection waits about 40 ms for the delayed acknowledgement, which the
loader page's second request pays and the bare window's single request does not.

The shell starts its own engine beside it; so that both programs are measured against the same
running engine, the shell gets a stand-in script as its engine that does nothing but wait for
end of input.

WebKit's helper processes (the web and network processes) outlive their program by a moment;
each launch waits until those of the program before it have ended, so that neither program
starts beside the other's leftovers. The two programs take turns in which one goes first in a
pair, so that neither always starts on a machine that has just run the other.
"""

import argparse
import glob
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
# How long a launch waits at most for the helper processes of the program before it.
HELPERS_GRACE = 15.0
# WebKit draws pages through its compositor unless this variable is set; a desktop with or without
# a graphics card runs that way, so the programs are measured that way unless asked otherwise.
NO_COMPOSITING_VARIABLE = "WEBKIT_DISABLE_COMPOSITING_MODE"
ENGINE_PAGE = b"<!DOCTYPE html><html><head><title>engine</title></head><body><p>engine page</p></body></html>"


def rendering_env(env, no_compositing):
    """env with WebKit's drawing as the programs get it on a desktop (compositing), or with
    compositing switched off (each page painted by the web process's main thread)."""
    env = dict(env)
    env.pop(NO_COMPOSITING_VARIABLE, None)
    if no_compositing:
        env[NO_COMPOSITING_VARIABLE] = "1"
    return env


def rendering_name(no_compositing):
    return "compositing off" if no_compositing else "WebKit's default drawing (compositing)"


def lay_out_shell(root, binary):
    """A copy of the shell in root/app, beside an engine that only waits for end of input, so
    that the shell is measured against an engine already running elsewhere. The modules that lie
    beside the built shell come along, as in the bundle. Answers the shell's path."""
    app_dir = os.path.join(root, "app")
    os.makedirs(app_dir)
    shell = os.path.join(app_dir, "quor-next")
    shutil.copy2(binary, shell)
    for module in glob.glob(os.path.join(os.path.dirname(os.path.abspath(binary)), "*.so")):
        shutil.copy2(module, app_dir)
    idle = os.path.join(app_dir, "quor-next-server")
    with open(idle, "w") as f:
        f.write(IDLE_ENGINE)
    os.chmod(idle, 0o755)
    return shell


def process_start(pid):
    """The start time of a process (clock ticks after boot), or None when it is gone or a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None
    return None if fields[0] in ("Z", "X") else int(fields[19])


def descendants(pid):
    """The processes below pid, as (pid, start time) pairs: WebKit's helpers among them."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], list(children.get(pid, []))
    while todo:
        child = todo.pop()
        start = process_start(child)
        if start is not None:
            found.append((child, start))
        todo.extend(children.get(child, []))
    return found


def wait_for_end(processes, timeout=HELPERS_GRACE):
    """Waits until each (pid, start time) process has ended (a reused pid does not count)."""
    deadline = time.monotonic() + timeout
    while any(process_start(pid) == start for pid, start in processes):
        if time.monotonic() > deadline:
            raise RuntimeError(f"helper processes still run {timeout} s after their program ended")
        time.sleep(0.002)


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
        helpers = descendants(process.pid)
        end_process(process)
        wait_for_end(helpers)
    return elapsed, memory


def spread(values, scale=1.0, unit=""):
    return f"{min(values) * scale:.{2 if not unit else 1}f}-{max(values) * scale:.{2 if not unit else 1}f}{unit}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--engine", help="an engine executable that logs its requests (default: served here)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--no-compositing", action="store_true", help=f"run the programs with {NO_COMPOSITING_VARIABLE}=1")
    opts = parser.parse_args()

    root = tempfile.mkdtemp(prefix="telva-startup-")
    try:
        shell = lay_out_shell(root, opts.binary)
        env = rendering_env(dict(os.environ, HOME=os.path.join(root, "home")), opts.no_compositing)
        os.makedirs(env["HOME"])
        engine = LoggingEngine(opts.engine, env, os.path.join(root, "engine.log")) if opts.engine else ServedEngine()
        try:
            commands = {"quor-next": [shell], "bare_window": [opts.bare, f"http://127.0.0.1:{PORT}/"]}
            results = {name: [] for name in commands}
            for run in range(opts.runs):
                for name in (list(commands) if run % 2 == 0 else list(commands)[::-1]):
                    results[name].append(measure(commands[name], env, engine))
        finally:
            engine.close()

        print(f"engine: {opts.engine or 'served by this script'}; {opts.runs} runs each, in pairs whose order alternates; "
              f"{rendering_name(opts.no_compositing)}")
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
