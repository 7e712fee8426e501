"""Speech recognisers behind one small interface: load a model folder, then hear utterances.

Audio is fed while the user speaks, so a streaming backend has little left to do when the
recording stops. Each backend is imported only when it is used: `hello` goes out first, and a
backend the interpreter lacks simply isn't offered.
"""

from __future__ import annotations

import importlib.util
import logging
import math
import os
import queue
import threading
import time
from pathlib import Path
from typing import Any, Callable, Protocol

from capture import BLOCK_BYTES, SAMPLE_RATE, block_db

log = logging.getLogger("engine")


class Utterance(Protocol):
    def feed(self, block: bytes) -> None:
        """The next captured block; returns at once."""

    def finish(self) -> str:
        """The words heard in everything fed, before post-processing; blank for none."""

    @property
    def busy_seconds(self) -> float:
        """How long recognising this utterance took, all of it: while it was fed and after."""

    def discard(self) -> None:
        """Drops the utterance; the recogniser is ready for the next one."""


class Recogniser(Protocol):
    def load(self, folder: Path) -> None:
        """Makes the model in `folder` the one used from now on. Raises OSError when it can't."""

    def begin(self) -> Utterance:
        """A new utterance on the loaded model."""


def backend_available(backend: str) -> bool:
    """Whether this interpreter can run the backend; nothing is imported to find out."""
    module = {"pocketsphinx": "pocketsphinx", "whisper": "faster_whisper"}.get(backend)
    if backend == "demo":
        return True
    try:
        return module is not None and importlib.util.find_spec(module) is not None
    except (ImportError, ValueError):
        return False


# --- Telling speech from silence and noise ---------------------------------------------


class SpeechDetector:
    """Whether a recording holds a voice at all, from the loudness of its blocks.

    Speech rises well above the quiet between its words; silence never does, and steady noise
    (a fan, hiss) stays at its own level. Recognisers with a language model turn noise into
    short common words, so an utterance without such rises is not handed to them.
    """

    RISE_DB = 12.0  # above the recording's quiet floor
    LOUDEST_QUIET_DB = -50.0  # and above this, whatever the floor
    MIN_VOICED_SECONDS = 0.2

    def __init__(self) -> None:
        self._levels: list[float] = []

    def add(self, block: bytes) -> None:
        self._levels.append(block_db(block))

    def heard_speech(self) -> bool:
        finite = sorted(level for level in self._levels if math.isfinite(level))
        if not finite:
            return False
        floor = finite[len(finite) // 10]
        threshold = max(floor + self.RISE_DB, self.LOUDEST_QUIET_DB)
        voiced = sum(1 for level in finite if level > threshold)
        return voiced * BLOCK_BYTES / 2 / SAMPLE_RATE >= self.MIN_VOICED_SECONDS


# --- pocketsphinx ---------------------------------------------------------------------


def pocketsphinx_model_folder() -> Path | None:
    """The US English model as the system or the Python package ships it."""
    candidates = [Path("/usr/share/pocketsphinx/model/en-us")]
    try:
        import pocketsphinx

        get_model_path = getattr(pocketsphinx, "get_model_path", None)
        if get_model_path is not None:
            candidates.append(Path(get_model_path()) / "en-us")
    except Exception as error:  # a broken install is the same as none
        log.warning("pocketsphinx unusable: %s", error)
        return None
    for folder in candidates:
        if pocketsphinx_files(folder) is not None:
            return folder
    return None


def pocketsphinx_files(folder: Path) -> dict[str, Path] | None:
    """The acoustic model, language model and dictionary of a model folder, if all are there."""
    files = {
        "hmm": folder / "en-us",
        "lm": folder / "en-us.lm.bin",
        "dict": folder / "cmudict-en-us.dict",
    }
    if files["hmm"].is_dir() and files["lm"].is_file() and files["dict"].is_file():
        return files
    return None


def make_pocketsphinx_decoder(files: dict[str, Path]) -> Any:
    """A decoder on either Python API: the old SWIG one (Debian 12) or pocketsphinx 5."""
    import pocketsphinx

    if not hasattr(pocketsphinx.Decoder, "default_config"):
        # pocketsphinx 5: configuration by keywords.
        config = pocketsphinx.Config(
            hmm=str(files["hmm"]), lm=str(files["lm"]), dict=str(files["dict"]),
            fwdflat=False, loglevel="FATAL",
        )
        return pocketsphinx.Decoder(config)
    Decoder = pocketsphinx.Decoder
    config = Decoder.default_config()
    for key, path in files.items():
        config.set_string(f"-{key}", str(path))
    config.set_string("-logfn", os.devnull)
    # The second, flat search pass runs at the end of the utterance and costs ~40 ms per
    # second of speech; without it the result follows the stop at once, as accurate here.
    config.set_boolean("-fwdflat", False)
    return Decoder(config)


class StreamingUtterance:
    """Feeds blocks to a decoding function on a thread of its own, so capture never waits."""

    def __init__(self, decode: Callable[[bytes], None], conclude: Callable[[], str]) -> None:
        self._decode = decode
        self._conclude = conclude
        self._blocks: queue.SimpleQueue[bytes | None] = queue.SimpleQueue()
        self._detector = SpeechDetector()
        self._failure: BaseException | None = None
        self._dropped = False
        self.busy_seconds = 0.0
        self._thread = threading.Thread(target=self._work, name="decoder", daemon=True)
        self._thread.start()

    def feed(self, block: bytes) -> None:
        self._blocks.put(block)

    def finish(self) -> str:
        self._blocks.put(None)
        self._thread.join()
        if self._failure is not None:
            raise self._failure
        started = time.monotonic()
        text = self._conclude()
        self.busy_seconds += time.monotonic() - started
        if not self._detector.heard_speech():
            if text.strip():
                log.info("dropped %r: no voice in the recording", text)
            return ""
        return text

    def discard(self) -> None:
        self._dropped = True
        self._blocks.put(None)
        self._thread.join()
        try:
            self._conclude()
        except Exception:
            log.exception("closing a dropped utterance failed")

    def _work(self) -> None:
        while (block := self._blocks.get()) is not None:
            if self._dropped or self._failure is not None:
                continue
            self._detector.add(block)
            started = time.monotonic()
            try:
                self._decode(block)
            except Exception as error:
                self._failure = error
            self.busy_seconds += time.monotonic() - started


class PocketsphinxRecogniser:
    def __init__(self) -> None:
        self._decoder: Any = None
        self._lock = threading.Lock()  # a decoder hears one utterance at a time

    def load(self, folder: Path) -> None:
        files = pocketsphinx_files(folder)
        if files is None:
            raise FileNotFoundError(f"в папке {folder} нет файлов модели")
        try:
            decoder = make_pocketsphinx_decoder(files)
        except (ImportError, AttributeError, RuntimeError) as error:
            raise OSError(f"pocketsphinx не запустился: {error}") from error
        with self._lock:
            self._decoder = decoder

    def begin(self) -> Utterance:
        with self._lock:
            decoder = self._decoder
        if decoder is None:
            raise OSError("модель не загружена")
        decoder.start_utt()

        def decode(block: bytes) -> None:
            decoder.process_raw(block, False, False)

        def conclude() -> str:
            decoder.end_utt()
            hypothesis = decoder.hyp()
            return hypothesis.hypstr if hypothesis is not None else ""

        return StreamingUtterance(decode, conclude)


# --- Whisper family (faster-whisper) --------------------------------------------------


def whisper_language(setting: Any) -> str | None:
    """The config's whisper_language as faster-whisper wants it: None detects the language."""
    if setting in ("ru", "en"):
        return setting
    return None if setting == "auto" else "ru"


class WhisperRecogniser:
    """Whisper models decode a whole utterance at once: audio is kept until the stop."""

    def __init__(self, language: Callable[[], Any]) -> None:
        self._language = language
        self._model: Any = None

    def load(self, folder: Path) -> None:
        try:
            from faster_whisper import WhisperModel

            self._model = WhisperModel(str(folder), device="cpu", compute_type="int8")
        except ImportError as error:
            raise OSError(f"faster-whisper не установлен: {error}") from error
        except (RuntimeError, ValueError) as error:
            raise OSError(str(error)) from error

    def begin(self) -> Utterance:
        model = self._model
        if model is None:
            raise OSError("модель не загружена")
        audio = bytearray()

        def conclude() -> str:
            import numpy

            samples = numpy.frombuffer(bytes(audio), dtype="<i2").astype(numpy.float32) / 32768.0
            language = whisper_language(self._language())
            segments, _info = model.transcribe(samples, language=language, vad_filter=True)
            return " ".join(segment.text.strip() for segment in segments).strip()

        return StreamingUtterance(audio.extend, conclude)


# --- Demo -----------------------------------------------------------------------------


class DemoRecogniser:
    """Hears no audio: the text of a file, or a fixed phrase. For trying Voxate out and for tests."""

    PHRASE = "Привет! Это пробная диктовка Воксаты."

    def __init__(self, demo_file: Callable[[], str | None], delays: Any) -> None:
        self._demo_file = demo_file
        self._delays = delays

    def load(self, folder: Path) -> None:
        time.sleep(self._delays.load)

    def begin(self) -> Utterance:
        return DemoUtterance(self)

    def text(self) -> str:
        time.sleep(self._delays.recognise)
        path = self._demo_file()
        if not path:
            return self.PHRASE
        try:
            return Path(path).read_text(encoding="utf-8-sig").strip()
        except (OSError, UnicodeDecodeError) as error:
            log.warning("demo text file unreadable (%s); using the fixed phrase", error)
            return self.PHRASE


class DemoUtterance:
    def __init__(self, recogniser: DemoRecogniser) -> None:
        self._recogniser = recogniser
        self.busy_seconds = 0.0

    def feed(self, block: bytes) -> None:
        pass

    def finish(self) -> str:
        started = time.monotonic()
        text = self._recogniser.text()
        self.busy_seconds = time.monotonic() - started
        return text

    def discard(self) -> None:
        pass
