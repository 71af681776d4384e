"""vornak_proc.dask on a cluster as one runs: a dask-scheduler and two
dask-worker processes on 127.0.0.1 (random ports), stopped at the end."""

import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import vornak_proc
from conftest import run_tool
from pictures import clip, read_png, scene, write_png, write_y4m

distributed = pytest.importorskip("distributed")
from vornak_proc.dask import correct_files, correct_video, count_frames  # noqa: E402


def _program(name, module):
    """The dask-scheduler or dask-worker of this Python."""
    found = shutil.which(name)
    if found:
        with open(found, "rb") as file:
            first = file.readline()
        if first.startswith(b"#!") and os.path.realpath(first[2:].split()[0]) == os.path.realpath(sys.executable):
            return [found]
    return [sys.executable, "-m", module]


@pytest.fixture(scope="module")
def client(tool, tmp_path_factory):
    folder = tmp_path_factory.mktemp("cluster")
    scheduler_file = folder / "scheduler.json"
    env = dict(os.environ, VORNAK_AUTOCORRECT=tool, PYTHONPATH=os.pathsep.join(sys.path))
    processes = []

    def start(command, log):
        processes.append(
            subprocess.Popen(command, env=env, cwd=folder, stdout=open(folder / log, "wb"), stderr=subprocess.STDOUT)
        )

    try:
        start(
            _program("dask-scheduler", "distributed.cli.dask_scheduler")
            + ["--host", "127.0.0.1", "--port", "0", "--dashboard-address", "127.0.0.1:0",
               "--scheduler-file", str(scheduler_file)],
            "scheduler.log",
        )
        deadline = time.monotonic() + 60
        while not scheduler_file.exists():
            if time.monotonic() > deadline or processes[0].poll() is not None:
                pytest.fail("dask-scheduler did not start: " + (folder / "scheduler.log").read_text())
            time.sleep(0.1)
        for k in range(2):
            start(
                _program("dask-worker", "distributed.cli.dask_worker")
                + ["--scheduler-file", str(scheduler_file), "--host", "127.0.0.1", "--nworkers", "1",
                   "--nthreads", "2", "--no-dashboard", "--name", f"worker-{k}",
                   "--local-directory", str(folder / f"worker-{k}")],
                f"worker-{k}.log",
            )
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as c:
            c.wait_for_workers(2, timeout=60)
            yield c
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in reversed(processes):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def test_the_cluster_is_two_worker_processes(client):
    workers = client.scheduler_info()["workers"]
    assert len(workers) == 2
    assert len({w["host"] for w in workers.values()}) == 1
    assert len(set(client.run(os.getpid).values())) == 2


def test_correct_files_equals_local_calls_and_reports_the_bad_file(client, tmp_path):
    inputs = []
    for k in range(20):
        path = tmp_path / "in" / f"picture{k:02d}.png"
        path.parent.mkdir(exist_ok=True)
        write_png(path, scene(40 + k, 56, depth=16 if k % 5 == 0 else 8, alpha=k % 7 == 0, seed=k,
                              cast=(1.0, 0.9 + 0.01 * k, 0.8)))
        inputs.append(str(path))
    bad = tmp_path / "in" / "broken.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n not a picture")
    inputs.insert(7, str(bad))
    results = correct_files(client, inputs, str(tmp_path / "out"), strength=0.9, white_balance="bradford")
    assert [r["input"] for r in results] == inputs
    assert [r["ok"] for r in results] == [path != str(bad) for path in inputs]
    failed = results[7]
    assert "broken.png" in failed["error"] and not os.path.exists(failed["output"])
    for result in results:
        if not result["ok"]:
            continue
        assert result["output"] == str(tmp_path / "out" / os.path.basename(result["input"]))
        local, stats = vornak_proc.autocorrect(read_png(result["input"]), strength=0.9, white_balance="bradford")
        assert np.array_equal(read_png(result["output"]), local), result["input"]
        assert result["decisions"] == stats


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
    assert [p for p in os.listdir(tmp_path) if p.startswith(".vornak-proc-parts-")] == []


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
