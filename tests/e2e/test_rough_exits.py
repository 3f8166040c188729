"""Rough ways out with an engine that never reads its standard input, so that closing the pipe
does not end it: SIGHUP (the terminal the shell was started from goes away) runs the normal
exit, status 0; SIGKILL of the shell leaves no exit sequence at all, and the engine still goes
with it. Either way the engine is gone and its port is free for the next launch."""

import os
import signal

from harness import ENGINE_PORT, Shell, check, port_is_free, run_test, wait_until
from stubborn_engine import launcher_source


def body(opts):
    engine = os.path.join(opts.artifacts, "stubborn-engine-launcher")
    with open(engine, "w") as f:
        f.write(launcher_source())
    os.chmod(engine, 0o755)

    for signum, status in ((signal.SIGHUP, 0), (signal.SIGKILL, -signal.SIGKILL)):
        name = signal.Signals(signum).name
        with Shell(opts, engine=engine, name=f"rough-exit-{name.lower()}") as shell:
            shell.start()
            shell.wait_for_window()
            shell.wait_for_request("GET", "/api/health")
            engines = shell.engine_processes()
            check(len(engines) == 1, f"engine processes: {engines}")
            check(shell.stop(signum=signum) == status, f"{name} did not end the shell with status {status}")
            check(wait_until(lambda: not shell.engine_processes(), 10), f"the engine outlived {name}")
            check(wait_until(lambda: port_is_free(ENGINE_PORT), 10), f"port {ENGINE_PORT} is still taken after {name}")


run_test(body)
