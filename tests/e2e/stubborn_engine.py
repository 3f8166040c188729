"""An engine that never reads its standard input, so only a signal ends it, and that keeps
trying to listen while its port is taken (a relaunched shell's engine starts while the one
before it still holds the port). It answers like scripted_engine.py and logs the same way.

Placed as the engine through a small launcher that puts this folder on the module path:
  launcher_source() gives the launcher's text.
"""

import http.server
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Long enough for the shell before to end and its engine to be killed.
BIND_PATIENCE = 30


def launcher_source():
    return (f"#!/usr/bin/python3\nimport sys\nsys.path.insert(0, {HERE!r})\n"
            "import stubborn_engine\nstubborn_engine.main()\n")


def main():
    sys.path.insert(0, HERE)
    import scripted_engine

    port = int(os.environ.get("PORT", "8892"))
    deadline = time.monotonic() + BIND_PATIENCE
    while True:
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), scripted_engine.Handler)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
