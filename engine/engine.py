"""Voxate reference speech engine.

Talks to the app in JSON lines: commands on stdin, events on stdout (see README.md beside
this file). The standard library has no audio capture or speech recognition, so this engine
runs a demo recogniser behind the same interfaces a real backend would implement: it "hears"
a text from a file or a fixed phrase, simulates the voice level, model downloads and update
checks, and keeps the configuration, the model files and the history for real.
"""

from __future__ import annotations

import json
import logging
import math
import os
import queue
import random
import re
import sys
import threading
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any, BinaryIO, Callable, Iterator, NamedTuple, Protocol

if TYPE_CHECKING:
    import sqlite3

log = logging.getLogger("engine")

COMPUTE_DEVICE = "cpu"
DEMO_PHRASE = "Привет! Это пробная диктовка Воксаты."
MIN_AUDIO_SECONDS = 0.5
LEVEL_INTERVAL = 1 / 30
DOWNLOAD_STEPS = 20
HISTORY_DEFAULT_LIMIT = 200
HISTORY_MAX_LIMIT = 10_000
MIB = 1024 * 1024


# --- Timing -----------------------------------------------------------------------------


class Delays(NamedTuple):
    """Simulated durations in seconds."""

    load: float = 0.3
    recognise: float = 0.2
    download: float = 1.0
    update_check: float = 0.3

    def scaled(self, factor: float) -> Delays:
        return Delays(*(seconds * factor for seconds in self))


def speed_from_env() -> float:
    """VOXATE_ENGINE_SPEED multiplies every simulated delay; tests set it low."""
    text = os.environ.get("VOXATE_ENGINE_SPEED", "").strip()
    if not text:
        return 1.0
    try:
        speed = float(text)
    except ValueError:
        speed = math.nan
    if not (math.isfinite(speed) and speed >= 0):
        log.warning("VOXATE_ENGINE_SPEED=%r is not a number >= 0; using 1.0", text)
        return 1.0
    return speed


# --- Output -----------------------------------------------------------------------------


class EventWriter:
    """The one writer of stdout: a compact JSON object per line, UTF-8 whatever the locale."""

    def __init__(self, stream: BinaryIO) -> None:
        self._stream = stream
        self._lock = threading.Lock()
        self._open = True

    def emit(self, event: str, **members: Any) -> None:
        line = json.dumps({"event": event, **members}, ensure_ascii=False, separators=(",", ":"))
        data = (line + "\n").encode("utf-8")
        with self._lock:
            if not self._open:
                return
            try:
                self._write_all(data)
            except OSError as error:
                # The app is gone; stdin reaches EOF next and ends the engine.
                self._open = False
                log.warning("stdout closed: %s", error)

    def error(self, where: str, message: str) -> None:
        """An error event for the app, and the same message for the engine log."""
        log.error("%s: %s", where, message)
        self.emit("error", where=where, message=message)

    def close(self) -> None:
        """Later events are dropped; waits for a write in progress to finish."""
        with self._lock:
            self._open = False

    def _write_all(self, data: bytes) -> None:
        # Under `python -u` the stream is unbuffered and may take a long line in parts.
        view = memoryview(data)
        while view:
            view = view[self._stream.write(view) :]
        self._stream.flush()


# --- Files ------------------------------------------------------------------------------


def write_atomically(path: Path, data: bytes) -> None:
    """Readers see the old file or the new one, never half of one."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temp = path.with_name(path.name + ".tmp")
    with open(temp, "wb") as file:
        file.write(data)
        file.flush()
        os.fsync(file.fileno())
    os.replace(temp, path)


def set_aside(path: Path) -> None:
    """Keep a damaged file as *.bad for inspection, out of the engine's way."""
    try:
        os.replace(path, path.with_name(path.name + ".bad"))
    except OSError as error:
        log.error("could not set %s aside: %s", path.name, error)


class ConfigStore:
    """config.json: one JSON object whose member order is kept as the app wrote it."""

    def __init__(self, path: Path) -> None:
        self._path = path
        self._lock = threading.Lock()
        self._values = self._load()

    def snapshot(self) -> dict[str, Any]:
        with self._lock:
            return dict(self._values)

    def get(self, key: str) -> Any:
        with self._lock:
            return self._values.get(key)

    def flag(self, key: str) -> bool:
        """Switches are on unless set to exactly false."""
        return self.get(key) is not False

    def apply(self, patch: dict[str, Any]) -> None:
        """Null removes a key, a new key goes last, a known one keeps its place. Raises OSError."""
        with self._lock:
            for key, value in patch.items():
                if value is None:
                    self._values.pop(key, None)
                else:
                    self._values[key] = value
            text = json.dumps(self._values, ensure_ascii=False, indent=2) + "\n"
            write_atomically(self._path, text.encode("utf-8"))

    def _load(self) -> dict[str, Any]:
        try:
            data = self._path.read_bytes()
        except FileNotFoundError:
            return {}
        except OSError as error:
            log.error("cannot read %s: %s; starting with defaults", self._path.name, error)
            return {}
        try:
            values = json.loads(data.decode("utf-8-sig"))
        except (ValueError, RecursionError):
            values = None
        if isinstance(values, dict):
            return values
        log.error("%s is not a JSON object; kept as .bad, starting with defaults", self._path.name)
        set_aside(self._path)
        return {}


# --- Models -----------------------------------------------------------------------------


class ModelInfo(NamedTuple):
    id: str
    title: str
    family: str
    punct: bool
    langs: str
    note: str
    size: int  # bytes on disk once installed
    revision: int  # goes up whenever new weights are published
    remote_size: int | None = None  # download size in bytes...
    approx_mb: float | None = None  # ...or only a rough one, where the mirror doesn't say

    @property
    def download_bytes(self) -> int:
        if self.remote_size is not None:
            return self.remote_size
        return int(self.approx_mb or 0) * MIB


CATALOGUE: dict[str, ModelInfo] = {
    model.id: model
    for model in (
        ModelInfo(
            "voxate-ru-light", "Воксата Лёгкая", "voxate", True, "русский",
            "Быстрая, для повседневной диктовки",
            size=61_603_840, revision=3, remote_size=57_147_392,
        ),
        ModelInfo(
            "voxate-ru-precise", "Воксата Точная", "voxate", True, "русский",
            "Точнее на длинных фразах, но медленнее на слабых компьютерах",
            size=245_366_784, revision=2, remote_size=231_735_296,
        ),
        ModelInfo(
            "voxate-en", "Voxate English", "voxate", False, "английский",
            "Только слова, без знаков препинания",
            size=40_894_464, revision=1, remote_size=38_273_024,
        ),
        ModelInfo(
            "multi-base", "Многоязычная базовая", "whisper", True,
            "русский, английский и ещё 90 языков",
            "Язык можно выбрать или определить автоматически",
            size=147_964_211, revision=1, approx_mb=141.1,
        ),
        ModelInfo(
            "multi-small", "Многоязычная малая", "whisper", True,
            "русский, английский и ещё 90 языков",
            "Заметно точнее базовой, но втрое тяжелее",
            size=483_617_024, revision=2, remote_size=483_617_024,
        ),
    )
}
DEFAULT_MODEL = CATALOGUE["voxate-ru-light"]


class ModelStore:
    """Weights in models/{id}.ckpt; {id}.rev beside them holds the revision they came at."""

    def __init__(self, folder: Path) -> None:
        self._folder = folder

    def weights_path(self, model: ModelInfo) -> Path:
        return self._folder / f"{model.id}.ckpt"

    def is_installed(self, model: ModelInfo) -> bool:
        return self.weights_path(model).is_file()

    def revision(self, model: ModelInfo) -> int:
        try:
            return int((self._folder / f"{model.id}.rev").read_text(encoding="ascii"))
        except (OSError, ValueError):
            return 0

    def seed_default(self) -> None:
        """On the first run the default model is there already, one revision behind."""
        if self._folder.exists():
            return
        try:
            self.install(DEFAULT_MODEL, DEFAULT_MODEL.revision - 1)
        except OSError as error:
            log.error("could not seed %s: %s", DEFAULT_MODEL.id, error)

    def install(self, model: ModelInfo, revision: int) -> None:
        """Raises OSError. The revision goes first: weights on disk always have one."""
        write_atomically(self._folder / f"{model.id}.rev", str(revision).encode("ascii"))
        # Placeholder weights: the demo recogniser needs none, the reported size is the catalogue's.
        placeholder = f"Voxate demo weights\nmodel={model.id}\nrevision={revision}\n"
        write_atomically(self.weights_path(model), placeholder.encode("utf-8"))

    def remove(self, model: ModelInfo) -> None:
        self.weights_path(model).unlink(missing_ok=True)
        (self._folder / f"{model.id}.rev").unlink(missing_ok=True)

    def catalogue(self) -> list[dict[str, Any]]:
        return [self._entry(model) for model in CATALOGUE.values()]

    def outdated(self) -> list[str]:
        return [
            model.id
            for model in CATALOGUE.values()
            if self.is_installed(model) and self.revision(model) < model.revision
        ]

    def _entry(self, model: ModelInfo) -> dict[str, Any]:
        installed = self.is_installed(model)
        entry: dict[str, Any] = {
            "id": model.id,
            "title": model.title,
            "family": model.family,
            "installed": installed,
            "punct": model.punct,
            "langs": model.langs,
            "note": model.note,
        }
        if installed:
            entry["size"] = model.size
        if model.remote_size is not None:
            entry["remote_size"] = model.remote_size
        else:
            entry["approx_mb"] = model.approx_mb
        return entry


class Downloads:
    """Simulated weight downloads: many models at once, each model once at a time."""

    def __init__(self, store: ModelStore, writer: EventWriter, delays: Delays) -> None:
        self._store = store
        self._writer = writer
        self._delays = delays
        self._running: set[str] = set()
        self._changed = threading.Condition()

    def is_running(self, model: ModelInfo) -> bool:
        with self._changed:
            return model.id in self._running

    def start(self, model: ModelInfo) -> None:
        """In the background; a second request for a model already on its way is ignored."""
        if not self._claim(model):
            log.info("%s is already downloading; request ignored", model.id)
            return
        threading.Thread(
            target=self._download_in_background,
            args=(model,),
            name=f"download-{model.id}",
            daemon=True,
        ).start()

    def ensure_installed(self, model: ModelInfo) -> None:
        """Blocks until the weights are on disk, joining a download under way. Raises OSError."""
        while not self._store.is_installed(model):
            if self._claim(model):
                try:
                    self._download(model)
                finally:
                    self._release(model)
            else:
                with self._changed:
                    self._changed.wait_for(lambda: model.id not in self._running)

    def _download_in_background(self, model: ModelInfo) -> None:
        try:
            self._download(model)
        except OSError as error:
            self._writer.error("download", f"Не удалось скачать модель «{model.id}»: {error}")
        finally:
            self._release(model)

    def _download(self, model: ModelInfo) -> None:
        total = model.download_bytes
        for step in range(1, DOWNLOAD_STEPS + 1):
            time.sleep(self._delays.download / DOWNLOAD_STEPS)
            done = total * step // DOWNLOAD_STEPS
            self._writer.emit("progress", model=model.id, done=done, total=total)
        self._store.install(model, model.revision)
        log.info("downloaded %s, revision %d", model.id, model.revision)
        self._writer.emit("downloaded", model=model.id)

    def _claim(self, model: ModelInfo) -> bool:
        with self._changed:
            if model.id in self._running:
                return False
            self._running.add(model.id)
            return True

    def _release(self, model: ModelInfo) -> None:
        with self._changed:
            self._running.discard(model.id)
            self._changed.notify_all()


# --- History ----------------------------------------------------------------------------


class History:
    """Past dictations in SQLite: one connection shared by the engine's threads under a lock."""

    def __init__(self, path: Path) -> None:
        self._lock = threading.Lock()
        self._db = open_history_db(path)

    def add(self, text: str, at: float, audio_sec: float) -> None:
        with self._lock, self._db:
            self._db.execute(
                "INSERT INTO history (text, at, audio_sec) VALUES (?, ?, ?)", (text, at, audio_sec)
            )

    def recent(self, limit: int) -> tuple[list[dict[str, Any]], int]:
        """The newest `limit` entries, newest first, and the count of all."""
        with self._lock:
            rows = self._db.execute(
                "SELECT text, at, audio_sec FROM history ORDER BY id DESC LIMIT ?", (limit,)
            ).fetchall()
            (total,) = self._db.execute("SELECT COUNT(*) FROM history").fetchone()
        entries = [{"text": text, "at": at, "audio_sec": seconds} for text, at, seconds in rows]
        return entries, total

    def clear(self) -> None:
        with self._lock, self._db:
            self._db.execute("DELETE FROM history")

    def close(self) -> None:
        with self._lock:
            self._db.close()


def open_history_db(path: Path) -> sqlite3.Connection:
    """A damaged file is set aside; a folder we can't write to leaves a history in memory only."""
    import sqlite3  # deferred: hello goes out before the history is needed

    def prepared(connection: sqlite3.Connection) -> sqlite3.Connection:
        try:
            connection.execute(
                "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY,"
                " text TEXT NOT NULL, at REAL NOT NULL, audio_sec REAL NOT NULL)"
            )
        except sqlite3.Error:
            connection.close()
            raise
        return connection

    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        return prepared(sqlite3.connect(path, check_same_thread=False))
    except (OSError, sqlite3.OperationalError) as error:
        log.error("history kept in memory only: %s", error)
    except sqlite3.DatabaseError as error:
        log.error("%s is damaged (%s); kept as .bad, starting a new one", path.name, error)
        set_aside(path)
        return prepared(sqlite3.connect(path, check_same_thread=False))
    return prepared(sqlite3.connect(":memory:", check_same_thread=False))


# --- Audio and recognition --------------------------------------------------------------


class Recording(NamedTuple):
    """What a recorder hands to a recogniser; a real backend would add the samples."""

    seconds: float


LevelSink = Callable[[float, float], None]  # (level 0..1, seconds since the start)


class Recorder(Protocol):
    def devices(self) -> list[dict[str, Any]]:
        """Input devices as the app lists them: name, index, default."""

    def start(self, device: int | None, on_level: LevelSink) -> None:
        """Open the device (None: the system's default) and report the level ~30 times a second."""

    def stop(self) -> Recording:
        """Close the device; no level is reported once this returns."""

    def cancel(self) -> None:
        """Close the device and drop the audio."""


class Recogniser(Protocol):
    def load(self, model: ModelInfo, weights: Path) -> None:
        """Make `model` the one used from now on. Raises OSError when it can't."""

    def transcribe(self, recording: Recording) -> str:
        """The words heard, before any post-processing; blank when nothing was said."""


class SpeechEnvelope:
    """A plausible voice level: a breath of silence, then syllables in phrases with pauses."""

    def __init__(self) -> None:
        self._rng = random.Random()

    def level(self, seconds: float) -> float:
        noise = 0.03 * self._rng.random()
        if seconds < 0.3 or seconds % 3.0 > 2.6:
            return round(0.02 + noise, 3)
        syllables = abs(math.sin(math.pi * 5.0 * seconds))  # about five a second
        phrase = 0.6 + 0.4 * math.sin(2 * math.pi * seconds / 3.0)  # loudness rises and falls
        return round(min(1.0, 0.08 + 0.8 * syllables * phrase + noise), 3)


class DemoRecorder:
    """Stands in for a microphone: records nothing, reports a simulated voice level."""

    DEVICES = [
        {"name": "Встроенный микрофон", "index": 0, "default": True},
        {"name": "USB-гарнитура", "index": 1, "default": False},
    ]

    def __init__(self) -> None:
        self._started_at = 0.0
        self._stop = threading.Event()
        self._thread: threading.Thread | None = None

    def devices(self) -> list[dict[str, Any]]:
        return self.DEVICES

    def start(self, device: int | None, on_level: LevelSink) -> None:
        self._started_at = time.monotonic()
        self._stop = threading.Event()
        self._thread = threading.Thread(
            target=self._report_levels, args=(self._stop, on_level), name="levels", daemon=True
        )
        self._thread.start()

    def stop(self) -> Recording:
        seconds = time.monotonic() - self._started_at
        self._halt()
        return Recording(seconds)

    def cancel(self) -> None:
        self._halt()

    def _halt(self) -> None:
        self._stop.set()
        if self._thread is not None:
            self._thread.join()
            self._thread = None

    def _report_levels(self, stop: threading.Event, on_level: LevelSink) -> None:
        envelope = SpeechEnvelope()
        next_tick = self._started_at
        while True:
            # Ticks count from the start, so slow writes don't drag the rate below ~30/s.
            next_tick += LEVEL_INTERVAL
            if stop.wait(max(0.0, next_tick - time.monotonic())):
                return
            seconds = time.monotonic() - self._started_at
            on_level(envelope.level(seconds), seconds)


class DemoRecogniser:
    """Hears the same text every time: the demo text file, else a fixed phrase."""

    def __init__(self, config: ConfigStore, delays: Delays) -> None:
        self._config = config
        self._delays = delays

    def load(self, model: ModelInfo, weights: Path) -> None:
        time.sleep(self._delays.load)

    def transcribe(self, recording: Recording) -> str:
        time.sleep(self._delays.recognise)
        return self._demo_text()

    def _demo_text(self) -> str:
        path = self._config.get("demo_text_file")
        if not (isinstance(path, str) and path):
            path = os.environ.get("VOXATE_DEMO_TEXT_FILE")
        if not path:
            return DEMO_PHRASE
        try:
            return Path(path).read_text(encoding="utf-8-sig").strip()
        except (OSError, UnicodeDecodeError) as error:
            log.warning("demo text file unreadable (%s); using the fixed phrase", error)
            return DEMO_PHRASE


# --- Text post-processing ---------------------------------------------------------------


def postprocess(raw: str, config: ConfigStore) -> str:
    """Replacements, then a capital first letter, then a trailing space, as configured."""
    text = apply_replacements(raw, config.get("replacements"))
    if not text.strip():
        return ""
    if config.flag("capitalize_first"):
        text = capitalize_first(text)
    if config.flag("trailing_space"):
        text += " "
    return text


def apply_replacements(text: str, replacements: Any) -> str:
    """Whole-word, case-insensitive, in the map's order."""
    if not isinstance(replacements, dict):
        return text
    for phrase, value in replacements.items():
        if phrase.strip() and isinstance(value, str):
            pattern = r"(?<!\w)" + re.escape(phrase) + r"(?!\w)"
            # A function as the replacement keeps backslashes in the value literal.
            text = re.sub(pattern, lambda _match: value, text, flags=re.IGNORECASE)
    return text


def capitalize_first(text: str) -> str:
    """Upper-case the first letter, skipping leading quotes and punctuation; a digit stops it."""
    for index, char in enumerate(text):
        if char.isalnum():
            return text[:index] + char.upper() + text[index + 1 :]
    return text


# --- Commands ---------------------------------------------------------------------------


class BadCommand(ValueError):
    """A command the engine can't act on; reported on stderr and skipped."""


def required_member(command: dict[str, Any], name: str, kind: type) -> Any:
    value = command.get(name)
    if not isinstance(value, kind):
        raise BadCommand(f"{command['cmd']}: '{name}' must be {kind.__name__}")
    return value


def optional_member(command: dict[str, Any], name: str, kind: type, default: Any) -> Any:
    return default if command.get(name) is None else required_member(command, name, kind)


def history_limit(value: Any) -> int:
    """Anything but a number means the app's usual 200."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return HISTORY_DEFAULT_LIMIT
    if isinstance(value, float) and not math.isfinite(value):
        return HISTORY_DEFAULT_LIMIT
    return min(max(int(value), 0), HISTORY_MAX_LIMIT)


class JobQueue:
    """One worker thread, so that model loads and recognitions never overlap."""

    def __init__(self) -> None:
        self._jobs: queue.SimpleQueue[Callable[[], None]] = queue.SimpleQueue()
        threading.Thread(target=self._work, name="jobs", daemon=True).start()

    def submit(self, job: Callable[[], None]) -> None:
        self._jobs.put(job)

    def _work(self) -> None:
        while True:
            job = self._jobs.get()
            try:
                job()
            except Exception:
                log.exception("background job failed")


class Engine:
    """The engine's state machine: loading → idle → recording → transcribing → idle."""

    def __init__(
        self,
        writer: EventWriter,
        config: ConfigStore,
        store: ModelStore,
        downloads: Downloads,
        history: History,
        recorder: Recorder,
        recogniser: Recogniser,
        delays: Delays,
    ) -> None:
        self._writer = writer
        self._config = config
        self._store = store
        self._downloads = downloads
        self._history = history
        self._recorder = recorder
        self._recogniser = recogniser
        self._delays = delays
        self._jobs = JobQueue()
        self._lock = threading.Lock()  # guards the three fields below
        self._state = "loading"
        self._model = self._configured_model().id  # the model loaded or being loaded
        self._loaded: str | None = None  # the model whose weights are in memory
        self._handlers: dict[str, Callable[[dict[str, Any]], None]] = {
            "record_start": self._record_start,
            "record_stop": self._record_stop,
            "record_cancel": self._record_cancel,
            "config": self._patch_config,
            "models": self._send_models,
            "devices": self._send_devices,
            "history": self._send_history,
            "history_clear": self._clear_history,
            "download": self._download,
            "delete": self._delete,
            "check_updates": self._check_updates,
        }

    def begin(self) -> None:
        model = self._configured_model()
        configured = self._config.get("model")
        if configured not in (None, model.id):
            log.warning("configured model %r is unknown; loading %s", configured, model.id)
        self._jobs.submit(lambda: self._load(model))

    def handle(self, command: dict[str, Any]) -> None:
        handler = self._handlers.get(command["cmd"])
        if handler is None:
            raise BadCommand(f"unknown command {command['cmd']!r}")
        handler(command)

    def shutdown(self) -> None:
        with self._lock:
            if self._state == "recording":
                self._recorder.cancel()
        self._writer.close()
        self._history.close()

    # Recording

    def _record_start(self, _command: dict[str, Any]) -> None:
        with self._lock:
            if self._state != "idle":
                log.info("record_start ignored while %s", self._state)
                return
            self._set_state("recording")
            device = self._config.get("input_device")
            is_index = isinstance(device, int) and not isinstance(device, bool)
            self._recorder.start(device if is_index else None, self._report_level)

    def _record_stop(self, _command: dict[str, Any]) -> None:
        with self._lock:
            if self._state != "recording":
                log.info("record_stop ignored while %s", self._state)
                return
            recording = self._recorder.stop()
            self._set_state("transcribing")
        self._jobs.submit(lambda: self._transcribe(recording))

    def _record_cancel(self, _command: dict[str, Any]) -> None:
        with self._lock:
            if self._state != "recording":
                log.info("record_cancel ignored while %s", self._state)
                return
            self._recorder.cancel()
            self._set_state("idle")

    def _report_level(self, level: float, seconds: float) -> None:
        self._writer.emit("level", level=level, seconds=round(seconds, 2))

    def _transcribe(self, recording: Recording) -> None:
        # The app waits for exactly one result after record_stop, so a failure still yields one.
        try:
            result = self._recognise(recording)
        except Exception:
            log.exception("recognition failed")
            result = {"text": "", "raw": "", "realtime": 0.0, "reason": "error"}
        self._writer.emit("result", **result)
        with self._lock:
            self._set_state("idle")

    def _recognise(self, recording: Recording) -> dict[str, Any]:
        started = time.monotonic()
        if recording.seconds < MIN_AUDIO_SECONDS:
            raw, reason = "", "too_short"
        else:
            raw = self._recogniser.transcribe(recording)
            reason = "ok" if raw.strip() else "silence"
        text = postprocess(raw, self._config) if raw.strip() else ""
        realtime = recording.seconds / max(time.monotonic() - started, 0.001)
        if text:
            self._remember(text, recording.seconds)
        # Never round down to 0: the app reads 0 as "speed unknown".
        realtime = max(round(realtime, 2), 0.01)
        return {"text": text, "raw": raw, "realtime": realtime, "reason": reason}

    def _remember(self, text: str, audio_sec: float) -> None:
        # Stored before the result goes out, so a history request that follows it sees the text.
        try:
            self._history.add(text, round(time.time(), 3), round(audio_sec, 2))
        except Exception:
            log.exception("could not store the dictation in the history")

    # Configuration and models

    def _patch_config(self, command: dict[str, Any]) -> None:
        patch = dict(required_member(command, "patch", dict))
        unknown = self._take_unknown_model(patch)
        try:
            self._config.apply(patch)
        except OSError as error:
            self._writer.error("config", f"Не удалось сохранить настройки: {error}")
        self._writer.emit("config", config=self._config.snapshot())
        if unknown is not None:
            self._writer.error("load", f"Модель «{unknown}» не найдена в каталоге")
        elif "model" in patch:
            model = self._configured_model()
            self._jobs.submit(lambda: self._load(model))

    @staticmethod
    def _take_unknown_model(patch: dict[str, Any]) -> Any:
        """Removes and returns a `model` the catalogue doesn't know; the old model stays on."""
        model_id = patch.get("model")
        if model_id is None or (isinstance(model_id, str) and model_id in CATALOGUE):
            return None
        del patch["model"]
        return model_id

    def _configured_model(self) -> ModelInfo:
        """The model the configuration asks for; the default when it names none we know."""
        model_id = self._config.get("model")
        if isinstance(model_id, str):
            return CATALOGUE.get(model_id, DEFAULT_MODEL)
        return DEFAULT_MODEL

    def _load(self, model: ModelInfo) -> None:
        with self._lock:
            if self._state == "recording":
                log.info("recording dropped for a model switch")
                self._recorder.cancel()
            self._model = model.id
            self._set_state("loading")
        try:
            self._downloads.ensure_installed(model)
            self._recogniser.load(model, self._store.weights_path(model))
        except OSError as error:
            self._after_failed_load()
            self._writer.error("load", f"Не удалось загрузить модель «{model.id}»: {error}")
            return
        log.info("model %s ready", model.id)
        with self._lock:
            self._loaded = model.id
            self._set_state("idle")

    def _after_failed_load(self) -> None:
        # The model loaded before, if any, still works; without one there is nothing to record with.
        with self._lock:
            if self._loaded is None:
                self._state = "error"
            else:
                self._model = self._loaded
                self._state = "idle"

    def _send_models(self, command: dict[str, Any]) -> None:
        check = optional_member(command, "check", bool, False)
        with self._lock:
            active = self._model
        self._writer.emit("models", models=self._store.catalogue(), active=active)
        if check:
            self._check_updates(command)

    def _download(self, command: dict[str, Any]) -> None:
        model = self._catalogue_model(command, where="download")
        if model is not None:
            self._downloads.start(model)

    def _delete(self, command: dict[str, Any]) -> None:
        model = self._catalogue_model(command, where="delete")
        if model is None:
            return
        with self._lock:
            in_use = {self._model, self._configured_model().id}
        if model.id in in_use:
            message = f"Модель «{model.id}» сейчас используется: сначала включите другую"
            self._writer.error("delete", message)
        elif self._downloads.is_running(model):
            self._writer.error("delete", f"Модель «{model.id}» ещё скачивается")
        else:
            try:
                self._store.remove(model)
            except OSError as error:
                self._writer.error("delete", f"Не удалось удалить модель «{model.id}»: {error}")
                return
            log.info("deleted %s", model.id)
            self._writer.emit("deleted", model=model.id)

    def _catalogue_model(self, command: dict[str, Any], where: str) -> ModelInfo | None:
        model_id = required_member(command, "model", str)
        model = CATALOGUE.get(model_id)
        if model is None:
            self._writer.error(where, f"Модель «{model_id}» не найдена в каталоге")
        return model

    def _check_updates(self, _command: dict[str, Any]) -> None:
        threading.Thread(target=self._report_updates, name="updates", daemon=True).start()

    def _report_updates(self) -> None:
        time.sleep(self._delays.update_check)
        self._writer.emit("updates", models=self._store.catalogue(), updates=self._store.outdated())

    # Devices and history

    def _send_devices(self, _command: dict[str, Any]) -> None:
        self._writer.emit("devices", devices=self._recorder.devices())

    def _send_history(self, command: dict[str, Any]) -> None:
        entries, total = self._history.recent(history_limit(command.get("limit")))
        self._writer.emit("history", entries=entries, total=total)

    def _clear_history(self, _command: dict[str, Any]) -> None:
        self._history.clear()
        self._writer.emit("history", entries=[], total=0)

    # State

    def _set_state(self, state: str) -> None:
        """Callers hold the lock, so state events go out in the order the state changes."""
        self._state = state
        self._writer.emit("state", state=state, model=self._model, device=COMPUTE_DEVICE)


# --- Start-up and the command loop ------------------------------------------------------


def data_folder() -> Path:
    home = os.environ.get("VOXATE_ENGINE_HOME")
    return Path(home) if home else Path(__file__).resolve().parent / "userdata"


def read_commands(stream: BinaryIO) -> Iterator[dict[str, Any]]:
    """Commands from stdin until EOF; a line the engine can't use is reported and skipped."""
    for raw in iter(stream.readline, b""):
        line = raw.decode("utf-8", errors="replace").strip()
        if line:
            command = parse_command(line)
            if command is not None:
                yield command


def parse_command(line: str) -> dict[str, Any] | None:
    try:
        value = json.loads(line)
    except (ValueError, RecursionError):
        problem = "not JSON"
    else:
        if not isinstance(value, dict):
            problem = "not a JSON object"
        elif not isinstance(value.get("cmd"), str):
            problem = "no string 'cmd'"
        else:
            return value
    log.warning("ignored input line (%s): %.80s", problem, line)
    return None


def create_engine(home: Path, config: ConfigStore, writer: EventWriter) -> Engine:
    delays = Delays().scaled(speed_from_env())
    store = ModelStore(home / "models")
    store.seed_default()
    return Engine(
        writer,
        config,
        store,
        Downloads(store, writer, delays),
        History(home / "history.sqlite3"),
        DemoRecorder(),
        DemoRecogniser(config, delays),
        delays,
    )


def main() -> None:
    # The app reads stderr into its log as UTF-8; a Windows code page must not garble it.
    sys.stderr.reconfigure(encoding="utf-8", errors="backslashreplace")
    logging.basicConfig(stream=sys.stderr, level=logging.INFO, format="%(levelname)s %(message)s")
    writer = EventWriter(sys.stdout.buffer)
    home = data_folder()
    config = ConfigStore(home / "config.json")
    writer.emit("hello", config=config.snapshot())

    log.info("data folder: %s", home)
    engine = create_engine(home, config, writer)
    engine.begin()
    for command in read_commands(sys.stdin.buffer):
        if command["cmd"] == "quit":
            break
        try:
            engine.handle(command)
        except BadCommand as problem:
            log.warning("ignored command: %s", problem)
        except Exception:
            log.exception("command %r failed", command["cmd"])
    engine.shutdown()


if __name__ == "__main__":
    main()
    logging.shutdown()
    # Skip interpreter teardown: a daemon worker caught mid-write could make it abort.
    os._exit(0)
