"""Model downloads over HTTP(S): resumable, verified, installed as a whole folder.

A model is a folder of files, each published at a URL with a known size and SHA-256. The
files gather in a staging folder beside the model folder, `<target>.part`, which survives
failures and cancellation so that the next attempt resumes where this one stopped. Only
when every file is complete and verified does the staging folder become the model folder,
in one rename: the app never sees a model that is half there.
"""

from __future__ import annotations

import hashlib
import http.client
import logging
import os
import re
import shutil
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path
from typing import IO, BinaryIO, Callable, NamedTuple, Sequence

log = logging.getLogger("engine")

CHUNK_SIZE = 64 * 1024
HASH_CHUNK_SIZE = 1024 * 1024
PROGRESS_INTERVAL = 0.1  # seconds between progress reports while bytes arrive
USER_AGENT = "Voxate-engine"
URL_SCHEMES = ("http", "https")
STAGING_SUFFIX = ".part"
OLD_SUFFIX = ".old"
SHA256_HEX = re.compile(r"[0-9a-f]{64}")
CONTENT_RANGE = re.compile(r"bytes\s+(\d+)-(\d+)/(\d+|\*)")


class RemoteFile(NamedTuple):
    name: str  # file name inside the model folder: a plain name, no folders
    url: str  # http:// or https://
    size: int  # bytes
    sha256: str  # lowercase hex


class DownloadError(Exception):
    """A download that did not complete; str(error) is a Russian message for the user."""


class DownloadCancelled(DownloadError):
    """The caller asked to stop; what arrived so far stays staged for the next attempt."""


# --- Entry point ------------------------------------------------------------------------


def fetch_model(
    files: Sequence[RemoteFile],
    target: Path,
    *,
    on_progress: Callable[[int, int], None],
    cancelled: threading.Event,
    timeout: float = 30.0,
) -> None:
    """Downloads every file and installs them as the folder `target`, atomically.

    Blocks until done; raises DownloadError (DownloadCancelled when `cancelled` was set).
    `timeout` bounds each network wait, and so also how long a cancel can take on a
    stalled connection. The caller runs one download per target at a time.
    """
    check_files(files)
    staging = target.with_name(target.name + STAGING_SUFFIX)
    try:
        staging.mkdir(parents=True, exist_ok=True)
        staged = sum(usable_bytes(staging / file.name, file.size) for file in files)
        progress = Progress(sum(file.size for file in files), staged, on_progress)
        log.info(
            "fetching %s: %d file(s), %d bytes, %d staged already",
            target.name, len(files), progress.total, staged,
        )
        progress.report()
        opener = urllib.request.build_opener(HttpOnlyRedirects)
        for file in files:
            check_cancelled(cancelled)
            fetch_file(opener, file, staging / file.name, progress, cancelled, timeout)
        drop_strays(staging, {file.name.casefold() for file in files})
    except DownloadError:
        discard_if_empty(staging)
        raise
    except OSError as error:
        raise DownloadError(f"Не удалось сохранить файлы модели: {describe(error)}") from error
    try:
        install(staging, target)
    except OSError as error:
        raise DownloadError(f"Не удалось установить модель: {describe(error)}") from error
    log.info("installed %s", target.name)
    progress.report()


def check_files(files: Sequence[RemoteFile]) -> None:
    """The catalogue may come from outside: nothing in it may write beyond the model
    folder or fetch from anything but HTTP(S). Checked before any network access."""
    if not files:
        raise DownloadError("В описании модели нет ни одного файла")
    seen: set[str] = set()
    for file in files:
        if not is_plain_name(file.name):
            raise DownloadError(f"Недопустимое имя файла модели: «{file.name}»")
        # Folded, as on Windows and macOS "Model.bin" and "model.bin" are one file.
        if file.name.casefold() in seen:
            raise DownloadError(f"Файл «{file.name}» указан в модели дважды")
        seen.add(file.name.casefold())
        if not is_http_url(file.url):
            raise DownloadError(f"Недопустимый адрес файла «{file.name}»: {file.url}")
        if not isinstance(file.size, int) or isinstance(file.size, bool) or file.size < 0:
            raise DownloadError(f"Неверный размер файла «{file.name}»: {file.size}")
        if not isinstance(file.sha256, str) or not SHA256_HEX.fullmatch(file.sha256):
            raise DownloadError(f"Неверная контрольная сумма файла «{file.name}»")


def is_plain_name(name: object) -> bool:
    """A name that stays inside its folder on every system we run on; Windows drops
    trailing dots and spaces, so ".. " would be ".." there, and "c:x" names a drive."""
    return (
        isinstance(name, str)
        and name not in ("", ".", "..")
        and name[-1] not in ". "
        and not any(char in "/\\:" or ord(char) < 32 for char in name)
    )


def is_http_url(url: object) -> bool:
    if not isinstance(url, str):
        return False
    try:
        parts = urllib.parse.urlsplit(url)
        parts.port  # raises on a port that isn't a number
    except ValueError:
        return False
    return parts.scheme in URL_SCHEMES and bool(parts.hostname)


# --- Progress ---------------------------------------------------------------------------


class Progress:
    """Bytes over all files; while they arrive, reported at most every PROGRESS_INTERVAL,
    and done == total is left to the final report, once the model is installed."""

    def __init__(self, total: int, done: int, report: Callable[[int, int], None]) -> None:
        self.total = total
        self.done = done
        self._report = report
        self._last = 0.0

    def add(self, count: int) -> None:
        self.done += count
        if self.done < self.total and time.monotonic() - self._last >= PROGRESS_INTERVAL:
            self.report()

    def rewind(self, count: int) -> None:
        """Staged bytes that turned out useless: the file starts over."""
        self.done -= count

    def report(self) -> None:
        self._last = time.monotonic()
        self._report(self.done, self.total)


# --- One file ---------------------------------------------------------------------------


def usable_bytes(partial: Path, size: int) -> int:
    """Staged bytes a resume can build on; a partial longer than the file is not one."""
    try:
        have = partial.stat().st_size
    except FileNotFoundError:
        return 0
    return have if have <= size else 0


def fetch_file(
    opener: urllib.request.OpenerDirector,
    file: RemoteFile,
    partial: Path,
    progress: Progress,
    cancelled: threading.Event,
    timeout: float,
) -> None:
    """Completes `partial` into a verified copy of `file`. A truncated transfer keeps what
    arrived; wrong data is deleted, as nothing can be resumed into something right."""
    offset, digest = staged_part(partial, file.size, cancelled)
    if offset == file.size and partial.exists():
        if digest.hexdigest() == file.sha256:
            return
        log.warning("%s: staged copy fails its checksum; fetching it again", file.name)
        progress.rewind(offset)
        offset, digest = 0, hashlib.sha256()
    if offset:
        log.info("%s: resuming at byte %d", file.name, offset)
    response, start = open_at(opener, file.url, offset, timeout, cancelled)
    with response:
        if start < offset:
            log.warning("%s: the server sent the whole file; starting over", file.name)
            progress.rewind(offset)
            offset, digest = 0, hashlib.sha256()
        announced = announced_size(response)
        if announced is not None and announced != file.size:
            partial.unlink(missing_ok=True)
            raise DownloadError(
                f"Файл «{file.name}» повреждён: размер не совпал "
                f"(ожидалось {file.size} Б, на сервере {announced} Б)"
            )
        with open(partial, "ab" if offset else "wb") as out:
            received = copy_body(response, out, digest, offset, file.size, progress, cancelled)
            if received == file.size:
                out.flush()
                os.fsync(out.fileno())
    check_received(file, partial, received, digest.hexdigest())


def staged_part(partial: Path, size: int, cancelled: threading.Event) -> tuple[int, hashlib._Hash]:
    """What an earlier attempt left, hashed, so the hash can go on where the bytes do."""
    digest = hashlib.sha256()
    have = usable_bytes(partial, size)
    if not have:
        partial.unlink(missing_ok=True)
        return 0, digest
    with open(partial, "rb") as staged:
        while chunk := staged.read(HASH_CHUNK_SIZE):
            digest.update(chunk)
            check_cancelled(cancelled)
    return have, digest


def copy_body(
    response: http.client.HTTPResponse,
    out: BinaryIO,
    digest: hashlib._Hash,
    received: int,
    size: int,
    progress: Progress,
    cancelled: threading.Event,
) -> int:
    """Appends the body to `out` and returns the byte count the file would have. Reading
    stops one byte past `size`: that byte is enough to know the file is too long."""
    while received <= size:
        chunk = read_chunk(response, min(CHUNK_SIZE, size + 1 - received), cancelled)
        if not chunk:
            break
        useful = chunk[: size - received]
        out.write(useful)
        digest.update(useful)
        received += len(chunk)
        progress.add(len(useful))
        check_cancelled(cancelled)
    if received < size:
        check_cancelled(cancelled)  # the connection ended while a cancel was on its way
    return received


def check_received(file: RemoteFile, partial: Path, received: int, sha256: str) -> None:
    if received < file.size:
        raise DownloadError(
            f"Загрузка прервалась: соединение закрылось раньше времени, "
            f"файл «{file.name}» получен не полностью"
        )
    if received > file.size:
        partial.unlink(missing_ok=True)
        raise DownloadError(
            f"Файл «{file.name}» повреждён: размер не совпал "
            f"(ожидалось {file.size} Б, сервер прислал больше)"
        )
    if sha256 != file.sha256:
        partial.unlink(missing_ok=True)
        log.warning("%s: checksum mismatch; staged copy deleted", file.name)
        raise DownloadError(f"Файл «{file.name}» повреждён: контрольная сумма не совпала")


# --- HTTP -------------------------------------------------------------------------------


class HttpOnlyRedirects(urllib.request.HTTPRedirectHandler):
    """urllib alone would also follow a redirect to ftp://."""

    def redirect_request(
        self,
        req: urllib.request.Request,
        fp: IO[bytes],
        code: int,
        msg: str,
        headers: http.client.HTTPMessage,
        newurl: str,
    ) -> urllib.request.Request | None:
        if urllib.parse.urlsplit(newurl).scheme not in URL_SCHEMES:
            fp.close()
            raise DownloadError(f"Сервер перенаправил загрузку на недопустимый адрес: {newurl}")
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def open_at(
    opener: urllib.request.OpenerDirector,
    url: str,
    offset: int,
    timeout: float,
    cancelled: threading.Event,
) -> tuple[http.client.HTTPResponse, int]:
    """The response and the byte its body starts at: `offset` where the server resumes,
    0 where it sends the whole file (it ignored the range, or sent a part we didn't ask for)."""
    request = urllib.request.Request(url, headers={"User-Agent": USER_AGENT})
    if offset:
        request.add_header("Range", f"bytes={offset}-")
    try:
        response = opener.open(request, timeout=timeout)
    except urllib.error.HTTPError as error:
        error.close()
        raise DownloadError(server_said(error.code, error.reason)) from error
    except urllib.error.URLError as error:
        check_cancelled(cancelled)
        raise DownloadError(f"Нет соединения с сервером: {describe(error.reason)}") from error
    except (OSError, http.client.HTTPException) as error:
        # A timeout or a hang-up while waiting for the headers isn't wrapped in URLError.
        check_cancelled(cancelled)
        raise DownloadError(f"Нет соединения с сервером: {describe(error)}") from error
    if response.status == 200:
        return response, 0
    if response.status == 206 and offset and range_start(response) == offset:
        return response, offset
    response.close()
    if response.status == 206 and offset:
        log.warning("%s: the server sent another part than asked; starting over", url)
        return open_at(opener, url, 0, timeout, cancelled)
    raise DownloadError(server_said(response.status, response.reason))


def server_said(status: int, reason: str) -> str:
    return f"Сервер ответил {status} {reason}".rstrip()  # HTTP/1.1 allows an empty reason


def range_start(response: http.client.HTTPResponse) -> int | None:
    match = CONTENT_RANGE.fullmatch(response.headers.get("Content-Range", "").strip())
    return int(match[1]) if match else None


def announced_size(response: http.client.HTTPResponse) -> int | None:
    """The whole file's size as the server states it, where it does."""
    if response.status == 206:
        match = CONTENT_RANGE.fullmatch(response.headers.get("Content-Range", "").strip())
        return int(match[3]) if match and match[3] != "*" else None
    return response.length  # Content-Length, None when the server doesn't say


def read_chunk(response: http.client.HTTPResponse, count: int, cancelled: threading.Event) -> bytes:
    """Whatever has arrived, up to `count` bytes: waiting for a full chunk on a slow line
    would delay a cancel."""
    try:
        return response.read1(count)
    except (OSError, http.client.HTTPException) as error:
        check_cancelled(cancelled)
        raise DownloadError(f"Загрузка прервалась: {describe(error)}") from error


def check_cancelled(cancelled: threading.Event) -> None:
    if cancelled.is_set():
        raise DownloadCancelled("Загрузка отменена")


def describe(reason: object) -> str:
    """The reason for the user: the system's own wording where there is one (Windows
    gives it in the user's language), not Python's "[Errno 111] ..." prefix."""
    if isinstance(reason, TimeoutError):
        return "сервер не отвечает"
    if isinstance(reason, OSError) and reason.strerror:
        return reason.strerror
    return str(reason) or type(reason).__name__


# --- Install ----------------------------------------------------------------------------


def drop_strays(staging: Path, names: set[str]) -> None:
    """Files an earlier version of the catalogue left in the staging folder would
    otherwise end up in the model. `names` are case-folded: where the file system ignores
    case, "Model.bin" from that version is the very file just fetched as "model.bin"."""
    for entry in staging.iterdir():
        if entry.name.casefold() not in names:
            log.info("dropping stray %s from %s", entry.name, staging.name)
            remove(entry)


def install(staging: Path, target: Path) -> None:
    """The new folder takes the target's place in one rename; an older model waits aside
    until that succeeded and comes back if it didn't."""
    old = target.with_name(target.name + OLD_SUFFIX)
    remove(old)  # left by a run that ended between the renames; the new model supersedes it
    had_old = os.path.lexists(target)
    if had_old:
        os.replace(target, old)
    try:
        os.replace(staging, target)
    except OSError:
        if had_old:
            restore(old, target)
        raise
    if had_old:
        try:
            remove(old)
        except OSError as error:
            # The new model is in place; the old one only takes space until the next install.
            log.warning("could not remove %s: %s", old.name, error)


def restore(old: Path, target: Path) -> None:
    try:
        os.replace(old, target)
    except OSError as error:
        log.error("could not put %s back: %s", target.name, error)


def discard_if_empty(folder: Path) -> None:
    """A failure before any byte was kept leaves no staging folder behind."""
    try:
        folder.rmdir()
    except OSError:
        pass  # not empty: a later attempt resumes from it


def remove(path: Path) -> None:
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path)
    else:
        path.unlink(missing_ok=True)
