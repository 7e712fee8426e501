"""How well and how fast the engine hears, on recordings of read English speech.

    python3 bench/hearing_bench.py [BUILD_BIN]

BUILD_BIN is the build's program folder, by default build/bin: the engine is
BUILD_BIN/engine/voxate-engine, and BUILD_BIN/engine_parts_bench decodes the recordings
directly with the engine's own recogniser, the figure the whole path is held against.

Prints:
- word error rate and real-time factor of the recogniser on each recording with a transcript,
  decoded directly and through the whole path (virtual microphone, capture, engine protocol);
- record_stop → result for a 3 s and a 15 s utterance (median of several);
- record_start → the device's first audio, and → the first level event (median of 20);
- spawn → hello (median of 20), and the resident memory of the idle engine with the English model.

Needs the packages `pulseaudio`, `pulseaudio-utils`, `pocketsphinx-en-us` and
`pocketsphinx-testdata`.
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BIN = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build" / "bin"
# Before engine_session reads it: the engine of that build.
os.environ["VOXATE_TEST_ENGINE"] = str(BIN / "engine" / "voxate-engine")
sys.path[:0] = [str(REPO / "tests" / "engine"), str(REPO / "tests" / "support"), str(REPO / "bench")]

from engine_session import SPEECH, EngineSession  # noqa: E402
from process_figures import idle_cpu, resident_mb  # noqa: E402
from virtual_microphone import VirtualMicrophone  # noqa: E402

LIBRIVOX = SPEECH / "librivox"


def transcripts() -> list[tuple[Path, str]]:
    """(recording, words) from the data set's transcription file."""
    pairs = []
    for line in (LIBRIVOX / "transcription").read_text().splitlines():
        words, _, name = line.rpartition(" (")
        words = words.replace("<s>", "").replace("</s>", "").strip()
        pairs.append((LIBRIVOX / f"{name.rstrip(')')}.wav", words))
    return pairs


def samples(path: Path) -> bytes:
    with wave.open(str(path)) as recording:
        return recording.readframes(recording.getnframes())


def word_errors(reference: str, hypothesis: str) -> tuple[int, int]:
    """Edit distance in words, and the reference's length."""
    ref, hyp = reference.lower().split(), hypothesis.lower().split()
    row = list(range(len(hyp) + 1))
    for i, word in enumerate(ref, 1):
        previous, row[0] = row[0], i
        for j, other in enumerate(hyp, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (word != other))
    return row[-1], len(ref)


def parts(*arguments: str, env: dict[str, str] | None = None) -> list[dict]:
    """The engine's parts on their own (bench/engine_parts_bench.cpp), one JSON line each."""
    done = subprocess.run([str(BIN / "engine_parts_bench"), *arguments], capture_output=True,
                          text=True, check=True, env={**os.environ, **(env or {})})
    return [json.loads(line) for line in done.stdout.splitlines()]


def direct(clips: list[tuple[Path, str]]) -> list[tuple[str, float]]:
    """Each recording decoded directly by the engine's recogniser: the words, the busy seconds."""
    return [(line["text"], line["busy"]) for line in parts("decode", *(str(path) for path, _ in clips))]


def dictate(engine: EngineSession, microphone: VirtualMicrophone, recording: Path) -> tuple[dict, float]:
    """One dictation of a recording; the result and the seconds from record_stop to it."""
    engine.send("record_start")
    engine.wait_for("level")
    microphone.play(recording).wait()
    stopped = time.monotonic()
    engine.send("record_stop")
    result = engine.wait_for("result")
    waited = time.monotonic() - stopped
    engine.state("idle")
    return result, waited


def spawn_to_hello() -> list[float]:
    times = []
    for _ in range(20):
        started = time.monotonic()
        with EngineSession({"VOXATE_ENGINE_DEMO": "1"}) as engine:
            engine.wait_for("hello")
            times.append((time.monotonic() - started) * 1000)
    return times


def figures(clips: list[tuple[Path, str]], direct_results: list[tuple[str, float]]) -> None:
    print(f"engine: {os.environ['VOXATE_TEST_ENGINE']}")
    print("recording                      seconds  RTF    WER direct  WER through the microphone")
    totals = {"direct": [0, 0], "path": [0, 0]}
    busy_total = audio_total = 0.0
    with VirtualMicrophone() as microphone, EngineSession(microphone.env()) as engine:
        engine.state("idle", timeout=30)
        time.sleep(1.0)
        print(f"resident memory, idle with the English model: {resident_mb(engine.process.pid):.1f} MB"
              " (budget ≤ 50 MB)")
        busy, wakeups = idle_cpu(engine.process.pid)
        print(f"idle, not recording: {busy:.2f} s of CPU and {wakeups} wake-ups in 10 s (budget 0)")
        engine.send("config", patch={"capitalize_first": False, "trailing_space": False})
        for (path, words), (text, busy) in zip(clips, direct_results):
            audio = samples(path)
            seconds = len(audio) / 32000
            heard, _ = dictate(engine, microphone, path)
            errors = word_errors(words, text)
            path_errors = word_errors(words, heard["text"])
            for key, (e, n) in (("direct", errors), ("path", path_errors)):
                totals[key][0] += e
                totals[key][1] += n
            busy_total += busy
            audio_total += seconds
            print(f"{path.stem[-24:]:30} {seconds:5.1f}  {busy / seconds:5.2f}  "
                  f"{errors[0] / errors[1]:10.2f}  {path_errors[0] / path_errors[1]:10.2f}")
        print(f"{'all':30} {audio_total:5.1f}  {busy_total / audio_total:5.2f}  "
              f"{totals['direct'][0] / totals['direct'][1]:10.2f}  "
              f"{totals['path'][0] / totals['path'][1]:10.2f}   (RTF budget < 0.5)")

        with tempfile.TemporaryDirectory() as folder:
            joined = b"".join(samples(path) for path, _ in clips)
            for seconds in (3, 15):
                raw = Path(folder) / f"speech-{seconds}.raw"
                raw.write_bytes(joined[: seconds * 32000])
                waits = [dictate(engine, microphone, raw)[1] * 1000 for _ in range(5)]
                print(f"record_stop → result, {seconds:2} s of speech: median "
                      f"{statistics.median(waits):6.1f} ms  (min {min(waits):.1f}, max {max(waits):.1f};"
                      " budget ≤ 50 ms)")

        first_levels = []
        for _ in range(20):
            sent = time.monotonic()
            engine.send("record_start")
            engine.wait_for("level")
            first_levels.append((time.monotonic() - sent) * 1000)
            engine.send("record_cancel")
            engine.state("idle")
        print(f"record_start → first level event (the first 33 ms block): median "
              f"{statistics.median(first_levels):5.1f} ms  (min {min(first_levels):.1f}, "
              f"max {max(first_levels):.1f}; budget ≤ 50 ms)")

        delays = parts("first-audio", "20", env=microphone.env())[0]["first_audio_ms"]
        print(f"record_start → first audio from the device: median {statistics.median(delays):5.1f} ms"
              f"  (min {min(delays):.1f}, max {max(delays):.1f}; budget ≤ 50 ms)")
    hello = spawn_to_hello()
    print(f"spawn → hello: median {statistics.median(hello):5.1f} ms  (min {min(hello):.1f}, "
          f"max {max(hello):.1f}; budget ≤ 20 ms)")


def main() -> None:
    clips = transcripts()
    figures(clips, direct(clips))


if __name__ == "__main__":
    main()
