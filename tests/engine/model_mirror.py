"""A model mirror for the engine's download tests: a real HTTP server on 127.0.0.1 serving
files from memory, honouring `Range: bytes=N-` as a real mirror would, and misbehaving on request
(errors, redirects, bodies cut short or stalled, Range ignored)."""

from __future__ import annotations

import hashlib
import http.server
import re
import socket
import struct
import tempfile
import threading
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Any

WAIT = 30.0  # how long a stalled handler waits to be released, even on a busy machine


@dataclass
class Route:
    """What the server does for one path."""

    data: bytes
    status: int = 200
    ignore_range: bool = False
    send_length: bool = True
    cut_after: int | None = None  # body bytes sent before hanging up
    stall_after: int | None = None  # body bytes sent before going quiet until released
    reset_after_stall: bool = True  # then drop the connection with a reset, or close it
    location: str | None = None  # answer with a redirect there
    content_range: str | None = None  # sent in place of the true Content-Range of a 206
    resume_after_stall: bool = False  # once released, send the rest instead of hanging up


class ModelServer(http.server.ThreadingHTTPServer):
    """Serves in-memory files, honouring `Range: bytes=N-` as a real mirror would."""

    daemon_threads = True

    def __init__(self) -> None:
        super().__init__(("127.0.0.1", 0), RangeHandler)
        self.routes: dict[str, Route] = {}
        self.seen: list[tuple[str, str | None]] = []  # path and Range header of every request
        self.agents: set[str] = set()
        self.release = threading.Event()

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.server_port}{path}"


class RangeHandler(http.server.BaseHTTPRequestHandler):
    server: ModelServer

    def do_GET(self) -> None:
        self.server.seen.append((self.path, self.headers.get("Range")))
        self.server.agents.add(self.headers.get("User-Agent", ""))
        route = self.server.routes.get(self.path)
        if route is None or route.status != 200:
            self.send_error(404 if route is None else route.status)
            return
        if route.location:
            self.send_response(302)
            self.send_header("Location", route.location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start = self.range_start(route)
        if start is not None and start >= len(route.data):
            self.send_error(416)
            return
        if start is None:
            self.send_response(200)
            body = route.data
        else:
            self.send_response(206)
            size = len(route.data)
            self.send_header("Content-Range", route.content_range or f"bytes {start}-{size - 1}/{size}")
            body = route.data[start:]
        if route.send_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.send_body(route, body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading, as it should for a body longer than announced

    def range_start(self, route: Route) -> int | None:
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if match is None or route.ignore_range:
            return None
        return int(match[1])

    def send_body(self, route: Route, body: bytes) -> None:
        # HTTP/1.0: returning closes the connection, which ends a body cut short.
        if route.cut_after is not None:
            self.wfile.write(body[: route.cut_after])
        elif route.stall_after is not None:
            self.wfile.write(body[: route.stall_after])
            self.wfile.flush()
            self.server.release.wait(WAIT)
            if route.resume_after_stall:
                self.wfile.write(body[route.stall_after:])
            elif route.reset_after_stall:
                # The client's waiting read fails instead of seeing the end of the body.
                linger_none = struct.pack("ii", 1, 0)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger_none)
                self.connection.close()
        else:
            self.wfile.write(body)

    def log_message(self, format: str, *args: Any) -> None:
        pass


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


class ServedTestCase(unittest.TestCase):
    """A model server shared by the class, reset for each test, and a temporary folder."""

    server: ModelServer

    @classmethod
    def setUpClass(cls) -> None:
        cls.server = ModelServer()
        threading.Thread(target=cls.server.serve_forever, args=(0.05,), daemon=True).start()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.release.set()
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self) -> None:
        self.server.routes.clear()
        self.server.seen.clear()
        self.server.agents.clear()
        self.server.release.clear()
        self.addCleanup(self.server.release.set)  # frees a handler a failed test left stalled
        temp = tempfile.TemporaryDirectory()
        self.addCleanup(temp.cleanup)
        self.folder = Path(temp.name)
