"""A model mirror on 127.0.0.1 for tests: real files over real HTTP, and the catalogue naming them.

    python3 model_server.py FOLDER

writes FOLDER/catalogue.json (give it to the engine as VOXATE_CATALOGUE), serves the model
files, and prints the catalogue's path once it is listening. Each file takes about a second to
send, so that a download can be watched. Models use the demo recogniser, which needs no real
weights: what is tested is the way files travel, are checked and are installed.
"""

from __future__ import annotations

import hashlib
import http.server
import json
import signal
import sys
import threading
import time
from pathlib import Path

# id, title, size in bytes, revision
MODELS = [
    ("demo-light", "Демо лёгкая", 3_200_000, 2),
    ("demo-en", "Demo English", 38_273_024, 1),
    ("demo-multi", "Демо многоязычная", 2_400_000, 1),
]
SEND_SECONDS = 1.0


def content(model_id: str, size: int) -> bytes:
    seed = hashlib.sha256(model_id.encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


class Handler(http.server.BaseHTTPRequestHandler):
    files: dict[str, bytes] = {}

    def do_GET(self) -> None:  # noqa: N802 - the library's name
        body = self.files.get(self.path)
        if body is None:
            self.send_error(404)
            return
        start = 0
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and ranged.endswith("-") and ranged[6:-1].isdigit():
            start = min(int(ranged[6:-1]), len(body))
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(len(body) - start))
        self.end_headers()
        step = max(len(body) // 20, 1)
        for offset in range(start, len(body), step):
            try:
                self.wfile.write(body[offset : offset + step])
            except OSError:
                return
            time.sleep(SEND_SECONDS / 20)

    def log_message(self, *_args: object) -> None:
        pass


def main() -> None:
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    entries = []
    for model_id, title, size, revision in MODELS:
        body = content(model_id, size)
        Handler.files[f"/{model_id}/weights.bin"] = body
        entries.append({
            "id": model_id, "title": title, "family": "demo", "backend": "demo", "punct": True,
            "langs": "любой", "note": "Проверочная модель", "revision": revision,
            "files": [{"name": "weights.bin", "url": f"{base}/{model_id}/weights.bin",
                       "size": size, "sha256": hashlib.sha256(body).hexdigest()}],
        })
    catalogue = folder / "catalogue.json"
    catalogue.write_text(json.dumps({"models": entries}, ensure_ascii=False, indent=1), "utf-8")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(catalogue, flush=True)
    try:
        signal.pause()
    finally:
        server.shutdown()


if __name__ == "__main__":
    main()
