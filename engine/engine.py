"""Voxate reference speech engine.

Talks to the app in JSON lines: commands on stdin, events on stdout (see README.md beside
this file). It records from the microphone (capture.py), recognises speech with the offline
recognisers this interpreter can load (recognition.py), downloads models over HTTP(S)
(models.py, download.py), and keeps the configuration and the history of dictations.
Demo mode (VOXATE_ENGINE_DEMO=1) swaps the microphone and the recogniser for stand-ins that
hear a given text, for tests that need one.
"""

from __future__ import annotations

import array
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
from typing import TYPE_CHECKING, Any, BinaryIO, Callable, Iterator, NamedTuple

from capture import (
    BLOCK_SAMPLES,
    SAMPLE_RATE,
    AudioSink,
    CaptureError,
    Recorder,
    block_level,
    create_recorder,
)
from models import DEMO_MODEL, ModelInfo, ModelStore, load_catalogue, write_atomically
from recognition import (
    DemoRecogniser,
    PocketsphinxRecogniser,
    Recogniser,
    Utterance,
    WhisperRecogniser,
)

if TYPE_CHECKING:
    import sqlite3

log = logging.getLogger("engine")

COMPUTE_DEVICE = "cpu"
MIN_AUDIO_SECONDS = 0.5
HISTORY_DEFAULT_LIMIT = 200
HISTORY_MAX_LIMIT = 10_000
NO_MODEL = (
    "Нет ни одной модели распознавания: установите pocketsphinx с английской моделью"
    " (в Debian: python3-pocketsphinx и pocketsphinx-en-us)"
)


# --- Timing -----------------------------------------------------------------------------


class Delays(NamedTuple):
    """How long the demo recogniser pretends to work, in seconds."""

    load: float = 0.3
    recognise: float = 0.2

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


# --- Downloads --------------------------------------------------------------------------


class Downloads:
    """Model downloads: many models at once, each model once at a time; cancelled at quit."""

    def __init__(self, store: ModelStore, writer: EventWriter) -> None:
        self._store = store
        self._writer = writer
        self._running: set[str] = set()
        self._changed = threading.Condition()
        self.cancelled = threading.Event()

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
        """Blocks until the model is on disk, joining a download under way. Raises OSError."""
        while not self._store.is_installed(model):
            if self._claim(model):
                from download import DownloadError

                try:
                    self._download(model)
                except DownloadError as error:
                    raise OSError(str(error)) from error
                finally:
                    self._release(model)
            else:
                with self._changed:
                    self._changed.wait_for(lambda: model.id not in self._running)

    def _download_in_background(self, model: ModelInfo) -> None:
        from download import DownloadCancelled, DownloadError

        try:
            self._download(model)
        except DownloadCancelled:
            log.info("download of %s cancelled", model.id)
        except (DownloadError, OSError) as error:
            self._writer.error("download", f"Не удалось скачать модель «{model.id}»: {error}")
        finally:
            self._release(model)

    def _download(self, model: ModelInfo) -> None:
        from download import DownloadError, fetch_model  # deferred: hello goes out first

        if not model.files:
            raise DownloadError("эту модель устанавливает система, а не Воксата")

        def report(done: int, total: int) -> None:
            self._writer.emit("progress", model=model.id, done=done, total=total)

        fetch_model(
            model.files, self._store.download_target(model),
            on_progress=report, cancelled=self.cancelled,
        )
        self._store.mark_installed(model)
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


# --- Recordings -------------------------------------------------------------------------


class Take:
    """One recording as it happens: levels for the app, audio for the recogniser."""

    def __init__(self, utterance: Utterance, writer: EventWriter, on_failure: Callable[[str], None]):
        self._utterance = utterance
        self._writer = writer
        self._on_failure = on_failure
        self._samples = 0

    @property
    def seconds(self) -> float:
        return self._samples / SAMPLE_RATE

    def audio(self, block: bytes) -> None:
        self._samples += len(block) // 2
        self._utterance.feed(block)
        self._writer.emit("level", level=round(block_level(block), 3), seconds=round(self.seconds, 2))

    def failed(self, message: str) -> None:
        self._on_failure(message)

    def finish(self) -> str:
        return self._utterance.finish()

    @property
    def busy_seconds(self) -> float:
        return self._utterance.busy_seconds

    def discard(self) -> None:
        self._utterance.discard()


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


def tone_block(level: float, samples: int = BLOCK_SAMPLES) -> bytes:
    """A block whose loudness reads back as `level`: a 200 Hz tone at that RMS."""
    rms = 32768.0 * 10 ** ((level - 1.0) * 3.0)  # level 0..1 spans -60..0 dB
    peak = min(32767.0, rms * math.sqrt(2))
    tone = array.array("h", (int(peak * math.sin(2 * math.pi * 200 * i / SAMPLE_RATE)) for i in range(samples)))
    if sys.byteorder == "big":
        tone.byteswap()
    return tone.tobytes()


class DemoRecorder:
    """Stands in for a microphone in demo mode: a simulated voice, ~30 blocks a second."""

    DEVICES = [
        {"name": "Демо-микрофон", "index": 0, "default": True},
        {"name": "Демо-гарнитура", "index": 1, "default": False},
    ]

    def __init__(self) -> None:
        self._stop = threading.Event()
        self._thread: threading.Thread | None = None

    def devices(self) -> list[dict[str, Any]]:
        return self.DEVICES

    def start(self, device: int | None, sink: AudioSink) -> None:
        self._stop = threading.Event()
        self._thread = threading.Thread(
            target=self._speak, args=(self._stop, sink, time.monotonic()), name="levels", daemon=True
        )
        self._thread.start()

    def stop(self) -> None:
        self._halt()

    def cancel(self) -> None:
        self._halt()

    def _halt(self) -> None:
        self._stop.set()
        if self._thread is not None:
            self._thread.join()
            self._thread = None

    @staticmethod
    def _speak(stop: threading.Event, sink: AudioSink, started_at: float) -> None:
        envelope = SpeechEnvelope()
        blocks = 0
        while True:
            # Blocks are paced by the clock from the start, as a sound card delivers them.
            blocks += 1
            due = started_at + blocks * BLOCK_SAMPLES / SAMPLE_RATE
            if stop.wait(max(0.0, due - time.monotonic())):
                return
            sink.audio(tone_block(envelope.level(blocks * BLOCK_SAMPLES / SAMPLE_RATE)))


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
        recognisers: Callable[[str], Recogniser],
        catalogue: Callable[[], dict[str, ModelInfo]],
        demo: bool,
    ) -> None:
        self._writer = writer
        self._config = config
        self._store = store
        self._downloads = downloads
        self._history = history
        self._recorder = recorder
        self._recogniser_for = recognisers
        self._read_catalogue = catalogue
        self._catalogue = catalogue()
        self._demo = demo
        self._jobs = JobQueue()
        self._lock = threading.Lock()  # guards the fields below
        self._state = "loading"
        model = self._configured_model()
        self._model = model.id if model else ""  # the model loaded or being loaded
        self._loaded: str | None = None  # the model in memory
        self._recogniser: Recogniser | None = None  # its recogniser
        self._take: Take | None = None  # the recording under way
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
        if model is None:
            with self._lock:
                self._state = "error"
            self._writer.error("load", NO_MODEL)
            return
        if configured not in (None, model.id):
            log.warning("configured model %r is not available; loading %s", configured, model.id)
        self._jobs.submit(lambda: self._load(model))

    def handle(self, command: dict[str, Any]) -> None:
        handler = self._handlers.get(command["cmd"])
        if handler is None:
            raise BadCommand(f"unknown command {command['cmd']!r}")
        if not command["cmd"].startswith("record_"):
            handler(command)  # a command it cannot use is logged and skipped by the caller
            return
        try:
            handler(command)
        except Exception as error:
            # The panel waits for the recording's next state: it gets one, with the reason, and
            # a recording that was starting or under way ends.
            log.exception("command %r failed", command["cmd"])
            self._drop_recording()
            with self._lock:
                if self._state == "recording":
                    self._set_state("idle")
            self._writer.error("record", f"Запись не удалась: {error}")

    def shutdown(self) -> None:
        self._downloads.cancelled.set()
        self._drop_recording()
        self._writer.close()
        self._history.close()

    # Recording

    def _record_start(self, _command: dict[str, Any]) -> None:
        with self._lock:
            if self._state != "idle" or self._recogniser is None:
                log.info("record_start ignored while %s", self._state)
                return
            try:
                take = Take(self._recogniser.begin(), self._writer, lambda m: self._capture_failed(take, m))
            except Exception as error:  # the recogniser's own error types too
                self._writer.error("record", f"Распознавание не запустилось: {error}")
                return
            self._take = take
            self._set_state("recording")
            device = self._config.get("input_device")
            is_index = isinstance(device, int) and not isinstance(device, bool)
            try:
                self._recorder.start(device if is_index else None, take)
            except CaptureError as error:
                self._take = None
                self._set_state("idle")
                take.discard()
                self._writer.error("record", str(error))

    def _record_stop(self, _command: dict[str, Any]) -> None:
        with self._lock:
            take, self._take = self._take, None
        if take is None:
            log.info("record_stop ignored while %s", self._state)
            return
        # What was spoken up to now is still on its way from the device: the last word too.
        self._recorder.stop()
        with self._lock:
            self._set_state("transcribing")
        self._jobs.submit(lambda: self._transcribe(take))

    def _record_cancel(self, _command: dict[str, Any]) -> None:
        if self._drop_recording():
            with self._lock:
                self._set_state("idle")
        else:
            log.info("record_cancel ignored while %s", self._state)

    def _drop_recording(self) -> bool:
        with self._lock:
            take, self._take = self._take, None
        if take is None:
            return False
        self._recorder.cancel()
        take.discard()
        return True

    def _capture_failed(self, take: Take, message: str) -> None:
        """From the capture thread: the device went away or never answered."""
        with self._lock:
            if self._take is not take:
                return
            self._take = None
            # Before the state turns idle: a recording started right after must not have its
            # decoder ended by this one's clean-up.
            take.discard()
            self._writer.error("record", message)
            self._set_state("idle")

    def _transcribe(self, take: Take) -> None:
        # The app waits for exactly one result after record_stop, so a failure still yields one.
        try:
            result = self._recognise(take)
        except Exception:
            log.exception("recognition failed")
            result = {"text": "", "raw": "", "realtime": 0.0, "reason": "error"}
        self._writer.emit("result", **result)
        with self._lock:
            self._set_state("idle")

    def _recognise(self, take: Take) -> dict[str, Any]:
        started = time.monotonic()
        if take.seconds < MIN_AUDIO_SECONDS:
            take.discard()
            raw, reason = "", "too_short"
        else:
            raw = take.finish()
            reason = "ok" if raw.strip() else "silence"
        text = postprocess(raw, self._config) if raw.strip() else ""
        # Against all the work the recogniser did, while the user spoke too: how much faster
        # than speech it is, not how short the wait after the stop was.
        busy = max(take.busy_seconds, time.monotonic() - started, 0.001)
        realtime = take.seconds / busy
        if text:
            self._remember(text, take.seconds)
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
            if model is not None:
                self._jobs.submit(lambda: self._load(model))

    def _take_unknown_model(self, patch: dict[str, Any]) -> Any:
        """Removes and returns a `model` the catalogue doesn't know; the old model stays on."""
        model_id = patch.get("model")
        if model_id is None or (isinstance(model_id, str) and model_id in self._catalogue):
            return None
        del patch["model"]
        return model_id

    def _configured_model(self) -> ModelInfo | None:
        """The model the configuration asks for, else the default; None when there is none."""
        catalogue = self._catalogue
        model_id = self._config.get("model")
        if isinstance(model_id, str) and model_id in catalogue:
            return catalogue[model_id]
        if self._demo and DEMO_MODEL.id in catalogue:
            return catalogue[DEMO_MODEL.id]
        installed = [model for model in catalogue.values() if self._store.is_installed(model)]
        return (installed or list(catalogue.values()) or [None])[0]

    def _load(self, model: ModelInfo) -> None:
        self._drop_recording()  # a switch while recording drops the recording
        with self._lock:
            self._model = model.id
            self._set_state("loading")
        try:
            self._downloads.ensure_installed(model)
            recogniser = self._recogniser_for(model.backend)
            recogniser.load(self._store.folder_of(model))
        except OSError as error:
            self._after_failed_load()
            self._writer.error("load", f"Не удалось загрузить модель «{model.id}»: {error}")
            return
        log.info("model %s ready", model.id)
        with self._lock:
            self._loaded = model.id
            self._recogniser = recogniser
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
        self._writer.emit("models", models=self._store.entries(self._catalogue), active=active)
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
        configured = self._configured_model()
        with self._lock:
            in_use = {self._model, configured.id if configured else ""}
        if model.id in in_use:
            message = f"Модель «{model.id}» сейчас используется: сначала включите другую"
            self._writer.error("delete", message)
        elif not self._store.is_removable(model):
            self._writer.error("delete", f"Модель «{model.id}» установлена системой: Воксата её не удаляет")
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
        model = self._catalogue.get(model_id)
        if model is None:
            self._writer.error(where, f"Модель «{model_id}» не найдена в каталоге")
        return model

    def _check_updates(self, _command: dict[str, Any]) -> None:
        threading.Thread(target=self._report_updates, name="updates", daemon=True).start()

    def _report_updates(self) -> None:
        # The catalogue is read again from its source: that is what says a model has a new
        # revision. A catalogue that can't be read keeps the one in hand.
        catalogue = self._read_catalogue()
        if catalogue:
            self._catalogue = catalogue
        catalogue = self._catalogue
        self._writer.emit(
            "updates", models=self._store.entries(catalogue), updates=self._store.outdated(catalogue)
        )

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
    """Settings, history and models: `userdata` beside the engine, unless the engine was
    installed where its user cannot write (a system package), which keeps them in the user's
    own data folder instead."""
    home = os.environ.get("VOXATE_ENGINE_HOME")
    if home:
        return Path(home)
    beside = Path(__file__).resolve().parent / "userdata"
    if os.access(beside if beside.exists() else beside.parent, os.W_OK):
        return beside
    return user_data_home() / "voxate"


def user_data_home() -> Path:
    if sys.platform == "win32":
        return Path(os.environ.get("LOCALAPPDATA") or Path.home() / "AppData" / "Local")
    return Path(os.environ.get("XDG_DATA_HOME") or Path.home() / ".local" / "share")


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


def demo_mode() -> bool:
    """VOXATE_ENGINE_DEMO=1: a simulated microphone and the demo recogniser, for tests."""
    return os.environ.get("VOXATE_ENGINE_DEMO", "").strip() == "1"


def create_engine(home: Path, config: ConfigStore, writer: EventWriter) -> Engine:
    demo = demo_mode()
    delays = Delays().scaled(speed_from_env())
    store = ModelStore(home / "models")
    recognisers: dict[str, Recogniser] = {}

    def recogniser_for(backend: str) -> Recogniser:
        if backend not in recognisers:
            if backend == "pocketsphinx":
                recognisers[backend] = PocketsphinxRecogniser()
            elif backend == "whisper":
                recognisers[backend] = WhisperRecogniser(lambda: config.get("whisper_language"))
            else:
                recognisers[backend] = DemoRecogniser(lambda: demo_text_file(config), delays)
        return recognisers[backend]

    return Engine(
        writer,
        config,
        store,
        Downloads(store, writer),
        History(home / "history.sqlite3"),
        DemoRecorder() if demo else create_recorder(),
        recogniser_for,
        lambda: load_catalogue(demo),
        demo,
    )


def demo_text_file(config: ConfigStore) -> str | None:
    path = config.get("demo_text_file")
    if isinstance(path, str) and path:
        return path
    return os.environ.get("VOXATE_DEMO_TEXT_FILE") or None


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
