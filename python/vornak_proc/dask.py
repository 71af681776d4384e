"""Batches of pictures and slices of a video corrected on a Dask cluster.

Each task runs the autocorrect tool on a worker, on files that the worker
reads and writes itself (a folder every worker and the client see, as on a
cluster's shared file system). Scheduling, retries and progress are Dask's:
the tasks are plain functions mapped with ``client.map``; ``retries=`` goes
to it, ``progress=True`` shows ``distributed.progress``.

    from distributed import Client
    from vornak_proc.dask import correct_files, correct_video

    client = Client("scheduler:8786")
    results = correct_files(client, glob.glob("photos/*.jpg"), "out", strength=0.8)
    frames = correct_video(client, "clip.y4m", "clip-corrected.y4m", slices=8, smooth=5)

The tool is the ``tool=`` path, else ``$VORNAK_AUTOCORRECT``, else
``autocorrect`` on each worker's PATH.

Outputs follow the tool's rules on every route: an output that is the input
(by any path) is refused before any work; a file is replaced through a
temporary file beside it that keeps its mode, a symlink's target is
replaced; without ``overwrite=True`` a file takes its name only where none
is, even against another process that makes one meanwhile. What a call
writes besides its outputs lives in one folder of its own beside them
(``.vornak-proc-parts-*``), which only the client makes and removes: on
return, on an error, on SIGINT, SIGTERM and SIGHUP; a task still running
then stops, and cannot make it again.
"""

import contextlib
import errno
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple

from . import _option_text, _vornak_proc, option_names

__all__ = ["correct_file", "correct_files", "correct_slice", "correct_video", "count_frames", "tool_path"]

# Options of the tool that the tasks pass on, besides the corrections': the
# files' and (for a video) the smoothing's, as the option table has them.
_STREAM_OPTIONS = {
    o["name"].replace("-", "_") for o in _vornak_proc._option_table() if o["stage"] == "stream"
}
_FILE_OPTIONS = {"quality", "png_level", "drop_alpha", "format", "max_pixels"} | _STREAM_OPTIONS
# What a --stats line holds besides the frame's decisions.
_PIPELINE_KEYS = {"file", "frame", "scene_cut", "scene_change", "md5", "outside_legal"}
# The folder of a call's parts and records, beside its outputs.
_WORK_PREFIX = ".vornak-proc-parts-"
# A Y4M header or FRAME line longer than this is not read as one.
_MOST_LINE = 1 << 20
# How often a task looks whether its call's folder is still there.
_POLL_SECONDS = 0.5

# Each Y4M layout (the C tag, its depth taken off): the subsampling of its
# two chroma planes across and down (0: no chroma), and whether an alpha
# plane follows them. A chroma plane of an odd width or height has one more
# column or row (the sizes are rounded up, as the tool reads them).
_LAYOUTS = {
    "420jpeg": (2, 2, False),
    "420mpeg2": (2, 2, False),
    "420paldv": (2, 2, False),
    "420": (2, 2, False),
    "422": (2, 1, False),
    "444": (1, 1, False),
    "444alpha": (1, 1, True),
    "mono": (0, 0, False),
}
_DEEP = re.compile(r"(420p|422p|444p|mono)([1-9][0-9]*)")


class ToolError(RuntimeError):
    """The tool could not run at all (not found, killed): not a bad file."""


def tool_path(tool: Optional[str] = None) -> str:
    """The autocorrect program a task runs: tool, else $VORNAK_AUTOCORRECT,
    else the one on PATH."""
    found = tool or os.environ.get("VORNAK_AUTOCORRECT") or shutil.which("autocorrect")
    if not found or not os.access(found, os.X_OK):
        raise ToolError(
            "the autocorrect tool is not found (give tool=PATH, set VORNAK_AUTOCORRECT or install it on PATH)"
        )
    return found


def _arguments(function: str, options: Dict[str, Any], allowed: set) -> List[str]:
    known = {name.replace("-", "_") for name in option_names()} | allowed
    arguments = []
    for name, value in options.items():
        if name not in known:
            raise TypeError(
                f"{function}() got an unexpected keyword argument '{name}' (options: {', '.join(sorted(known))})"
            )
        flag = "--" + name.replace("_", "-")
        if name == "drop_alpha":
            if value:
                arguments.append(flag)
            continue
        arguments.append(f"{flag}={_option_text(name, value)}")
    return arguments


def _run(tool: str, arguments: List[str], folder: Optional[str] = None) -> Tuple[int, str, List[Dict[str, Any]]]:
    """Runs the tool, its --stats lines read from a pipe (nothing of its own
    on disk to leave behind, and a tool whose task died ends at its next
    line); its status, standard error and stats lines. With folder, the tool
    is stopped once folder is gone (the call it works for has ended):
    SIGTERM, on which it removes its temporary file."""
    try:
        process = subprocess.Popen(
            [tool, "-q", "--stats=/dev/stdout", *arguments],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
    except OSError as error:
        raise ToolError(f"{tool}: {error.strerror}") from error
    with process:
        while True:
            try:
                out, err = process.communicate(timeout=_POLL_SECONDS if folder else None)
                break
            except subprocess.TimeoutExpired:
                if folder and not os.path.isdir(folder):
                    process.terminate()
    if process.returncode < 0:
        raise ToolError(f"{tool} ended by signal {-process.returncode}")
    lines = [json.loads(line) for line in out.decode("utf-8").splitlines() if line.strip()]
    return process.returncode, err.decode("utf-8", "replace").strip(), lines


def _decisions(line: Dict[str, Any]) -> Dict[str, Any]:
    return {key: value for key, value in line.items() if key not in _PIPELINE_KEYS}


def _gather(client: Any, futures: List[Any], progress: bool) -> List[Any]:
    """The futures' results in order, Dask's progress bar shown while they run."""
    if progress:
        import distributed

        distributed.progress(futures)
    return client.gather(futures)


class _Ended(BaseException):
    """SIGTERM or SIGHUP arrived while a call had its folder."""


@contextlib.contextmanager
def _ending_signals() -> Iterator[None]:
    """SIGTERM and SIGHUP, where they would end the process at once, end it
    after the with block's cleanup instead (as the tool removes its
    temporary files first), with the same signal. Only the main thread
    receives signals; elsewhere nothing changes."""
    caught: List[int] = []
    previous = {}

    def handler(number: int, frame: Any) -> None:
        if not caught:
            caught.append(number)
            raise _Ended(number)

    if threading.current_thread() is threading.main_thread():
        for number in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(number) == signal.SIG_DFL:
                previous[number] = signal.signal(number, handler)
    try:
        yield
    finally:
        for number, old in previous.items():
            signal.signal(number, old)
        if caught:
            os.kill(os.getpid(), caught[0])


def _remove_folder(folder: str) -> None:
    """Removes folder and what is in it. A tool that was still writing there
    may add a file between the listing and the removal of the folder: then
    again, until the folder is gone (no tool makes it again: only the
    client makes the folder, and a file cannot be made in a removed one)."""
    for _ in range(200):
        shutil.rmtree(folder, ignore_errors=True)
        if not os.path.lexists(folder):
            return
        time.sleep(0.05)


@contextlib.contextmanager
def _work_folder(directory: str) -> Iterator[str]:
    """A folder of the call's own in directory, removed on every way out."""
    with _ending_signals():
        folder = tempfile.mkdtemp(prefix=_WORK_PREFIX, dir=directory)
        try:
            yield folder
        finally:
            _remove_folder(folder)


@contextlib.contextmanager
def _cancelled_on_failure(client: Any, futures: List[Any]) -> Iterator[None]:
    """The futures cancelled when the with block fails (their tasks need not
    run for nothing)."""
    try:
        yield
    except BaseException:
        with contextlib.suppress(Exception):
            client.cancel(futures)
        raise


def _record_of(work: str, output: str) -> str:
    """Where the task that publishes output notes what it published."""
    name = os.fsencode(os.path.basename(output))
    return os.path.join(work, hashlib.sha256(name).hexdigest()[:32])


def _identity(info: os.stat_result) -> List[int]:
    return [info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns]


def _own_output(record: str, output: str) -> Optional[List[Dict[str, Any]]]:
    """The stats lines of output when it is the file that a run of this task
    published (a task run again after its worker died), else None."""
    try:
        with open(record + ".json", encoding="utf-8") as file:
            published = json.load(file)
        info = os.lstat(output)
    except (OSError, ValueError):
        return None
    return published["frames"] if published["identity"] == _identity(info) else None


def _correct_new(
    input: str, output: str, arguments: Sequence[str], tool: str, work: str, result: Dict[str, Any]
) -> Dict[str, Any]:
    """correct_file without overwrite: the tool writes a file in work, which
    takes the output's name only where none is (the tool's own publication,
    renameat2(RENAME_NOREPLACE), else a hard link), after a note of which
    file it is."""
    record = _record_of(work, output)
    exists = f"{output}: exists (overwrite=True replaces it)"
    own = _own_output(record, output)
    if own is not None:
        result.update(ok=True, decisions=_decisions(own[0]) if own else {}, frames=own)
        return result
    if os.path.lexists(output):
        result.update(ok=False, error=exists)
        return result
    # The name's format, as the tool reads it from the output's name.
    suffix = {"png": ".png", "jpeg": ".jpg", "y4m": ".y4m"}.get(_vornak_proc._format_from_name(output) or "", "")
    part = record + suffix
    status, errors, lines = _run(tool, [*arguments, input, part], work)
    if status != 0:
        result.update(ok=False, error=errors.replace(part, output) or f"autocorrect exited with status {status}")
        return result
    with open(record + ".tmp", "w", encoding="utf-8") as file:
        json.dump({"identity": _identity(os.lstat(part)), "frames": lines}, file)
    os.replace(record + ".tmp", record + ".json")
    directory = os.path.dirname(os.path.abspath(output))
    error = _vornak_proc._rename_without_replacing(
        directory, os.path.relpath(part, directory), os.path.basename(output)
    )
    if error == errno.EEXIST:
        os.unlink(record + ".json")
        result.update(ok=False, error=exists)
        return result
    if error:
        result.update(ok=False, error=f"{output}: cannot create the file: {os.strerror(error)}")
        return result
    result.update(ok=True, decisions=_decisions(lines[0]) if lines else {}, frames=lines)
    return result


def correct_file(
    input: str,
    output: str,
    arguments: Sequence[str] = (),
    tool: Optional[str] = None,
    overwrite: bool = False,
    work: Optional[str] = None,
) -> Dict[str, Any]:
    """Corrects one file with the tool (the task that correct_files maps).

    Returns {"input", "output", "ok": True, "decisions": the first frame's
    decisions, as vornak_proc.autocorrect gives them, "frames": every frame's
    --stats line} or, for a file the tool refuses or an output that exists
    (without overwrite), {"input", "output", "ok": False, "error": the
    tool's message}. Raises ToolError when the tool cannot run (so that
    Dask's retries apply). With overwrite the tool replaces output as it
    does; without, output is written only where no file of that name is,
    through work (a folder in output's that correct_files makes for the
    call; else one made and removed here). A task run again finds the output
    it published before, and is done.
    """
    result: Dict[str, Any] = {"input": input, "output": output}
    path = tool_path(tool)
    if overwrite:
        status, errors, lines = _run(path, [*arguments, input, output])
        if status != 0:
            result.update(ok=False, error=errors or f"autocorrect exited with status {status}")
            return result
        result.update(ok=True, decisions=_decisions(lines[0]) if lines else {}, frames=lines)
        return result
    if work is not None:
        return _correct_new(input, output, arguments, path, work, result)
    with _work_folder(os.path.dirname(os.path.abspath(output))) as folder:
        return _correct_new(input, output, arguments, path, folder, result)


def _output_name(input: str, output_dir: str, format: Optional[str]) -> str:
    name = os.path.basename(input)
    if format:
        stem, dot, _ = name.rpartition(".")
        name = (stem if dot and stem else name) + {"jpg": ".jpg", "jpeg": ".jpg"}.get(format.lower(), "." + format.lower())
    return os.path.join(output_dir, name)


def _file_key(path: str) -> Any:
    """What tells two paths apart as the tool's batch does: an existing
    file's device and inode (hard links and symlinks alike), else the real
    path."""
    try:
        info = os.stat(path)
        return (info.st_dev, info.st_ino)
    except OSError:
        return os.path.realpath(path)


def _check_batch(inputs: Sequence[str], outputs: Sequence[str]) -> None:
    """The tool's checks of a batch, before any work: two files into one
    output, an output that is its input or another input of the batch."""
    seen: Dict[Any, str] = {}
    sources = {_file_key(path): path for path in reversed(inputs)}
    for path, output in zip(inputs, outputs):
        key = _file_key(output)
        if key in seen:
            raise ValueError(f"{output} would be written from both {seen[key]} and {path} (give them separate batches)")
        seen[key] = path
        if key == _file_key(path):
            raise ValueError(f"{output} would overwrite its input (give another output_dir)")
        if key in sources:
            raise ValueError(
                f"{output} from {path} would replace the batch's input {sources[key]} (give them separate batches)"
            )


def correct_files(
    client: Any,
    inputs: Sequence[str],
    output_dir: str,
    *,
    tool: Optional[str] = None,
    overwrite: bool = False,
    retries: Optional[int] = None,
    progress: bool = False,
    **options: Any,
) -> List[Dict[str, Any]]:
    """correct_files(client, inputs, output_dir, **options) -> results

    Corrects every file of inputs into output_dir under its own name (and
    format, unless format=), as the tool's batch mode does, one Dask task a
    file on the client's workers. options: the corrections' (as for
    vornak_proc.autocorrect) and the tool's quality, png_level, drop_alpha,
    format, max_pixels. Returns one result a file, in the order of inputs
    (see correct_file): a bad file is reported in its result, the others are
    corrected. Outputs that exist are kept unless overwrite=True, also one
    that another process makes meanwhile ("exists" in its result). Raises
    ValueError before any work where two files would go to one output or an
    output would replace an input. retries goes to client.map; progress=True
    shows Dask's progress bar while waiting.
    """
    arguments = _arguments("correct_files", options, _FILE_OPTIONS - _STREAM_OPTIONS)
    inputs = list(inputs)
    outputs = [_output_name(path, output_dir, options.get("format")) for path in inputs]
    _check_batch(inputs, outputs)
    os.makedirs(output_dir, exist_ok=True)
    with _work_folder(output_dir) as work:
        futures = client.map(
            correct_file,
            inputs,
            outputs,
            arguments=arguments,
            tool=tool,
            overwrite=overwrite,
            work=work,
            retries=retries,
            pure=False,
        )
        with _cancelled_on_failure(client, futures):
            return _gather(client, futures, progress)


def _frame_bytes(input: str, header: bytes) -> int:
    """The bytes of one frame's samples that a Y4M stream header gives (as
    the tool reads it: the last W, H and C tags count, no C tag is 4:2:0)."""
    width = height = None
    chroma = "420jpeg"
    for tag in header.rstrip(b"\r\n").split(b" ")[1:]:
        if tag[:1] == b"W":
            width = int(tag[1:])
        elif tag[:1] == b"H":
            height = int(tag[1:])
        elif tag[:1] == b"C":
            chroma = tag[1:].decode("ascii", "replace")
    if width is None or height is None:
        raise ValueError(f"{input}: the Y4M header lacks the width or the height")
    deep = _DEEP.fullmatch(chroma)
    if deep and 9 <= int(deep[2]) <= 16:
        layout, sample = deep[1].rstrip("p"), 2
    elif chroma in _LAYOUTS:
        layout, sample = chroma, 1
    else:
        raise ValueError(f"{input}: a Y4M layout the tool does not read: C{chroma}")
    across, down, alpha = _LAYOUTS[layout]
    samples = width * height * (2 if alpha else 1)
    if across:
        samples += 2 * (-(-width // across)) * (-(-height // down))
    return samples * sample


def _y4m_frames(input: str) -> int:
    """Frames of a Y4M file, from its header and FRAME lines. Raises
    ValueError for another file or a frame line missing."""
    with open(input, "rb") as file:
        header = file.readline(_MOST_LINE)
        if not header.startswith(b"YUV4MPEG2 "):
            raise ValueError(f"{input}: not a Y4M video (correct_video reads Y4M; pictures go to correct_files)")
        size = _frame_bytes(input, header)
        frames = 0
        while True:
            line = file.readline(_MOST_LINE)
            if not line:
                return frames
            if not (line.startswith(b"FRAME") and line[5:6] in (b"\n", b"\r", b" ")):
                raise ValueError(f"{input}: frame {frames}: no FRAME line")
            file.seek(size, os.SEEK_CUR)
            frames += 1


def count_frames(input: str) -> int:
    """Frames in a Y4M file (a picture: 1), from its header and FRAME lines."""
    with open(input, "rb") as file:
        if not file.read(10) == b"YUV4MPEG2 ":
            return 1
    return _y4m_frames(input)


def correct_slice(
    input: str,
    output: str,
    first: int,
    count: int,
    arguments: Sequence[str] = (),
    tool: Optional[str] = None,
    work: Optional[str] = None,
) -> List[Dict[str, Any]]:
    """Corrects frames first .. first + count - 1 of input into output with
    the tool's --frames (the task that correct_video maps); every frame's
    --stats line. Raises RuntimeError with the tool's message when it
    fails. work: the folder of the call (output's), whose removal stops the
    tool."""
    status, errors, lines = _run(tool_path(tool), [*arguments, f"--frames={first}:{count}", input, output], work)
    if status != 0:
        raise RuntimeError(errors or f"autocorrect exited with status {status}")
    return lines


def _append(part: str, out: Any, header: Optional[bytes]) -> bytes:
    """Writes part into out, its header line left out but for the first
    part's, and removes it; the header."""
    with open(part, "rb") as file:
        line = file.readline(_MOST_LINE)
        if header is None:
            header = line
            out.write(line)
        elif line != header:
            raise ValueError(f"{part}: a header unlike the first part's: {line!r} against {header!r}")
        buffer = bytearray(1 << 20)
        view = memoryview(buffer)
        while True:
            read = file.readinto(buffer)
            if not read:
                break
            out.write(view[:read])
    os.unlink(part)
    return header


def correct_video(
    client: Any,
    input: str,
    output: str,
    slices: int = 4,
    *,
    tool: Optional[str] = None,
    retries: Optional[int] = None,
    progress: bool = False,
    **options: Any,
) -> List[Dict[str, Any]]:
    """correct_video(client, input, output, slices=N, **options) -> frames

    Corrects a Y4M video in N slices of frames at once on the client's
    workers, each read with the frames around it that smoothing needs (the
    tool's --frames), and joins them into output: the bits of one run of
    the tool over the whole video. options: the corrections' and the tool's
    smooth, scene_threshold, max_pixels. Returns every frame's --stats line,
    in order. output is planned as the tool plans it, before any work (the
    input by any path, a directory, a read-only file: ValueError or
    OSError), and written as the tool writes it: through a temporary file
    beside it, keeping its mode, replacing a symlink's target, only when
    every slice succeeded. The parts are written in a folder beside output;
    each is appended as soon as those before it are, then removed, so that
    the disk holds little more than the output.
    """
    if not isinstance(slices, int) or slices < 1:
        raise ValueError(f"slices: expected a whole number from 1, got {slices!r}")
    arguments = _arguments("correct_video", options, _STREAM_OPTIONS | {"max_pixels"})
    if _vornak_proc._format_from_name(output) not in (None, "y4m"):
        raise ValueError(f"{output}: correct_video writes Y4M video, not the format the name gives (give a .y4m name)")
    # The signals' scope holds the output's: its temporary file goes too.
    with _ending_signals(), _vornak_proc._OutputFile(input, output) as out:
        frames = client.submit(_y4m_frames, input, pure=False).result()
        if frames == 0:
            raise ValueError(f"{input}: no frames")
        slices = min(slices, frames)
        bounds = [frames * k // slices for k in range(slices + 1)]
        with _work_folder(out.directory or os.path.dirname(os.path.abspath(input))) as work:
            parts = [os.path.join(work, f"part{k:04d}.y4m") for k in range(slices)]
            futures = client.map(
                correct_slice,
                [input] * slices,
                parts,
                bounds[:-1],
                [b - a for a, b in zip(bounds, bounds[1:])],
                arguments=arguments,
                tool=tool,
                work=work,
                retries=retries,
                pure=False,
            )
            with _cancelled_on_failure(client, futures):
                if progress:
                    import distributed

                    distributed.progress(futures)
                lines: List[Dict[str, Any]] = []
                header = None
                for part, future in zip(parts, futures):
                    lines.extend(future.result())
                    header = _append(part, out, header)
                out.commit()
    return lines
