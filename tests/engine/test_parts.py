"""The engine's pieces that need no microphone: loudness, the speech detector, the Windows
recorder's device list and buffer ring (winmm itself cannot run here), the recogniser's
refusal of a model folder without its files, and where the engine keeps its data."""

from __future__ import annotations

import array
import math
import os
import random
import tempfile
import unittest
import wave
from pathlib import Path
from types import SimpleNamespace
from unittest import mock

import engine

from capture import BLOCK_BYTES, block_level, stable_index
from capture_winmm import WAVE_MAPPER, WHDR_DONE, device_entries, device_id_for, take_done
from engine_session import SPEECH
from recognition import PocketsphinxRecogniser, SpeechDetector, whisper_language


def tone(rms_db: float, samples: int) -> bytes:
    peak = 32768 * 10 ** (rms_db / 20) * math.sqrt(2)
    return array.array("h", (int(peak * math.sin(i / 5)) for i in range(samples))).tobytes()


def blocks(audio: bytes) -> list[bytes]:
    return [audio[i : i + BLOCK_BYTES] for i in range(0, len(audio), BLOCK_BYTES)]


class LoudnessTest(unittest.TestCase):
    def test_rms_in_decibels_maps_minus_sixty_to_zero_and_full_scale_to_one(self) -> None:
        for name, block, level in [
            ("digital silence", bytes(BLOCK_BYTES), 0.0),
            ("below the floor", tone(-70, 533), 0.0),
            ("-30 dB", tone(-30, 533), 0.5),
            ("-6 dB", tone(-6, 533), 0.9),
            ("full scale", array.array("h", [32767, -32767] * 266).tobytes(), 1.0),
            ("an odd trailing byte", tone(-30, 533) + b"\x01", 0.5),
        ]:
            with self.subTest(name):
                self.assertAlmostEqual(block_level(block), level, delta=0.01)


class SpeechDetectorTest(unittest.TestCase):
    def test_only_a_voice_rising_from_its_quiet_counts_as_speech(self) -> None:
        rng = random.Random(3)
        hiss = array.array("h", (int(rng.gauss(0, 3000)) for _ in range(48_000))).tobytes()
        with wave.open(str(SPEECH / "librivox" / "sense_and_sensibility_01_austen_64kb-0930.wav")) as clip:
            reading = clip.readframes(clip.getnframes())
        for name, audio, speech in [
            ("nothing", b"", False),
            ("silence", bytes(96_000), False),
            ("steady hiss", hiss, False),
            ("a click in silence", bytes(48_000) + tone(-10, 533) + bytes(48_000), False),
            ("read speech", reading, True),
            ("speech from the first moment", (SPEECH / "goforward.raw").read_bytes()[16_000:], True),
        ]:
            with self.subTest(name):
                detector = SpeechDetector()
                for block in blocks(audio):
                    detector.add(block)
                self.assertEqual(detector.heard_speech(), speech)


class WinmmPartsTest(unittest.TestCase):
    def test_device_entries_keep_twins_apart_and_mark_the_preferred_one(self) -> None:
        entries = device_entries(["USB Audio", "Микрофон (Realtek)", "USB Audio"], preferred=1)
        self.assertEqual([e["name"] for e in entries], ["USB Audio", "Микрофон (Realtek)", "USB Audio (2)"])
        self.assertEqual([e["default"] for e in entries], [False, True, False])
        self.assertEqual(len({e["index"] for e in entries}), 3)
        self.assertEqual(entries[0]["index"], stable_index("USB Audio"), "the same after a restart")
        self.assertFalse(any(e["default"] for e in device_entries(["A"], preferred=None)))

        self.assertEqual(device_id_for(entries, entries[2]["index"]), 2)
        self.assertEqual(device_id_for(entries, None), WAVE_MAPPER)
        self.assertEqual(device_id_for(entries, 12345), WAVE_MAPPER, "a device gone: the default")

    def test_finished_buffers_come_back_in_the_order_they_were_filled(self) -> None:
        def ring(flags_and_bytes: list[tuple[int, int]]) -> list[SimpleNamespace]:
            return [SimpleNamespace(dwFlags=f, dwBytesRecorded=n) for f, n in flags_and_bytes]

        def read(position: int) -> bytes:
            return bytes([position])

        cases = [
            ("none done", [(0, 0)] * 4, 1, [], 1),
            ("two done from the start", [(WHDR_DONE, 10), (WHDR_DONE, 10), (0, 0), (0, 0)], 0, [0, 1], 2),
            ("done across the wrap", [(WHDR_DONE, 10), (0, 0), (WHDR_DONE, 10), (WHDR_DONE, 10)], 2, [2, 3, 0], 1),
            ("after a reset: the partial one, then empties", [(WHDR_DONE, 0), (WHDR_DONE, 4), (WHDR_DONE, 0), (WHDR_DONE, 0)], 1, [1], 1),
        ]
        for name, headers, start, expected, next_position in cases:
            with self.subTest(name):
                got, position = take_done(ring(headers), start, read)
                self.assertEqual(got, [bytes([i]) for i in expected])
                self.assertEqual(position, next_position)


class WhisperLanguageTest(unittest.TestCase):
    def test_the_setting_becomes_a_language_or_detection(self) -> None:
        for setting, language in [("ru", "ru"), ("en", "en"), ("auto", None), (None, "ru"), ("de", "ru"), (7, "ru")]:
            with self.subTest(setting=setting):
                self.assertEqual(whisper_language(setting), language)


class RecogniserFilesTest(unittest.TestCase):
    def test_a_model_folder_without_its_files_is_refused_with_a_reason(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "en-us.lm.bin").write_bytes(b"")
            with self.assertRaises(OSError) as raised:
                PocketsphinxRecogniser().load(Path(folder))
            self.assertIn("нет файлов модели", str(raised.exception))
        with self.assertRaises(OSError):
            PocketsphinxRecogniser().begin()


if __name__ == "__main__":
    unittest.main()


class DataFolderTest(unittest.TestCase):
    def test_beside_the_engine_unless_told_otherwise_or_it_cannot_be_written(self) -> None:
        beside = Path(engine.__file__).resolve().parent / "userdata"
        with tempfile.TemporaryDirectory() as scratch:
            for name, variables, writable, expected in [
                ("a copy of its own", {}, True, beside),
                ("a home given", {"VOXATE_ENGINE_HOME": scratch}, False, Path(scratch)),
                ("installed by the system", {"XDG_DATA_HOME": scratch}, False,
                 Path(scratch) / "voxate"),
                ("installed, no data folder named", {"HOME": scratch}, False,
                 Path(scratch) / ".local" / "share" / "voxate"),
            ]:
                with self.subTest(name), mock.patch.dict(os.environ, variables), \
                        mock.patch.object(engine.os, "access", return_value=writable):
                    for unset in {"VOXATE_ENGINE_HOME", "XDG_DATA_HOME"} - variables.keys():
                        os.environ.pop(unset, None)
                    self.assertEqual(engine.data_folder(), expected)


class CommandFailureTest(unittest.TestCase):
    """A command that fails unexpectedly still answers: an error, and the engine back at idle."""

    def make_engine(self, recogniser: mock.Mock) -> tuple[engine.Engine, list[tuple]]:
        events: list[tuple] = []
        writer = mock.Mock()
        writer.emit.side_effect = lambda event, **members: events.append((event, members))
        writer.error.side_effect = lambda where, message: events.append(
            ("error", {"where": where, "message": message})
        )
        config = mock.Mock()
        config.get.return_value = None
        subject = engine.Engine(
            writer, config, mock.Mock(), mock.Mock(), mock.Mock(), mock.Mock(),
            lambda _model: recogniser, lambda: {}, demo=False,
        )
        subject._state, subject._recogniser = "idle", recogniser
        return subject, events

    def test_a_recogniser_that_cannot_begin_gives_a_record_error_and_stays_idle(self) -> None:
        recogniser = mock.Mock()
        recogniser.begin.side_effect = RuntimeError("decoder in a bad state")
        subject, events = self.make_engine(recogniser)
        subject.handle({"cmd": "record_start"})
        self.assertEqual([e for e, _ in events], ["error"])
        self.assertEqual(events[0][1]["where"], "record")
        self.assertEqual(subject._state, "idle")

    def test_a_failure_after_the_recording_began_ends_it(self) -> None:
        subject, events = self.make_engine(mock.Mock())
        subject._recorder.start.side_effect = ValueError("unexpected")
        subject.handle({"cmd": "record_start"})
        self.assertEqual([e for e, _ in events], ["state", "state", "error"])
        self.assertEqual([m.get("state") for _, m in events[:2]], ["recording", "idle"])
        self.assertEqual(subject._state, "idle")
        self.assertIsNone(subject._take)

    def test_a_late_capture_failure_leaves_the_next_recording_alone(self) -> None:
        recogniser = mock.Mock()
        first, second = mock.Mock(), mock.Mock()
        recogniser.begin.side_effect = [first, second]
        subject, events = self.make_engine(recogniser)
        subject.handle({"cmd": "record_start"})
        failed = subject._take
        subject._capture_failed(failed, "Микрофон пропал")
        subject.handle({"cmd": "record_start"})
        # The first recording's failure arrives once more, late: nothing of the second ends.
        subject._capture_failed(failed, "Микрофон пропал")
        self.assertIsNotNone(subject._take)
        self.assertEqual(subject._state, "recording")
        self.assertEqual(second.method_calls, [])
        self.assertNotEqual(first.method_calls, [])
