"""With no engine answering on 8892, the loader page sends exactly 101 probes, then shows the
give-up text and stops probing; the window gets its icon then. The probes are counted twice: by
a listener on 8892 that accepts each connection and closes it at once (a network failure for the
page), and by the page's own count read through the inspector."""

import socket
import threading
import time

from harness import ENGINE_PORT, Shell, check, port_is_free, run_test, wait_until

GIVE_UP = "Could not start. Quit Wendmark Telva and open it again."


class ClosingListener:
    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.count = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.count += 1
            # A reset, not an orderly close: no HTTP client takes that for an answer.
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            connection.close()

    def close(self):
        self.sock.close()


def body(opts):
    check(wait_until(lambda: port_is_free(ENGINE_PORT), 90, 0.5), f"port {ENGINE_PORT} is still taken")
    listener = ClosingListener(ENGINE_PORT)
    try:
        # The engine runs but never listens, so nothing answers the page.
        with Shell(opts, engine={"listen": False}, name="gives-up") as shell:
            shell.start(port_must_be_free=False)  # the listener holds it
            window = shell.wait_for_window()
            message = lambda: shell.evaluate("document.getElementById('msg').textContent")
            # 100 pauses of 300 ms and the probes' own time: about 30 s.
            check(wait_until(lambda: message() == GIVE_UP, 60, 1.0), f"the page says {message()!r}")
            # The window icon, which waits for a hand-over, comes when the page has given up.
            check(wait_until(lambda: shell.icon_sizes(window), 10), "the window has no icon after the give-up")
            time.sleep(2)  # a probe after the give-up would be counted here
            attempts = shell.evaluate("attempts")
            check(attempts == 101, f"the page counted {attempts} probes, expected 101")
            check(listener.count == 101, f"the listener counted {listener.count} connections, expected 101")
            shell.screenshot("loader-gave-up")
            check(shell.stop() == 0, "the shell did not end with status 0")
    finally:
        listener.close()


run_test(body)
