"""The engine with Whisper models: model switches, and its memory and CPU while idle.

    python3 bench/whisper_engine_bench.py CHECKPOINT... [--bin BUILD_BIN]

Each CHECKPOINT is an openai/whisper-* folder from huggingface.co (model.safetensors,
config.json, vocab.json). The engine downloads each from a mirror on 127.0.0.1, as "Скачать и
включить" does, converts it and loads it; then, for each model:
- the switch to it from the model before (load from a warm disk: `config` with `model` to
  `state` idle with it), median of 5;
- the engine's resident memory idle with it, after loading and after one Russian dictation,
  beside a bare program holding the same model file through the same library
  (BUILD_BIN/whisper_bare, loading it, then decoding the same recording once);
- the engine's CPU time and wake-ups over 10 s idle.

Needs the packages `pulseaudio`, `pulseaudio-utils`, `sox` and `asterisk-core-sounds-ru-wav`.
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
arguments = sys.argv[1:]
BIN = REPO / "build" / "bin"
if "--bin" in arguments:
    at = arguments.index("--bin")
    BIN = Path(arguments[at + 1])
    del arguments[at:at + 2]
os.environ["VOXATE_TEST_ENGINE"] = str(BIN / "engine" / "voxate-engine")
sys.path[:0] = [str(REPO / "tests" / "engine"), str(REPO / "tests" / "support"), str(REPO / "bench")]

from engine_session import EngineSession  # noqa: E402
from model_mirror import ModelServer, Route, sha256  # noqa: E402
from process_figures import idle_cpu, resident_mb  # noqa: E402
from virtual_microphone import VirtualMicrophone  # noqa: E402

FILES = ["model.safetensors", "config.json", "vocab.json"]
PROMPT = Path("/usr/share/asterisk/sounds/ru_RU_f_IvrvoiceRU/check-number-dial-again.wav")


def catalogue_entry(server: ModelServer, model: str, folder: Path) -> dict:
    files = []
    for name in FILES:
        data = (folder / name).read_bytes()
        server.routes[f"/{model}/{name}"] = Route(data)
        files.append({"name": name, "url": server.url(f"/{model}/{name}"), "size": len(data),
                      "sha256": sha256(data)})
    return {"id": model, "title": model, "family": "whisper", "backend": "whisper", "punct": True,
            "langs": "русский, английский", "files": files, "conversion": "whisper-checkpoint"}


def switch(engine: EngineSession, model: str) -> float:
    started = time.monotonic()
    engine.send("config", patch={"model": model})
    engine.wait_for("state", lambda e: e["state"] == "idle" and e.get("model") == model,
                    timeout=300)
    return time.monotonic() - started


def dictate(engine: EngineSession, microphone: VirtualMicrophone, recording: Path) -> str:
    engine.send("record_start")
    engine.state("recording")
    engine.wait_for("level")
    microphone.play(recording).wait()
    time.sleep(0.5)
    engine.send("record_stop")
    result = engine.wait_for("result", timeout=120)
    engine.state("idle")
    return result["text"]


def bare_mb(model_file: Path, recording: Path | None) -> float:
    command = [str(BIN / "whisper_bare"), str(model_file)] + ([str(recording)] if recording else [])
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as bare:
        assert bare.stdout is not None and bare.stdin is not None
        if bare.stdout.readline().strip() != "ready":
            raise RuntimeError(f"whisper_bare failed on {model_file}")
        time.sleep(1)
        resident = resident_mb(bare.pid)
        bare.stdin.close()
    return resident


def main() -> None:
    checkpoints = [Path(argument) for argument in arguments]
    if not checkpoints:
        sys.exit(__doc__)
    scratch = tempfile.TemporaryDirectory()
    folder = Path(scratch.name)
    raw = folder / "prompt.raw"
    subprocess.run(["sox", str(PROMPT), "-r", "16000", "-c", "1", "-b", "16", "-e",
                    "signed-integer", "-t", "raw", str(raw)], check=True)
    server = ModelServer()
    threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    models = [f"bench-{checkpoint.name}" for checkpoint in checkpoints]
    catalogue = folder / "catalogue.json"
    catalogue.write_text(json.dumps({"models": [
        catalogue_entry(server, model, checkpoint) for model, checkpoint in zip(models, checkpoints)]},
        ensure_ascii=False))
    microphone = VirtualMicrophone().start()
    home = folder / "home"
    home.mkdir()
    # The first model is the configured one, which the engine fetches as it starts.
    (home / "config.json").write_text(json.dumps({"model": models[0], "whisper_language": "ru"}))
    started = time.monotonic()
    engine = EngineSession({**microphone.env(), "VOXATE_CATALOGUE": str(catalogue)}, home)
    try:
        for model in models:
            if model != models[0]:
                started = time.monotonic()
                engine.send("download", model=model)
            engine.wait_for("downloaded", timeout=600)
            print(f"{model}: downloaded from 127.0.0.1, checked and converted in "
                  f"{time.monotonic() - started:.1f} s")
        switch(engine, models[-1])
        print("\nmodel                switch (median of 5)  idle: engine / bare program (MB)        "
              "after a dictation: engine / bare      idle 10 s: CPU s, wake-ups")
        for model in models:
            before = models[(models.index(model) - 1) % len(models)] if len(models) > 1 else "en-us"
            times = []
            for _ in range(5):
                switch(engine, before)
                times.append(switch(engine, model))
            time.sleep(2)
            loaded = resident_mb(engine.process.pid)
            model_file = home / "models" / model / "ggml-model.bin"
            bare_loaded = bare_mb(model_file, None)
            text = dictate(engine, microphone, raw)
            time.sleep(2)
            dictated = resident_mb(engine.process.pid)
            bare_dictated = bare_mb(model_file, raw)
            cpu, wakeups = idle_cpu(engine.process.pid)
            print(f"{model:20} {statistics.median(times) * 1000:6.0f} ms ({min(times) * 1000:.0f}-"
                  f"{max(times) * 1000:.0f})   {loaded:6.1f} / {bare_loaded:6.1f} = "
                  f"{loaded / bare_loaded:.2f}×          {dictated:6.1f} / {bare_dictated:6.1f} = "
                  f"{dictated / bare_dictated:.2f}×     {cpu:.2f}, {wakeups}   ({text!r})")
            sys.stdout.flush()
    finally:
        engine.close()
        microphone.stop()
        server.shutdown()
        scratch.cleanup()


if __name__ == "__main__":
    main()
