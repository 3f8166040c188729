"""Helpers of the end-to-end tests: the built shell in a folder of its own with an engine beside
it, a home folder of its own, and ways to look at it from outside (X11 windows, screenshots,
the menu bar and actions on the session bus, the engine's requests, processes, exit status).

Run the tests under run-under-display.sh, which provides DISPLAY and a private session bus.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import struct
import tempfile
import time

import inspector
import x11

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_ENGINE = os.path.join(HERE, "scripted_engine.py")
APP_ID = "com.wendmark.telvaapp"
APP_TITLE = "Wendmark Telva"
ENGINE_PORT = 8892
HTTPS_MODULE = "updater-https.so"

# What a page of the tests uses: call(command, args) answers {ok, value} or {ok, error};
# report(name, value) POSTs the value as JSON to the engine's /report/<name>.
PAGE_SCRIPT = r"""
<script>
async function call(command, args) {
  try { return { ok: true, value: await window.__bridge.invoke(command, args) }; }
  catch (error) { return { ok: false, error: String(error) }; }
}
function report(name, value) {
  return fetch("/report/" + name, { method: "POST", body: JSON.stringify(value), keepalive: true });
}
</script>
"""


def html_page(html, delay=0, title="page"):
    """A page of the scripted engine: the HTML in a body, after a delay in seconds."""
    return {"body": f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{title}</title></head><body>" + html +
                    "</body></html>", "delay": delay}


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="the built quor-next")
    parser.add_argument("--engine", required=True, help="the stand-in engine")
    parser.add_argument("--build-dir", default=None)
    parser.add_argument("--artifacts", default=os.path.join(tempfile.gettempdir(), "telva-artifacts"))
    return parser.parse_args()


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def run_test(body):
    """Runs body(opts); exit status 0 on pass, 1 with the failure's message otherwise."""
    opts = options()
    os.makedirs(opts.artifacts, exist_ok=True)
    try:
        body(opts)
    except TestFailure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
    print("PASS")
    sys.exit(0)


def wait_until(predicate, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port):
    """Whether an engine could listen on the port now. Every engine of the tests sets
    SO_REUSEADDR, so connections of an earlier one lingering in TIME_WAIT do not count."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class Shell:
    """One run of the shell in a temporary folder.

    engine: None for the stand-in engine, or a test engine configuration (a dict handed to
    scripted_engine.py), or the path of an executable to place as the engine.
    """

    def __init__(self, opts, engine=None, env=None, inspect=True, name="shell"):
        self.opts = opts
        self.name = name
        self.root = tempfile.mkdtemp(prefix="telva-e2e-")
        self.app_dir = os.path.join(self.root, "app")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.app_dir)
        os.makedirs(self.home)
        self.binary = os.path.join(self.app_dir, "quor-next")
        shutil.copy2(opts.binary, self.binary)
        # The updater's HTTPS module lies beside the program, as in the bundle.
        module = os.path.join(os.path.dirname(os.path.abspath(opts.binary)), HTTPS_MODULE)
        if os.path.exists(module):
            shutil.copy2(module, self.app_dir)
        self.engine_path = os.path.join(self.app_dir, "quor-next-server")
        self.engine_log = os.path.join(self.root, "engine.log")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "STANDIN_ENGINE_LOG": self.engine_log,
            "TEST_ENGINE_LOG": self.engine_log,
            # No GPU under Xvfb; compositing only adds noise there.
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        if engine is None:
            shutil.copy2(opts.engine, self.engine_path)
        elif isinstance(engine, dict):
            config = os.path.join(self.root, "engine.json")
            with open(config, "w") as f:
                json.dump(engine, f)
            self.env["TEST_ENGINE_CONFIG"] = config
            with open(self.engine_path, "w") as f:
                f.write(f"#!/bin/sh\nexec /usr/bin/python3 {TEST_ENGINE} \"$@\"\n")
            os.chmod(self.engine_path, 0o755)
        else:
            shutil.copy2(engine, self.engine_path)
        self.inspector_port = None
        if inspect:
            self.inspector_port = free_port()
            self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        if env:
            self.env.update(env)
        self.process = None
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        self.stderr_path = os.path.join(self.root, "stderr.txt")

    # ---- running ----------------------------------------------------------------------------

    def start(self, args=(), port_must_be_free=True):
        # The engine of an earlier test may still be letting go of the port (TIME_WAIT lasts 60 s).
        if port_must_be_free:
            check(wait_until(lambda: port_is_free(ENGINE_PORT), 90, 0.5), f"port {ENGINE_PORT} is still taken")
        self.process = self.launch(args)
        return self

    def launch(self, args=(), suffix=""):
        """Starts the copied binary once more (e.g. a second instance); returns the Popen."""
        out = open(self.stdout_path + suffix, "ab")
        err = open(self.stderr_path + suffix, "ab")
        return subprocess.Popen([self.binary, *args], cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)

    def wait_exit(self, timeout=15):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"the shell did not end within {timeout} s")

    def stop(self, timeout=15, signum=signal.SIGTERM):
        """A signal (SIGTERM by default), then the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signum)
        return self.wait_exit(timeout)

    def cleanup(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for pid in self.engine_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            self.save_logs()
        self.cleanup()

    def save_logs(self):
        """The logs, and the screen as the failure left it, as <name>-failed.png."""
        for path in (self.stdout_path, self.stderr_path, self.engine_log):
            if os.path.exists(path):
                shutil.copy2(path, os.path.join(self.opts.artifacts, f"{self.name}-{os.path.basename(path)}"))
        subprocess.run(["import", "-window", "root", os.path.join(self.opts.artifacts, f"{self.name}-failed.png")],
                       capture_output=True)

    def stderr_text(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # ---- the engine -------------------------------------------------------------------------

    def engine_requests(self):
        """The engine's log as a list of records (test engine) or "<METHOD> <path>" lines."""
        try:
            with open(self.engine_log, errors="replace") as f:
                lines = [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []
        records = []
        for line in lines:
            try:
                records.append(json.loads(line))
            except ValueError:
                method, _, path = line.partition(" ")
                records.append({"method": method, "path": path})
        return records

    def wait_for_request(self, method, path, timeout=20, where=None):
        def found():
            for record in self.engine_requests():
                if record.get("method") == method and record.get("path") == path:
                    if where is None or where(record):
                        return record
            return None
        record = wait_until(found, timeout)
        check(record, f"the engine saw no {method} {path} within {timeout} s; it saw: "
                      f"{[(r.get('method'), r.get('path')) for r in self.engine_requests()]}; engine processes: "
                      f"{self.engine_processes()}; shell status: {self.process.poll()}")
        return record

    def engine_processes(self):
        """Pids of running processes started from this run's engine file."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
                with open(f"/proc/{entry}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state == "Z":
                continue
            exe = ""
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                pass
            if exe == self.engine_path or self.engine_path.encode() in argv or self._runs_our_scripted_engine(argv, entry):
                pids.append(int(entry))
        return pids

    def _runs_our_scripted_engine(self, argv, pid):
        """A scripted engine counts as this run's only with this run's configuration: other runs
        on the machine start the same script."""
        config = self.env.get("TEST_ENGINE_CONFIG")
        if config is None or TEST_ENGINE.encode() not in argv:
            return False
        return f"TEST_ENGINE_CONFIG={config}".encode() in self._environ(pid).split(b"\0")

    @staticmethod
    def _environ(pid):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f.read()
        except OSError:
            return b""

    def report(self, name, timeout=30, after=0):
        """The value a page POSTed to /report/<name> (the first one later than the time `after`)."""
        record = self.wait_for_request("POST", "/report/" + name, timeout=timeout,
                                       where=lambda r: r.get("time", 0) > after)
        return json.loads(record["body"])

    # ---- processes --------------------------------------------------------------------------

    def descendants(self, prefix):
        """Pids of the running processes below the shell whose executable's name starts with
        prefix (WebKit's helpers: WebKitWebProcess inside its sandbox, WebKitNetworkProcess)."""
        found = []
        pending = [self.process.pid]
        while pending:
            parent = pending.pop()
            try:
                tasks = os.listdir(f"/proc/{parent}/task")
            except OSError:
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{parent}/task/{task}/children") as f:
                        children = [int(p) for p in f.read().split()]
                except OSError:
                    continue
                pending.extend(children)
                for pid in children:
                    try:
                        name = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
                    except OSError:
                        continue
                    if name.startswith(prefix) and process_running(pid):
                        found.append(pid)
        return sorted(found)

    def web_processes(self):
        return self.descendants("WebKitWebProcess")

    # ---- windows ----------------------------------------------------------------------------

    def windows(self, title=APP_TITLE):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                              f"^{title}$"], capture_output=True, text=True).stdout
        return [int(w) for w in out.split()]

    def wait_for_window(self, title=APP_TITLE, timeout=30):
        found = wait_until(lambda: self.windows(title), timeout, 0.2)
        check(found, f"no visible window titled {title!r} within {timeout} s")
        return found[0]

    @staticmethod
    def geometry(window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True,
                             text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    @staticmethod
    def window_name(window):
        return subprocess.run(["xdotool", "getwindowname", str(window)], capture_output=True, text=True,
                              check=True).stdout.rstrip("\n")

    def save_panels(self, main_window):
        """The shell's own visible windows other than the main one, popups left out: a menu, a
        tooltip or the completion list that the panel's name entry shows under it while a path is
        typed is no panel. The search also lists windows that carry no process id at all (the
        root, GTK's leader window)."""
        pid = str(self.process.pid)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid, "--name", ".*"],
                               capture_output=True, text=True).stdout
        return [w for w in map(int, found.split()) if w != main_window and
                subprocess.run(["xdotool", "getwindowpid", str(w)], capture_output=True,
                               text=True).stdout.strip() == pid and x11.override_redirect(w) is False]

    def describe_windows(self):
        """The shell's visible windows, popups too, as (id, name, (x, y, width, height), popup,
        transient for): for failure messages."""
        pid = str(self.process.pid)
        described = []
        for w in self.all_windows():
            if subprocess.run(["xdotool", "getwindowpid", str(w)], capture_output=True,
                              text=True).stdout.strip() != pid:
                continue
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(w)], capture_output=True,
                                 text=True).stdout
            values = dict(line.split("=", 1) for line in out.split())
            place = tuple(int(values.get(k, -1)) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            name = subprocess.run(["xdotool", "getwindowname", str(w)], capture_output=True,
                                  text=True).stdout.rstrip("\n")
            described.append((w, name, place, x11.override_redirect(w), x11.transient_for(w)))
        return described

    @staticmethod
    def drawn(window):
        """Whether GTK has laid the window out and drawn it since it was mapped: until then a click
        finds none of its buttons, and is lost."""
        frames = x11.drawn_frames(window)
        return frames is not None and frames >= 2

    def answer_save_panel(self, main_window, path, replace=False, timeout=15):
        """Waits for a save panel and answers it with `path`, typed as a person would. With
        `replace`, the path names an existing file, and the panel's question whether to replace
        it is answered with its right-hand button, "Replace".

        Each window is used only once it has been drawn, as a person sees it before using it; a
        loaded machine can leave a mapped window undrawn long enough for a click to come first."""
        found = wait_until(lambda: self.save_panels(main_window), timeout, 0.2)
        check(found, "no save panel appeared")
        panel = found[0]
        check(wait_until(lambda: self.drawn(panel), timeout, 0.05),
              f"the save panel was not drawn within {timeout} s; windows: {self.describe_windows()}")
        # No window manager under Xvfb: give the panel the keyboard focus ourselves.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(panel)], capture_output=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], capture_output=True)
        subprocess.run(["xdotool", "type", "--delay", "20", path], capture_output=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        if not replace:
            return
        # The question is GTK's dialog for the panel, transient for it. The completion list of the
        # typed path is on screen when Return is sent, and stays there until the shell has handled
        # the key: it is a popup, and transient for nothing.
        question = wait_until(lambda: [w for w in self.save_panels(main_window) if x11.transient_for(w) == panel],
                              timeout, 0.1)
        check(question, f"the panel did not ask whether to replace the file; windows: {self.describe_windows()}")
        question = question[0]
        check(wait_until(lambda: self.drawn(question), timeout, 0.05),
              f"the question was not drawn within {timeout} s; windows: {self.describe_windows()}")
        width, height = self.geometry(question)
        subprocess.run(["xdotool", "mousemove", "--window", str(question), str(width * 3 // 4), str(height - 15),
                        "click", "1"], capture_output=True)
        check(wait_until(lambda: question not in self.all_windows(), timeout, 0.1),
              f"the question stayed open after a click on Replace; windows: {self.describe_windows()}")

    def all_windows(self):
        """Every visible window of the shell, whatever its title (dialogs and panels among them)."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", ""],
                             capture_output=True, text=True).stdout
        return sorted(int(w) for w in out.split())

    @staticmethod
    def icon_sizes(window):
        """The (width, height) of each image in the window's _NET_WM_ICON; empty without an icon."""
        out = subprocess.run(["xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON"], capture_output=True,
                             text=True).stdout
        if "=" not in out:
            return []
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        sizes = []
        while len(values) >= 2:
            width, height = values[0], values[1]
            sizes.append((width, height))
            values = values[2 + width * height:]
        return sizes

    def screenshot(self, name):
        path = os.path.join(self.opts.artifacts, name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True, capture_output=True)
        return path

    # ---- the page ---------------------------------------------------------------------------

    def evaluate(self, expression, timeout=10):
        check(self.inspector_port, "this run has no inspector")
        return inspector.evaluate(self.inspector_port, expression, timeout)

    # ---- the session bus --------------------------------------------------------------------

    @staticmethod
    def _bus():
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio
        return Gio.bus_get_sync(Gio.BusType.SESSION, None)

    @staticmethod
    def _object_path():
        return "/" + APP_ID.replace(".", "/")

    def menubar(self):
        """The exported menu bar as [(title, [[labels of a section], ...]), ...]."""
        from gi.repository import GLib
        bus = self._bus()
        path = self._object_path() + "/menus/menubar"

        def call(method, args, reply):
            return bus.call_sync(APP_ID, path, "org.gtk.Menus", method, args, GLib.VariantType(reply),
                                 0, 5000, None).unpack()

        groups = {}

        def load(group):
            if group not in groups:
                for g, menu, items in call("Start", GLib.Variant("(au)", ([group],)), "(a(uuaa{sv}))")[0]:
                    groups.setdefault(g, {})[menu] = items
            return groups[group]

        def items(group, menu):
            return load(group).get(menu, [])

        result = []
        for item in items(0, 0):
            title = item.get("label")
            sub_group, sub_menu = item[":submenu"]
            sections = []
            for entry in items(sub_group, sub_menu):
                if ":section" in entry:
                    sg, sm = entry[":section"]
                    sections.append([e.get("label") for e in items(sg, sm)])
                else:
                    sections.append([entry.get("label")])
            result.append((title, sections))
        return result

    def wait_for_menubar(self, timeout=20):
        def attempt():
            try:
                return self.menubar()
            except Exception:  # not exported yet
                return None
        menu = wait_until(attempt, timeout, 0.3)
        check(menu, "no menu bar on the session bus")
        return menu

    def actions(self):
        from gi.repository import GLib
        reply = self._bus().call_sync(APP_ID, self._object_path(), "org.gtk.Actions", "List", None,
                                      GLib.VariantType("(as)"), 0, 5000, None)
        return sorted(reply.unpack()[0])

    def activate_action(self, name):
        from gi.repository import GLib
        self._bus().call_sync(APP_ID, self._object_path(), "org.gtk.Actions", "Activate",
                              GLib.Variant("(sava{sv})", (name, [], {})), None, 0, 5000, None)


def process_running(pid):
    """Not gone and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class HomeWatch:
    """Every file and folder that appears, changes or disappears below a folder (inotify on each
    folder, new ones included), except below the folders of `skip` (paths relative to it).

    watch = HomeWatch(home, skip=[...]); ...; watch.changes() -> [(relative path, event names)]
    """

    EVENTS = {0x2: "modify", 0x4: "attrib", 0x8: "close_write", 0x40: "moved_from", 0x80: "moved_to",
              0x100: "create", 0x200: "delete", 0x400: "delete_self", 0x800: "move_self"}
    MASK = 0x2 | 0x4 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800
    IN_ISDIR = 0x40000000
    IN_NONBLOCK = 0o4000

    def __init__(self, root, skip=()):
        self.root = os.path.realpath(root)
        self.skip = [os.path.join(self.root, s) for s in skip]
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        check(self.fd >= 0, "inotify is not available")
        self.folders = {}
        self.seen = []
        self._add_tree(self.root)

    def _skipped(self, path):
        return any(path == s or path.startswith(s + os.sep) for s in self.skip)

    def _add_tree(self, top):
        for folder, subfolders, _ in os.walk(top):
            if self._skipped(folder):
                subfolders[:] = []
                continue
            wd = self.libc.inotify_add_watch(self.fd, folder.encode(), self.MASK)
            if wd >= 0:
                self.folders[wd] = folder

    def changes(self):
        """Everything seen so far, as (path relative to the root, [event names])."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            offset = 0
            while offset < len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode(errors="replace")
                offset += 16 + length
                folder = self.folders.get(wd)
                if folder is None:
                    continue
                path = os.path.join(folder, name) if name else folder
                if self._skipped(path):
                    continue
                if mask & self.IN_ISDIR and mask & 0x100:
                    self._add_tree(path)
                names = [n for bit, n in self.EVENTS.items() if mask & bit]
                if names:
                    self.seen.append((os.path.relpath(path, self.root), names))
        return list(self.seen)

    def close(self):
        os.close(self.fd)
