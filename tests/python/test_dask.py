"""vornak_proc.dask on a cluster as one runs: a dask-scheduler and two
dask-worker processes on 127.0.0.1 (random ports), stopped at the end. The
tests of races and deaths use real processes: two clients at once, a
client ended by SIGTERM, a worker killed with SIGKILL (its nanny starts
another), and stand-ins for the tool (shell scripts that wait, then run it)
to hold a task where the test needs it."""

import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vornak_proc
from conftest import run_tool
from pictures import clip, layout_clip, read_png, scene, write_png, write_y4m

distributed = pytest.importorskip("distributed")
from vornak_proc.dask import correct_files, correct_video, count_frames  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs", "python.md")


# The programs of a cluster, and their modules.
PROGRAMS = {"dask-scheduler": "distributed.cli.dask_scheduler", "dask-worker": "distributed.cli.dask_worker"}


def _program(name):
    """The dask-scheduler or dask-worker of this Python."""
    found = shutil.which(name)
    if found:
        with open(found, "rb") as file:
            first = file.readline()
        if first.startswith(b"#!") and os.path.realpath(first[2:].split()[0]) == os.path.realpath(sys.executable):
            return [found]
    return [sys.executable, "-m", PROGRAMS[name]]


def _stop(processes):
    for process in reversed(processes):
        process.terminate()
    for process in reversed(processes):
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _start_cluster(folder, env, scheduler_arguments, worker_arguments, workers=2):
    """A dask-scheduler and workers dask-worker processes in folder; the
    processes (the scheduler first) and the scheduler file."""
    scheduler_file = folder / "scheduler.json"
    processes = []

    def start(command, log):
        processes.append(
            subprocess.Popen(command, env=env, cwd=folder, stdout=open(folder / log, "wb"), stderr=subprocess.STDOUT)
        )

    try:
        start(_program("dask-scheduler") + scheduler_arguments, "scheduler.log")
        deadline = time.monotonic() + 60
        while not scheduler_file.exists():
            if time.monotonic() > deadline or processes[0].poll() is not None:
                pytest.fail("dask-scheduler did not start: " + (folder / "scheduler.log").read_text())
            time.sleep(0.1)
        for k in range(workers):
            start(
                _program("dask-worker") + worker_arguments
                + ["--name", f"worker-{k}", "--local-directory", str(folder / f"worker-{k}")],
                f"worker-{k}.log",
            )
    except BaseException:
        _stop(processes)
        raise
    return processes, scheduler_file


class Cluster:
    """The cluster of this module's tests: its scheduler file, the workers'
    temporary folder (TMPDIR) and environment."""

    def __init__(self, folder, scheduler_file, env):
        self.folder = folder
        self.scheduler_file = scheduler_file
        self.env = env
        self.tmp = folder / "tmp"


@pytest.fixture(scope="module")
def cluster(tool, tmp_path_factory):
    folder = tmp_path_factory.mktemp("cluster")
    (folder / "tmp").mkdir()
    env = dict(os.environ, VORNAK_AUTOCORRECT=tool, PYTHONPATH=os.pathsep.join(sys.path), TMPDIR=str(folder / "tmp"))
    processes, scheduler_file = _start_cluster(
        folder,
        env,
        ["--host", "127.0.0.1", "--port", "0", "--dashboard-address", "127.0.0.1:0", "--scheduler-file",
         str(folder / "scheduler.json")],
        ["--scheduler-file", str(folder / "scheduler.json"), "--host", "127.0.0.1", "--nworkers", "1",
         "--nthreads", "2", "--dashboard-address", "127.0.0.1:0"],
    )
    try:
        yield Cluster(folder, scheduler_file, env)
    finally:
        _stop(processes)


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(scheduler_file=str(cluster.scheduler_file), timeout=60) as c:
        c.wait_for_workers(2, timeout=60)
        yield c


@pytest.fixture
def whole_cluster(client):
    """The cluster with both workers (a test that kills one waits for its
    nanny's new one)."""
    client.wait_for_workers(2, timeout=60)
    yield client
    client.wait_for_workers(2, timeout=60)


def leftovers(*folders):
    """What the calls left: their folders of parts and the tools' temporary
    files (".NAME.XXXXXX") in folders, their own folders in the workers'
    temporary folder."""
    found = []
    for folder in folders:
        for name in os.listdir(folder):
            if name.startswith(".") or name.startswith("vornak-proc"):
                found.append(os.path.join(folder, name))
    return found


def stand_in(tmp_path, tool, before):
    """A stand-in for the tool: a shell script that runs before (with the
    tool's arguments in "$@"), notes its pid in tmp_path/pids, then runs the
    tool in its place."""
    path = tmp_path / "stand-in.sh"
    path.write_text(
        "#!/bin/sh\n"
        f"echo $$ >> {shlex.quote(str(tmp_path / 'pids'))}\n"
        f"{before}\n"
        f"exec {shlex.quote(tool)} \"$@\"\n"
    )
    path.chmod(0o755)
    return str(path)


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for_stand_ins(tmp_path, timeout=60):
    """Waits until every stand-in started so far has ended (the tools that a
    killed worker or an ended client left running among them)."""
    pids = tmp_path / "pids"
    deadline = time.monotonic() + timeout
    while pids.exists() and any(running(int(p)) for p in pids.read_text().split()):
        assert time.monotonic() < deadline, "a stand-in for the tool is still running"
        time.sleep(0.1)


def wait_until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.05)


def test_the_cluster_is_two_worker_processes(client):
    workers = client.scheduler_info()["workers"]
    assert len(workers) == 2
    assert len({w["host"] for w in workers.values()}) == 1
    assert len(set(client.run(os.getpid).values())) == 2


def pictures_in(folder, count, height=40, width=56):
    folder.mkdir(exist_ok=True)
    inputs = []
    for k in range(count):
        path = folder / f"picture{k:02d}.png"
        write_png(path, scene(height + k, width, depth=16 if k % 5 == 0 else 8, alpha=k % 7 == 0, seed=k,
                              cast=(1.0, 0.9 + 0.01 * k, 0.8)))
        inputs.append(str(path))
    return inputs


def assert_corrected(results, options):
    """Every result ok, its output the module's correction of its input."""
    for result in results:
        assert result["ok"], result
        local, stats = vornak_proc.autocorrect(read_png(result["input"]), **options)
        assert np.array_equal(read_png(result["output"]), local), result["input"]
        assert result["decisions"] == stats


def test_correct_files_equals_local_calls_and_reports_the_bad_file(client, tmp_path):
    inputs = pictures_in(tmp_path / "in", 20)
    bad = tmp_path / "in" / "broken.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n not a picture")
    inputs.insert(7, str(bad))
    results = correct_files(client, inputs, str(tmp_path / "out"), strength=0.9, white_balance="bradford")
    assert [r["input"] for r in results] == inputs
    assert [r["ok"] for r in results] == [path != str(bad) for path in inputs]
    failed = results.pop(7)
    assert "broken.png" in failed["error"] and not os.path.exists(failed["output"])
    for result in results:
        assert result["output"] == str(tmp_path / "out" / os.path.basename(result["input"]))
    assert_corrected(results, {"strength": 0.9, "white_balance": "bradford"})
    assert leftovers(tmp_path / "out") == []


def test_correct_files_leaves_outputs_that_exist(client, tmp_path):
    source = tmp_path / "a.png"
    write_png(source, scene(20, 20))
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "a.png").write_bytes(b"mine")
    [result] = correct_files(client, [str(source)], str(tmp_path / "out"))
    assert not result["ok"] and "exists" in result["error"]
    assert (tmp_path / "out" / "a.png").read_bytes() == b"mine"
    [result] = correct_files(client, [str(source)], str(tmp_path / "out"), overwrite=True)
    assert result["ok"] and read_png(tmp_path / "out" / "a.png").shape == (20, 20, 3)


def test_correct_files_writes_the_format_asked_for_with_dasks_progress(client, tmp_path, capsys):
    sources = []
    for k in range(3):
        sources.append(str(tmp_path / f"p{k}.png"))
        write_png(sources[-1], scene(24, 32, seed=k))
    results = correct_files(client, sources, str(tmp_path / "out"), format="jpeg", quality=90, progress=True)
    assert [r["output"] for r in results] == [str(tmp_path / "out" / f"p{k}.jpg") for k in range(3)]
    for result in results:
        with open(result["output"], "rb") as file:
            assert file.read(3) == b"\xff\xd8\xff"
    assert "100%" in capsys.readouterr().out


def test_correct_files_refuses_unknown_options_before_any_work(client, tmp_path):
    with pytest.raises(TypeError, match="unexpected keyword argument 'strenght'"):
        correct_files(client, [], str(tmp_path), strenght=1)


def input_in_the_folder(tmp_path, out):
    write_png(out / "x.png", scene(20, 20))
    return [out / "x.png"]


def input_linked_from_the_folder(link):
    def make(tmp_path, out):
        write_png(tmp_path / "x.png", scene(20, 20))
        link(tmp_path / "x.png", out / "x.png")
        return [tmp_path / "x.png"]

    return make


def another_input_in_the_folder(tmp_path, out):
    (tmp_path / "sub").mkdir()
    write_png(tmp_path / "sub" / "y.png", scene(20, 22))
    write_png(out / "y.png", scene(21, 22))
    return [tmp_path / "sub" / "y.png", out / "y.png"]


@pytest.mark.parametrize("overwrite", [False, True])
@pytest.mark.parametrize(
    "label, make, message",
    [
        ("the input in the folder", input_in_the_folder, "would overwrite its input"),
        ("a hard link of the input", input_linked_from_the_folder(os.link), "would overwrite its input"),
        ("a symlink to the input", input_linked_from_the_folder(os.symlink), "would overwrite its input"),
        ("another input of the batch", another_input_in_the_folder, "would replace the batch's input"),
    ],
)
def test_correct_files_refuses_an_output_that_is_an_input(client, tmp_path, overwrite, label, make, message):
    out = tmp_path / "out"
    out.mkdir()
    inputs = [str(path) for path in make(tmp_path, out)]
    before = {path: open(path, "rb").read() for path in inputs}
    with pytest.raises(ValueError, match=message):
        correct_files(client, inputs, str(out), overwrite=overwrite)
    assert {path: open(path, "rb").read() for path in inputs} == before
    assert leftovers(out) == []


def new_file_mode():
    umask = os.umask(0)
    os.umask(umask)
    return oct(0o666 & ~umask)


@pytest.mark.parametrize(
    "label, make",
    [
        ("its mode", lambda out, target: (out.write_bytes(b"old"), out.chmod(0o640))),
        ("a symlink to a file", lambda out, target: (target.write_bytes(b"old"), out.symlink_to(target))),
        ("a dangling symlink", lambda out, target: out.symlink_to(target)),
    ],
)
def test_outputs_replaced_as_the_tool_replaces_them(client, tool, tmp_path, label, make):
    """An existing output as the tool leaves it: the file's mode kept, a
    symlink kept and its target written (made where it dangles)."""
    video = tmp_path / "clip.y4m"
    write_y4m(video, clip(6))
    picture = tmp_path / "p.png"
    write_png(picture, scene(20, 24))
    states = {}
    for route in ("tool", "correct_video", "correct_files"):
        folder = tmp_path / route
        folder.mkdir()
        name = "p.png" if route == "correct_files" else "v.y4m"
        out, target = folder / name, folder / ("target-" + name)
        make(out, target)
        if route == "tool":
            run_tool(tool, video, out)
        elif route == "correct_video":
            correct_video(client, str(video), str(out), slices=2)
        else:
            [result] = correct_files(client, [str(picture)], str(folder), overwrite=True)
            assert result["ok"], result
        states[route] = (out.is_symlink(), oct(out.stat().st_mode & 0o7777), target.exists())
        assert leftovers(folder) == []
    expected = {
        "its mode": (False, "0o640", False),
        "a symlink to a file": (True, new_file_mode(), True),
        "a dangling symlink": (True, new_file_mode(), True),
    }[label]
    assert states == {"tool": expected, "correct_video": expected, "correct_files": expected}


@pytest.mark.parametrize(
    "label, output",
    [
        ("the same name", "clip.y4m"),
        ("through ./", "./clip.y4m"),
        ("through sub/..", "sub/../clip.y4m"),
        ("a hard link", "hard.y4m"),
        ("a symlink", "link.y4m"),
        ("the absolute path", None),
    ],
)
def test_correct_video_refuses_an_output_that_is_its_input(client, tmp_path, monkeypatch, label, output):
    monkeypatch.chdir(tmp_path)
    write_y4m("clip.y4m", clip(8))
    (tmp_path / "sub").mkdir()
    os.link("clip.y4m", "hard.y4m")
    os.symlink("clip.y4m", "link.y4m")
    before = (tmp_path / "clip.y4m").read_bytes()
    with pytest.raises(ValueError, match="would overwrite the input"):
        correct_video(client, "clip.y4m", output or str(tmp_path / "clip.y4m"), slices=3, smooth=2)
    assert (tmp_path / "clip.y4m").read_bytes() == before
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize(
    "source, output, message",
    [
        ("before.png", "vpng.png", "writes Y4M video"),
        ("before.png", "out.y4m", "not a Y4M video"),
        ("clip.y4m", "out.jpg", "writes Y4M video"),
        ("clip.y4m", "out.PNG", "writes Y4M video"),
    ],
)
def test_correct_video_refuses_what_is_not_y4m(client, tmp_path, source, output, message):
    write_png(tmp_path / "before.png", scene(20, 20))
    write_y4m(tmp_path / "clip.y4m", clip(4))
    with pytest.raises(ValueError, match=message):
        correct_video(client, str(tmp_path / source), str(tmp_path / output))
    assert not (tmp_path / output).exists()
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("frames, slices, options", [(24, 4, {"smooth": 3}), (9, 4, {}), (5, 8, {"smooth": 2})])
def test_correct_video_equals_one_run(client, tool, tmp_path, frames, slices, options):
    source = tmp_path / "clip.y4m"
    write_y4m(source, clip(frames))
    assert count_frames(str(source)) == frames
    one_run = tmp_path / "one.y4m"
    stats = tmp_path / "stats.jsonl"
    arguments = [f"--{k.replace('_', '-')}={v}" for k, v in options.items()]
    run_tool(tool, *arguments, f"--stats={stats}", source, one_run)
    output = tmp_path / "sliced.y4m"
    lines = correct_video(client, str(source), str(output), slices=slices, **options)
    assert output.read_bytes() == one_run.read_bytes()
    assert [line["frame"] for line in lines] == list(range(frames))
    assert lines == [json.loads(line) for line in stats.read_text().splitlines()]
    assert leftovers(tmp_path) == []


# Every layout the tool reads, at 33x17 (odd: the chroma's sizes round up):
# the bytes of one frame's samples, counted by hand (luma 561 samples; 4:2:0
# chroma 17x9 each, 4:2:2 17x17, 4:4:4 33x17; alpha as luma; two bytes a
# sample above 8 bits).
LAYOUTS = [
    (None, 8, 867),
    ("420jpeg", 8, 867),
    ("420mpeg2", 8, 867),
    ("420paldv", 8, 867),
    ("420", 8, 867),
    ("422", 8, 1139),
    ("444", 8, 1683),
    ("444alpha", 8, 2244),
    ("mono", 8, 561),
    ("420p9", 9, 1734),
    ("420p10", 10, 1734),
    ("422p10", 10, 2278),
    ("422p16", 16, 2278),
    ("444p12", 12, 3366),
    ("444p16", 16, 3366),
    ("mono10", 10, 1122),
    ("mono16", 16, 1122),
]


@pytest.mark.parametrize("chroma, depth, frame_bytes", LAYOUTS, ids=[str(layout[0]) for layout in LAYOUTS])
def test_correct_video_reads_every_layout_of_the_tool(client, tool, tmp_path, chroma, depth, frame_bytes):
    frames = 7
    source = tmp_path / "clip.y4m"
    write_y4m(source, layout_clip(frames, chroma, depth, 17, 33), chroma, depth)
    header = source.read_bytes().split(b"\n", 1)[0] + b"\n"
    assert source.stat().st_size == len(header) + frames * (6 + frame_bytes)
    assert count_frames(str(source)) == frames
    one_run = tmp_path / "one.y4m"
    stats = tmp_path / "stats.jsonl"
    run_tool(tool, "--smooth=2", f"--stats={stats}", source, one_run)
    written = one_run.read_bytes()
    assert len(written) - written.index(b"\n") - 1 == frames * (6 + frame_bytes), "the tool wrote another layout"
    assert written != source.read_bytes()
    output = tmp_path / "sliced.y4m"
    lines = correct_video(client, str(source), str(output), slices=3, smooth=2)
    assert output.read_bytes() == written
    assert lines == [json.loads(line) for line in stats.read_text().splitlines()]
    assert len(lines) == frames


def test_frames_are_counted_with_their_frame_lines_parameters(client, tool, tmp_path):
    """FRAME lines that carry parameters, and a header with more tags: the
    frames counted are the ones there are, and the slices joined are the one
    run's."""
    source = tmp_path / "clip.y4m"
    write_y4m(source, clip(9))
    header, rest = source.read_bytes().split(b"\n", 1)
    frame_bytes = 48 * 64 + 2 * 24 * 32
    frames = [rest[k * (6 + frame_bytes) + 6 : (k + 1) * (6 + frame_bytes)] for k in range(9)]
    source.write_bytes(header + b" XNOTE=made-by-hand\n"
                       + b"".join(b"FRAME Ip XK=%d\n" % k + frame for k, frame in enumerate(frames)))
    assert count_frames(str(source)) == 9
    one_run = tmp_path / "one.y4m"
    run_tool(tool, "--smooth=1", source, one_run)
    output = tmp_path / "sliced.y4m"
    assert len(correct_video(client, str(source), str(output), slices=4, smooth=1)) == 9
    assert output.read_bytes() == one_run.read_bytes()


def test_correct_video_leaves_the_output_alone_when_a_slice_fails(client, tmp_path):
    source = tmp_path / "clip.y4m"
    write_y4m(source, clip(8))
    data = source.read_bytes()
    source.write_bytes(data[: len(data) - 100])  # the last frame cut short
    output = tmp_path / "out.y4m"
    output.write_bytes(b"before")
    with pytest.raises(RuntimeError):
        correct_video(client, str(source), str(output), slices=2)
    assert output.read_bytes() == b"before"
    assert leftovers(tmp_path) == []


@pytest.fixture
def small_file_system(tmp_path):
    """A file system of 12 MiB (a tmpfs mounted for the test)."""
    folder = tmp_path / "small"
    folder.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=12m", "tmpfs", str(folder)], capture_output=True,
                          text=True)
    if done.returncode != 0:
        pytest.skip(f"skipped: cannot mount a tmpfs here ({done.stderr.strip()})")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True)


def test_correct_video_needs_little_more_space_than_its_output(client, tool, tmp_path, small_file_system):
    """An output of 7.9 MiB on a file system of 12 MiB, in 8 slices: the
    parts are appended as they come and removed, so that the disk holds the
    output and about a part beside it, never the parts and the joined file
    at once (15.8 MiB)."""
    source = tmp_path / "clip.y4m"
    write_y4m(source, [[np.resize(p, s) for p, s in zip(planes, [(360, 640), (180, 320), (180, 320)])]
                       for planes in clip(24)])
    one_run = tmp_path / "one.y4m"
    run_tool(tool, "--smooth=2", source, one_run)
    assert 7 << 20 < one_run.stat().st_size < 8 << 20
    output = small_file_system / "out.y4m"
    correct_video(client, str(source), str(output), slices=8, smooth=2)
    assert output.read_bytes() == one_run.read_bytes()
    assert leftovers(small_file_system) == []


def test_two_calls_at_once_into_one_folder_lose_no_output(cluster, client, tool, tmp_path):
    """Two client processes correct files of the same names from two folders
    into one at once, the tools held until both calls' are running (so that
    neither output exists when the other call looks): each name is written
    once, by one call; the other reports that it exists."""
    names = ["x.png", "y.png"]
    for k, side in enumerate(["a", "b"]):
        (tmp_path / side).mkdir()
        for n, name in enumerate(names):
            write_png(tmp_path / side / name, scene(30 + 10 * k, 40 + n, seed=3 * k + n, cast=(1.0, 0.8 + 0.1 * k, 0.7)))
    barrier = tmp_path / "barrier"
    barrier.mkdir()
    # The input is the argument before the last.
    held = stand_in(
        tmp_path,
        tool,
        'for a; do input=$output; output=$a; done; name=$(basename "$input"); mkdir -p '
        f'{shlex.quote(str(barrier))}/"$name"; touch {shlex.quote(str(barrier))}/"$name"/$$; '
        f'for i in $(seq 200); do [ $(ls {shlex.quote(str(barrier))}/"$name" | wc -l) -ge 2 ] && break; '
        "sleep 0.05; done",
    )
    program = (
        "import json, sys, distributed\n"
        "from vornak_proc.dask import correct_files\n"
        f"with distributed.Client(scheduler_file={str(cluster.scheduler_file)!r}, timeout=60) as c:\n"
        f"    print(json.dumps(correct_files(c, sys.argv[1:], {str(tmp_path / 'out')!r}, tool={held!r})))\n"
    )
    calls = [
        subprocess.Popen([sys.executable, "-c", program, *[str(tmp_path / side / n) for n in names]],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=cluster.env, text=True)
        for side in ["a", "b"]
    ]
    results = []
    for call in calls:
        out, err = call.communicate(timeout=120)
        assert call.returncode == 0, err
        results.append(json.loads(out.splitlines()[-1]))
    assert all(len(os.listdir(barrier / name)) == 2 for name in names), "the two calls' tools did not meet"
    for n, name in enumerate(names):
        pair = [results[0][n], results[1][n]]
        won = [r for r in pair if r["ok"]]
        lost = [r for r in pair if not r["ok"]]
        assert len(won) == 1 and len(lost) == 1, pair
        assert "exists" in lost[0]["error"]
        assert np.array_equal(read_png(tmp_path / "out" / name), vornak_proc.autocorrect(read_png(won[0]["input"]))[0])
    assert leftovers(tmp_path / "out") == []


def test_a_task_run_again_after_its_worker_was_killed_is_done(cluster, whole_cluster, tool, tmp_path):
    """A worker killed with SIGKILL while it runs the batch's slow file, and
    holds results of others that the client has not gathered yet: Dask runs
    those again, and each finds its own output (not one of another's) and is
    done; the killed task's tool leaves nothing behind."""
    client = whole_cluster
    inputs = pictures_in(tmp_path / "in", 12, height=200, width=300)
    slow = tmp_path / "in" / "slow.png"
    write_png(slow, scene(60, 80, seed=40))
    inputs.append(str(slow))
    held = stand_in(tmp_path, tool, f'case "$*" in *slow.png*) mkdir {shlex.quote(str(tmp_path / "once"))} '
                                    "2>/dev/null && sleep 6;; esac")
    outcome = {}
    call = threading.Thread(target=lambda: outcome.update(
        results=correct_files(client, inputs, str(tmp_path / "out"), tool=held)))
    call.start()
    try:
        wait_until(lambda: all(os.path.exists(tmp_path / "out" / os.path.basename(p)) for p in inputs[:-1]),
                   "the quick files")
        wait_until(lambda: (tmp_path / "once").exists(), "the slow file")
        wait_until(lambda: sum(len(k) for k in client.processing().values()) == 1, "the other files")
        [(worker, _)] = [(w, keys) for w, keys in client.processing().items() if keys]
        held_results = [k for k in client.has_what()[worker] if k.startswith("correct_file-")]
        assert held_results, "the killed worker holds no result: nothing is run again"
        os.kill(client.run(os.getpid)[worker], signal.SIGKILL)
    finally:
        call.join(timeout=120)
    assert not call.is_alive()
    assert_corrected(outcome["results"], {})
    wait_for_stand_ins(tmp_path)
    assert leftovers(tmp_path / "out", cluster.tmp) == []


def test_a_client_ended_by_sigterm_leaves_no_part(cluster, tool, tmp_path):
    """correct_video's client ended by SIGTERM while the slices run: it ends
    by that signal, once the parts' folder is gone and the output is as it
    was; the slices' tools (held for 30 s) then stop within a few polls of
    their tasks, and write nothing."""
    source = tmp_path / "clip.y4m"
    write_y4m(source, clip(16))
    output = tmp_path / "out.y4m"
    output.write_bytes(b"before")
    # The sleep's output away from the task's pipes, which it would hold
    # open after its shell was stopped.
    held = stand_in(tmp_path, tool, "sleep 30 >/dev/null 2>&1")
    program = (
        "import distributed\n"
        "from vornak_proc.dask import correct_video\n"
        f"with distributed.Client(scheduler_file={str(cluster.scheduler_file)!r}, timeout=60) as c:\n"
        f"    correct_video(c, {str(source)!r}, {str(output)!r}, slices=4, tool={held!r})\n"
    )
    call = subprocess.Popen([sys.executable, "-c", program], env=cluster.env, stderr=subprocess.PIPE)
    wait_until(lambda: (tmp_path / "pids").exists() and len((tmp_path / "pids").read_text().split()) >= 2,
               "the slices' tools")
    call.send_signal(signal.SIGTERM)
    call.communicate(timeout=60)
    assert call.returncode == -signal.SIGTERM
    assert leftovers(tmp_path) == []
    assert output.read_bytes() == b"before"
    wait_for_stand_ins(tmp_path, timeout=15)
    assert leftovers(tmp_path, cluster.tmp) == []


def test_a_worker_killed_as_the_video_ends_leaves_no_part(cluster, whole_cluster, tool, tmp_path):
    """The worker of the last slice killed with SIGKILL while the others are
    done: the slice runs again on the other worker, the output is the one
    run's, and the killed one's tool, which ends later, writes nothing (the
    parts' folder is gone and is not made again)."""
    client = whole_cluster
    source = tmp_path / "clip.y4m"
    write_y4m(source, clip(20))
    one_run = tmp_path / "one.y4m"
    run_tool(tool, "--smooth=2", source, one_run)
    held = stand_in(tmp_path, tool, f'case "$*" in *--frames=15:*) mkdir {shlex.quote(str(tmp_path / "once"))} '
                                    "2>/dev/null && sleep 6;; esac")
    output = tmp_path / "out.y4m"
    outcome = {}
    call = threading.Thread(target=lambda: outcome.update(
        lines=correct_video(client, str(source), str(output), slices=4, smooth=2, tool=held)))
    call.start()
    try:
        wait_until(lambda: (tmp_path / "once").exists(), "the last slice")
        wait_until(lambda: sum(len(k) for k in client.processing().values()) == 1, "the other slices")
        [(worker, _)] = [(w, keys) for w, keys in client.processing().items() if keys]
        os.kill(client.run(os.getpid)[worker], signal.SIGKILL)
    finally:
        call.join(timeout=120)
    assert not call.is_alive()
    assert output.read_bytes() == one_run.read_bytes()
    assert [line["frame"] for line in outcome["lines"]] == list(range(20))
    wait_for_stand_ins(tmp_path)
    assert leftovers(tmp_path, cluster.tmp) == []


def documented_cluster():
    """The commands of docs/python.md's cluster on one machine."""
    with open(DOCS, encoding="utf-8") as file:
        text = file.read()
    block = text.split("A cluster on one machine", 1)[1].split("\n\n", 2)[1]
    return [line.strip().rstrip("&").strip() for line in block.splitlines() if line.strip()]


def test_the_documented_cluster_listens_on_loopback_only(tool, tmp_path):
    psutil = pytest.importorskip("psutil")
    commands = documented_cluster()
    assert commands[0].startswith("folder=$(mktemp -d")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    processes = []
    try:
        for command in commands[1:]:
            if not command.startswith(("dask-scheduler", "dask-worker")):
                continue
            # Ports of the system's choosing, so that the test runs beside
            # other clusters.
            command = command.replace("$folder", str(tmp_path)).replace("127.0.0.1:8787", "127.0.0.1:0")
            words = shlex.split(command)
            if words[0] == "dask-scheduler":
                words += ["--port", "0"]
            processes.append(subprocess.Popen(_program(words[0]) + words[1:], env=env,
                                              cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            if words[0] == "dask-scheduler":
                wait_until(lambda: (tmp_path / "scheduler.json").exists(), "the scheduler")
        with distributed.Client(scheduler_file=str(tmp_path / "scheduler.json"), timeout=60) as c:
            c.wait_for_workers(2, timeout=60)
            pids = [p.pid for p in processes] + list(c.run(os.getpid).values())
        listening = set()
        for pid in pids:
            for process in [psutil.Process(pid)] + psutil.Process(pid).children(recursive=True):
                for connection in process.connections(kind="inet"):
                    if connection.status == psutil.CONN_LISTEN:
                        listening.add((process.pid, connection.laddr.ip, connection.laddr.port))
        assert len(listening) >= 4  # the scheduler, its dashboard, two workers (and their nannies)
        assert {ip for _, ip, _ in listening} == {"127.0.0.1"}, listening
    finally:
        _stop(processes)
