"""The engine hearing Russian and English through a Whisper model, end to end.

The hub's openai/whisper-tiny checkpoint (kept in the cache outside the tree by
tools/fetch-whisper-model, named by VOXATE_WHISPER_CHECKPOINT) is published on a mirror on
127.0.0.1; the engine is switched to it, downloads it, checks it, converts it and loads it, as
"Скачать и включить" does. Then recordings of human speech play into a private sound server's
microphone while it records: English from pocketsphinx-testdata, Russian prompts read by a
professional speaker (asterisk-core-sounds-ru, 8 kHz, brought to 16 kHz with sox). The smallest
model makes mistakes in Russian, so the bound on its word error rate is loose; the rates are
printed.
"""

from __future__ import annotations

import gzip
import json
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from engine_session import SPEECH, EngineSession
from model_mirror import ModelServer, Route, sha256
from virtual_microphone import VirtualMicrophone

CHECKPOINT = Path(os.environ.get("VOXATE_WHISPER_CHECKPOINT", ""))
CHECKPOINT_FILES = ["model.safetensors", "config.json", "vocab.json"]
RUSSIAN = Path("/usr/share/asterisk/sounds/ru_RU_f_IvrvoiceRU")
TRANSCRIPTS = Path("/usr/share/doc/asterisk-core-sounds-ru/core-sounds-ru.txt.gz")
# Prompts of six words or more without digits.
RUSSIAN_PROMPTS = ["agent-alreadyon", "conf-kicked", "check-number-dial-again"]
# Read one after another with a second's pause between them: a dictation the engine hears in
# pieces while it goes on.
LONG_DICTATION = ["agent-alreadyon", "conf-kicked", "check-number-dial-again", "conf-onlyperson",
                  "vm-nobodyavail", "pbx-invalid"]
GO_FORWARD = SPEECH / "goforward.raw"
NUMBERS = {"10": "ten"}
# whisper-tiny is the smallest and least accurate model: a bound that catches a model that
# hears nothing or another language, not one that hears well.
ENGLISH_BOUND = 0.25
RUSSIAN_BOUND = 0.8  # any one prompt
RUSSIAN_MEAN_BOUND = 0.5  # over the prompts


def words(text: str) -> list[str]:
    return [NUMBERS.get(word, word) for word in re.findall(r"\w+", text.lower().replace("ё", "е"))]


def word_error_rate(expected: str, heard: str) -> float:
    a, b = words(expected), words(heard)
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[len(b)] / max(1, len(a))


def transcripts() -> dict[str, str]:
    lines = gzip.decompress(TRANSCRIPTS.read_bytes()).decode().splitlines()
    return dict(line.split(": ", 1) for line in lines if ": " in line and not line.startswith(";"))


@unittest.skipUnless(CHECKPOINT.is_dir(), "no whisper-tiny checkpoint: run tools/fetch-whisper-model")
class WhisperHearingTest(unittest.TestCase):
    """One engine with the model installed through its own download, one microphone."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.scratch = tempfile.TemporaryDirectory()
        folder = Path(cls.scratch.name)
        cls.server = ModelServer()
        threading.Thread(target=cls.server.serve_forever, args=(0.05,), daemon=True).start()
        files = []
        for name in CHECKPOINT_FILES:
            data = (CHECKPOINT / name).read_bytes()
            cls.server.routes["/" + name] = Route(data)
            files.append({"name": name, "url": cls.server.url("/" + name), "size": len(data),
                          "sha256": sha256(data)})
        catalogue = folder / "catalogue.json"
        # The same model twice, to switch between.
        catalogue.write_text(json.dumps({"models": [
            {"id": model, "title": "Whisper Tiny", "family": "whisper", "backend": "whisper",
             "punct": True, "langs": "русский, английский", "files": files,
             "conversion": "whisper-checkpoint"} for model in ("whisper-tiny", "whisper-tiny-2")]},
            ensure_ascii=False))
        cls.russian = {}
        texts = transcripts()
        for name in dict.fromkeys(RUSSIAN_PROMPTS + LONG_DICTATION):
            raw = folder / f"{name}.raw"
            subprocess.run(["sox", str(RUSSIAN / f"{name}.wav"), "-r", "16000", "-c", "1", "-b", "16",
                            "-e", "signed-integer", "-t", "raw", str(raw)], check=True)
            cls.russian[name] = (raw, texts[name])
        cls.microphone = VirtualMicrophone().start()
        # A data folder under a Russian user name, as on a Russian speaker's Windows: the model is
        # downloaded, converted and loaded there.
        home = folder / "Пользователь Ёжиков" / "home"
        home.mkdir(parents=True)
        (home / "config.json").write_text(json.dumps(
            {"model": "whisper-tiny", "capitalize_first": False, "trailing_space": False}))
        started = time.monotonic()
        cls.engine = EngineSession({**cls.microphone.env(), "VOXATE_CATALOGUE": str(catalogue)}, home)
        cls.engine.wait_for("downloaded", timeout=120)
        cls.engine.wait_for("state", lambda e: e["state"] == "idle" and e["model"] == "whisper-tiny",
                            timeout=120)
        print(f"\nwhisper-tiny downloaded, converted and loaded in {time.monotonic() - started:.1f} s")

    @classmethod
    def tearDownClass(cls) -> None:
        cls.engine.close()
        cls.microphone.stop()
        cls.server.shutdown()
        cls.server.server_close()
        cls.scratch.cleanup()

    def dictate(self, recording: Path | None, language: str, quiet_seconds: float = 0.0) -> dict:
        self.engine.send("config", patch={"whisper_language": language})
        self.engine.wait_for("config")
        self.engine.send("record_start")
        self.engine.state("recording")
        self.engine.wait_for("level")
        if recording is not None:
            self.microphone.play(recording).wait()
        time.sleep(quiet_seconds)
        started = time.monotonic()
        self.engine.send("record_stop")
        self.engine.state("transcribing")
        result = self.engine.wait_for("result", timeout=60)
        result["wait"] = time.monotonic() - started
        self.engine.state("idle")
        return result

    def test_the_install_keeps_only_the_converted_model(self) -> None:
        folder = self.engine.home / "models" / "whisper-tiny"
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["ggml-model.bin"])
        self.assertEqual([p.name for p in (self.engine.home / "models").iterdir()
                          if p.name.endswith(".part")], [])
        self.engine.send("models")
        entry = next(e for e in self.engine.wait_for("models")["models"] if e["id"] == "whisper-tiny")
        self.assertTrue(entry["installed"])
        self.assertEqual(entry["size"], (folder / "ggml-model.bin").stat().st_size)

    def test_russian_and_english_speech_are_heard_in_the_language_chosen(self) -> None:
        cases = [("goforward", GO_FORWARD, "go forward ten meters", language, ENGLISH_BOUND)
                 for language in ("en", "auto")]
        for name, (raw, text) in self.russian.items():
            cases += [(name, raw, text, language, RUSSIAN_BOUND) for language in ("ru", "auto")]
        russian: dict[str, list[float]] = {"ru": [], "auto": []}
        for name, recording, expected, language, bound in cases:
            with self.subTest(recording=name, language=language):
                result = self.dictate(recording, language)
                wer = word_error_rate(expected, result["text"])
                print(f"\n{name} ({language}): WER {wer:.2f}, {result['wait']:.2f} s after the stop:"
                      f" {result['text']!r}")
                if recording != GO_FORWARD:
                    russian[language].append(wer)
                self.assertEqual(result["reason"], "ok")
                self.assertLessEqual(wer, bound, result["text"])
                # Russian comes back in Cyrillic, never translated.
                cyrillic = re.search("[а-яА-Я]", result["text"]) is not None
                self.assertEqual(cyrillic, recording != GO_FORWARD, result["text"])
        for language, rates in russian.items():
            mean = sum(rates) / len(rates)
            print(f"\nRussian prompts ({language}): mean WER {mean:.2f}")
            self.assertLessEqual(mean, RUSSIAN_MEAN_BOUND, language)

    def stop_into_a_decode(self) -> None:
        """Records English speech and stops while it is spoken: the engine is decoding it (the
        slower "auto" gives a command sent now time to arrive during the decode). Stopped in the
        quiet after it, the words would be heard already."""
        spoken = Path(self.scratch.name) / "spoken-to-the-stop.raw"
        spoken.write_bytes(GO_FORWARD.read_bytes()[:2 * 40000])
        self.engine.send("config", patch={"whisper_language": "auto"})
        self.engine.wait_for("config")
        self.engine.send("record_start")
        self.engine.state("recording")
        self.engine.wait_for("level")
        self.microphone.play(spoken).wait()
        self.engine.send("record_stop")
        self.engine.state("transcribing")

    def test_a_cancel_during_the_decode_stops_it_and_the_result_still_comes(self) -> None:
        self.stop_into_a_decode()
        # As the app's cancel does when it crosses its own record_stop: it still counts on one
        # result for the stop, which it drops.
        self.engine.send("record_cancel")
        result = self.engine.wait_for("result")
        self.assertEqual((result["text"], result["reason"]), ("", "cancelled"))
        self.engine.state("idle")
        # The model hears the next dictation as before.
        result = self.dictate(GO_FORWARD, "en")
        self.assertLessEqual(word_error_rate("go forward ten meters", result["text"]), ENGLISH_BOUND)

    def test_a_model_switch_during_the_decode_stops_it(self) -> None:
        self.stop_into_a_decode()
        self.engine.send("config", patch={"model": "whisper-tiny-2"})
        # The app waits for the one result of its record_stop: it comes, empty.
        result = self.engine.wait_for("result")
        self.assertEqual((result["text"], result["reason"]), ("", "stopped"))
        self.engine.wait_for("state", lambda e: e["state"] == "idle" and e["model"] == "whisper-tiny-2",
                             timeout=120)
        try:
            heard = self.dictate(GO_FORWARD, "en")
            self.assertLessEqual(word_error_rate("go forward ten meters", heard["text"]), ENGLISH_BOUND)
        finally:
            self.engine.send("config", patch={"model": "whisper-tiny"})
            self.engine.wait_for("state", lambda e: e["state"] == "idle" and e["model"] == "whisper-tiny")

    def test_a_long_dictation_with_pauses_keeps_every_word_once_in_order(self) -> None:
        second = b"\0\0" * 16000
        long = Path(self.scratch.name) / "long.raw"
        long.write_bytes(second.join(self.russian[name][0].read_bytes() for name in LONG_DICTATION))
        expected = " ".join(self.russian[name][1] for name in LONG_DICTATION)
        # The same prompts, each dictated on its own: each is heard whole.
        alone = " ".join(self.dictate(self.russian[name][0], "ru", quiet_seconds=0.5)["text"]
                         for name in LONG_DICTATION)
        result = self.dictate(long, "ru", quiet_seconds=0.5)
        wer, wer_alone = word_error_rate(expected, result["text"]), word_error_rate(expected, alone)
        print(f"\nlong dictation: WER {wer:.3f}, {result['wait']:.2f} s after the stop:"
              f" {result['text']!r}\nthe prompts alone: WER {wer_alone:.3f}: {alone!r}")
        self.assertEqual(result["reason"], "ok")
        # A prompt is a sixth of the words: one lost or doubled at a seam shows above the bound.
        self.assertLessEqual(wer, wer_alone + 0.08, result["text"])
        self.assertLessEqual(wer, RUSSIAN_MEAN_BOUND, result["text"])
        heard, said, after = words(result["text"]), words(expected), 0
        for name in LONG_DICTATION:
            longest = max(words(self.russian[name][1]), key=len)
            if longest not in heard:
                continue  # misheard: the error rate counts it
            with self.subTest(prompt=name, word=longest):
                self.assertLessEqual(heard.count(longest), said.count(longest), result["text"])
                self.assertIn(longest, heard[after:], f"out of order: {result['text']}")
                after = heard.index(longest, after) + 1

    def test_silence_is_no_text(self) -> None:
        result = self.dictate(None, "ru", quiet_seconds=2.0)
        self.assertEqual((result["text"], result["reason"]), ("", "silence"))


if __name__ == "__main__":
    unittest.main()
