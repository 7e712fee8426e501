"""The engine hearing real speech through a real (virtual) microphone.

Recordings of human speech from the recogniser's own test data are played into a private
sound server's microphone while the engine records, exactly as a person speaking would be.
"""

from __future__ import annotations

import array
import json
import os
import random
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from typing import Callable

from engine_session import SPEECH, UNDER_WINE, EngineSession
from virtual_microphone import SilentSoundServer, VirtualMicrophone

GO_FORWARD = SPEECH / "goforward.raw"  # "go forward ten meters"


def EnglishEngine(env: dict[str, str] | None = None, home: Path | None = None) -> EngineSession:
    """The engine of a user who chose the English model: a first start would otherwise fetch the
    default Whisper model from the network and hand over to it while these cases listen."""
    return EngineSession(env, home, config={"model": "en-us"})


def noise_file(folder: Path) -> Path:
    """Three seconds of steady hiss, loud enough to light the level meter."""
    rng = random.Random(7)
    samples = array.array("h", (int(max(-32768, min(32767, rng.gauss(0, 3000)))) for _ in range(48_000)))
    path = folder / "noise.raw"
    path.write_bytes(samples.tobytes())
    return path


def levels(events: list[dict]) -> list[dict]:
    return [event for event in events if event.get("event") == "level"]


class HearingTest(unittest.TestCase):
    """One engine, one microphone: model loads are too slow to repeat per case."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.scratch = tempfile.TemporaryDirectory()
        cls.microphone = VirtualMicrophone().start()
        cls.engine = EnglishEngine(cls.microphone.env())
        cls.engine.state("idle", timeout=30)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.engine.close()
        cls.microphone.stop()
        cls.scratch.cleanup()

    def dictate(self, recording: Path | None, quiet_seconds: float = 0.0) -> dict:
        """Records while `recording` plays (or silence lasts), then stops at once."""
        self.engine.send("record_start")
        self.engine.state("recording")
        self.engine.wait_for("level")  # the microphone is open
        if recording is not None:
            self.microphone.play(recording).wait()
        time.sleep(quiet_seconds)
        # No pause after the playback: the last word must still be in the result.
        self.engine.send("record_stop")
        self.engine.state("transcribing")
        result = self.engine.wait_for("result")
        self.engine.state("idle")
        return result

    def configure(self, **patch: object) -> None:
        self.engine.send("config", patch=patch)
        self.engine.wait_for("config")

    def test_speech_is_heard_and_what_is_not_speech_is_not(self) -> None:
        hiss = noise_file(Path(self.scratch.name))
        cases = [
            ("speech", GO_FORWARD, 0.0, {}, "Go forward ten meters ", "ok"),
            ("replacements then capital and space", GO_FORWARD, 0.0,
             {"replacements": {"ten meters": "10 м", "go": "идём"}, "capitalize_first": True,
              "trailing_space": False}, "Идём forward 10 м", "ok"),
            ("silence", None, 1.5, {"replacements": None, "trailing_space": None}, "", "silence"),
            ("steady noise", hiss, 0.0, {}, "", "silence"),
        ]
        for name, recording, quiet, patch, text, reason in cases:
            with self.subTest(name):
                if patch:
                    self.configure(**patch)
                result = self.dictate(recording, quiet)
                self.assertEqual(result["text"], text)
                self.assertEqual(result["reason"], reason)
                self.assertGreater(result["realtime"], 0)

    def test_levels_follow_the_voice_and_seconds_count_the_audio(self) -> None:
        start = len(self.engine.seen)
        self.dictate(GO_FORWARD, 0.5)
        heard = levels(self.engine.seen[start:])
        values = [event["level"] for event in heard]
        seconds = [event["seconds"] for event in heard]
        self.assertEqual(seconds, sorted(seconds))
        length = seconds[-1]
        # The recording is 2.8 s long, plus the half second of quiet and the start.
        self.assertGreater(length, 3.2)
        self.assertLess(length, 5.0)
        self.assertAlmostEqual(len(heard) / length, 30, delta=2)
        self.assertGreater(max(values), 0.5, "speech lights the meter")
        self.assertLess(min(values), 0.1)
        self.assertLess(max(values[-10:]), 0.2, "the quiet after it does not")

    def test_the_history_keeps_what_was_heard(self) -> None:
        self.configure(replacements=None, capitalize_first=None, trailing_space=None)
        self.dictate(GO_FORWARD)
        self.engine.send("history", limit=1)
        entries = self.engine.wait_for("history")["entries"]
        self.assertEqual(entries[0]["text"], "Go forward ten meters ")
        self.assertGreater(entries[0]["audio_sec"], 2.5)

    # Wine reads the sound server's sources once, when a process first asks for them: a microphone
    # plugged in or pulled out while the Windows engine runs stays as it was in its device list.
    @unittest.skipIf(UNDER_WINE, "a microphone added while the engine runs is not listed under "
                     "Wine; capture_win_test's DeviceChoiceTest records from a chosen one")
    def test_the_chosen_microphone_is_the_one_recorded(self) -> None:
        # A second, silent microphone beside the one the recording plays into.
        module = self.microphone_command(
            "load-module", "module-null-source", "source_name=vx_quiet",
            "description=Quiet-microphone",
        )
        try:
            self.engine.send("devices")
            devices = self.engine.wait_for("devices")["devices"]
            by_name = {device["name"]: device for device in devices}
            self.assertEqual(set(by_name), {"Monitor of Virtual-microphone", "Quiet-microphone"})
            self.assertTrue(by_name["Monitor of Virtual-microphone"]["default"])
            self.assertFalse(by_name["Quiet-microphone"]["default"])

            self.configure(input_device=by_name["Quiet-microphone"]["index"])
            self.assertEqual(self.dictate(GO_FORWARD)["reason"], "silence")
            self.configure(input_device=None)
            self.assertIn("forward", self.dictate(GO_FORWARD)["text"].lower())
        finally:
            self.microphone_command("unload-module", module)

    def microphone_command(self, *arguments: str) -> str:
        done = subprocess.run(
            ["pactl", *arguments], env={**os.environ, **self.microphone.env()},
            capture_output=True, text=True, check=True,
        )
        return done.stdout.strip()


class LostMicrophoneTest(unittest.TestCase):
    def test_a_microphone_pulled_out_mid_recording_is_an_error_and_the_engine_goes_on(self) -> None:
        with VirtualMicrophone() as microphone, EnglishEngine(microphone.env()) as engine:
            engine.state("idle", timeout=30)
            engine.send("record_start")
            engine.wait_for("level")
            microphone.unplug()
            error = engine.wait_for("error")
            self.assertEqual(error["where"], "record")
            self.assertEqual(error["message"], "Микрофон отключился во время записи")
            engine.state("idle")
            self.assertNotIn("result", [event["event"] for event in engine.seen])
            if not UNDER_WINE:
                engine.send("devices")
                self.assertEqual(engine.wait_for("devices")["devices"], [])

            # Plugged in again, it is heard as before: nothing of the failed recording is left
            # to end the next one.
            microphone.plug_in()
            engine.send("record_start")
            engine.wait_for("level")
            microphone.play(GO_FORWARD).wait()
            engine.send("record_stop")
            self.assertEqual(engine.wait_for("result")["text"], "Go forward ten meters ")
            engine.state("idle")
            self.assertEqual(engine.close(), 0)

    def test_no_microphone_at_all_is_an_error_and_the_engine_goes_on(self) -> None:
        with tempfile.TemporaryDirectory() as nowhere:
            # No sound server at that address, and this machine has no sound card for ALSA.
            env = {"PULSE_SERVER": f"unix:{nowhere}/none"}
            with EnglishEngine(env) as engine:
                engine.state("idle", timeout=30)
                engine.send("record_start")
                error = engine.wait_for("error")
                self.assertEqual((error["where"], error["message"]),
                                 ("record", "Микрофон не найден: подключите его и попробуйте ещё раз"))
                engine.state("idle")
                engine.send("history")
                engine.wait_for("history")
                self.assertEqual(engine.close(), 0)


class StuckSoundServerTest(unittest.TestCase):
    """A sound server that stops answering costs the recording, never the engine: every command
    is still answered, and quit ends the engine at once."""

    def test_a_sound_server_that_stops_answering_holds_up_nothing(self) -> None:
        not_found = ("error", "Микрофон не найден: подключите его и попробуйте ещё раз")
        gone = ("error", "Микрофон отключился во время записи")
        cases = [
            # what the server does, what the user does next, what the engine answers
            ("accepts and never answers", "silent", None, not_found),
            ("accepts and never answers, then cancelled", "silent", "record_cancel", ("state", "idle")),
            ("accepts and never answers, then quit", "silent", "quit", None),
            ("paused mid-recording", "paused", None, gone),
            ("paused mid-recording, then stopped", "paused", "record_stop", ("result", None)),
            ("paused mid-recording, then cancelled", "paused", "record_cancel", ("state", "idle")),
            ("paused mid-recording, then quit", "paused", "quit", None),
        ]
        for name, server, action, answer in cases:
            with self.subTest(name):
                if server == "silent" and UNDER_WINE:
                    continue  # Wine's sound driver would wait for that server before the engine runs
                if server == "silent":
                    with SilentSoundServer() as silent, EnglishEngine(silent.env()) as engine:
                        self.check(engine, lambda: None, action, answer)
                else:
                    with VirtualMicrophone() as microphone, EnglishEngine(microphone.env()) as engine:
                        def pause_mid_recording() -> None:
                            engine.wait_for("level")
                            microphone.pause()
                        self.check(engine, pause_mid_recording, action, answer)

    def check(self, engine: EngineSession, stop_answering: Callable[[], None], action: str | None,
              answer: tuple[str, str] | None) -> None:
        engine.state("idle", timeout=30)
        engine.send("record_start")
        engine.state("recording")
        stop_answering()
        if action is not None:
            engine.send(action)
        if answer is None:
            self.assertEqual(engine.process.wait(timeout=10), 0)
            return
        kind, text = answer
        if kind == "error":
            error = engine.wait_for("error")
            self.assertEqual((error["where"], error["message"]), ("record", text))
        elif kind == "result":
            engine.wait_for("result")
        engine.state("idle")
        # Every command is still answered, the device list too, and quit ends the engine.
        engine.send("history")
        engine.wait_for("history")
        engine.send("devices")
        engine.wait_for("devices")
        code = engine.close()
        if UNDER_WINE:
            # Wine's own sound driver is held by the paused server too, and Wine's process may
            # die of it on the way out; what counts is that quit was heard, not that it took a kill.
            self.assertNotEqual(code, -signal.SIGKILL)
        else:
            self.assertEqual(code, 0)


class HonestCatalogueTest(unittest.TestCase):
    def models(self, env: dict[str, str]) -> tuple[list, list]:
        with EnglishEngine(env) as engine:
            engine.send("models")
            models = engine.wait_for("models")["models"]
            errors = [event for event in engine.seen if event["event"] == "error"]
            return models, errors

    def test_only_models_that_can_really_be_loaded_are_offered(self) -> None:
        # Both engines carry whisper.cpp.
        whisper = ["whisper-tiny", "whisper-base", "whisper-small", "whisper-large-v3-turbo"]
        models, errors = self.models({})
        self.assertEqual([(m["id"], m["installed"]) for m in models],
                         [("en-us", True)] + [(name, False) for name in whisper])
        self.assertEqual(errors, [])
        # What a first start fetches while the English model serves.
        self.assertEqual([m["id"] for m in models if m.get("default")], ["whisper-base"])
        for entry in models[1:]:
            with self.subTest(entry["id"]):
                # What the Models section shows: the tags, the languages, speed and quality in
                # Russian, and the size of what the hub sends (the checkpoint is 150 MB or more).
                self.assertEqual((entry["family"], entry["punct"]), ("whisper", True))
                self.assertEqual(entry["langs"], "русский, английский")
                self.assertRegex(entry["note"], "[а-я]{4,}")
                self.assertGreater(entry["remote_size"], 150_000_000)

        models, _ = self.models({"VOXATE_ENGINE_DEMO": "1"})
        self.assertEqual([m["id"] for m in models], ["en-us"] + whisper + ["demo"])
        self.assertIn("Демо", models[-1]["title"])

    def test_a_catalogue_file_adds_only_entries_it_describes_fully_for_installed_backends(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            good = {"name": "w.bin", "url": "http://127.0.0.1:9/w.bin", "size": 3, "sha256": "a" * 64}
            catalogue = Path(folder) / "catalogue.json"
            catalogue.write_text(json.dumps({"models": [
                {"id": "multi-base", "title": "Многоязычная", "family": "whisper", "backend": "whisper",
                 "files": [good]},
                {"id": "onnx-base", "title": "Другая", "family": "whisper", "backend": "onnx",
                 "files": [good]},
                {"id": "no-checksum", "backend": "demo", "files": [{**good, "sha256": ""}]},
                {"id": "mirror-demo", "backend": "demo", "files": [good]},
                "not an object",
            ]}))
            models, _ = self.models({"VOXATE_CATALOGUE": str(catalogue), "VOXATE_ENGINE_DEMO": "1"})
            # No ONNX runtime is built in: its entry is not offered.
            offered = ["multi-base", "mirror-demo", "demo"]
            self.assertEqual([m["id"] for m in models], offered)
            mirror = models[offered.index("mirror-demo")]
            self.assertEqual(mirror["remote_size"], 3)
            self.assertFalse(mirror["installed"])


if __name__ == "__main__":
    unittest.main()
