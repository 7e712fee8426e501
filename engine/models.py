"""The model catalogue and the models on disk.

The catalogue lists only what this interpreter can really load: the US English pocketsphinx
model where the system or the Python package ships it, and whatever a catalogue file names for
a backend that is installed (VOXATE_CATALOGUE: a path or an http(s) address; a mirror or a
test serves one). The demo recogniser's entry appears only in demo mode and says what it is.
"""

from __future__ import annotations

import json
import logging
import os
import shutil
from pathlib import Path
from typing import TYPE_CHECKING, Any, NamedTuple

from recognition import backend_available, pocketsphinx_model_folder

if TYPE_CHECKING:
    from download import RemoteFile

log = logging.getLogger("engine")

CATALOGUE_TIMEOUT = 15.0


class ModelInfo(NamedTuple):
    id: str
    title: str
    family: str
    backend: str  # "pocketsphinx", "whisper" or "demo"
    punct: bool
    langs: str
    note: str
    revision: int = 1  # goes up whenever new files are published
    files: tuple[RemoteFile, ...] = ()  # what a download fetches
    system_folder: Path | None = None  # installed by the system, not by the engine

    @property
    def download_bytes(self) -> int:
        return sum(file.size for file in self.files)


DEMO_MODEL = ModelInfo(
    "demo", "Демо: без распознавания", "demo", "demo", True, "любой",
    "Не слушает микрофон, а выдаёт заданный текст — для проверки Воксаты",
)


def builtin_catalogue() -> list[ModelInfo]:
    folder = pocketsphinx_model_folder() if backend_available("pocketsphinx") else None
    if folder is None:
        return []
    return [
        ModelInfo(
            "en-us", "Английская (PocketSphinx)", "pocketsphinx", "pocketsphinx", False, "английский",
            "Работает без сети и распознаёт на лету; слова без знаков препинания",
            system_folder=folder,
        )
    ]


def read_source(source: str) -> bytes:
    """A catalogue file's bytes from a path or an http(s) address. Raises OSError."""
    if source.startswith(("http://", "https://")):
        import urllib.request  # deferred, like everything networked: hello goes out first

        request = urllib.request.Request(source, headers={"User-Agent": "Voxate-engine"})
        with urllib.request.urlopen(request, timeout=CATALOGUE_TIMEOUT) as answer:
            return answer.read(4 * 1024 * 1024)
    return Path(source).read_bytes()


def parse_entry(entry: Any) -> ModelInfo:
    """One model of a catalogue file. Raises ValueError naming what is wrong."""
    if not isinstance(entry, dict):
        raise ValueError("an entry is not an object")

    def text(key: str, default: str | None = None) -> str:
        value = entry.get(key, default)
        if not isinstance(value, str) or not value:
            raise ValueError(f"'{key}' must be a non-empty string")
        return value

    from download import DownloadError, RemoteFile, check_files

    files = []
    for item in entry.get("files", []):
        if not isinstance(item, dict):
            raise ValueError("a file is not an object")
        sha = item.get("sha256")
        files.append(RemoteFile(item.get("name"), item.get("url"), item.get("size"),
                                sha.lower() if isinstance(sha, str) else sha))
    # What a download would refuse (no files, a name leaving the model folder, no checksum)
    # is refused here, so that such an entry is never offered.
    try:
        check_files(files)
    except DownloadError as error:
        raise ValueError(str(error)) from error
    revision = entry.get("revision", 1)
    if not isinstance(revision, int) or isinstance(revision, bool):
        raise ValueError("'revision' must be a whole number")
    return ModelInfo(
        text("id"), text("title", entry.get("id")), text("family", "other"), text("backend"),
        entry.get("punct") is True, str(entry.get("langs", "")), str(entry.get("note", "")),
        revision, tuple(files),
    )


def load_catalogue(demo: bool) -> dict[str, ModelInfo]:
    """Built in, or from VOXATE_CATALOGUE; only what can be loaded here. Network I/O for an address."""
    source = os.environ.get("VOXATE_CATALOGUE", "").strip()
    models = builtin_catalogue()
    if source:
        try:
            listed = json.loads(read_source(source).decode("utf-8-sig"))
            entries = listed.get("models") if isinstance(listed, dict) else None
            if not isinstance(entries, list):
                raise ValueError("no 'models' list")
        except (OSError, ValueError) as error:
            log.error("catalogue %s unusable (%s); using the built-in one", source, error)
        else:
            models = []
            for entry in entries:
                try:
                    models.append(parse_entry(entry))
                except ValueError as error:
                    log.warning("catalogue entry skipped: %s", error)
    if demo:
        models.append(DEMO_MODEL)
    usable = {}
    for model in models:
        if model.backend == "demo" and not demo:
            continue  # never offered as if it could hear
        if not backend_available(model.backend):
            log.info("%s needs the %s backend, which is not installed", model.id, model.backend)
            continue
        usable.setdefault(model.id, model)
    return usable


class ModelStore:
    """Downloaded models in models/{id}/; {id}.rev beside each holds the revision it came at."""

    def __init__(self, folder: Path) -> None:
        self._folder = folder

    def folder_of(self, model: ModelInfo) -> Path:
        return model.system_folder or self._folder / model.id

    def is_installed(self, model: ModelInfo) -> bool:
        if model.backend == "demo" and not model.files:
            return True
        folder = self.folder_of(model)
        if model.system_folder is not None:
            return folder.is_dir()
        return folder.is_dir() and all((folder / file.name).is_file() for file in model.files)

    def is_removable(self, model: ModelInfo) -> bool:
        return model.system_folder is None and bool(model.files)

    def revision(self, model: ModelInfo) -> int:
        try:
            return int(self._revision_file(model).read_text(encoding="ascii"))
        except (OSError, ValueError):
            return 0

    def mark_installed(self, model: ModelInfo) -> None:
        write_atomically(self._revision_file(model), str(model.revision).encode("ascii"))

    def download_target(self, model: ModelInfo) -> Path:
        self._folder.mkdir(parents=True, exist_ok=True)
        return self._folder / model.id

    def remove(self, model: ModelInfo) -> None:
        """Raises OSError."""
        folder = self._folder / model.id
        if folder.exists():
            shutil.rmtree(folder)
        self._revision_file(model).unlink(missing_ok=True)
        shutil.rmtree(self._folder / f"{model.id}.part", ignore_errors=True)

    def entries(self, catalogue: dict[str, ModelInfo]) -> list[dict[str, Any]]:
        return [self._entry(model) for model in catalogue.values()]

    def outdated(self, catalogue: dict[str, ModelInfo]) -> list[str]:
        return [
            model.id
            for model in catalogue.values()
            if self.is_removable(model)
            and self.is_installed(model)
            and self.revision(model) < model.revision
        ]

    def _revision_file(self, model: ModelInfo) -> Path:
        return self._folder / f"{model.id}.rev"

    def _entry(self, model: ModelInfo) -> dict[str, Any]:
        installed = self.is_installed(model)
        entry: dict[str, Any] = {
            "id": model.id,
            "title": model.title,
            "family": model.family,
            "installed": installed,
            "punct": model.punct,
            "langs": model.langs,
            "note": model.note,
        }
        if installed:
            size = folder_size(self.folder_of(model))
            if size:
                entry["size"] = size
        if model.files:
            entry["remote_size"] = model.download_bytes
        return entry


def write_atomically(path: Path, data: bytes) -> None:
    """Readers see the old file or the new one, never half of one."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temp = path.with_name(path.name + ".tmp")
    with open(temp, "wb") as file:
        file.write(data)
        file.flush()
        os.fsync(file.fileno())
    os.replace(temp, path)


def folder_size(folder: Path) -> int:
    total = 0
    for root, _dirs, files in os.walk(folder):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total
