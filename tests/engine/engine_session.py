"""The engine as a child process, spoken to through its own protocol.

VOXATE_TEST_ENGINE names the engine program to run (CTest names the one it built); without it
the tests run the one the default build placed, build/bin/engine/voxate-engine."""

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
ENGINE = os.environ.get("VOXATE_TEST_ENGINE") or str(REPO / "build" / "bin" / "engine" / "voxate-engine")
SPEECH = Path("/usr/share/pocketsphinx/test/data")
# Demo mode: a stand-in microphone and a recogniser that hears a given text, quickly.
DEMO = {"VOXATE_ENGINE_DEMO": "1", "VOXATE_ENGINE_SPEED": "0.05"}
# The engine under test is the Windows build, run under Wine (the Windows tree says so).
UNDER_WINE = os.environ.get("VOXATE_TEST_ENGINE_SYSTEM") == "windows"


def engine_command() -> list[str]:
    return [ENGINE]
sys.path.insert(0, str(REPO / "tests" / "support"))


class EngineSession:
    """Events are collected on a thread; `next` and `wait_for` take them in order."""

    def __init__(self, env: dict[str, str] | None = None, home: Path | None = None,
                 config: dict[str, Any] | None = None) -> None:
        """`config`: the configuration a data folder without one starts with."""
        self._folder = tempfile.TemporaryDirectory(prefix="voxate-engine-")
        self.home = home or Path(self._folder.name) / "home"
        if config is not None and not (self.home / "config.json").exists():
            self.home.mkdir(parents=True, exist_ok=True)
            (self.home / "config.json").write_text(json.dumps(config), encoding="utf-8")
        environment = {**os.environ, "VOXATE_ENGINE_HOME": str(self.home), **(env or {})}
        self.process = subprocess.Popen(
            engine_command(), env=environment, stdin=subprocess.PIPE,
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

    def wait_for(self, kind: str | tuple[str, ...],
                 when: Callable[[dict[str, Any]], bool] = lambda _e: True,
                 timeout: float = 20.0) -> dict[str, Any]:
        """The next event of this kind, or of one of these kinds (that passes `when`); earlier
        others are skipped."""
        kinds = (kind,) if isinstance(kind, str) else kind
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
            if event.get("event") in kinds and when(event):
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


class DemoSession(EngineSession):
    def __init__(self, home: Path | None = None, env: dict[str, str] | None = None) -> None:
        super().__init__({**DEMO, **(env or {})}, home=home)
        self.state("idle")

    def dictate(self, seconds: float = 0.7) -> dict[str, Any]:
        self.send("record_start")
        self.state("recording")
        self.wait_for("level")
        time.sleep(seconds)
        self.send("record_stop")
        result = self.wait_for("result")
        self.state("idle")
        return result

    def ask(self, cmd: str, answer: str, **members: Any) -> dict[str, Any]:
        self.send(cmd, **members)
        return self.wait_for(answer)
