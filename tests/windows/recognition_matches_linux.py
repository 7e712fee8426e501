"""The Windows engine's recogniser hears the same words as the Linux engine's.

Both builds decode the same recordings of human speech with the same pocketsphinx version and
model, through the engine's own recogniser (recognise_files); the Windows one runs under Wine.

    recognition_matches_linux.py LINUX_PROGRAM WINDOWS_PROGRAM WINDOWS_MODEL_FOLDER

Exits 77 (skipped) when the Windows tree has not been built.
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SPEECH = Path("/usr/share/pocketsphinx/test/data")
LINUX_MODEL = Path("/usr/share/pocketsphinx/model/en-us")


def windows_path(path: Path) -> str:
    # Wine's drive Z: is the Linux root.
    return "Z:" + str(path).replace("/", "\\")


def words(command: list[str]) -> dict[str, str]:
    done = subprocess.run(command, capture_output=True, timeout=600, check=False)
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed ({done.returncode}):\n{done.stderr.decode(errors='replace')}")
    heard = {}
    for line in done.stdout.decode().splitlines():
        name, _, text = line.rstrip("\r").partition("\t")
        heard[name] = text
    return heard


def main() -> int:
    linux_program, windows_program, windows_model = map(Path, sys.argv[1:4])
    if not windows_program.exists():
        print(f"Skipped: {windows_program} is not built (cmake --build --preset windows-wine)")
        return 77
    recordings = [SPEECH / "goforward.raw", *sorted((SPEECH / "librivox").glob("*.wav"))]
    linux = words([str(linux_program), str(LINUX_MODEL), *map(str, recordings)])
    windows = words([str(REPO / "tools" / "wine-run"), str(windows_program),
                     windows_path(windows_model), *map(windows_path, recordings)])
    differ = 0
    for recording in recordings:
        name = recording.name
        same = linux.get(name) == windows.get(name)
        differ += not same
        print(f"{'same' if same else 'DIFFERENT'}  {name}\n  Linux:   {linux.get(name)!r}\n"
              f"  Windows: {windows.get(name)!r}")
    print(f"{len(recordings) - differ} of {len(recordings)} recordings heard alike")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
