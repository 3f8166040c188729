"""A test engine: an HTTP server on 127.0.0.1:$PORT configured by the JSON file named in
TEST_ENGINE_CONFIG, logging every request as one JSON line to TEST_ENGINE_LOG. Ends when its
standard input reaches end of file, as the shell's engine does.

Configuration keys (all optional):
  listen        false: do not listen at all (the loader then finds no engine)
  locale        the "locale" of /api/language (absent: the key is left out)
  health_delay  seconds to wait before answering /api/health
  pages         {path: {"body": text, "status": 200, "type": "text/html", "delay": seconds,
                        "location": address for a redirect, "headers": {name: value}}}
The path of a request is matched without its query.
"""

import http.server
import json
import os
import sys
import threading
import time

CONFIG = {}
if os.environ.get("TEST_ENGINE_CONFIG"):
    with open(os.environ["TEST_ENGINE_CONFIG"]) as f:
        CONFIG = json.load(f)
LOG = os.environ.get("TEST_ENGINE_LOG")
LOG_LOCK = threading.Lock()


def log(record):
    if not LOG:
        return
    with LOG_LOCK, open(LOG, "a") as f:
        f.write(json.dumps(record) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=None):
        log({"method": self.command, "path": self.path, "host": self.headers.get("Host"),
             "origin": self.headers.get("Origin"), "referer": self.headers.get("Referer"),
             "body": body, "time": time.time()})

    def answer(self, status, body, content_type="application/json", extra=None):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        if path == "/api/health":
            time.sleep(CONFIG.get("health_delay", 0))
            self.answer(200, '{"status":"ok"}')
            return
        if path == "/api/language":
            answer = {}
            if "locale" in CONFIG:
                answer["locale"] = CONFIG["locale"]
            self.answer(200, json.dumps(answer), extra={"Access-Control-Allow-Origin": "*"})
            return
        page = CONFIG.get("pages", {}).get(path)
        if page is None:
            self.answer(404, "not found", "text/plain")
            return
        time.sleep(page.get("delay", 0))
        if "location" in page:
            self.answer(page.get("status", 302), "", "text/plain", {"Location": page["location"]})
            return
        self.answer(page.get("status", 200), page.get("body", ""), page.get("type", "text/html; charset=utf-8"),
                    page.get("headers"))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        self.record(body)
        self.answer(204, "", "text/plain", {"Access-Control-Allow-Origin": "*"})


def main():
    if CONFIG.get("listen", True):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", int(os.environ.get("PORT", "8892"))), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    while sys.stdin.buffer.read(65536):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
