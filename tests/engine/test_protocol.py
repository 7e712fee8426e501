"""The engine's protocol from the outside, in demo mode: what the app sends, what comes back,
and what lands on disk."""

from __future__ import annotations

import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from typing import Any

from engine_session import DEMO, ENGINE, UNDER_WINE, DemoSession, engine_command

PHRASE = "Привет! Это пробная диктовка Воксаты."


def peak_memory(pid: int) -> int | None:
    """The most memory the process has held at once, in bytes; None where it cannot be read
    (under Wine it would be Wine's own)."""
    if UNDER_WINE:
        return None
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    return None


def kinds(events: list[dict[str, Any]]) -> list[str]:
    return [event["event"] for event in events if event["event"] != "level"]


class DictationTest(unittest.TestCase):
    def test_a_dictation_goes_through_its_states_to_one_result_and_the_history(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            heard = Path(folder) / "heard.txt"
            heard.write_text("\ufeffалло, база  \n", encoding="utf-8")
            with DemoSession(env={"VOXATE_DEMO_TEXT_FILE": str(heard)}) as engine:
                self.assertEqual(engine.seen[0], {"event": "hello", "config": {}})
                start = len(engine.seen)
                result = engine.dictate()
                events = engine.seen[start:]
                self.assertEqual(kinds(events), ["state", "state", "result", "state"])
                self.assertEqual([e["state"] for e in events if e["event"] == "state"],
                                 ["recording", "transcribing", "idle"])
                self.assertEqual((result["text"], result["raw"], result["reason"]),
                                 ("Алло, база ", "алло, база", "ok"))
                self.assertGreater(result["realtime"], 0)
                levels = [e for e in events if e["event"] == "level"]
                self.assertGreater(len(levels), 10)
                self.assertTrue(all(0 <= e["level"] <= 1 for e in levels))
                self.assertEqual([e["seconds"] for e in levels], sorted(e["seconds"] for e in levels))

                history = engine.ask("history", "history", limit=5)
                self.assertEqual(history["total"], 1)
                self.assertEqual(history["entries"][0]["text"], "Алло, база ")
                self.assertAlmostEqual(history["entries"][0]["at"], time.time(), delta=60)
                self.assertGreater(history["entries"][0]["audio_sec"], 0.5)

    def test_what_is_not_a_dictation_gives_a_reason_instead_of_text(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            blank = Path(folder) / "blank.txt"
            blank.write_text(" \n", encoding="utf-8")
            with DemoSession() as engine:
                engine.send("record_start")
                engine.state("recording")
                engine.send("record_stop")
                self.assertEqual(engine.wait_for("result")["reason"], "too_short")
                engine.state("idle")

                engine.ask("config", "config", patch={"demo_text_file": str(blank)})
                self.assertEqual((engine.dictate()["text"], engine.seen[-2]["reason"]), ("", "silence"))

                start = len(engine.seen)
                engine.send("record_start")
                engine.wait_for("level")
                engine.send("record_cancel")
                engine.state("idle")
                engine.ask("history", "history")
                self.assertNotIn("result", kinds(engine.seen[start:]))
                self.assertEqual(engine.ask("history", "history")["total"], 0)

    def test_text_is_post_processed_as_configured(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            heard = Path(folder) / "heard.txt"
            engine = DemoSession(env={"VOXATE_DEMO_TEXT_FILE": str(heard)})
            try:
                cases = [
                    ("defaults", "«привет» мир", {}, "«Привет» мир "),
                    ("no capital, no space", "привет мир", {"capitalize_first": False,
                                                            "trailing_space": False}, "привет мир"),
                    ("whole words, any case, in order", "Точка. точками ТОЧКА",
                     {"replacements": {"точка": "икс", "икс": "игрек"}}, "игрек. точками игрек"),
                    ("a backslash stays literal", "новая строка", {"replacements": {"новая строка": "\\n"}}, "\\n"),
                    ("replaced by nothing", "эээ", {"replacements": {"эээ": ""}}, ""),
                    ("a digit stops the capital", "5 котов", {"capitalize_first": None, "replacements": None}, "5 котов"),
                ]
                for name, said, patch, text in cases:
                    with self.subTest(name):
                        heard.write_text(said, encoding="utf-8")
                        if patch:
                            engine.ask("config", "config", patch=patch)
                        self.assertEqual(engine.dictate(0.6)["text"], text)
            finally:
                engine.close()

    def test_history_limits_and_clearing(self) -> None:
        with DemoSession() as engine:
            for _ in range(3):
                engine.dictate(0.6)
            for limit, count in [(2, 2), (0, 0), (-4, 0), (1.9, 1), ("5", 3), (None, 3), (True, 3), (1e300, 3)]:
                with self.subTest(limit=limit):
                    history = engine.ask("history", "history", limit=limit)
                    self.assertEqual((len(history["entries"]), history["total"]), (count, 3))
            self.assertEqual(engine.ask("history_clear", "history"), {"event": "history", "entries": [], "total": 0})


class BadInputTest(unittest.TestCase):
    def test_lines_the_engine_cannot_use_are_skipped_with_a_log_line(self) -> None:
        lines = [
            b"not json", b"[1, 2]", b'"cmd"', b"{}", b'{"cmd": 7}', b'{"cmd": "fly"}',
            b'{"cmd": "config", "patch": [1]}', b'{"cmd": "download", "model": 5}',
            b'{"cmd": "delete"}', b'{"cmd": "models", "check": "yes"}',
            b'{"cmd": "config", "patch": {"theme": "\xff\xfe"}, "x": 1', b"\xd0", b"   ", b"{" * 10000,
            b'{"cmd": "config", "patch": {"deep": ' + b"[" * 5000 + b"]" * 5000 + b"}}",
        ]
        with DemoSession() as engine:
            start = len(engine.seen)
            for line in lines:
                engine.process.stdin.write(line + b"\n")
            engine.process.stdin.flush()
            self.assertEqual(engine.ask("history", "history")["total"], 0)
            self.assertEqual(kinds(engine.seen[start:]), ["history"])
            self.assertGreaterEqual(len(engine.log), len(lines) - 1)
            # Invalid UTF-8 in a usable command is read with replacement characters.
            engine.process.stdin.write(b'{"cmd": "config", "patch": {"name": "a\xffb"}}\r\n')
            engine.process.stdin.flush()
            self.assertEqual(engine.wait_for("config")["config"], {"name": "a\ufffdb"})
            self.assertEqual(engine.close(), 0)

    def test_a_line_over_16_mib_is_skipped_as_it_streams_past(self) -> None:
        mib = 1024 * 1024
        command = b'{"cmd": "history"}'
        cases = [
            ("a command that fills the cap is read", command + b" " * (16 * mib - len(command)), True),
            ("a byte more and it is skipped", command + b" " * (16 * mib - len(command) + 1), False),
            ("80 MB in one line", b"x" * (80 * 1000 * 1000), False),
            ("over the cap at the end of input", b"y" * (17 * mib), False),
        ]
        for name, line, read in cases:
            with self.subTest(name), DemoSession() as engine:
                last = name.endswith("end of input")
                before = peak_memory(engine.process.pid)
                engine.process.stdin.write(line + (b"" if last else b"\n"))
                engine.process.stdin.flush()
                if not last:
                    engine.send("history")
                    engine.wait_for("history")
                # The most the engine has held, read while it runs: a line skipped costs at most
                # the cap (and what the sanitizers of a checking build add to it), never the
                # line's size, let alone several times over.
                peak = peak_memory(engine.process.pid)
                if last:
                    engine.process.stdin.close()
                    self.assertEqual(engine.process.wait(timeout=10), 0)
                else:
                    self.assertEqual(engine.close(), 0)
                histories = [event for event in engine.seen if event["event"] == "history"]
                self.assertEqual(len(histories), (2 if read else 1) - last)
                deadline = time.monotonic() + 10
                skipped = lambda: [l for l in engine.log if "longer than 16 MiB" in l]
                while len(skipped()) < (not read) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(len(skipped()), 0 if read else 1)
                if peak is not None and not read:
                    self.assertLess(peak - before, 100 * mib)

    def test_end_of_input_ends_the_engine(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            done = subprocess.run(engine_command(), input=b"", capture_output=True, timeout=20,
                                  env={**DEMO, "VOXATE_ENGINE_HOME": folder, "PATH": "/usr/bin:/bin"})
            self.assertEqual(done.returncode, 0)
            self.assertEqual(json.loads(done.stdout.splitlines()[0])["event"], "hello")


class FilesTest(unittest.TestCase):
    def test_the_configuration_keeps_its_order_and_survives_a_restart(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            # Under a user name in Cyrillic, and created on demand.
            home = Path(folder) / "Пользователь" / "данные"
            with DemoSession(home) as engine:
                engine.ask("config", "config", patch={"theme": "light", "scheme": "ocean", "panel_x": 3})
                config = engine.ask("config", "config", patch={"theme": "dark", "panel_x": None,
                                                               "replacements": {"б": "в", "а": "г"}})["config"]
                self.assertEqual(list(config), ["theme", "scheme", "replacements"])
            on_disk = json.loads((home / "config.json").read_text(encoding="utf-8"))
            self.assertEqual(list(on_disk.items()), list(config.items()))
            self.assertEqual(list(on_disk["replacements"]), ["б", "а"])
            self.assertFalse((home / "config.json.tmp").exists())
            with DemoSession(home) as engine:
                self.assertEqual(engine.seen[0]["config"], config)
                engine.dictate(0.6)
            with sqlite3.connect(home / "history.sqlite3") as db:
                self.assertEqual(db.execute("SELECT COUNT(*) FROM history").fetchone(), (1,))
            db.close()

    def test_damaged_files_are_set_aside_and_the_engine_starts_afresh(self) -> None:
        for name, data in [("not JSON", b"{oops"), ("not an object", b"[1]"), ("not UTF-8", b'{"a": "\xff"}'),
                           ("nested too deep", b'{"a": ' + b"[" * 5000 + b"]" * 5000 + b"}")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                home = Path(folder)
                (home / "config.json").write_bytes(data)
                (home / "history.sqlite3").write_bytes(b"this is not a database" * 100)
                # Its journal goes with it, or the new file would be taken to be its.
                (home / "history.sqlite3-journal").write_bytes(b"the journal of the damaged file")
                with DemoSession(home) as engine:
                    self.assertEqual(engine.seen[0]["config"], {})
                    engine.dictate(0.6)
                    self.assertEqual(engine.ask("history", "history")["total"], 1)
                self.assertEqual((home / "config.json.bad").read_bytes(), data)
                self.assertTrue((home / "history.sqlite3.bad").exists())
                self.assertEqual((home / "history.sqlite3-journal.bad").read_bytes(), b"the journal of the damaged file")
                self.assertFalse((home / "history.sqlite3-journal").exists())
                with sqlite3.connect(home / "history.sqlite3") as db:
                    self.assertEqual(db.execute("SELECT COUNT(*) FROM history").fetchone(), (1,))

    def test_an_existing_history_is_read_as_it_is(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            home = Path(folder)
            with sqlite3.connect(home / "history.sqlite3") as db:
                db.execute("CREATE TABLE history (id INTEGER PRIMARY KEY, text TEXT NOT NULL,"
                           " at REAL NOT NULL, audio_sec REAL NOT NULL)")
                db.executemany("INSERT INTO history (text, at, audio_sec) VALUES (?, ?, ?)",
                               [("первая ", 1700000000.5, 2.25), ("вторая ", 1700000100.0, 1.0)])
            db.close()
            with DemoSession(home) as engine:
                history = engine.ask("history", "history")
            self.assertEqual(history["entries"], [
                {"text": "вторая ", "at": 1700000100.0, "audio_sec": 1.0},
                {"text": "первая ", "at": 1700000000.5, "audio_sec": 2.25}])


@unittest.skipIf(UNDER_WINE,
                 "the user's data folder of Windows (%LOCALAPPDATA%) and what may be written are "
                 "the Windows engine's platform tests (engine_platform_win_test.cpp)")
class DataFolderTest(unittest.TestCase):
    """Beside the engine, unless told otherwise or it cannot write there (installed by a system
    package): then in the user's data folder."""

    def test_the_engine_keeps_its_data_where_it_can_write(self) -> None:
        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            root.chmod(0o755)
            folder = root / "engine"
            folder.mkdir()
            # A copy, not a link: the engine keeps its data beside its real self.
            program = shutil.copy(ENGINE, folder / "voxate-engine")
            # Root writes anywhere: an engine it cannot write beside runs as another user.
            other = 65534 if os.geteuid() == 0 else None
            cases = [
                ("a folder of its own", True, {}, folder / "userdata"),
                ("a data folder given", True, {"VOXATE_ENGINE_HOME": str(root / "given")}, root / "given"),
                ("installed by the system", False,
                 {"XDG_DATA_HOME": str(root / "data"), "HOME": str(root / "home")}, root / "data" / "voxate"),
                ("installed, no data folder named", False, {"HOME": str(root / "home")},
                 root / "home" / ".local" / "share" / "voxate"),
            ]
            for name, writable, env, expected in cases:
                with self.subTest(name):
                    folder.chmod(0o755 if writable else 0o555)
                    command = [str(program)]
                    if not writable and other is not None:
                        command = ["setpriv", f"--reuid={other}", f"--regid={other}", "--clear-groups",
                                   *command]
                        for place in ("data", "home"):
                            (root / place).mkdir(exist_ok=True)
                            os.chown(root / place, other, other)
                    done = subprocess.run(
                        command, input=b'{"cmd": "config", "patch": {"theme": "light"}}\n',
                        capture_output=True, timeout=20, env={**DEMO, "PATH": "/usr/bin:/bin", **env})
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(json.loads((expected / "config.json").read_text())["theme"], "light")
                    self.assertEqual(folder.joinpath("userdata").exists(), expected == folder / "userdata")
                    shutil.rmtree(expected)


class ModelsTest(unittest.TestCase):
    def test_unknown_and_protected_models_are_refused_with_their_reason(self) -> None:
        with DemoSession() as engine:
            cases = [
                ("config", {"patch": {"model": "nope"}}, "load", "Модель «nope» не найдена в каталоге"),
                ("download", {"model": "nope"}, "download", "Модель «nope» не найдена в каталоге"),
                ("delete", {"model": "nope"}, "delete", "Модель «nope» не найдена в каталоге"),
                ("delete", {"model": "demo"}, "delete", "Модель «demo» сейчас используется: сначала включите другую"),
                ("delete", {"model": "en-us"}, "delete", "Модель «en-us» установлена системой: Воксата её не удаляет"),
            ]
            for cmd, members, where, message in cases:
                with self.subTest(cmd=cmd, members=members):
                    engine.send(cmd, **members)
                    error = engine.wait_for("error")
                    self.assertEqual((error["where"], error["message"]), (where, message))
            self.assertNotIn("model", engine.ask("config", "config", patch={})["config"])
            self.assertEqual(engine.ask("models", "models")["active"], "demo")


if __name__ == "__main__":
    unittest.main()
