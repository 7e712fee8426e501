"""Runs a command (a Windows test under Wine) with microphones of its own: a private PulseAudio
server, which Wine's audio records from, with two null sinks whose monitors are its sources:

    vx_mic   16 kHz mono s16le, the default source (the support folder's VirtualMicrophone)
    vx_wide  48 kHz stereo float32, "Широкий-микрофон", as a desktop sound card mixes

The command finds the server in PULSE_SERVER and a control port in VOXATE_TEST_MICROPHONE
("127.0.0.1:PORT"). It sends one line per request and gets one line back, "ok" or "error TEXT":

    wait                     answers once the microphones deliver (every request waits so)
    play SINK SECONDS PATH   plays the first SECONDS ("all": everything) of PATH, 16 kHz mono
                             s16le, into SINK; answers once it has been played
    recording SECONDS        answers once a program records from one of the microphones (an
                             engine opens it when its model has loaded), or with an error
                             after SECONDS
    unplug vx_wide           the wide sink and its source go away, as a headset pulled out
    plug_in vx_wide          it comes back

    with_microphone.py COMMAND [ARGS...]    exits with the command's exit code

Wine cannot wait for a Linux program it starts, so the playing is done here, where the end of
the playback is known. The microphones start at the first request: the cases that need none
(and the listing of a test program's cases) do not wait for them.
"""

from __future__ import annotations

import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from virtual_microphone import FORMAT, SINK, VirtualMicrophone  # noqa: E402

WIDE = "vx_wide"
WIDE_FORMAT = ["--format=float32le", "--rate=48000", "--channels=2"]
WIDE_ARGUMENTS = [f"sink_name={WIDE}", "rate=48000", "channels=2", "format=float32le",
                  "sink_properties=device.description=Широкий-микрофон"]
BYTES_PER_SECOND = 16000 * 2


class Microphones:
    def __init__(self) -> None:
        self.main = VirtualMicrophone()
        self._wide_module: str | None = None
        self._wide_keep_alive: subprocess.Popen[bytes] | None = None
        self._played = 0
        self._lock = threading.Lock()
        self._started = False
        self._failure: str | None = None

    def wait(self) -> None:
        """Starts them at the first call; returns once they deliver."""
        with self._lock:
            if not self._started:
                self._started = True
                try:
                    self.start()
                except Exception as error:  # noqa: BLE001 - reported to every request
                    self._failure = str(error) or type(error).__name__
            if self._failure is not None:
                raise RuntimeError(self._failure)

    def start(self) -> None:
        self.main.start()
        self.plug_in(WIDE)
        # A new null sink renders its first 2 seconds in one burst, silent stream or not: a
        # recording begun before that would get its first audio that late. Once one sample has
        # come out of each source, they deliver every 10 ms.
        for sink in (SINK, WIDE):
            self._wait_flowing(f"{sink}.monitor")

    def stop(self) -> None:
        with self._lock:
            self._stop_wide_keep_alive()
            self.main.stop()

    def env(self) -> dict[str, str]:
        return {**os.environ, **self.main.env()}

    def play(self, sink: str, seconds: str, path: str) -> None:
        data = Path(path).read_bytes()
        if seconds != "all":
            data = data[: int(float(seconds) * BYTES_PER_SECOND) // 2 * 2]
        self._played += 1
        part = self.main.folder / f"played-{self._played}.raw"
        part.write_bytes(data)
        done = subprocess.run(["paplay", f"--device={sink}", "--raw", *FORMAT, str(part)],
                              env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.decode(errors="replace").strip() or "paplay failed")

    def recording(self, seconds: str) -> None:
        deadline = time.monotonic() + float(seconds)
        while not self._pactl("list", "short", "source-outputs"):
            if time.monotonic() > deadline:
                raise RuntimeError(f"nobody recorded within {seconds} s")
            time.sleep(0.05)

    def unplug(self, sink: str) -> None:
        # Only the wide one: unplugging the main one unloads every null sink.
        if sink != WIDE:
            raise RuntimeError(f"only {WIDE} can be unplugged")
        self._stop_wide_keep_alive()
        if self._wide_module is not None:
            self._pactl("unload-module", self._wide_module)
            self._wide_module = None

    def plug_in(self, sink: str) -> None:
        if sink != WIDE:
            raise RuntimeError(f"only {WIDE} can be plugged in")
        if self._wide_module is None:
            self._wide_module = self._pactl("load-module", "module-null-sink", *WIDE_ARGUMENTS)
        self._stop_wide_keep_alive()
        # As for the main sink: a null sink that nothing plays into renders in 2-second bursts.
        self._wide_keep_alive = subprocess.Popen(
            ["pacat", "--playback", f"--device={WIDE}", "--latency-msec=10", "--raw",
             *WIDE_FORMAT, "/dev/zero"],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

    def _wait_flowing(self, source: str) -> None:
        listener = subprocess.Popen(
            ["parec", f"--device={source}", "--latency-msec=10", "--raw", *FORMAT],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        try:
            assert listener.stdout is not None
            ready, _, _ = select.select([listener.stdout], [], [], 10)
            if not ready or not listener.stdout.read(2):
                raise RuntimeError(f"{source} delivers nothing")
        finally:
            listener.kill()
            listener.wait()

    def _stop_wide_keep_alive(self) -> None:
        if self._wide_keep_alive is not None:
            self._wide_keep_alive.kill()
            self._wide_keep_alive.wait()
            self._wide_keep_alive = None

    def _pactl(self, *arguments: str) -> str:
        done = subprocess.run(["pactl", *arguments], env=self.env(), capture_output=True,
                              timeout=10)
        if done.returncode != 0:
            raise RuntimeError(f"pactl {arguments[0]}: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode().strip()


def serve(connection: socket.socket, microphones: Microphones) -> None:
    with connection, connection.makefile("rwb", buffering=0) as stream:
        for line in stream:
            words = line.decode().strip().split(" ", 3)
            try:
                microphones.wait()
                if words[0] == "wait" and len(words) == 1:
                    pass
                elif words[0] == "play" and len(words) == 4:
                    microphones.play(words[1], words[2], words[3])
                elif words[0] == "recording" and len(words) == 2:
                    microphones.recording(words[1])
                elif words[0] == "unplug" and len(words) == 2:
                    microphones.unplug(words[1])
                elif words[0] == "plug_in" and len(words) == 2:
                    microphones.plug_in(words[1])
                else:
                    raise RuntimeError(f"unknown request: {line!r}")
                stream.write(b"ok\n")
            except Exception as error:  # noqa: BLE001 - the answer carries it to the test
                stream.write(f"error {error}\n".encode())


def main() -> int:
    command = sys.argv[1:]
    if not command:
        print(__doc__, file=sys.stderr)
        return 2
    if any(argument.startswith("--gtest_list_tests") for argument in command):
        return subprocess.run(command).returncode
    # A stop from CTest (a timeout) still takes the sound server down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    microphones = Microphones()
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]

    def accept() -> None:
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(connection, microphones), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    try:
        env = {**microphones.env(), "VOXATE_TEST_MICROPHONE": f"127.0.0.1:{port}"}
        return subprocess.run(command, env=env).returncode
    finally:
        listener.close()
        microphones.stop()


if __name__ == "__main__":
    sys.exit(main())
