"""How well and how fast the engines hear, on recordings of read English speech.

    python3 bench/hearing_bench.py [NATIVE_ENGINE]    (Debian's /usr/bin/python3: it sees pocketsphinx)

NATIVE_ENGINE is the native engine program, by default build/bin/engine/voxate-engine where it
was built; each figure of the path is printed for the reference engine and the native one.

Prints:
- word error rate and real-time factor of the recogniser on each recording with a transcript,
  decoded directly and through the whole path (virtual microphone, capture, engine protocol);
- record_stop → result for a 3 s and a 15 s utterance (median of several);
- record_start → the device's first audio, and → the first level event (median of 20);
- spawn → hello (median of 20), and the resident memory of the idle engine with the English model.

Needs the packages `pulseaudio`, `pulseaudio-utils`, `python3-pocketsphinx`,
`pocketsphinx-en-us` and `pocketsphinx-testdata`.
"""

from __future__ import annotations

import os
import statistics
import sys
import tempfile
import threading
import time
import wave
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / "engine"), str(REPO / "tests" / "engine"), str(REPO / "tests" / "support")]

from capture import BLOCK_BYTES, SystemRecorder  # noqa: E402
import engine_session  # noqa: E402
from engine_session import SPEECH, EngineSession  # noqa: E402
from recognition import PocketsphinxRecogniser, pocketsphinx_model_folder  # noqa: E402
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


def direct(recogniser: PocketsphinxRecogniser, audio: bytes) -> tuple[str, float]:
    utterance = recogniser.begin()
    for offset in range(0, len(audio), BLOCK_BYTES):
        utterance.feed(audio[offset : offset + BLOCK_BYTES])
    text = utterance.finish()
    return text, utterance.busy_seconds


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


def resident_mb(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def spawn_to_hello() -> list[float]:
    times = []
    for _ in range(20):
        started = time.monotonic()
        with EngineSession({"VOXATE_ENGINE_DEMO": "1"}) as engine:
            engine.wait_for("hello")
            times.append((time.monotonic() - started) * 1000)
    return times


def figures_of(name: str, native: str | None, recogniser: PocketsphinxRecogniser,
               clips: list[tuple[Path, str]], direct_results: list[tuple[str, float]]) -> None:
    engine_session.NATIVE_ENGINE = native
    print(f"\n=== {name} engine ===")
    print("recording                      seconds  RTF    WER direct  WER through the microphone")
    totals = {"direct": [0, 0], "path": [0, 0]}
    busy_total = audio_total = 0.0
    with VirtualMicrophone() as microphone, EngineSession(microphone.env()) as engine:
        engine.state("idle", timeout=30)
        time.sleep(1.0)
        print(f"resident memory, idle with the English model: {resident_mb(engine.process.pid):.1f} MB"
              " (budget ≤ 50 MB)")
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

        if native is None:
            class Sink:
                def __init__(self) -> None:
                    self.audio_came = threading.Event()

                def audio(self, block: bytes) -> None:
                    self.audio_came.set()

                def failed(self, message: str) -> None:
                    print("capture failed:", message)

            recorder, delays = SystemRecorder(), []
            os.environ.update(microphone.env())
            for _ in range(20):
                sink = Sink()
                recorder.start(None, sink)
                sink.audio_came.wait(5)
                delays.append((recorder.first_audio_delay or float("nan")) * 1000)
                recorder.cancel()
            print(f"record_start → first audio from the device: median {statistics.median(delays):5.1f} ms"
                  f"  (min {min(delays):.1f}, max {max(delays):.1f})")
    hello = spawn_to_hello()
    print(f"spawn → hello: median {statistics.median(hello):5.1f} ms  (min {min(hello):.1f}, "
          f"max {max(hello):.1f}; budget ≤ 20 ms)")


def main() -> None:
    recogniser = PocketsphinxRecogniser()
    recogniser.load(pocketsphinx_model_folder())
    clips = transcripts()
    direct_results = [direct(recogniser, samples(path)) for path, _ in clips]
    native = sys.argv[1] if len(sys.argv) > 1 else str(REPO / "build" / "bin" / "engine" / "voxate-engine")
    figures_of("reference (Python)", None, recogniser, clips, direct_results)
    if Path(native).is_file():
        figures_of("native", native, recogniser, clips, direct_results)
    else:
        print(f"\nno native engine at {native}")


if __name__ == "__main__":
    main()
