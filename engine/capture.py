"""Microphone capture for the engine: 16 kHz mono signed 16-bit audio in ~33 ms blocks.

On Linux the sound server (PulseAudio, or PipeWire's pulse layer) is asked through its own
command-line clients, `pactl` and `parec`; ALSA's `arecord` takes over where no sound server
answers. On Windows winmm's waveIn functions are called through ctypes (see capture_winmm.py).
The device is open only while a recording runs.
"""

from __future__ import annotations

import array
import json
import logging
import math
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import zlib
from typing import Any, Callable, NamedTuple, Protocol

log = logging.getLogger("engine")

SAMPLE_RATE = 16_000
SAMPLE_BYTES = 2
BLOCK_SAMPLES = SAMPLE_RATE // 30  # one level event per block: about 30 a second
BLOCK_BYTES = BLOCK_SAMPLES * SAMPLE_BYTES
FLOOR_DB = -60.0

NO_MICROPHONE = "Микрофон не найден: подключите его и попробуйте ещё раз"
MICROPHONE_GONE = "Микрофон отключился во время записи"


class CaptureError(Exception):
    """The device could not be opened or stopped delivering; str() is for the user."""


class AudioSink(Protocol):
    """Where a recorder delivers what it captures, from its own thread."""

    def audio(self, block: bytes) -> None:
        """The next block of samples; the last one may be shorter than BLOCK_BYTES."""

    def failed(self, message: str) -> None:
        """The device stopped before the recording did; no audio follows."""


class Recorder(Protocol):
    def devices(self) -> list[dict[str, Any]]:
        """Input devices as the app lists them: name, index, default."""

    def start(self, device: int | None, sink: AudioSink) -> None:
        """Opens the device (None: the system's default) and returns at once."""

    def stop(self) -> None:
        """Delivers what was already spoken, then closes the device; no audio after return."""

    def cancel(self) -> None:
        """Closes the device; what has not been delivered is dropped."""


def block_level(block: bytes) -> float:
    """RMS of the block on a dB scale, -60 dB → 0 and full scale → 1."""
    return level_of_db(block_db(block))


def block_db(block: bytes) -> float:
    samples = array.array("h")
    samples.frombytes(block[: len(block) - len(block) % SAMPLE_BYTES])
    if sys.byteorder == "big":
        samples.byteswap()
    if not samples:
        return -math.inf
    power = sum(sample * sample for sample in samples) / len(samples)
    return 10 * math.log10(power / (32768.0 * 32768.0)) if power > 0 else -math.inf


def level_of_db(db: float) -> float:
    return min(1.0, max(0.0, (db - FLOOR_DB) / -FLOOR_DB))


def stable_index(name: str) -> int:
    """The same device keeps the same index across restarts and re-plugging; the config
    stores it. Sound servers number their devices in the order they appeared."""
    return zlib.crc32(name.encode("utf-8")) & 0x7FFF_FFFF


class DeviceChoice(NamedTuple):
    name: str  # what the backend opens
    title: str  # what the user sees
    default: bool

    def entry(self) -> dict[str, Any]:
        return {"name": self.title, "index": stable_index(self.name), "default": self.default}


def pick(choices: list[DeviceChoice], index: int | None) -> DeviceChoice | None:
    """The device with the config's index; the system default when it's None or gone."""
    if index is not None:
        for choice in choices:
            if stable_index(choice.name) == index:
                return choice
        log.warning("input device %d is not connected; recording from the default", index)
    return None


# --- Child-process capture ------------------------------------------------------------


def run_quietly(command: list[str], timeout: float = 2.0) -> str | None:
    """A helper program's output, or None when it is missing or fails."""
    try:
        done = subprocess.run(
            command, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL, check=False
        )
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    return done.stdout.decode("utf-8", errors="replace")


class ProcessCapture:
    """One recording read from a capture program's standard output, on a thread of its own."""

    def __init__(self, command: list[str], sink: AudioSink, on_dead_start: Callable[[], bool]):
        self.started_at = time.monotonic()
        self.first_audio_at: float | None = None  # when the device's first bytes came
        self._sink = sink
        self._stopping = threading.Event()
        self._cancelled = threading.Event()
        self._on_dead_start = on_dead_start
        self._process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            bufsize=0, start_new_session=True,
        )
        self._thread = threading.Thread(target=self._read, name="capture", daemon=True)
        self._thread.start()

    def stop(self) -> None:
        # SIGINT makes the capture programs flush what they hold before they exit.
        self._stopping.set()
        self._signal(signal.SIGINT)
        self._thread.join(timeout=2.0)
        if self._thread.is_alive():
            self._signal(signal.SIGKILL)
            self._thread.join()
        self._reap()

    def cancel(self) -> None:
        self._cancelled.set()
        self._stopping.set()
        self._signal(signal.SIGKILL)
        self._thread.join()
        self._reap()

    def _read(self) -> None:
        stream = self._process.stdout
        assert stream is not None
        got_audio = False
        pending = b""
        while True:
            chunk = stream.read(BLOCK_BYTES - len(pending))
            if not chunk:
                break
            if not got_audio:
                self.first_audio_at = time.monotonic()
            got_audio = True
            pending += chunk
            if len(pending) == BLOCK_BYTES:
                self._deliver(pending)
                pending = b""
        if pending:
            self._deliver(pending)
        if self._stopping.is_set():
            return
        code = self._process.wait()
        problem = self._problem()
        log.error("capture ended by itself (exit %s): %s", code, problem or "no message")
        if not got_audio and self._on_dead_start():
            return
        self._sink.failed(MICROPHONE_GONE if got_audio else NO_MICROPHONE)

    def _deliver(self, block: bytes) -> None:
        if not self._cancelled.is_set():
            self._sink.audio(block)

    def _problem(self) -> str:
        try:
            assert self._process.stderr is not None
            return self._process.stderr.read(2000).decode("utf-8", "replace").strip()
        except (OSError, ValueError):
            return ""

    def _signal(self, number: int) -> None:
        try:
            self._process.send_signal(number)
        except OSError:
            pass

    def _reap(self) -> None:
        try:
            self._process.wait(timeout=2.0)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        for stream in (self._process.stdout, self._process.stderr):
            if stream is not None:
                stream.close()


FORMAT = ["--format=s16le", f"--rate={SAMPLE_RATE}", "--channels=1"]


def pulse_sources() -> list[DeviceChoice] | None:
    """Microphones the sound server knows, or None when no sound server answers."""
    listing = run_quietly(["pactl", "--format=json", "list", "sources"])
    if listing is None:
        return None
    default = (run_quietly(["pactl", "get-default-source"]) or "").strip()
    try:
        sources = json.loads(listing)
    except ValueError:
        log.warning("pactl gave no JSON; is it older than PulseAudio 15?")
        return None
    choices = []
    for source in sources if isinstance(sources, list) else []:
        name = source.get("name") if isinstance(source, dict) else None
        if not isinstance(name, str):
            continue
        # A monitor hears the speakers, not a person; it is listed only when it is what the
        # system records from by default.
        is_monitor = isinstance(source.get("monitor_source"), str) and source["monitor_source"]
        if is_monitor and name != default:
            continue
        title = source.get("description") if isinstance(source.get("description"), str) else name
        choices.append(DeviceChoice(name, title, name == default))
    return choices


def alsa_devices() -> list[DeviceChoice]:
    """ALSA's default device, then each capture device of each card (`arecord -l`)."""
    choices = [DeviceChoice("default", "Микрофон по умолчанию", True)]
    for line in (run_quietly(["arecord", "-l"]) or "").splitlines():
        # card 0: PCH [HDA Intel PCH], device 0: ALC255 Analog [ALC255 Analog]
        if not line.startswith("card ") or ", device " not in line:
            continue
        card_part, device_part = line.split(", device ", 1)
        card = card_part[5:].split(":", 1)[0]
        device = device_part.split(":", 1)[0]
        title = card_part.split("[", 1)[-1].rstrip("]") + ": " + device_part.split("[", 1)[-1].rstrip("]")
        if card.isdigit() and device.isdigit():
            choices.append(DeviceChoice(f"plughw:{card},{device}", title, False))
    return choices


class SystemRecorder:
    """The sound server through parec, or ALSA through arecord where none answers."""

    def __init__(self) -> None:
        self._capture: ProcessCapture | None = None

    def devices(self) -> list[dict[str, Any]]:
        sources = pulse_sources() if shutil.which("pactl") else None
        if sources is None:
            sources = alsa_devices() if shutil.which("arecord") else []
        return [choice.entry() for choice in sources]

    def start(self, device: int | None, sink: AudioSink) -> None:
        parec, arecord = shutil.which("parec"), shutil.which("arecord")
        if not (parec or arecord):
            raise CaptureError("Нет программы записи звука: установите pulseaudio-utils или alsa-utils")

        def alsa_command() -> list[str]:
            chosen = pick(alsa_devices(), device) if device is not None else None
            target = ["-D", chosen.name] if chosen else []
            return [arecord, "-q", "-t", "raw", "-f", "S16_LE", "-r", str(SAMPLE_RATE), "-c", "1", *target]

        def fall_back_to_alsa() -> bool:
            # No sound server: ALSA may still have the microphone.
            if not (parec and arecord) or self._capture is None:
                return False
            log.info("no sound server answered; recording through ALSA")
            self._capture = ProcessCapture(alsa_command(), sink, lambda: False)
            return True

        if parec:
            chosen = None
            if device is not None:
                chosen = pick(pulse_sources() or [], device)
            # 20 ms fragments: the first word reaches the engine at once, not a buffer later.
            target = [f"--device={chosen.name}"] if chosen else []
            command = [parec, *FORMAT, "--raw", "--latency-msec=20", *target]
            self._capture = ProcessCapture(command, sink, fall_back_to_alsa)
        else:
            self._capture = ProcessCapture(alsa_command(), sink, lambda: False)

    @property
    def first_audio_delay(self) -> float | None:
        """Seconds from start() to the device's first audio in the recording under way."""
        capture = self._capture
        if capture is None or capture.first_audio_at is None:
            return None
        return capture.first_audio_at - capture.started_at

    def stop(self) -> None:
        capture, self._capture = self._capture, None
        if capture is not None:
            capture.stop()

    def cancel(self) -> None:
        capture, self._capture = self._capture, None
        if capture is not None:
            capture.cancel()


def create_recorder() -> Recorder:
    if os.name == "nt":
        from capture_winmm import WinmmRecorder

        return WinmmRecorder()
    return SystemRecorder()
