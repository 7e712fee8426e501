#!/usr/bin/env python3
"""Makes the icon font Voxate ships: the glyphs named in app/ui/icons.h, out of the whole Lucide
font (about 1 MB, some 1,500 icons, every one of them read into the program's memory when the
whole font is shipped).

    tools/subset_icons.py path/to/lucide.ttf   # writes assets/fonts/lucide.ttf

Needs fontTools (Debian: python3-fonttools). The whole font is Lucide's release file; the
shipped one from before this script is in the repository's history.
"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def code_points():
    header = (ROOT / "app/ui/icons.h").read_text(encoding="utf-8")
    found = re.findall(r"inline constexpr Icon \w+ = 0x([0-9A-Fa-f]{4});", header)
    if not found:
        sys.exit("no icons in app/ui/icons.h")
    return sorted(set(int(value, 16) for value in found))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = Path(sys.argv[1])
    target = ROOT / "assets/fonts/lucide.ttf"
    wanted = code_points()
    subprocess.run(
        [sys.executable, "-m", "fontTools.subset", str(source),
         "--unicodes=" + ",".join(f"U+{point:04X}" for point in wanted),
         "--layout-features=", "--no-hinting", f"--output-file={target}"],
        check=True)
    print(f"{target.relative_to(ROOT)}: {len(wanted)} icons, {target.stat().st_size} bytes")


if __name__ == "__main__":
    main()
