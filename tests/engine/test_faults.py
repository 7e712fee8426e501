"""The engine under faults made for real: a full disk (a small tmpfs), a second engine on the same
data folder (a second process), an outside connection holding the history's lock, a catalogue
server that fails or trickles, a configuration the engine may not read."""

from __future__ import annotations

import errno
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from typing import Any

from engine_session import DEMO, ENGINE, UNDER_WINE, DemoSession, EngineSession, engine_command
from model_mirror import Route
from test_download import MirrorTestCase, snapshot

LINUX_ENGINE = sys.platform == "linux" and not UNDER_WINE
MIB = 1024 * 1024


def wait_until(condition: Any, what: str, timeout: float = 20.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} within {timeout} s")
        time.sleep(0.02)


@unittest.skipUnless(LINUX_ENGINE, "mounts a tmpfs and reads the engine's memory in /proc")
class DiskTest(MirrorTestCase):
    """The data folder on a small tmpfs: a disk that is full, or fills up under a download."""

    def mount(self, size: int, name: str) -> Path:
        point = self.folder / name
        point.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(point)],
                              capture_output=True)
        if done.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + done.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", str(point)], capture_output=True)
        return point

    def fill(self, disk: Path) -> Path:
        """Takes every byte left on the disk."""
        filler = disk / "filler"
        with open(filler, "wb", buffering=0) as out:
            for chunk in (MIB, 4096, 1):
                try:
                    while True:
                        out.write(b"\0" * chunk)
                except OSError as error:
                    self.assertEqual(error.errno, errno.ENOSPC)
        return filler

    def test_a_full_disk_leaves_nothing_installed_and_says_why(self) -> None:
        page = 65536  # what arrives before the disk fills: whole pages of the tmpfs
        cases = [
            # name, file size, filled once the first bytes are on the disk, message
            ("no room from the start", 2 * MIB, False, "Недостаточно места на диске: нужно 2 МБ, свободно 1 МБ"),
            # The last bytes sat in a buffer and were lost at the close, unnoticed.
            ("filled up, the last bytes lost at the flush", page + 100, True, "Не удалось сохранить файлы модели: "
             "запись на диск не удалась"),
            ("filled up in the middle", page + 300_000, True, "Не удалось сохранить файлы модели: "
             "запись на диск не удалась"),
        ]
        for number, (name, size, fill, message) in enumerate(cases):
            with self.subTest(name):
                self.home = self.mount(MIB, f"disk-{number}") / "home"
                self.models = self.home / "models"
                file = self.publish("model.bin", size, stall_after=page, resume_after_stall=True)
                self.server.release.clear()
                self.server.seen.clear()
                with DemoSession(self.home, self.catalogue([file])) as engine:
                    engine.send("download", model="mirror")
                    filler = None
                    if fill:
                        staged = self.models / "mirror.part" / "model.bin"
                        wait_until(lambda: staged.exists() and staged.stat().st_size == page, "the first bytes staged")
                        filler = self.fill(self.home.parent)
                    self.server.release.set()
                    error = engine.wait_for(("downloaded", "error"))
                    self.assertEqual(error.get("where"), "download", error)
                    self.assertTrue(error["message"].startswith("Не удалось скачать модель «mirror»: " + message),
                                    error["message"])
                    self.assertFalse((self.models / "mirror").exists())
                    self.assertFalse((self.models / "mirror.rev").exists())
                    if not fill:
                        self.assertEqual(self.server.seen, [])
                        continue
                    # With room again, the next attempt builds on what reached the disk.
                    filler.unlink()
                    engine.send("download", model="mirror")
                    self.assertEqual(engine.wait_for(("downloaded", "error"))["event"], "downloaded")
                    self.assertInstalled(file)
                    self.assertEqual(self.server.seen[-1], ("/model.bin", f"bytes={page}-"))

    def test_a_large_download_holds_no_more_memory_than_a_small_one(self) -> None:
        file = self.publish("large.bin", 96 * MIB)
        with DemoSession(self.home, self.catalogue([file])) as engine:
            status = Path(f"/proc/{engine.process.pid}/status")
            peak = lambda: int(next(line.split()[1] for line in status.read_text().splitlines()
                                    if line.startswith("VmHWM:"))) * 1024
            before = peak()
            engine.send("download", model="mirror")
            self.assertEqual(engine.wait_for("downloaded", timeout=120)["event"], "downloaded")
            # The file was once read whole into memory to be written again. A third of its size
            # leaves room for what a sanitizer's build keeps beside the engine's own memory.
            self.assertLess(peak() - before, file["size"] // 3)
        self.assertInstalled(file)


class SharedFolderTest(unittest.TestCase):
    """One engine per data folder; outside readers of its files lose it nothing."""

    def setUp(self) -> None:
        temp = tempfile.TemporaryDirectory()
        self.addCleanup(temp.cleanup)
        self.home = Path(temp.name) / "home"

    def test_a_second_engine_on_the_same_folder_says_so_and_ends(self) -> None:
        with DemoSession(self.home) as first:
            first.ask("config", "config", patch={"theme": "light"})
            second = subprocess.run(engine_command(), input=b'{"cmd": "config", "patch": {"theme": "dark"}}\n',
                                    capture_output=True, timeout=60,
                                    env={**os.environ, **DEMO, "VOXATE_ENGINE_HOME": str(self.home)})
            self.assertNotEqual(second.returncode, 0)
            events = [json.loads(line) for line in second.stdout.splitlines()]
            self.assertEqual([(e["event"], e.get("where")) for e in events], [("error", "startup")])
            self.assertIn("уже работает с этой папкой данных", events[0]["message"])
            self.assertEqual(first.ask("config", "config", patch={"scheme": "ocean"})["config"],
                             {"theme": "light", "scheme": "ocean"})
        self.assertEqual(json.loads((self.home / "config.json").read_text()), {"theme": "light", "scheme": "ocean"})
        # Once the first has ended, the folder is free again.
        with DemoSession(self.home) as again:
            self.assertEqual(again.seen[0]["config"], {"theme": "light", "scheme": "ocean"})

    def test_an_outside_lock_on_the_history_loses_no_dictation(self) -> None:
        database = self.home / "history.sqlite3"
        for held_at_start in (False, True):
            with self.subTest(held_at_start=held_at_start):
                shutil.rmtree(self.home, ignore_errors=True)
                self.home.mkdir(parents=True)
                outside = sqlite3.connect(database, isolation_level=None, check_same_thread=False)
                outside.execute("CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY, text TEXT NOT NULL,"
                                " at REAL NOT NULL, audio_sec REAL NOT NULL)")
                if held_at_start:
                    outside.execute("BEGIN EXCLUSIVE")
                engine = DemoSession(self.home)
                try:
                    if held_at_start:
                        engine.dictate(0.6)
                        outside.execute("COMMIT")
                    else:
                        engine.dictate(0.6)
                        # A backup tool holding the file for a moment, as the dictations come.
                        outside.execute("BEGIN EXCLUSIVE")
                        threading.Timer(1.0, outside.execute, ["COMMIT"]).start()
                        for _ in range(3):
                            engine.dictate(0.6)
                    count = 1 if held_at_start else 4
                    self.assertEqual(engine.ask("history", "history")["total"], count)
                finally:
                    self.assertEqual(engine.close(), 0)
                time.sleep(0.1)
                with sqlite3.connect(database) as db:
                    self.assertEqual(db.execute("SELECT COUNT(*) FROM history").fetchone(), (count,))
                db.close()
                outside.close()


class CatalogueSourceTest(MirrorTestCase):
    """A catalogue at an address: read off the start, kept in the data folder for a start without
    the network, and its failure reported without losing the one in use."""

    def serve_catalogue(self) -> dict[str, str]:
        file = self.publish("model.bin", 30_000)
        document = {"models": [{"id": "mirror", "title": "Зеркало", "backend": "demo", "files": [file]}]}
        self.server.routes["/catalogue.json"] = Route(json.dumps(document).encode())
        # A scheme in capitals is an address all the same, not a file's path.
        return {"VOXATE_CATALOGUE": self.server.url("/catalogue.json").replace("http://", "HTTP://")}

    def test_a_catalogue_that_cannot_be_reached_keeps_the_one_in_use(self) -> None:
        env = self.serve_catalogue()
        with DemoSession(self.home, env) as engine:
            # Read in the background, it comes as a `models` event, as any late catalogue does.
            wait_until(lambda: any(e["event"] == "models" and "mirror" in [m["id"] for m in e["models"]]
                                   for e in engine.seen), "the catalogue read")
            engine.send("download", model="mirror")
            engine.wait_for("downloaded")
            self.assertIn(("/catalogue.json", None), self.server.seen)
            for status in (500, 404):
                with self.subTest(status=status):
                    self.server.routes["/catalogue.json"].status = status
                    error = engine.ask("check_updates", "error")
                    self.assertEqual((error["where"], error["message"]),
                                     ("download", "Не удалось проверить обновления: каталог моделей недоступен"))
                    models = engine.ask("models", "models")["models"]
                    self.assertEqual([(m["id"], m["installed"]) for m in models], [("mirror", True), ("demo", True)])
            engine.send("config", patch={"model": "mirror"})
            self.assertEqual(engine.state("idle")["model"], "mirror")
        # Started again without the catalogue's server: the kept copy serves.
        self.server.routes["/catalogue.json"].status = 500
        with DemoSession(self.home, env) as engine:
            self.assertEqual(engine.seen[-1]["model"], "mirror")
            models = engine.ask("models", "models")["models"]
            self.assertEqual([(m["id"], m["installed"]) for m in models], [("mirror", True), ("demo", True)])

    def test_a_catalogue_that_trickles_holds_up_nothing(self) -> None:
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        stop = threading.Event()
        self.addCleanup(stop.set)

        def trickle() -> None:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with connection:
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{")
                while not stop.wait(0.5):
                    try:
                        connection.sendall(b" ")
                    except OSError:
                        return

        threading.Thread(target=trickle, daemon=True).start()
        url = f"http://127.0.0.1:{listener.getsockname()[1]}/catalogue.json"
        with EngineSession({**DEMO, "VOXATE_CATALOGUE": url}, home=self.home) as engine:
            self.assertEqual(engine.wait_for("hello")["event"], "hello")
            self.assertEqual(engine.state("idle")["model"], "demo")
            engine.send("history")
            self.assertEqual(engine.wait_for("history")["total"], 0)
            self.assertEqual(engine.close(), 0)


@unittest.skipUnless(LINUX_ENGINE, "file permissions, and a user other than root, of Linux")
class UnreadableConfigTest(unittest.TestCase):
    def test_a_configuration_that_cannot_be_read_is_reported_and_left_alone(self) -> None:
        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            root.chmod(0o755)
            program = shutil.copy(ENGINE, root / "voxate-engine")
            home = root / "home"
            home.mkdir(mode=0o777)
            home.chmod(0o777)
            config = home / "config.json"
            config.write_text('{"theme": "light", "hotkey": "Ctrl+Alt+Space"}')
            config.chmod(0)
            # Root reads any file: the engine runs as another user then.
            command = [str(program)]
            if os.geteuid() == 0:
                command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
            done = subprocess.run(command, input=b'{"cmd": "config", "patch": {"theme": "dark"}}\n',
                                  capture_output=True, timeout=30,
                                  env={**DEMO, "PATH": "/usr/bin:/bin", "VOXATE_ENGINE_HOME": str(home)})
            self.assertEqual(done.returncode, 0, done.stderr)
            events = [json.loads(line) for line in done.stdout.splitlines()]
            errors = [(e["where"], e["message"].split(":")[0]) for e in events if e["event"] == "error"]
            self.assertEqual(errors, [("config", "Не удалось прочитать настройки (config.json)"),
                                      ("config", "Не удалось сохранить настройки")])
            self.assertEqual(config.read_text(), '{"theme": "light", "hotkey": "Ctrl+Alt+Space"}')
            self.assertEqual(config.stat().st_mode & 0o777, 0)
            self.assertEqual(sorted(p.name for p in home.glob("config.json*")), ["config.json"])


if __name__ == "__main__":
    unittest.main()
