"""What the benchmarks read of a running process from /proc."""

from __future__ import annotations

import os
import time
from pathlib import Path


def resident_mb(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def idle_cpu(pid: int, seconds: float = 10.0) -> tuple[float, int]:
    """CPU seconds and context switches (wake-ups) of the idle engine over `seconds`."""
    def sample() -> tuple[int, int]:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        switches = 0
        for task in Path(f"/proc/{pid}/task").iterdir():
            for line in (task / "status").read_text().splitlines():
                if "ctxt_switches" in line:
                    switches += int(line.split()[1])
        return int(fields[11]) + int(fields[12]), switches
    ticks, switches = sample()
    time.sleep(seconds)
    later_ticks, later_switches = sample()
    return (later_ticks - ticks) / os.sysconf("SC_CLK_TCK"), later_switches - switches
