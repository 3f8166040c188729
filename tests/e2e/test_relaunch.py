"""A relaunch that really starts a new instance: the shell runs from an installed bundle, with a
stand-in for the system's open tool mounted at /usr/bin/open in a private mount namespace. The
tool starts the bundle again in the background and ends; the first instance then exits with
status 0, and the second one comes up as an instance of its own (its window, its engine on
the port) instead of folding into the exiting one."""

import os
import shutil
import time
import urllib.request

import inspector
from harness import ENGINE_PORT, Shell, check, run_test, wait_until
from stubborn_engine import launcher_source

TOOL = """#!/bin/sh
# Stand-in for the system's open tool: "-n BUNDLE" starts the bundle's executable anew, as an
# application of its own (a session of its own, as the system's launcher would), and ends.
printf '%s\\n' "$@" > "{record}"
[ "$1" = "-n" ] || exit 64
setsid sh -c '"$0/Contents/MacOS/quor-next"; echo "status $?"' "$2" > "{log}" 2>&1 < /dev/null &
echo $! > "{pid_file}"
exit 0
"""

# The tool is laid over /usr/bin in this namespace only, then the shell runs in it.
NAMESPACE_START = """set -e
mount -t overlay overlay -o lowerdir=/usr/bin,upperdir="$1/upper",workdir="$1/work" /usr/bin
touch /usr/bin/open
mount --bind "$1/open" /usr/bin/open
exec "$2"
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def body(opts):
    engine = os.path.join(opts.artifacts, "relaunch-engine-launcher")
    with open(engine, "w") as f:
        f.write(launcher_source())
    os.chmod(engine, 0o755)

    with Shell(opts, engine=engine, name="relaunch") as shell:
        # The bundle layout: <root>/Wendmark Telva.app/Contents/MacOS/{quor-next,quor-next-server}.
        bundle = os.path.join(shell.root, "Wendmark Telva.app")
        macos = os.path.join(bundle, "Contents", "MacOS")
        os.makedirs(macos)
        for name in ("binary", "engine_path"):
            moved = os.path.join(macos, os.path.basename(getattr(shell, name)))
            shutil.move(getattr(shell, name), moved)
            setattr(shell, name, moved)

        tool_dir = os.path.join(shell.root, "tool")
        for sub in ("upper", "work"):
            os.makedirs(os.path.join(tool_dir, sub))
        record = os.path.join(tool_dir, "args")
        pid_file = os.path.join(tool_dir, "second.pid")
        with open(os.path.join(tool_dir, "open"), "w") as f:
            f.write(TOOL.format(record=record, log=os.path.join(shell.root, "second.log"), pid_file=pid_file))
        os.chmod(os.path.join(tool_dir, "open"), 0o755)

        real_binary = shell.binary
        namespace_start = os.path.join(tool_dir, "start.sh")
        with open(namespace_start, "w") as f:
            f.write(NAMESPACE_START)
        launcher = os.path.join(shell.root, "start-in-namespace")
        with open(launcher, "w") as f:
            f.write(f'#!/bin/sh\nexec unshare -m --propagation private /bin/sh "{namespace_start}" "{tool_dir}" '
                    f'"{real_binary}"\n')
        os.chmod(launcher, 0o755)
        shell.binary = launcher
        shell.start()
        shell.binary = real_binary
        shell.wait_for_window()
        shell.wait_for_request("GET", "/api/health")

        try:
            shell.evaluate("window.__bridge.invoke('restart_after_update', {}).catch(String); true")
        except inspector.InspectorError:
            pass  # the instance may already be on its way out when the answer would come
        check(wait_until(lambda: os.path.exists(pid_file), 20), "the reopen tool was not run")
        with open(record) as f:
            check(f.read() == f"-n\n{bundle}\n", "the tool got other arguments")
        check(shell.wait_exit(20) == 0, "the first instance did not end with status 0")

        with open(pid_file) as f:
            second = int(f.read().strip())
        try:
            time.sleep(1)
            check(alive(second), "the relaunched instance ended: it folded into the first one")
            check(wait_until(lambda: windows_of(second), 30), "the relaunched instance shows no window")
            # Its own engine serves the port now (the first one's engine is gone). The page may
            # have been handed to the first engine already, so the test asks the port itself.
            check(wait_until(lambda: any(parent_of(parent_of(pid)) == second for pid in shell.engine_processes()), 20),
                  "the relaunched instance started no engine")
            check(wait_until(engine_answers, 40), "the relaunched instance's engine does not answer")
        finally:
            if os.path.exists(os.path.join(shell.root, "second.log")):
                shutil.copy2(os.path.join(shell.root, "second.log"), os.path.join(opts.artifacts, "relaunch-second.log"))
            if alive(second):
                os.kill(second, 15)
                wait_until(lambda: not alive(second), 15)


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return None


def engine_answers():
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{ENGINE_PORT}/api/health", timeout=2) as answer:
            return answer.status == 200
    except OSError:
        return False


def windows_of(pid):
    import subprocess
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Wendmark Telva$"],
                         capture_output=True, text=True).stdout
    return out.split()


run_test(body)
