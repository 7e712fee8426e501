"""A real microphone for machines without a sound card: a private PulseAudio server whose
default source hears whatever is played into its 16 kHz mono null sink.

    with VirtualMicrophone() as microphone:
        env = {**os.environ, **microphone.env()}   # for the programs that record
        microphone.play("speech.wav")               # or .raw: 16 kHz mono s16le

Run as a program (`python3 virtual_microphone.py FOLDER`), it prints the sound server's
address on one line and keeps the microphone until it is terminated: for shell scripts and
tests in other languages.
"""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SINK = "vx_mic"
FORMAT = ["--format=s16le", "--rate=16000", "--channels=1"]


class VirtualMicrophone:
    def __init__(self, folder: Path | None = None) -> None:
        self._own_folder = folder is None
        self.folder = Path(folder or tempfile.mkdtemp(prefix="voxate-mic-"))
        self._server: subprocess.Popen[bytes] | None = None
        self._keep_alive: subprocess.Popen[bytes] | None = None

    @property
    def address(self) -> str:
        return f"unix:{self.folder / 'native'}"

    def env(self) -> dict[str, str]:
        return {"PULSE_SERVER": self.address}

    def start(self) -> VirtualMicrophone:
        runtime = self.folder / "runtime"
        runtime.mkdir(parents=True, exist_ok=True)
        runtime.chmod(0o700)
        script = self.folder / "microphone.pa"
        script.write_text(
            f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.folder / 'native'}\n"
            f"load-module module-null-sink sink_name={SINK} rate=16000 channels=1 format=s16le"
            " sink_properties=device.description=Virtual-microphone\n"
            f"set-default-source {SINK}.monitor\n"
        )
        env = {**os.environ, "XDG_RUNTIME_DIR": str(runtime), "HOME": str(self.folder)}
        self._server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--disable-shm=yes", "--log-level=error", f"--file={script}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        deadline = time.monotonic() + 10
        while self._run(["pactl", "get-default-source"]) != f"{SINK}.monitor":
            if self._server.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the private sound server did not start")
            time.sleep(0.05)
        self._keep_alive = self._keep_flowing()
        return self

    def _keep_flowing(self) -> subprocess.Popen[bytes]:
        # A null sink with nothing playing into it renders in 2-second blocks, so its monitor
        # would hand out the first audio two seconds late. A silent stream keeps it at 10 ms,
        # the pace of a real microphone.
        return subprocess.Popen(
            ["pacat", "--playback", f"--device={SINK}", "--latency-msec=10", "--raw", *FORMAT,
             "/dev/zero"],
            env=self._client_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )

    def play(self, path: str | Path) -> subprocess.Popen[bytes]:
        """Starts playing a recording into the microphone; wait() on the result to finish."""
        raw = [] if str(path).endswith(".wav") else ["--raw", *FORMAT]
        return subprocess.Popen(
            ["paplay", f"--device={SINK}", *raw, str(path)], env=self._client_env(),
            stdin=subprocess.DEVNULL,
        )

    def unplug(self) -> None:
        """The microphone goes away, as a USB headset pulled out does."""
        self._run(["pactl", "unload-module", "module-null-sink"])

    def plug_in(self) -> None:
        """The microphone comes back after unplug(), as the headset plugged in again."""
        self._run(["pactl", "load-module", "module-null-sink", f"sink_name={SINK}", "rate=16000",
                   "channels=1", "format=s16le",
                   "sink_properties=device.description=Virtual-microphone"])
        self._run(["pactl", "set-default-source", f"{SINK}.monitor"])
        if self._keep_alive is not None:
            self._keep_alive.kill()
            self._keep_alive.wait()
        self._keep_alive = self._keep_flowing()

    def pause(self) -> None:
        """The sound server stops answering, as one that hangs does: its clients' calls wait."""
        if self._server is not None:
            os.kill(self._server.pid, signal.SIGSTOP)

    def resume(self) -> None:
        if self._server is not None and self._server.poll() is None:
            os.kill(self._server.pid, signal.SIGCONT)

    def stop(self) -> None:
        self.resume()  # a paused server would not hear that it is to end
        for process in (self._keep_alive, self._server):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._keep_alive = self._server = None
        if self._own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self) -> VirtualMicrophone:
        return self.start()

    def __exit__(self, *_exc: object) -> None:
        self.stop()

    def _client_env(self) -> dict[str, str]:
        return {**os.environ, **self.env()}

    def _run(self, command: list[str]) -> str | None:
        try:
            done = subprocess.run(command, env=self._client_env(), capture_output=True, timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            return None
        return done.stdout.decode().strip() if done.returncode == 0 else None


class SilentSoundServer:
    """A sound server that accepts its clients and never says a word to them: a Unix socket at
    the server's address, with nothing behind it."""

    def __init__(self) -> None:
        self._folder = tempfile.TemporaryDirectory(prefix="voxate-silent-")
        self.path = Path(self._folder.name) / "native"
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(str(self.path))
        self._listener.listen(16)
        self._clients: list[socket.socket] = []
        threading.Thread(target=self._accept, daemon=True).start()

    def env(self) -> dict[str, str]:
        return {"PULSE_SERVER": f"unix:{self.path}"}

    def _accept(self) -> None:
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            self._clients.append(client)  # held open, never read from or written to

    def close(self) -> None:
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes the waiting accept()
        except OSError:
            pass
        self._listener.close()
        for client in self._clients:
            client.close()
        self._folder.cleanup()

    def __enter__(self) -> SilentSoundServer:
        return self

    def __exit__(self, *_exc: object) -> None:
        self.close()


def main() -> None:
    microphone = VirtualMicrophone(Path(sys.argv[1]) if len(sys.argv) > 1 else None).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(microphone.address, flush=True)
    try:
        signal.pause()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        microphone.stop()


if __name__ == "__main__":
    main()
