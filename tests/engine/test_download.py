"""Model downloads against a real HTTP server on 127.0.0.1, into a real temporary folder."""

from __future__ import annotations

import hashlib
import http.server
import logging
import os
import random
import re
import socket
import struct
import tempfile
import threading
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Any
from unittest import mock

import download
from download import DownloadCancelled, DownloadError, RemoteFile, fetch_model

KIB = 1024
WAIT = 30.0  # network timeout for calls that shouldn't time out, even on a busy machine
QUIET = logging.NullHandler()


def setUpModule() -> None:
    # The engine's warnings would otherwise land in the test output.
    logging.getLogger("engine").addHandler(QUIET)


def tearDownModule() -> None:
    logging.getLogger("engine").removeHandler(QUIET)


# --- A small model server -----------------------------------------------------------------


@dataclass
class Route:
    """What the server does for one path."""

    data: bytes
    status: int = 200
    ignore_range: bool = False
    send_length: bool = True
    cut_after: int | None = None  # body bytes sent before hanging up
    stall_after: int | None = None  # body bytes sent before going quiet until released
    reset_after_stall: bool = True  # then drop the connection with a reset, or close it
    location: str | None = None  # answer with a redirect there


class ModelServer(http.server.ThreadingHTTPServer):
    """Serves in-memory files, honouring `Range: bytes=N-` as a real mirror would."""

    daemon_threads = True

    def __init__(self) -> None:
        super().__init__(("127.0.0.1", 0), RangeHandler)
        self.routes: dict[str, Route] = {}
        self.seen: list[tuple[str, str | None]] = []  # path and Range header of every request
        self.agents: set[str] = set()
        self.release = threading.Event()

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.server_port}{path}"


class RangeHandler(http.server.BaseHTTPRequestHandler):
    server: ModelServer

    def do_GET(self) -> None:
        self.server.seen.append((self.path, self.headers.get("Range")))
        self.server.agents.add(self.headers.get("User-Agent", ""))
        route = self.server.routes.get(self.path)
        if route is None or route.status != 200:
            self.send_error(404 if route is None else route.status)
            return
        if route.location:
            self.send_response(302)
            self.send_header("Location", route.location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start = self.range_start(route)
        if start is not None and start >= len(route.data):
            self.send_error(416)
            return
        if start is None:
            self.send_response(200)
            body = route.data
        else:
            self.send_response(206)
            size = len(route.data)
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
            body = route.data[start:]
        if route.send_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.send_body(route, body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading, as it should for a body longer than announced

    def range_start(self, route: Route) -> int | None:
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if match is None or route.ignore_range:
            return None
        return int(match[1])

    def send_body(self, route: Route, body: bytes) -> None:
        # HTTP/1.0: returning closes the connection, which ends a body cut short.
        if route.cut_after is not None:
            self.wfile.write(body[: route.cut_after])
        elif route.stall_after is not None:
            self.wfile.write(body[: route.stall_after])
            self.wfile.flush()
            self.server.release.wait(WAIT)
            if route.reset_after_stall:
                # The client's waiting read fails instead of seeing the end of the body.
                linger_none = struct.pack("ii", 1, 0)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger_none)
                self.connection.close()
        else:
            self.wfile.write(body)

    def log_message(self, format: str, *args: Any) -> None:
        pass


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def snapshot(folder: Path) -> dict[str, bytes]:
    return {
        path.relative_to(folder).as_posix(): path.read_bytes()
        for path in folder.rglob("*")
        if path.is_file()
    }


def every_chunk_reported() -> Any:
    """Progress on every chunk, not a few times a second: what it reports, not when."""
    return mock.patch.object(download, "PROGRESS_INTERVAL", 0)


def staging_of(target: Path) -> Path:
    return target.with_name(target.name + ".part")


class ServedTestCase(unittest.TestCase):
    """A model server shared by the class, reset for each test, and a temporary folder."""

    server: ModelServer

    @classmethod
    def setUpClass(cls) -> None:
        cls.server = ModelServer()
        threading.Thread(target=cls.server.serve_forever, args=(0.05,), daemon=True).start()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.release.set()
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self) -> None:
        self.server.routes.clear()
        self.server.seen.clear()
        self.server.agents.clear()
        self.server.release.clear()
        self.addCleanup(self.server.release.set)  # frees a handler a failed test left stalled
        temp = tempfile.TemporaryDirectory()
        self.addCleanup(temp.cleanup)
        self.folder = Path(temp.name)


class DownloadTestCase(ServedTestCase):
    def publish(self, name: str, size: int, **behaviour: Any) -> RemoteFile:
        data = random.Random(name).randbytes(size)
        self.server.routes["/" + name] = Route(data, **behaviour)
        return RemoteFile(name, self.server.url("/" + name), size, sha256(data))

    def route(self, file: RemoteFile) -> Route:
        return self.server.routes["/" + file.name]

    def fetch(
        self,
        target: Path,
        *files: RemoteFile,
        cancelled: threading.Event | None = None,
        timeout: float = WAIT,
    ) -> list[tuple[int, int]]:
        """Runs a download and returns its progress reports."""
        reports: list[tuple[int, int]] = []
        fetch_model(
            files,
            target,
            on_progress=lambda done, total: reports.append((done, total)),
            cancelled=cancelled or threading.Event(),
            timeout=timeout,
        )
        return reports

    def place_old_model(self, target: Path) -> dict[str, bytes]:
        (target / "sub").mkdir(parents=True)
        (target / "old.bin").write_bytes(b"old weights")
        (target / "sub" / "extra.txt").write_bytes(b"left from an old version")
        return snapshot(target)

    def assertInstalled(self, target: Path, *files: RemoteFile) -> None:
        installed = snapshot(target)
        self.assertEqual(sorted(installed), sorted(file.name for file in files))
        for file in files:
            self.assertEqual(sha256(installed[file.name]), file.sha256, file.name)
        self.assertFalse(staging_of(target).exists())
        self.assertFalse(target.with_name(target.name + ".old").exists())


# --- Tests ----------------------------------------------------------------------------------


class InstallTest(DownloadTestCase):
    def test_two_files_arrive_whole_with_rising_progress(self) -> None:
        files = (self.publish("model.bin", 300 * KIB), self.publish("vocab.txt", 200 * KIB + 123))
        total = sum(file.size for file in files)
        target = self.folder / "models" / "voxate"

        with every_chunk_reported():
            reports = self.fetch(target, *files)

        self.assertInstalled(target, *files)
        self.assertGreater(len(reports), 3)
        self.assertEqual(reports[0], (0, total))
        self.assertEqual(reports[-1], (total, total))
        self.assertEqual([done for done, _ in reports], sorted(done for done, _ in reports))
        self.assertEqual({reported_total for _, reported_total in reports}, {total})
        self.assertEqual([done for done, _ in reports].count(total), 1)
        self.assertEqual(self.server.seen, [("/model.bin", None), ("/vocab.txt", None)])
        self.assertEqual(self.server.agents, {"Voxate-engine"})

    def test_reinstall_replaces_the_old_model_whole(self) -> None:
        file = self.publish("model.bin", 300 * KIB)
        target = self.folder / "voxate"
        self.place_old_model(target)

        self.fetch(target, file)

        self.assertInstalled(target, file)

    def test_failed_install_puts_the_old_model_back(self) -> None:
        file = self.publish("model.bin", 300 * KIB)
        target = self.folder / "voxate"
        old = self.place_old_model(target)
        real_replace = os.replace

        def replace(source: Any, destination: Any) -> None:
            if Path(source) == staging_of(target):
                raise PermissionError(13, "Access is denied")
            real_replace(source, destination)

        with mock.patch.object(download.os, "replace", replace):
            with self.assertRaises(DownloadError) as caught:
                self.fetch(target, file)
        self.assertTrue(str(caught.exception).startswith("Не удалось установить модель"))
        self.assertEqual(snapshot(target), old)
        self.assertEqual(snapshot(staging_of(target)), {"model.bin": self.route(file).data})

        # The verified files wait in the staging folder: the next try only installs them.
        self.server.seen.clear()
        self.fetch(target, file)
        self.assertEqual(self.server.seen, [])
        self.assertInstalled(target, file)


class ResumeTest(DownloadTestCase):
    def test_truncated_transfer_resumes_with_the_rest(self) -> None:
        cut = 100 * KIB
        for server_ignores_range in (False, True):
            with self.subTest(server_ignores_range=server_ignores_range):
                target = self.folder / f"model-{server_ignores_range}"
                whole = self.publish("model.bin", 300 * KIB)
                torn = self.publish("vocab.bin", 250 * KIB, cut_after=cut)

                with self.assertRaises(DownloadError) as caught:
                    self.fetch(target, whole, torn)
                self.assertTrue(str(caught.exception).startswith("Загрузка прервалась"))
                self.assertFalse(target.exists())
                self.assertEqual((staging_of(target) / "vocab.bin").stat().st_size, cut)

                self.route(torn).cut_after = None
                self.route(torn).ignore_range = server_ignores_range
                self.server.seen.clear()
                reports = self.fetch(target, whole, torn)

                # The complete file is not fetched again; the torn one asks for its rest only.
                self.assertEqual(self.server.seen, [("/vocab.bin", f"bytes={cut}-")])
                self.assertEqual(reports[0], (whole.size + cut, whole.size + torn.size))
                self.assertInstalled(target, whole, torn)

    def test_unusable_leftovers_are_not_built_on(self) -> None:
        file = self.publish("model.bin", 200 * KIB)
        cases = {
            "full size, other bytes": {"model.bin": bytes(file.size)},
            "longer than the file": {"model.bin": self.route(file).data + b"tail"},
            "a file the model no longer has": {"vocab-v1.bin": b"old vocabulary"},
        }
        for case, staged in cases.items():
            with self.subTest(case):
                target = self.folder / case
                staging_of(target).mkdir()
                for name, data in staged.items():
                    (staging_of(target) / name).write_bytes(data)
                self.server.seen.clear()

                self.fetch(target, file)

                self.assertEqual(self.server.seen, [("/model.bin", None)])
                self.assertInstalled(target, file)


class FailureTest(DownloadTestCase):
    def assertFailsCleanly(
        self, target: Path, files: tuple[RemoteFile, ...], timeout: float = WAIT
    ) -> DownloadError:
        """Fails without touching the model already installed."""
        old = self.place_old_model(target)
        with self.assertRaises(DownloadError) as caught:
            self.fetch(target, *files, timeout=timeout)
        self.assertNotIsInstance(caught.exception, DownloadCancelled)
        self.assertEqual(snapshot(target), old)
        return caught.exception

    def test_damaged_file_is_refused_and_dropped(self) -> None:
        size = 300 * KIB
        cases = {
            "other bytes": (dict(), lambda data: data[:-1] + b"!", "контрольная сумма не совпала"),
            "longer, announced": (dict(), lambda data: data + b"tail", "размер не совпал"),
            "longer, unannounced": (dict(send_length=False), lambda data: data + b"x" * KIB,
                                    "размер не совпал"),
        }
        for case, (behaviour, damage, complaint) in cases.items():
            with self.subTest(case):
                target = self.folder / case
                file = self.publish("model.bin", size, **behaviour)
                self.route(file).data = damage(self.route(file).data)

                error = self.assertFailsCleanly(target, (file,))

                self.assertEqual(str(error).split(":")[0], "Файл «model.bin» повреждён", str(error))
                self.assertIn(complaint, str(error))
                self.assertFalse(staging_of(target).exists())

    def test_server_and_connection_errors_are_explained(self) -> None:
        nothing_listens = socket.socket()  # bound, never listening: connections are refused
        self.addCleanup(nothing_listens.close)
        nothing_listens.bind(("127.0.0.1", 0))
        refused_url = f"http://127.0.0.1:{nothing_listens.getsockname()[1]}/model.bin"
        never_answers = socket.socket()  # takes the connection, never says a word
        self.addCleanup(never_answers.close)
        never_answers.bind(("127.0.0.1", 0))
        never_answers.listen()
        silent_url = f"http://127.0.0.1:{never_answers.getsockname()[1]}/model.bin"
        good = self.publish("model.bin", 100 * KIB)
        cases = {
            "404": (good._replace(url=self.server.url("/missing.bin")), WAIT,
                    "Сервер ответил 404 Not Found"),
            "500": (self.publish("broken.bin", KIB, status=500), WAIT,
                    "Сервер ответил 500 Internal Server Error"),
            "refused": (good._replace(url=refused_url), WAIT, "Нет соединения с сервером: "),
            "silent": (good._replace(url=silent_url), 0.5,
                       "Нет соединения с сервером: сервер не отвечает"),
            "redirect to ftp": (
                self.publish("moved.bin", KIB, location="ftp://127.0.0.1/moved.bin"), WAIT,
                "Сервер перенаправил загрузку на недопустимый адрес",
            ),
        }
        for case, (file, timeout, message) in cases.items():
            with self.subTest(case):
                target = self.folder / case
                error = self.assertFailsCleanly(target, (file,), timeout)
                self.assertTrue(str(error).startswith(message), str(error))
                self.assertFalse(staging_of(target).exists())


class CancelTest(DownloadTestCase):
    def test_cancel_while_bytes_flow_stops_at_the_next_chunk(self) -> None:
        file = self.publish("model.bin", 300 * KIB)
        target = self.folder / "voxate"
        cancelled = threading.Event()
        seen_done: list[int] = []

        def cancel_once_bytes_arrive(done: int, total: int) -> None:
            seen_done.append(done)
            if done:
                cancelled.set()

        with every_chunk_reported(), self.assertRaises(DownloadCancelled) as caught:
            fetch_model([file], target, on_progress=cancel_once_bytes_arrive, cancelled=cancelled)

        self.assertEqual(str(caught.exception), "Загрузка отменена")
        self.assertEqual(len(seen_done), 2)
        self.assertResumesFrom(target, file, seen_done[-1])

    def test_cancel_while_a_read_waits_is_still_a_cancel(self) -> None:
        # The waiting read ends with the connection (on a real stalled mirror: with the socket
        # timeout), failing or seeing the end of the body; neither is a network error to report.
        stall = 100 * KIB
        for reset in (True, False):
            with self.subTest(reset=reset):
                file = self.publish(
                    "model.bin", 300 * KIB, stall_after=stall, reset_after_stall=reset
                )
                target = self.folder / f"voxate-{reset}"

                outcome = self.cancel_in_the_stall(file, target, stall)

                self.assertEqual([type(error) for error in outcome], [DownloadCancelled])
                self.route(file).stall_after = None
                self.assertResumesFrom(target, file, stall)

    def cancel_in_the_stall(
        self, file: RemoteFile, target: Path, stall: int
    ) -> list[BaseException]:
        """Cancels once the client has read all the server sent, then lets the server go on."""
        self.server.release.clear()
        cancelled = threading.Event()
        caught_up = threading.Event()
        outcome: list[BaseException] = []

        def note_progress(done: int, total: int) -> None:
            if done == stall:
                caught_up.set()  # the next read waits

        def run() -> None:
            try:
                fetch_model([file], target, on_progress=note_progress, cancelled=cancelled)
            except BaseException as error:
                outcome.append(error)

        worker = threading.Thread(target=run)
        with every_chunk_reported():
            worker.start()
            self.assertTrue(caught_up.wait(WAIT))
            cancelled.set()
            self.server.release.set()
            worker.join(WAIT)
        self.assertFalse(worker.is_alive())
        return outcome

    def assertResumesFrom(self, target: Path, file: RemoteFile, kept: int) -> None:
        """The cancelled part stayed staged, and the next attempt asks for the rest only."""
        self.assertFalse(target.exists())
        self.assertTrue(0 < kept < file.size, kept)
        self.assertEqual((staging_of(target) / file.name).stat().st_size, kept)
        self.server.seen.clear()
        self.fetch(target, file)
        self.assertEqual(self.server.seen, [("/model.bin", f"bytes={kept}-")])
        self.assertInstalled(target, file)


class CatalogueCheckTest(DownloadTestCase):
    def test_bad_entries_are_refused_before_any_network_access(self) -> None:
        good = self.publish("model.bin", KIB)
        bad_names = ["", ".", "..", "../evil.bin", "sub/model.bin", "..\\evil.bin", "c:evil.bin",
                     ".. ", "model.bin.", "mod\0el.bin"]
        bad_urls = ["ftp://127.0.0.1/model.bin", "file:///etc/passwd", "http://",
                    "127.0.0.1/model.bin", "http://127.0.0.1:port/model.bin"]
        cases: list[tuple[RemoteFile, ...]] = [
            (),
            *[(good._replace(name=name),) for name in bad_names],
            *[(good._replace(url=url),) for url in bad_urls],
            (good, good._replace(name="MODEL.bin")),
            (good._replace(size=-1),),
            (good._replace(sha256=good.sha256[:-1]),),
            (good._replace(sha256="z" * 64),),
        ]
        for files in cases:
            with self.subTest(files=files):
                reports: list[tuple[int, int]] = []
                with self.assertRaises(DownloadError):
                    fetch_model(files, self.folder / "models" / "voxate",
                                on_progress=lambda *report: reports.append(report),
                                cancelled=threading.Event())
                self.assertEqual(reports, [])
        self.assertEqual(self.server.seen, [])
        self.assertEqual(list(self.folder.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
