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
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import _option_text, option_names

__all__ = ["correct_file", "correct_files", "correct_slice", "correct_video", "count_frames", "tool_path"]

# Options of the tool that the tasks pass on, besides the corrections'.
_FILE_OPTIONS = {"quality", "png_level", "drop_alpha", "format", "max_pixels", "smooth", "scene_threshold"}
# What a --stats line holds besides the frame's decisions.
_PIPELINE_KEYS = {"file", "frame", "scene_cut", "scene_change", "md5", "outside_legal"}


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


def _run(tool: str, arguments: List[str]) -> Tuple[int, str, List[Dict[str, Any]]]:
    """Runs the tool with a --stats file; its status, standard error and
    stats lines."""
    with tempfile.TemporaryDirectory(prefix="vornak-proc-") as work:
        stats = os.path.join(work, "stats.jsonl")
        try:
            done = subprocess.run(
                [tool, "-q", f"--stats={stats}", *arguments],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                check=False,
            )
        except OSError as error:
            raise ToolError(f"{tool}: {error.strerror}") from error
        if done.returncode < 0:
            raise ToolError(f"{tool} ended by signal {-done.returncode}")
        lines = []
        if os.path.exists(stats):
            with open(stats, encoding="utf-8") as file:
                lines = [json.loads(line) for line in file if line.strip()]
        return done.returncode, done.stderr.decode("utf-8", "replace").strip(), lines


def _decisions(line: Dict[str, Any]) -> Dict[str, Any]:
    return {key: value for key, value in line.items() if key not in _PIPELINE_KEYS}


def _gather(client: Any, futures: List[Any], progress: bool) -> List[Any]:
    """The futures' results in order, Dask's progress bar shown while they run."""
    if progress:
        import distributed

        distributed.progress(futures)
    return client.gather(futures)


def correct_file(
    input: str, output: str, arguments: Sequence[str] = (), tool: Optional[str] = None, overwrite: bool = False
) -> Dict[str, Any]:
    """Corrects one file with the tool (the task that correct_files maps).

    Returns {"input", "output", "ok": True, "decisions": the first frame's
    decisions, as vornak_proc.autocorrect gives them, "frames": every frame's
    --stats line} or, for a file the tool refuses, {"input", "output", "ok":
    False, "error": the tool's message}. Raises ToolError when the tool
    cannot run (so that Dask's retries apply).
    """
    result: Dict[str, Any] = {"input": input, "output": output}
    if os.path.lexists(output) and not overwrite:
        result.update(ok=False, error=f"{output}: exists (overwrite=True replaces it)")
        return result
    status, errors, lines = _run(tool_path(tool), [*arguments, input, output])
    if status != 0:
        result.update(ok=False, error=errors or f"autocorrect exited with status {status}")
        return result
    result.update(ok=True, decisions=_decisions(lines[0]) if lines else {}, frames=lines)
    return result


def _output_name(input: str, output_dir: str, format: Optional[str]) -> str:
    name = os.path.basename(input)
    if format:
        stem, dot, _ = name.rpartition(".")
        name = (stem if dot and stem else name) + {"jpg": ".jpg", "jpeg": ".jpg"}.get(format.lower(), "." + format.lower())
    return os.path.join(output_dir, name)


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
    corrected. retries goes to client.map; progress=True shows Dask's
    progress bar while waiting.
    """
    arguments = _arguments("correct_files", options, _FILE_OPTIONS - {"smooth", "scene_threshold"})
    outputs = [_output_name(path, output_dir, options.get("format")) for path in inputs]
    seen: Dict[str, str] = {}
    for path, output in zip(inputs, outputs):
        if output in seen:
            raise ValueError(f"{seen[output]} and {path} would both be written to {output}")
        seen[output] = path
    os.makedirs(output_dir, exist_ok=True)
    futures = client.map(
        correct_file,
        list(inputs),
        outputs,
        arguments=arguments,
        tool=tool,
        overwrite=overwrite,
        retries=retries,
        pure=False,
    )
    return _gather(client, futures, progress)


def count_frames(input: str) -> int:
    """Frames in a Y4M file (a picture: 1), from its header and FRAME lines."""
    with open(input, "rb") as file:
        header = file.readline(4096)
        if not header.startswith(b"YUV4MPEG2 "):
            return 1
        tags = header.split()
        width = height = 0
        chroma = "420"
        for tag in tags[1:]:
            if tag[:1] == b"W":
                width = int(tag[1:])
            elif tag[:1] == b"H":
                height = int(tag[1:])
            elif tag[:1] == b"C":
                chroma = tag[1:].decode("ascii", "replace")
        half_w, half_h = (width + 1) // 2, (height + 1) // 2
        deep = re.fullmatch(r"(420p|422p|444p|mono)(\d+)", chroma)
        layout = deep[1] if deep else chroma
        wide = bool(deep) and int(deep[2]) > 8
        if layout.startswith("420"):
            samples = width * height + 2 * half_w * half_h
        elif layout.startswith("422"):
            samples = width * height + 2 * half_w * height
        elif layout == "444alpha":
            samples = 4 * width * height
        elif layout.startswith("444"):
            samples = 3 * width * height
        else:
            samples = width * height
        size = samples * (2 if wide else 1)
        frames = 0
        while True:
            line = file.readline(4096)
            if not line:
                return frames
            if not line.startswith(b"FRAME"):
                raise ValueError(f"{input}: frame {frames}: no FRAME line")
            file.seek(size, os.SEEK_CUR)
            frames += 1


def correct_slice(
    input: str, output: str, first: int, count: int, arguments: Sequence[str] = (), tool: Optional[str] = None
) -> List[Dict[str, Any]]:
    """Corrects frames first .. first + count - 1 of input into output with
    the tool's --frames (the task that correct_video maps); every frame's
    --stats line. Raises RuntimeError with the tool's message when it
    fails."""
    status, errors, lines = _run(tool_path(tool), [*arguments, f"--frames={first}:{count}", input, output])
    if status != 0:
        raise RuntimeError(errors or f"autocorrect exited with status {status}")
    return lines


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
    in order. The parts are written beside output and removed after the
    join; output is replaced only when every slice succeeded.
    """
    if not isinstance(slices, int) or slices < 1:
        raise ValueError(f"slices: expected a whole number from 1, got {slices!r}")
    arguments = _arguments("correct_video", options, {"smooth", "scene_threshold", "max_pixels"})
    frames = client.submit(count_frames, input, pure=False).result()
    if frames == 0:
        raise ValueError(f"{input}: no frames")
    slices = min(slices, frames)
    bounds = [frames * k // slices for k in range(slices + 1)]
    folder = os.path.dirname(os.path.abspath(output))
    parts_dir = tempfile.mkdtemp(prefix=".vornak-proc-parts-", dir=folder)
    try:
        parts = [os.path.join(parts_dir, f"part{k:04d}.y4m") for k in range(slices)]
        futures = client.map(
            correct_slice,
            [input] * slices,
            parts,
            bounds[:-1],
            [b - a for a, b in zip(bounds, bounds[1:])],
            arguments=arguments,
            tool=tool,
            retries=retries,
            pure=False,
        )
        lines = [line for part in _gather(client, futures, progress) for line in part]
        joined = os.path.join(parts_dir, "joined.y4m")
        _join(parts, joined)
        os.replace(joined, output)
    finally:
        shutil.rmtree(parts_dir, ignore_errors=True)
    return lines


def _join(parts: Sequence[str], output: str) -> None:
    """The parts one after the other, each one's header line but the first
    left out."""
    with open(output, "wb") as out:
        header = None
        for part in parts:
            with open(part, "rb") as file:
                line = file.readline()
                if header is None:
                    header = line
                    out.write(line)
                elif line != header:
                    raise ValueError(f"{part}: a header unlike the first part's: {line!r} against {header!r}")
                shutil.copyfileobj(file, out, 1 << 20)
