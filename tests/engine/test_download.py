"""Model downloads through the engine: a catalogue file names files on a real HTTP server on
127.0.0.1 (model_mirror.py), the engine fetches them into its real data folder, and what it
reports and leaves on disk is checked from the outside."""

from __future__ import annotations

import json
import os
import random
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path
from typing import Any

from engine_session import UNDER_WINE, DemoSession, EngineSession
from model_mirror import ModelServer, Route, ServedTestCase, sha256

POCKETSPHINX = Path("/usr/share/pocketsphinx/model/en-us")

KIB = 1024


def snapshot(folder: Path) -> dict[str, bytes]:
    return {
        path.relative_to(folder).as_posix(): path.read_bytes()
        for path in folder.rglob("*")
        if path.is_file()
    }


class MirrorTestCase(ServedTestCase):
    """A catalogue of one model, "mirror", whose files the test publishes on the server."""

    def setUp(self) -> None:
        super().setUp()
        self.home = self.folder / "home"
        self.models = self.home / "models"

    def publish(self, name: str, size: int, **behaviour: Any) -> dict[str, Any]:
        data = random.Random(name).randbytes(size)
        self.server.routes["/" + name] = Route(data, **behaviour)
        return {"name": name, "url": self.server.url("/" + name), "size": size, "sha256": sha256(data)}

    def route(self, file: dict[str, Any]) -> Route:
        return self.server.routes["/" + file["name"]]

    def catalogue(self, files: list[dict[str, Any]], revision: int = 1,
                  backend: str = "demo") -> dict[str, str]:
        path = self.folder / "catalogue.json"
        path.write_text(json.dumps({"models": [
            {"id": "mirror", "title": "Зеркало", "backend": backend, "revision": revision, "files": files}]}))
        return {"VOXATE_CATALOGUE": str(path)}

    def download(self, files: list[dict[str, Any]], revision: int = 1) -> dict[str, Any]:
        """One download of the model by a freshly started engine: `downloaded` or `error`."""
        with DemoSession(self.home, self.catalogue(files, revision)) as engine:
            engine.send("download", model="mirror")
            return engine.wait_for(("downloaded", "error"))

    def place_old_model(self) -> dict[str, bytes]:
        """An older revision of the model on disk, with files the new one no longer has."""
        model = self.models / "mirror"
        (model / "sub").mkdir(parents=True)
        (model / "old.bin").write_bytes(b"old weights")
        (model / "sub" / "extra.txt").write_bytes(b"left from an old version")
        (self.models / "mirror.rev").write_text("1")
        return snapshot(model)

    def assertInstalled(self, *files: dict[str, Any]) -> None:
        installed = snapshot(self.models / "mirror")
        self.assertEqual(sorted(installed), sorted(file["name"] for file in files))
        for file in files:
            self.assertEqual(sha256(installed[file["name"]]), file["sha256"], file["name"])
        self.assertFalse((self.models / "mirror.part").exists())
        self.assertFalse((self.models / "mirror.old").exists())


class DownloadTest(MirrorTestCase):
    def test_a_download_installs_reports_updates_and_deletes(self) -> None:
        files = [self.publish("a.bin", 700 * KIB), self.publish("b.txt", 1234)]
        total = 700 * KIB + 1234
        env = self.catalogue(files)
        with DemoSession(self.home, env) as engine:
            listed = engine.ask("models", "models")["models"]
            self.assertEqual([(m["id"], m["installed"], m.get("remote_size")) for m in listed],
                             [("mirror", False, total), ("demo", True, None)])
            engine.send("download", model="mirror")
            engine.wait_for("downloaded")
            progress = [(e["done"], e["total"]) for e in engine.seen if e["event"] == "progress"]
            self.assertEqual(progress[0], (0, total))
            self.assertEqual(progress[-1], (total, total))
            self.assertEqual(progress, sorted(progress))
            self.assertEqual(self.server.agents, {"Voxate-engine"})
            self.assertEqual(self.server.seen, [("/a.bin", None), ("/b.txt", None)])
            self.assertInstalled(*files)
            self.assertEqual((self.models / "mirror.rev").read_text(), "1")
            entry = engine.ask("models", "models")["models"][0]
            self.assertEqual((entry["installed"], entry["size"]), (True, total))
            self.assertEqual(engine.ask("check_updates", "updates")["updates"], [])

            self.catalogue(files, revision=2)
            self.assertEqual(engine.ask("check_updates", "updates")["updates"], ["mirror"])
            self.assertEqual(engine.ask("delete", "deleted", model="mirror"), {"event": "deleted", "model": "mirror"})
            self.assertFalse((self.models / "mirror").exists())

    def test_a_new_revision_replaces_the_old_model_whole(self) -> None:
        self.place_old_model()
        file = self.publish("model.bin", 300 * KIB)
        self.assertEqual(self.download([file], revision=2)["event"], "downloaded")
        self.assertInstalled(file)
        self.assertEqual((self.models / "mirror.rev").read_text(), "2")

    def test_a_redirect_to_another_http_address_is_followed(self) -> None:
        file = self.publish("model.bin", 30_000)
        self.server.routes["/moved.bin"] = Route(b"", location=file["url"])
        self.assertEqual(self.download([{**file, "url": self.server.url("/moved.bin")}])["event"],
                         "downloaded")
        self.assertInstalled(file)

    def test_a_switch_to_a_model_not_on_disk_downloads_it_first(self) -> None:
        env = self.catalogue([self.publish("w.bin", 50_000)])
        with DemoSession(self.home, env) as engine:
            engine.send("config", patch={"model": "mirror"})
            engine.wait_for("downloaded")
            self.assertEqual(engine.state("idle")["model"], "mirror")


@unittest.skipUnless(shutil.which("openssl") and not UNDER_WINE,
                     "a certificate of the test's own, which only the Linux engine can be told to trust")
class SecureRedirectTest(MirrorTestCase):
    """The catalogue carries the checksums: a file's address at https is never given up for http."""

    def setUp(self) -> None:
        super().setUp()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-keyout", str(self.folder / "key.pem"), "-out", str(self.folder / "cert.pem"),
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.folder / "cert.pem", self.folder / "key.pem")
        self.secure = ModelServer()
        self.secure.socket = context.wrap_socket(self.secure.socket, server_side=True)
        threading.Thread(target=self.secure.serve_forever, args=(0.05,), daemon=True).start()
        self.addCleanup(self.secure.server_close)
        self.addCleanup(self.secure.shutdown)

    def secure_url(self, path: str) -> str:
        return f"https://127.0.0.1:{self.secure.server_port}{path}"

    def test_a_redirect_from_https_to_http_is_refused(self) -> None:
        file = self.publish("model.bin", 30_000)
        self.secure.routes["/model.bin"] = self.route(file)
        self.secure.routes["/to-http.bin"] = Route(b"", location=file["url"])
        self.secure.routes["/to-https.bin"] = Route(b"", location=self.secure_url("/model.bin"))
        self.server.routes["/up.bin"] = Route(b"", location=self.secure_url("/model.bin"))
        cases = [
            ("https to http", self.secure_url("/to-http.bin"), "Сервер перенаправил загрузку на недопустимый адрес"),
            ("https to https", self.secure_url("/to-https.bin"), None),
            ("http to https", self.server.url("/up.bin"), None),
        ]
        for number, (name, url, message) in enumerate(cases):
            with self.subTest(name):
                self.home = self.folder / f"home-{number}"
                self.models = self.home / "models"
                self.server.seen.clear()
                with DemoSession(self.home, {**self.catalogue([{**file, "url": url}]),
                                             "VOXATE_CA_FILE": str(self.folder / "cert.pem")}) as engine:
                    engine.send("download", model="mirror")
                    answer = engine.wait_for(("downloaded", "error"))
                if message is None:
                    self.assertEqual(answer["event"], "downloaded", answer)
                    self.assertInstalled(file)
                else:
                    self.assertEqual(answer.get("where"), "download", answer)
                    self.assertIn(message, answer["message"])
                    self.assertNotIn(("/model.bin", None), self.server.seen)
                    self.assertFalse((self.models / "mirror").exists())


class SwitchTest(MirrorTestCase):
    """Switches between the demo model, in use, and the mirror's model."""

    def test_a_failed_switch_keeps_the_model_in_use_and_says_so(self) -> None:
        cases = [
            ("the download fails", lambda: [{**self.publish("w.bin", KIB), "url": self.server.url("/gone.bin")}],
             "demo"),
            ("the model does not load", lambda: [self.publish("w.bin", KIB)], "pocketsphinx"),
        ]
        for number, (name, files, backend) in enumerate(cases):
            with self.subTest(name):
                home = self.folder / f"home-{number}"
                env = self.catalogue(files(), backend=backend)
                with DemoSession(home, env) as engine:
                    engine.send("config", patch={"model": "mirror"})
                    error = engine.wait_for("error")
                    self.assertEqual(error["where"], "load")
                    self.assertTrue(error["message"].startswith("Не удалось загрузить модель «mirror»: "))
                    # The app leaves its error state on this.
                    self.assertEqual(engine.state("idle")["model"], "demo")
                    self.assertEqual(engine.ask("models", "models")["active"], "demo")
                    engine.dictate(0.6)
                # The next start does not try the failed model again.
                self.server.seen.clear()
                with DemoSession(home, env) as engine:
                    started = [e for e in engine.seen if e["event"] == "state" and e["state"] == "idle"]
                    self.assertEqual(started[0]["model"], "demo")
                    self.assertNotIn("model", engine.ask("config", "config", patch={})["config"])
                self.assertEqual(self.server.seen, [])

    def test_a_stored_model_that_no_longer_loads_gives_way_at_start_to_one_on_disk(self) -> None:
        env = self.catalogue([self.publish("w.bin", KIB)], backend="pocketsphinx")
        (self.models / "mirror").mkdir(parents=True)
        (self.models / "mirror" / "w.bin").write_bytes(random.Random(1).randbytes(KIB))
        (self.models / "mirror.rev").write_text("1")
        (self.home / "config.json").write_text(json.dumps({"model": "mirror"}))
        with DemoSession(self.home, env) as engine:  # waits for "idle"
            errors = [e for e in engine.seen if e["event"] == "error"]
            self.assertEqual([e["where"] for e in errors], ["load"])
            idle = [e for e in engine.seen if e["event"] == "state" and e["state"] == "idle"]
            self.assertEqual(idle[0]["model"], "demo")
            engine.dictate(0.6)

    def test_the_model_in_use_asked_for_again_is_neither_loaded_again_nor_drops_the_recording(self) -> None:
        for recording in (False, True):
            with self.subTest(recording=recording), DemoSession(self.home) as engine:
                if recording:
                    engine.send("record_start")
                    engine.wait_for("level")
                start = len(engine.seen)
                engine.ask("config", "config", patch={"model": "demo"})
                if recording:
                    engine.send("record_stop")
                    engine.wait_for("result")  # the recording went on to its end
                self.assertEqual(engine.state("idle")["model"], "demo")
                states = [e["state"] for e in engine.seen[start:] if e["event"] == "state"]
                self.assertNotIn("loading", states)

    def test_a_switch_away_or_a_delete_ends_the_download_it_waits_for(self) -> None:
        # The mirror's file stalls after its first bytes until the test ends: only a cancel
        # ends its download.
        cases = [("a switch back", "config", {"patch": {"model": "demo"}}),
                 ("a delete of that model", "delete", {"model": "mirror"})]
        for number, (name, cmd, members) in enumerate(cases):
            with self.subTest(name):
                home = self.folder / f"home-{number}"
                env = self.catalogue([self.publish("slow.bin", 200_000, stall_after=64_000)])
                with DemoSession(home, env) as engine:
                    engine.send("config", patch={"model": "mirror"})
                    staged = home / "models" / "mirror.part" / "slow.bin"
                    deadline = time.monotonic() + 20
                    while not (staged.exists() and staged.stat().st_size > 0):
                        self.assertLess(time.monotonic(), deadline, "no bytes arrived")
                        time.sleep(0.05)
                    start = len(engine.seen)
                    engine.send(cmd, **members)
                    if cmd == "delete":
                        self.assertEqual(engine.wait_for("deleted")["model"], "mirror")
                    # The switch given up, the engine is back with the model in use, in either order.
                    idle = [e for e in engine.seen[start:] if e["event"] == "state" and e["state"] == "idle"]
                    self.assertEqual((idle or [engine.state("idle")])[-1]["model"], "demo")
                    self.assertEqual(engine.ask("models", "models")["active"], "demo")
                    engine.dictate(0.6)
                    self.assertEqual([e for e in engine.seen if e["event"] == "error"], [])
                    self.assertNotIn("model", engine.ask("config", "config", patch={})["config"])
                # Given up, what arrived is kept for the next attempt; deleted, it goes too.
                self.assertEqual((home / "models" / "mirror.part").exists(), cmd == "config")
                self.assertFalse((home / "models" / "mirror").exists())


class ResumeTest(MirrorTestCase):
    def test_a_torn_file_resumes_with_the_rest(self) -> None:
        cut = 100_000
        for server_ignores_range in (False, True):
            with self.subTest(server_ignores_range=server_ignores_range):
                self.models = self.folder / f"home-{server_ignores_range}" / "models"
                self.home = self.models.parent
                whole = self.publish("whole.bin", 40_000)
                torn = self.publish("torn.bin", 300_000, cut_after=cut)
                error = self.download([whole, torn])
                self.assertEqual(error["where"], "download")
                self.assertIn("Загрузка прервалась", error["message"])
                self.assertFalse((self.models / "mirror").exists())
                self.assertEqual((self.models / "mirror.part" / "torn.bin").stat().st_size, cut)

                self.route(torn).cut_after = None
                self.route(torn).ignore_range = server_ignores_range
                self.server.seen.clear()
                self.assertEqual(self.download([whole, torn])["event"], "downloaded")
                # The complete file is not fetched again; the torn one asks for its rest only.
                self.assertEqual(self.server.seen, [("/torn.bin", f"bytes={cut}-")])
                self.assertInstalled(whole, torn)

    def test_a_resumed_download_survives_a_monstrous_content_range(self) -> None:
        # A regular expression overflowed the stack on it, and the engine died.
        file = self.publish("model.bin", 200_000, content_range="bytes " + "1" * 60_000 + "-2/3")
        (self.models / "mirror.part").mkdir(parents=True)
        (self.models / "mirror.part" / "model.bin").write_bytes(self.route(file).data[:50_000])
        self.assertEqual(self.download([file])["event"], "downloaded")
        self.assertInstalled(file)

    def test_unusable_leftovers_are_not_built_on(self) -> None:
        file = self.publish("model.bin", 200 * KIB)
        cases = {
            "full size, other bytes": {"model.bin": bytes(file["size"])},
            "longer than the file": {"model.bin": self.route(file).data + b"tail"},
            "a file the model no longer has": {"vocab-v1.bin": b"old vocabulary"},
        }
        for case, staged in cases.items():
            with self.subTest(case):
                self.models = self.folder / case / "models"
                self.home = self.models.parent
                (self.models / "mirror.part").mkdir(parents=True)
                for name, data in staged.items():
                    (self.models / "mirror.part" / name).write_bytes(data)
                self.server.seen.clear()
                self.assertEqual(self.download([file])["event"], "downloaded")
                self.assertEqual(self.server.seen, [("/model.bin", None)])
                self.assertInstalled(file)


class FailureTest(MirrorTestCase):
    def assertFailsCleanly(self, home: Path, files: list[dict[str, Any]], message: str) -> None:
        """An error naming what went wrong, the model already installed left as it was, and
        nothing of the failed file kept to build on."""
        self.home, self.models = home, home / "models"
        old = self.place_old_model()
        error = self.download(files, revision=2)
        self.assertEqual(error["event"], "error")
        self.assertEqual(error["where"], "download")
        self.assertTrue(error["message"].startswith("Не удалось скачать модель «mirror»: " + message),
                        error["message"])
        self.assertEqual(snapshot(self.models / "mirror"), old)
        self.assertEqual((self.models / "mirror.rev").read_text(), "1")
        self.assertFalse((self.models / "mirror.part").exists())

    def test_damaged_files_and_failing_servers_are_explained(self) -> None:
        nothing_listens = socket.socket()  # bound, never listening: connections are refused
        self.addCleanup(nothing_listens.close)
        nothing_listens.bind(("127.0.0.1", 0))
        refused = f"http://127.0.0.1:{nothing_listens.getsockname()[1]}/model.bin"
        longer = self.publish("longer.bin", 30_000)
        self.route(longer).data += b"tail"
        unannounced = self.publish("unannounced.bin", 30_000, send_length=False)
        self.route(unannounced).data += b"x" * KIB
        good = self.publish("good.bin", 40_000)
        cases = [
            ([{**self.publish("damaged.bin", 5000), "sha256": "0" * 64}],
             "Файл «damaged.bin» повреждён: контрольная сумма не совпала"),
            ([longer], "Файл «longer.bin» повреждён: размер не совпал"),
            ([unannounced], "Файл «unannounced.bin» повреждён: размер не совпал"),
            ([{**good, "url": self.server.url("/missing.bin")}], "Сервер ответил 404"),
            ([self.publish("broken.bin", KIB, status=500)], "Сервер ответил 500"),
            ([{**good, "url": refused}], "Нет соединения с сервером: "),
            ([self.publish("moved.bin", KIB, location="ftp://127.0.0.1/moved.bin")],
             "Сервер перенаправил загрузку на недопустимый адрес"),
        ]
        for number, (files, message) in enumerate(cases):
            with self.subTest(message):
                self.assertFailsCleanly(self.folder / f"home-{number}", files, message)

    def test_quit_cancels_a_stalled_download_and_keeps_what_arrived(self) -> None:
        env = self.catalogue([self.publish("slow.bin", 200_000, stall_after=64_000)])
        engine = DemoSession(self.home, env)
        engine.send("download", model="mirror")
        staged = self.models / "mirror.part" / "slow.bin"
        deadline = time.monotonic() + 20
        while not (staged.exists() and staged.stat().st_size > 0):
            self.assertLess(time.monotonic(), deadline, "no bytes arrived")
            time.sleep(0.05)
        started = time.monotonic()
        self.assertEqual(engine.close(), 0)
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertGreater(staged.stat().st_size, 0)
        self.assertFalse((self.models / "mirror").exists())

        # The next attempt asks for the rest only.
        kept = staged.stat().st_size
        self.server.seen.clear()
        self.assertEqual(self.download([self.publish("slow.bin", 200_000)])["event"], "downloaded")
        self.assertEqual(self.server.seen, [("/slow.bin", f"bytes={kept}-")])


class CatalogueCheckTest(MirrorTestCase):
    def test_an_entry_that_could_write_or_fetch_elsewhere_is_not_offered(self) -> None:
        good = self.publish("model.bin", KIB)
        cases = [
            *[{**good, "name": name} for name in ["", "..", "../evil.bin", "sub/model.bin", "..\\evil.bin",
                                                  "con", "NUL.txt", "com1.bin", ".revision"]],
            *[{**good, "url": url} for url in ["ftp://127.0.0.1/model.bin", "file:///etc/passwd",
                                               # A regular expression overflowed the stack on it.
                                               self.server.url("/" + "a" * 100_000)]],
            {**good, "size": -1},
            # Sums of such sizes overflowed, and no model is that large.
            {**good, "size": 2**63 - 1},
            {**good, "size": 2**41},
            {**good, "sha256": "z" * 64},
        ]
        for file in cases:
            with self.subTest(file=file):
                with DemoSession(self.home, self.catalogue([file])) as engine:
                    self.assertEqual([m["id"] for m in engine.ask("models", "models")["models"]], ["demo"])
                    error = engine.ask("download", "error", model="mirror")
                    self.assertEqual(error["where"], "download")
        self.assertEqual(self.server.seen, [])
        self.assertFalse((self.models / "mirror.part").exists())

    def test_an_id_that_is_not_a_plain_name_is_not_offered_and_reaches_nothing(self) -> None:
        outside = self.folder / "outside"
        (outside / ".ssh").mkdir(parents=True)
        (outside / ".ssh" / "key").write_text("secret")
        good = self.publish("model.bin", KIB)
        ids = ["..", ".", str(outside), "../../../outside/.ssh", "../outside", "Mirror", "con", "nul.txt",
               "a" * 65, "mirror.", "mirror.part", "mirror.rev", "-mirror", "mi/rror", "mi\\rror", "c:mirror",
               "зеркало", ""]
        for number, model_id in enumerate(ids):
            with self.subTest(model_id=model_id):
                # models/../../../outside is the folder outside.
                home = self.folder / f"case-{number}" / "home"
                (home / "models").mkdir(parents=True)
                (home / "config.json").write_text('{"theme": "light"}')
                kept = lambda: {n: d for n, d in snapshot(home).items() if n == "config.json" or n.startswith("models")}
                before = kept()
                catalogue = self.folder / "catalogue.json"
                catalogue.write_text(json.dumps({"models": [
                    {"id": model_id, "backend": "demo", "files": [{**good, "name": "config.json"}]},
                    {"id": "mirror", "backend": "demo", "files": [good]}]}))
                with DemoSession(home, {"VOXATE_CATALOGUE": str(catalogue)}) as engine:
                    self.assertEqual([m["id"] for m in engine.ask("models", "models")["models"]], ["mirror", "demo"])
                    for cmd in ("download", "delete"):
                        error = engine.ask(cmd, "error", model=model_id)
                        self.assertEqual(error["message"], f"Модель «{model_id}» не найдена в каталоге")
                    self.assertTrue(any("catalogue entry skipped" in line for line in engine.log), engine.log)
                self.assertEqual(kept(), before)
                self.assertEqual((outside / ".ssh" / "key").read_text(), "secret")
                self.assertEqual(sorted(p.name for p in outside.iterdir()), [".ssh"])
        self.assertEqual(self.server.seen, [])


class RepeatTest(MirrorTestCase):
    """A request repeated, or for what is already so, does no work twice."""

    def test_a_download_of_an_installed_current_model_fetches_nothing(self) -> None:
        file = self.publish("model.bin", 50_000)
        self.assertEqual(self.download([file])["event"], "downloaded")
        self.server.seen.clear()
        self.assertEqual(self.download([file]), {"event": "downloaded", "model": "mirror"})
        self.assertEqual(self.server.seen, [])
        # A newer revision is fetched again.
        self.assertEqual(self.download([file], revision=2)["event"], "downloaded")
        self.assertEqual(self.server.seen, [("/model.bin", None)])

    @unittest.skipUnless(sys.platform == "linux" and not UNDER_WINE, "counts the engine's threads in /proc")
    def test_update_checks_asked_for_at_once_run_one_at_a_time(self) -> None:
        file = self.publish("model.bin", KIB)
        document = json.dumps({"models": [{"id": "mirror", "backend": "demo", "files": [file]}]}).encode()
        self.server.routes["/catalogue.json"] = Route(document)
        with DemoSession(self.home, {"VOXATE_CATALOGUE": self.server.url("/catalogue.json")}) as engine:
            engine.ask("check_updates", "updates")
            threads = len(os.listdir(f"/proc/{engine.process.pid}/task"))
            # The catalogue's server now answers only when released.
            self.server.routes["/catalogue.json"] = Route(document, stall_after=0, resume_after_stall=True)
            start = len(engine.seen)
            for _ in range(40):
                engine.send("check_updates")
            engine.ask("history", "history")
            self.assertLessEqual(len(os.listdir(f"/proc/{engine.process.pid}/task")), threads + 1)
            self.server.release.set()
            engine.wait_for("updates")
            # The requests during the check are answered by one more round after it.
            engine.wait_for("updates")
            self.assertNotIn("error", [e["event"] for e in engine.seen[start:]])


class RevisionTest(MirrorTestCase):
    def test_a_model_installed_just_before_a_crash_shows_no_update(self) -> None:
        # The state a crash leaves between the rename of the new folder and its revision's move.
        file = self.publish("model.bin", 20_000)
        self.place_old_model()
        self.assertEqual(self.download([file], revision=2)["event"], "downloaded")
        (self.models / "mirror" / ".revision").write_text("2")
        (self.models / "mirror.rev").write_text("1")
        with DemoSession(self.home, self.catalogue([file], revision=2)) as engine:
            self.assertEqual(engine.ask("check_updates", "updates")["updates"], [])
        self.assertEqual((self.models / "mirror.rev").read_text(), "2")
        self.assertInstalled(file)

    @unittest.skipIf(UNDER_WINE, "a Unix link, which Wine shows as the folder it points to")
    def test_a_link_in_place_of_a_model_folder_reaches_nothing(self) -> None:
        file = self.publish("model.bin", 20_000)
        outside = self.folder / "outside"
        outside.mkdir()
        (outside / "model.bin").write_bytes(b"someone else's")
        self.models.mkdir(parents=True)
        (self.models / "mirror").symlink_to(outside, target_is_directory=True)
        with DemoSession(self.home, self.catalogue([file])) as engine:
            entry = engine.ask("models", "models")["models"][0]
            self.assertEqual((entry["id"], entry["installed"], entry.get("size")), ("mirror", False, None))
            engine.send("download", model="mirror")
            engine.wait_for("downloaded")
            self.assertInstalled(file)
            self.assertEqual(engine.ask("delete", "deleted", model="mirror")["model"], "mirror")
        self.assertEqual(sorted(p.name for p in outside.iterdir()), ["model.bin"])
        self.assertEqual((outside / "model.bin").read_bytes(), b"someone else's")

    def test_the_size_shown_is_at_most_what_the_entry_says(self) -> None:
        files = [self.publish("a.bin", 30_000), self.publish("b.bin", 40_000)]
        self.assertEqual(self.download(files)["event"], "downloaded")
        for file in files:
            # Sparse, so nothing is written: a terabyte each.
            os.truncate(self.models / "mirror" / file["name"], 2**40)
        with DemoSession(self.home, self.catalogue(files)) as engine:
            self.assertEqual(engine.ask("models", "models")["models"][0]["size"], 70_000)


@unittest.skipUnless(POCKETSPHINX.is_dir(), "needs the system's pocketsphinx model to serve")
class FirstStartTest(MirrorTestCase):
    """With nothing installed, only the catalogue's default model is fetched unasked, with its
    progress, and then loaded; without a default, nothing is."""

    def model_entry(self, model_id: str, default: bool | None) -> dict[str, Any]:
        # A downloaded pocketsphinx model keeps its acoustic model beside the other files.
        sources = [*sorted((POCKETSPHINX / "en-us").iterdir()), POCKETSPHINX / "en-us.lm.bin",
                   POCKETSPHINX / "cmudict-en-us.dict"]
        files = []
        for source in sources:
            data = source.read_bytes()
            self.server.routes[f"/{model_id}/{source.name}"] = Route(data)
            files.append({"name": source.name, "url": self.server.url(f"/{model_id}/{source.name}"),
                          "size": len(data), "sha256": sha256(data)})
        entry = {"id": model_id, "title": model_id, "backend": "pocketsphinx", "files": files}
        if default is not None:
            entry["default"] = default
        return entry

    def test_only_the_default_model_is_fetched_at_a_first_start(self) -> None:
        cases = [("the second is the default", [None, True], "ps-1"), ("no default", [None, False], None)]
        for name, defaults, fetched in cases:
            with self.subTest(name):
                self.server.seen.clear()
                home = self.folder / name
                path = self.folder / "catalogue.json"
                path.write_text(json.dumps({"models": [self.model_entry(f"ps-{n}", d) for n, d in enumerate(defaults)]}))
                with EngineSession({"VOXATE_CATALOGUE": str(path)}, home=home) as engine:
                    if fetched is None:
                        error = engine.wait_for("error")
                        self.assertEqual((error["where"], error["message"]), (
                            "load", "Ни одна модель распознавания не установлена: скачайте модель в настройках"))
                        engine.send("history")
                        engine.wait_for("history")
                        self.assertEqual(self.server.seen, [])
                        continue
                    self.assertEqual(engine.wait_for("downloaded", timeout=120), {"event": "downloaded", "model": fetched})
                    self.assertEqual(engine.state("idle", timeout=120)["model"], fetched)
                    progress = [e for e in engine.seen if e["event"] == "progress"]
                    self.assertEqual({e["model"] for e in progress}, {fetched})
                    self.assertEqual(progress[-1]["done"], progress[-1]["total"])
                    self.assertEqual({path.split("/")[1] for path, _ in self.server.seen}, {fetched})



class DefaultArrivalTest(MirrorTestCase):
    """A first start with a model at hand: it serves at once, and the catalogue's default model
    ("mirror") is fetched meanwhile and takes over once here, never in the middle of a
    dictation. A failure says what serves meanwhile, and a download asks again."""

    def default_catalogue(self, file: dict[str, Any]) -> dict[str, str]:
        path = self.folder / "catalogue.json"
        path.write_text(json.dumps({"models": [
            {"id": "mirror", "title": "Зеркало", "backend": "demo", "default": True, "files": [file]}]}))
        return {"VOXATE_CATALOGUE": str(path)}

    @staticmethod
    def seen(engine: EngineSession, kind: str, when: Any = lambda _e: True, timeout: float = 30) -> dict[str, Any]:
        """The first such event of the session, also one that came before the wait began."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = next((e for e in list(engine.seen) if e["event"] == kind and when(e)), None)
            if found is not None:
                return found
            time.sleep(0.02)
        raise AssertionError(f"no {kind} event in {timeout} s; log:\n" + "\n".join(engine.log[-20:]))

    def configured_model(self) -> Any:
        return json.loads((self.home / "config.json").read_text()).get("model")

    def states_after(self, engine: EngineSession, event: dict[str, Any]) -> list[tuple[str, str]]:
        later = engine.seen[next(i for i, e in enumerate(engine.seen) if e is event) + 1:]
        return [(e["state"], e["model"]) for e in later if e["event"] == "state"]

    def test_the_default_takes_over_after_the_dictation_under_way(self) -> None:
        file = self.publish("weights.bin", 400 * KIB, stall_after=100 * KIB, resume_after_stall=True)
        with DemoSession(self.home, self.default_catalogue(file)) as engine:
            self.assertEqual(engine.seen[-1]["model"], "demo")
            self.assertEqual(self.seen(engine, "progress")["model"], "mirror")
            listed = engine.ask("models", "models")["models"]
            self.assertEqual([(m["id"], m.get("default")) for m in listed], [("mirror", True), ("demo", None)])

            engine.send("record_start")
            engine.state("recording")
            self.server.release.set()
            engine.wait_for("downloaded", timeout=30)
            time.sleep(0.7)  # long enough to be heard; the hand-over is due meanwhile
            engine.send("record_stop")
            result = engine.wait_for("result")
            self.assertEqual(result["reason"], "ok")
            engine.wait_for("state", lambda e: e["state"] == "idle" and e["model"] == "mirror")
            self.assertEqual(self.states_after(engine, result),
                             [("idle", "demo"), ("loading", "mirror"), ("loading", "mirror"), ("idle", "mirror")])
            self.assertEqual(self.configured_model(), "mirror")
            self.assertEqual(engine.dictate()["text"] != "", True)

        self.server.seen.clear()
        with DemoSession(self.home, self.default_catalogue(file)) as engine:
            self.assertEqual(engine.seen[-1]["model"], "mirror")
            engine.ask("history", "history")
        self.assertEqual(self.server.seen, [])

    def test_a_failed_default_leaves_the_model_at_hand_and_a_download_asks_again(self) -> None:
        file = self.publish("weights.bin", 64 * KIB, status=404)
        with DemoSession(self.home, self.default_catalogue(file)) as engine:
            error = self.seen(engine, "error")
            self.assertEqual((error["where"], error["model"]), ("download", "mirror"))
            self.assertTrue(error["message"].startswith("Не удалось скачать модель «mirror»: "), error)
            self.assertTrue(error["message"].endswith(". Пока работает модель «demo»"), error)
            self.assertEqual(engine.dictate()["text"] != "", True)

            self.route(file).status = 200
            engine.send("download", model="mirror")
            engine.wait_for("downloaded")
            engine.wait_for("state", lambda e: e["state"] == "idle" and e["model"] == "mirror")
        self.assertEqual(self.configured_model(), "mirror")

    def test_a_model_the_user_chooses_meanwhile_stays(self) -> None:
        file = self.publish("weights.bin", 400 * KIB, stall_after=100 * KIB, resume_after_stall=True)
        with DemoSession(self.home, self.default_catalogue(file)) as engine:
            self.seen(engine, "progress")
            engine.send("config", patch={"model": "demo"})
            engine.wait_for("config")
            self.server.release.set()
            downloaded = engine.wait_for("downloaded", timeout=30)
            engine.ask("history", "history")
            time.sleep(0.3)
            self.assertEqual(self.states_after(engine, downloaded), [])
            engine.send("record_start")
            self.assertEqual(engine.state("recording")["model"], "demo")
            engine.send("record_cancel")
            engine.state("idle")


if __name__ == "__main__":
    unittest.main()
