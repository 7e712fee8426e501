"""Microphone capture on Windows through winmm's waveIn functions, with ctypes alone.

Eight buffers of one level block each circle between the driver and a reader thread: the
driver fills one and marks it done, the thread hands its bytes on and gives it back.
"""

from __future__ import annotations

import ctypes
import logging
import threading
from typing import Any, Callable, Iterable, Protocol

from capture import (
    BLOCK_BYTES,
    MICROPHONE_GONE,
    NO_MICROPHONE,
    SAMPLE_RATE,
    AudioSink,
    CaptureError,
    stable_index,
)

log = logging.getLogger("engine")

WAVE_MAPPER = 0xFFFF_FFFF  # the system's default input
WAVE_FORMAT_PCM = 1
CALLBACK_EVENT = 0x0005_0000
WHDR_DONE = 0x1
MMSYSERR_NOERROR = 0
DRVM_MAPPER_PREFERRED_GET = 0x2015
WAIT_TIMEOUT_MS = 500
BUFFERS = 8


class Header(Protocol):
    """The fields of a WAVEHDR that the ring reads."""

    dwFlags: int
    dwBytesRecorded: int


def device_entries(names: Iterable[str], preferred: int | None) -> list[dict[str, Any]]:
    """Entries for the app from the drivers' device names, in device-id order. Two devices of
    the same model share a name, so the second one's identity counts which one it is."""
    entries, seen = [], {}
    for device_id, name in enumerate(names):
        seen[name] = seen.get(name, 0) + 1
        identity = name if seen[name] == 1 else f"{name}#{seen[name]}"
        title = name if seen[name] == 1 else f"{name} ({seen[name]})"
        entries.append({"name": title, "index": stable_index(identity), "default": device_id == preferred})
    return entries


def device_id_for(entries: list[dict[str, Any]], index: int | None) -> int:
    """The waveIn device id of the entry with the config's index; the default when gone."""
    for device_id, entry in enumerate(entries):
        if index is not None and entry["index"] == index:
            return device_id
    return WAVE_MAPPER


def take_done(headers: list[Header], start: int, read: Callable[[int], bytes]) -> tuple[list[bytes], int]:
    """The recorded bytes of every finished buffer from `start` on, in the order the driver
    filled them (it fills them in the order they were given), and where to look next."""
    blocks, position = [], start
    for _ in range(len(headers)):
        header = headers[position]
        if not header.dwFlags & WHDR_DONE:
            break
        if header.dwBytesRecorded:
            blocks.append(read(position))
        position = (position + 1) % len(headers)
    return blocks, position


class WAVEFORMATEX(ctypes.Structure):
    _fields_ = [
        ("wFormatTag", ctypes.c_ushort), ("nChannels", ctypes.c_ushort),
        ("nSamplesPerSec", ctypes.c_uint32), ("nAvgBytesPerSec", ctypes.c_uint32),
        ("nBlockAlign", ctypes.c_ushort), ("wBitsPerSample", ctypes.c_ushort),
        ("cbSize", ctypes.c_ushort),
    ]


class WAVEHDR(ctypes.Structure):
    pass


WAVEHDR._fields_ = [
    ("lpData", ctypes.c_void_p), ("dwBufferLength", ctypes.c_uint32),
    ("dwBytesRecorded", ctypes.c_uint32), ("dwUser", ctypes.c_size_t),
    ("dwFlags", ctypes.c_uint32), ("dwLoops", ctypes.c_uint32),
    ("lpNext", ctypes.POINTER(WAVEHDR)), ("reserved", ctypes.c_size_t),
]


class WAVEINCAPSW(ctypes.Structure):
    _fields_ = [
        ("wMid", ctypes.c_ushort), ("wPid", ctypes.c_ushort), ("vDriverVersion", ctypes.c_uint32),
        ("szPname", ctypes.c_wchar * 32), ("dwFormats", ctypes.c_uint32),
        ("wChannels", ctypes.c_ushort), ("wReserved1", ctypes.c_ushort),
    ]


def _winmm() -> Any:
    return ctypes.WinDLL("winmm")  # type: ignore[attr-defined]


def _devices() -> list[dict[str, Any]]:
    winmm = _winmm()
    names = []
    for device_id in range(winmm.waveInGetNumDevs()):
        caps = WAVEINCAPSW()
        if winmm.waveInGetDevCapsW(device_id, ctypes.byref(caps), ctypes.sizeof(caps)) == 0:
            names.append(caps.szPname)
        else:
            names.append(f"Микрофон {device_id + 1}")
    preferred, flags = ctypes.c_uint32(), ctypes.c_uint32()
    status = winmm.waveInMessage(
        WAVE_MAPPER, DRVM_MAPPER_PREFERRED_GET, ctypes.byref(preferred), ctypes.byref(flags)
    )
    return device_entries(names, preferred.value if status == MMSYSERR_NOERROR else None)


class WinmmRecorder:
    def __init__(self) -> None:
        self._thread: threading.Thread | None = None
        self._stopping = threading.Event()
        self._cancelled = False

    def devices(self) -> list[dict[str, Any]]:
        return _devices()

    def start(self, device: int | None, sink: AudioSink) -> None:
        winmm, kernel32 = _winmm(), ctypes.WinDLL("kernel32")  # type: ignore[attr-defined]
        if winmm.waveInGetNumDevs() == 0:
            raise CaptureError(NO_MICROPHONE)
        entries = _devices() if device is not None else []
        fmt = WAVEFORMATEX(WAVE_FORMAT_PCM, 1, SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16, 0)
        event = kernel32.CreateEventW(None, False, False, None)
        handle = ctypes.c_void_p()
        status = winmm.waveInOpen(
            ctypes.byref(handle), device_id_for(entries, device), ctypes.byref(fmt),
            ctypes.c_void_p(event), None, CALLBACK_EVENT,
        )
        if status != MMSYSERR_NOERROR:
            kernel32.CloseHandle(event)
            raise CaptureError(f"{NO_MICROPHONE} (код {status})")
        buffers = [ctypes.create_string_buffer(BLOCK_BYTES) for _ in range(BUFFERS)]
        headers = [WAVEHDR(ctypes.cast(buffer, ctypes.c_void_p), BLOCK_BYTES) for buffer in buffers]
        size = ctypes.sizeof(WAVEHDR)
        for header in headers:
            winmm.waveInPrepareHeader(handle, ctypes.byref(header), size)
            winmm.waveInAddBuffer(handle, ctypes.byref(header), size)
        self._stopping = threading.Event()
        self._cancelled = False
        winmm.waveInStart(handle)

        def read(position: int) -> bytes:
            return buffers[position].raw[: headers[position].dwBytesRecorded]

        def run() -> None:
            position, failed = 0, False
            try:
                while not self._stopping.is_set():
                    kernel32.WaitForSingleObject(ctypes.c_void_p(event), WAIT_TIMEOUT_MS)
                    blocks, next_position = take_done(headers, position, read)
                    for offset, block in enumerate(blocks):
                        sink.audio(block)
                        header = headers[(position + offset) % BUFFERS]
                        header.dwFlags &= ~WHDR_DONE
                        header.dwBytesRecorded = 0
                        if winmm.waveInAddBuffer(handle, ctypes.byref(header), size) != MMSYSERR_NOERROR:
                            failed = True  # the device went away
                    position = next_position
                    if failed:
                        break
                # Reset hands back every buffer, the partly filled one too: the last word.
                winmm.waveInStop(handle)
                winmm.waveInReset(handle)
                if not self._cancelled and not failed:
                    for block in take_done(headers, position, read)[0]:
                        sink.audio(block)
            finally:
                for header in headers:
                    winmm.waveInUnprepareHeader(handle, ctypes.byref(header), size)
                winmm.waveInClose(handle)
                kernel32.CloseHandle(event)
            if failed and not self._stopping.is_set():
                sink.failed(MICROPHONE_GONE)

        self._thread = threading.Thread(target=run, name="capture", daemon=True)
        self._thread.start()

    def stop(self) -> None:
        self._halt(cancel=False)

    def cancel(self) -> None:
        self._halt(cancel=True)

    def _halt(self, cancel: bool) -> None:
        self._cancelled = cancel
        self._stopping.set()
        if self._thread is not None:
            self._thread.join()
            self._thread = None
