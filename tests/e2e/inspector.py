"""Reads values out of a running page through WebKit's remote inspector.

The shell is started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>; WebKit then lists its
pages at http://127.0.0.1:<port>/ and speaks the inspector protocol over a WebSocket per page.
Only what the tests need: evaluate an expression in the page and return its value.
"""

import base64
import json
import os
import re
import socket
import struct
import time
import urllib.request


class InspectorError(Exception):
    pass


def _targets(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5) as response:
        page = response.read().decode("utf-8", "replace")
    return re.findall(r"/socket/(\d+)/(\d+)/WebPage", page)


class _WebSocket:
    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise InspectorError("inspector closed the connection during the handshake")
            head += chunk
        status_line = head.split(b"\r\n", 1)[0]
        if b" 101 " not in status_line:
            raise InspectorError(f"inspector refused the WebSocket: {status_line!r}")
        self.buffer = head.split(b"\r\n\r\n", 1)[1]

    def send_text(self, text):
        payload = text.encode()
        header = bytes([0x81])
        mask = os.urandom(4)
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise InspectorError("inspector closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive_text(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            if second & 0x80:
                mask = self._read(4)
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(self._read(length)))
            else:
                data = self._read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise InspectorError("inspector closed the WebSocket")
            if opcode in (0x9, 0xA):
                continue
            message += data
            if first & 0x80:
                return message.decode("utf-8", "replace")

    def close(self):
        self.sock.close()


def evaluate(port, expression, timeout=10.0):
    """Evaluates `expression` in the first inspectable page; returns its value (JSON types)."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            targets = _targets(port)
            if not targets:
                raise InspectorError("no inspectable page yet")
            connection, page = targets[0]
            ws = _WebSocket(port, f"/socket/{connection}/{page}/WebPage")
            try:
                return _evaluate_on(ws, expression, deadline)
            finally:
                ws.close()
        except (OSError, InspectorError) as error:
            last_error = error
            time.sleep(0.3)
    raise InspectorError(f"could not evaluate {expression!r}: {last_error}")


def _evaluate_on(ws, expression, deadline):
    params = {"expression": expression, "returnByValue": True}
    ws.send_text(json.dumps({"id": 1, "method": "Runtime.evaluate", "params": params}))
    target_id = None
    while time.monotonic() < deadline:
        message = json.loads(ws.receive_text())
        # A page speaks through its target: the first message names it, and calls go inside
        # Target.sendMessageToTarget.
        if message.get("method") == "Target.targetCreated":
            info = message["params"]["targetInfo"]
            if target_id is None and info.get("type") == "page":
                target_id = info["targetId"]
                inner = json.dumps({"id": 2, "method": "Runtime.evaluate", "params": params})
                ws.send_text(json.dumps({"id": 3, "method": "Target.sendMessageToTarget",
                                         "params": {"targetId": target_id, "message": inner}}))
            continue
        if message.get("method") == "Target.dispatchMessageFromTarget":
            message = json.loads(message["params"]["message"])
        if message.get("id") in (1, 2) and "result" in message:
            result = message["result"]
            if result.get("wasThrown"):
                raise InspectorError(f"page threw: {result.get('result')}")
            return result.get("result", {}).get("value")
    raise InspectorError("no answer from the inspector")
