"""An engine as a child process, spoken to through its own protocol.

VOXATE_TEST_ENGINE names a native engine program to run; without it the tests run the
reference engine with the system's interpreter. The same tests hold for both."""

from __future__ import annotations

import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Callable

REPO = Path(__file__).resolve().parents[2]
ENGINE = REPO / "engine" / "engine.py"
SPEECH = Path("/usr/share/pocketsphinx/test/data")
NATIVE_ENGINE = os.environ.get("VOXATE_TEST_ENGINE") or None


def engine_command(python_options: tuple[str, ...] = ()) -> list[str]:
    if NATIVE_ENGINE:
        return [NATIVE_ENGINE]
    # The interpreter that sees the system's recognisers, as the app's engine folder has.
    return ["/usr/bin/python3", *python_options, "-u", str(ENGINE)]
sys.path.insert(0, str(REPO / "tests" / "support"))


class EngineSession:
    """Events are collected on a thread; `next` and `wait_for` take them in order."""

    def __init__(self, env: dict[str, str] | None = None, home: Path | None = None,
                 python_options: tuple[str, ...] = ()) -> None:
        self._folder = tempfile.TemporaryDirectory(prefix="voxate-engine-")
        self.home = home or Path(self._folder.name) / "home"
        environment = {**os.environ, "VOXATE_ENGINE_HOME": str(self.home), **(env or {})}
        self.process = subprocess.Popen(
            engine_command(python_options), env=environment, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        )
        self.events: queue.Queue[dict[str, Any] | None] = queue.Queue()
        self.seen: list[dict[str, Any]] = []
        self.log: list[str] = []
        threading.Thread(target=self._read_events, daemon=True).start()
        threading.Thread(target=self._read_log, daemon=True).start()

    def send(self, cmd: str, **members: Any) -> None:
        line = json.dumps({"cmd": cmd, **members}, ensure_ascii=False) + "\n"
        assert self.process.stdin is not None
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()

    def wait_for(self, kind: str, when: Callable[[dict[str, Any]], bool] = lambda _e: True,
                 timeout: float = 20.0) -> dict[str, Any]:
        """The next event of this kind (that passes `when`); earlier others are skipped."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no {kind} event in {timeout} s; log:\n" + "\n".join(self.log[-20:]))
            try:
                event = self.events.get(timeout=remaining)
            except queue.Empty:
                continue
            if event is None:
                raise AssertionError(f"the engine ended before a {kind} event; log:\n" + "\n".join(self.log[-20:]))
            if event.get("event") == kind and when(event):
                return event

    def state(self, state: str, timeout: float = 20.0) -> dict[str, Any]:
        return self.wait_for("state", lambda e: e.get("state") == state, timeout)

    def close(self) -> int:
        if self.process.poll() is None:
            try:
                self.send("quit")
            except OSError:
                pass
        try:
            code = self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass
        self._folder.cleanup()
        return code

    def __enter__(self) -> EngineSession:
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()

    def _read_events(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            event = json.loads(line)
            self.seen.append(event)
            self.events.put(event)
        self.events.put(None)

    def _read_log(self) -> None:
        assert self.process.stderr is not None
        for line in self.process.stderr:
            self.log.append(line.decode("utf-8", "replace").rstrip())
