"""vornak_proc over numpy arrays: what it accepts, that it gives the tool's
bits and decisions, measure then apply, pickling, errors, the GIL."""

import hashlib
import json
import os
import pickle
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vornak_proc
from conftest import run_tool
from pictures import read_png, scene, write_png

# What a --stats line holds besides the frame's decisions.
PIPELINE_KEYS = {"file", "frame", "scene_cut", "scene_change", "md5", "outside_legal"}


def pixels_md5(image):
    """The MD5 the tool's --md5 prints for a PNG output: interleaved samples,
    16-bit ones most significant byte first."""
    return hashlib.md5(np.ascontiguousarray(image.astype(">u2") if image.dtype == np.uint16 else image)).hexdigest()


def tool_correct(tool, tmp_path, image, arguments=()):
    source = tmp_path / "in.png"
    output = tmp_path / "out.png"
    stats = tmp_path / "stats.jsonl"
    write_png(source, image)
    printed = run_tool(tool, *arguments, "--md5", f"--stats={stats}", source, output)
    line = json.loads(stats.read_text().splitlines()[0])
    return printed.split()[-1], {k: v for k, v in line.items() if k not in PIPELINE_KEYS}, output


# label, picture, keyword options, the same as the tool's arguments
CASES = [
    ("8-bit, defaults", dict(height=60, width=80), {}, []),
    ("8-bit with alpha", dict(height=45, width=64, alpha=True), {}, []),
    ("16-bit", dict(height=50, width=70, depth=16), {}, []),
    ("16-bit with alpha", dict(height=40, width=52, depth=16, alpha=True), {"strength": 0.7}, ["--strength=0.7"]),
    ("720 lines: BT.709", dict(height=720, width=12), {}, []),
    (
        "adaptation matrix, levels on every plane",
        dict(height=64, width=64, cast=(0.8, 1.0, 1.1)),
        {"white_balance": "bradford", "levels_planes": "all", "saturation": 1.3},
        ["--white-balance=bradford", "--levels-planes=all", "--saturation=1.3"],
    ),
    (
        "given grey, quantiles, gain cap",
        dict(height=48, width=72, depth=16),
        {"grey": (140, 128, 110), "levels": (1.5, 0.5), "max_gain": 1.2, "matrix": "601"},
        ["--grey=140,128,110", "--levels=quantiles:1.5,0.5", "--max-gain=1.2", "--matrix=601"],
    ),
    (
        "grey at a pixel, limited range",
        dict(height=40, width=40),
        {"grey": "@3,4", "range": "limited", "levels": "range"},
        ["--grey=@3,4", "--range=limited", "--levels=range"],
    ),
    ("everything off", dict(height=30, width=30), {"white_balance": False, "levels": "off", "saturation": "off"},
     ["--white-balance=off", "--levels=off", "--saturation=off"]),
]


@pytest.mark.parametrize("label, picture, options, arguments", CASES, ids=[c[0] for c in CASES])
def test_bits_and_decisions_are_the_tools(tool, tmp_path, label, picture, options, arguments):
    image = scene(**picture)
    md5, decisions, output = tool_correct(tool, tmp_path, image, arguments)
    corrected, stats = vornak_proc.autocorrect(image, **options)
    assert corrected.dtype == image.dtype and corrected.shape == image.shape
    assert pixels_md5(corrected) == md5
    assert np.array_equal(corrected, read_png(output))
    assert stats == decisions


def test_demo_scene_is_corrected_as_the_tool_corrects_it(tool, tmp_path):
    run_tool(tool, "--demo", tmp_path / "demo")
    before = vornak_proc.demo_scene()
    assert np.array_equal(before, read_png(tmp_path / "demo" / "before.png"))
    printed = run_tool(tool, "--md5", tmp_path / "demo" / "before.png", tmp_path / "after.png")
    corrected, stats = vornak_proc.autocorrect(before, threads=3)
    assert pixels_md5(corrected) == printed.split()[-1]
    assert stats["white_balance"]["applied"] and stats["saturation"]["applied"]


@pytest.mark.parametrize(
    "label, view",
    [
        ("a crop", lambda a: a[5:37, 3:50]),
        ("every other column", lambda a: a[:, ::2]),
        ("rows upside down", lambda a: a[::-1]),
        ("BGR read as RGB", lambda a: a[..., ::-1][..., ::-1]),
        ("Fortran order", lambda a: np.asfortranarray(a)),
        ("planes last in memory", lambda a: np.moveaxis(np.ascontiguousarray(np.moveaxis(a, -1, 0)), 0, -1)),
        ("read-only", lambda a: np.frombuffer(a.tobytes(), a.dtype).reshape(a.shape)),
    ],
)
@pytest.mark.parametrize("depth", [8, 16])
def test_any_strides_give_the_copys_result(label, view, depth):
    image = view(scene(44, 60, depth=depth, alpha=True))
    assert not image.flags.c_contiguous or label in ("read-only", "BGR read as RGB")
    expected = vornak_proc.autocorrect(np.ascontiguousarray(image))[0]
    corrected = vornak_proc.autocorrect(image)[0]
    assert corrected.flags.c_contiguous
    assert np.array_equal(corrected, expected)


@pytest.mark.parametrize(
    "image, error, message",
    [
        (np.zeros((8, 8, 3), np.float32), TypeError, "uint8 or uint16"),
        (np.zeros((8, 8, 3), np.int16), TypeError, "uint8 or uint16"),
        (np.zeros((8, 8, 3), np.uint32), TypeError, "uint8 or uint16"),
        (np.zeros((8, 8, 3), ">u2"), TypeError, "big-endian"),
        ([[[1, 2, 3]]], TypeError, "uint8 or uint16"),
        (np.zeros((8, 8), np.uint8), ValueError, r"shape \(8, 8\)"),
        (np.zeros((8, 8, 2), np.uint8), ValueError, r"\(height, width, 3\)"),
        (np.zeros((8, 8, 5), np.uint16), ValueError, r"\(height, width, 3\)"),
        (np.zeros((2, 8, 8, 3), np.uint8), ValueError, "shape"),
        (np.zeros((0, 8, 3), np.uint8), ValueError, "empty"),
        (np.zeros((8, 0, 4), np.uint8), ValueError, "empty"),
    ],
)
def test_other_arrays_are_refused(image, error, message):
    for call in (vornak_proc.autocorrect, vornak_proc.measure):
        with pytest.raises(error, match=message):
            call(image)
    decisions = vornak_proc.measure(scene(8, 8))
    with pytest.raises(error, match=message):
        vornak_proc.apply(image, decisions)


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"strength": 2}, ValueError, r"--strength=2: expected a number from 0 to 1"),
        ({"strength": float("nan")}, ValueError, "--strength=nan"),
        ({"max_gain": 0.5}, ValueError, r"--max-gain=0.5: expected 0 or a number from 1 to 100"),
        ({"threads": 0}, ValueError, "--threads=0"),
        ({"white_balance": "daylight"}, ValueError, "--white-balance=daylight: expected"),
        ({"levels": "quantiles:60,50"}, ValueError, r"--levels=quantiles:60,50: expected content, off, range or quantiles"),
        ({"saturation": 5}, ValueError, "--saturation=5: expected off, auto or a gain from 0 to 4"),
        ({"grey": (0, 128, 128)}, ValueError, r"--grey=0,128,128: expected auto, R,G,B \(1 to 255 each\)"),
        ({"grey": "@100,1"}, ValueError, r"--grey=@100,1"),
        ({"white_balance": "off", "grey": "128,128,120"}, ValueError, "--grey has no effect"),
        ({"range": "tv"}, ValueError, "--range=tv"),
        ({"strenght": 0.5}, TypeError, "unexpected keyword argument 'strenght'"),
        ({"strength": True}, TypeError, "strength"),
        ({"strength": None}, TypeError, "strength"),
    ],
)
def test_bad_options_raise_the_tools_message(options, error, message):
    with pytest.raises(error, match=message):
        vornak_proc.autocorrect(scene(20, 20), **options)


@pytest.mark.parametrize(
    "name, value",
    [
        ("strength", " 0.5"),
        ("strength", "0x0.8p0"),
        ("strength", "inf"),
        ("strength", float("nan")),
        ("strength", 1.5),
        ("max_gain", "0.5"),
        ("white_balance", "daylight"),
        ("levels", "quantiles:0x1,1"),
        ("levels", (60, 50)),
        ("saturation", " 1.2"),
        ("grey", (0, 128, 128)),
        ("range", "tv"),
        ("matrix", "2020"),
        ("threads", "0"),
    ],
)
def test_refused_as_the_tool_refuses_it_in_its_words(tool, name, value):
    """The module reads values with the tool's own grammar: what the command
    line refuses, the module refuses with the same sentence."""
    text = vornak_proc._option_text(name, value)
    done = subprocess.run(
        [tool, f"--{name.replace('_', '-')}={text}", "/nonexistent/in.png"], capture_output=True, text=True
    )
    assert done.returncode == 2, done.stderr
    said = done.stderr.strip()
    assert said.startswith("autocorrect: ") and said.endswith(" (see --help)"), said
    with pytest.raises(ValueError) as refused:
        vornak_proc.autocorrect(scene(8, 8), **{name: value})
    assert str(refused.value) == said[len("autocorrect: ") : -len(" (see --help)")]


def test_help_shows_the_tables_defaults_and_values():
    """help(vornak_proc.autocorrect) is made from the tool's option table:
    each option with its default and its values."""
    text = vornak_proc.autocorrect.__doc__
    shown = [o for o in vornak_proc._vornak_proc._option_table() if "in memory" in o["front_ends"]]
    assert [o["name"] for o in shown] + ["threads"] == vornak_proc.option_names()
    for option in shown:
        default = option["default"] if option["kind"] in ("number", "whole") else repr(option["default"])
        assert f"  {option['name'].replace('-', '_')}={default} ({option['values']})\n" in text, option["name"]
    assert "  levels='content' (" in text


def test_stubs_declare_every_function_of_the_module():
    """The stub file names every function the extension module has, and
    nothing it lacks."""
    folder = os.path.dirname(vornak_proc.__file__)
    with open(os.path.join(folder, "_vornak_proc.pyi")) as stub:
        declared = set(re.findall(r"^def (\w+)\(", stub.read(), re.M))
    module = vornak_proc._vornak_proc
    functions = {n for n in dir(module) if not n.startswith("__") and callable(getattr(module, n)) and not isinstance(getattr(module, n), type)}
    assert declared == functions


def test_apply_takes_decisions_only():
    with pytest.raises(TypeError, match="vornak_proc.Decisions"):
        vornak_proc.apply(scene(8, 8), {"levels": []})


@pytest.mark.parametrize(
    "picture, options",
    [
        (dict(height=50, width=70), {}),
        (dict(height=40, width=60, depth=16, alpha=True), {"white_balance": "cat02", "strength": 0.5}),
        (dict(height=36, width=36, cast=(0.9, 1.0, 1.2)), {"levels_planes": "all", "saturation": 0.8}),
    ],
)
def test_measure_then_apply_is_autocorrect(picture, options):
    image = scene(**picture)
    corrected, stats = vornak_proc.autocorrect(image, **options)
    decisions = vornak_proc.measure(image, **options)
    assert decisions.stats == stats
    assert np.array_equal(vornak_proc.apply(image, decisions), corrected)
    assert np.array_equal(vornak_proc.apply(image, decisions, threads=4), corrected)
    assert np.array_equal(image, scene(**picture)), "measure and apply leave the input alone"


def test_decisions_measured_once_apply_to_other_pictures():
    full = scene(90, 120)
    thumbnail = np.ascontiguousarray(full[::3, ::3])
    decisions = vornak_proc.measure(thumbnail)
    wide = (full.astype(np.uint16) * 257).astype(np.uint16)
    applied8 = vornak_proc.apply(full, decisions)
    applied16 = vornak_proc.apply(wide, decisions)
    assert applied8.shape == full.shape and applied16.dtype == np.uint16
    assert not np.array_equal(applied8, full)
    # At 16 bits the same corrections, without the 8-bit tables' steps.
    difference = np.abs(applied16.astype(np.int32) / 257.0 - applied8)
    assert difference.mean() < 1.0 and difference.max() <= 3.0


@pytest.mark.parametrize(
    "picture, options",
    [
        (dict(height=50, width=70), {}),
        (dict(height=44, width=30, depth=16), {"white_balance": "cmccat2000", "levels": "range", "grey": "@2,3"}),
        (dict(height=30, width=30), {"white_balance": "off", "saturation": "off", "levels": "off"}),
    ],
)
def test_decisions_pickle(picture, options):
    image = scene(**picture)
    decisions = vornak_proc.measure(image, **options)
    copy = pickle.loads(pickle.dumps(decisions))
    assert copy == decisions and copy.stats == decisions.stats and repr(copy) == repr(decisions)
    assert np.array_equal(vornak_proc.apply(image, copy), vornak_proc.autocorrect(image, **options)[0])


@pytest.mark.parametrize("options", [{}, {"white_balance": "off", "saturation": "off", "levels": "off"}])
def test_decisions_pickled_by_the_first_kind_of_record_still_read(options):
    # The first kind of record ended after the levels, without the smoothed
    # points' fractions (a count of 8 bytes) and the corrections' change (a
    # flag, and two doubles where measured).
    image = scene(30, 30)
    decisions = vornak_proc.measure(image, **options)
    state = decisions.__getstate__()
    measured = "change" in decisions.stats
    assert measured == (not options)
    first = state[: len(state) - 9 - (16 if measured else 0)].replace(
        b"autocorrect decisions 2", b"autocorrect decisions 1", 1
    )
    copy = vornak_proc.Decisions.__new__(vornak_proc.Decisions)
    copy.__setstate__(first)
    assert "change" not in copy.stats
    assert np.array_equal(vornak_proc.apply(image, copy), vornak_proc.apply(image, decisions))


def test_bytes_that_are_no_decisions_are_refused():
    state = vornak_proc.measure(scene(20, 20)).__getstate__()
    for bad in (b"", state[:-1], state + b"\0", b"x" + state[1:]):
        decisions = vornak_proc.Decisions.__new__(vornak_proc.Decisions)
        with pytest.raises(ValueError, match="not a record of decisions"):
            decisions.__setstate__(bad)


def test_help_reads_like_the_tools():
    text = vornak_proc.autocorrect.__doc__
    for option in vornak_proc.option_names():
        assert option.replace("-", "_") + "=" in text, option
    assert "cmccat2000" in text and "quantiles[:LOW,HIGH]" in text
    for name in ("measure", "apply", "calculate_hist", "calc_quantiles", "calc_saturation", "chromatic_adaptation_matrix"):
        assert getattr(vornak_proc, name).__doc__.startswith(name + "("), name


def test_stubs_are_beside_the_module():
    folder = os.path.dirname(vornak_proc.__file__)
    assert os.path.exists(os.path.join(folder, "py.typed"))
    assert os.path.exists(os.path.join(folder, "_vornak_proc.pyi"))


@pytest.mark.parametrize("call", ["autocorrect", "measure", "apply"])
def test_the_gil_is_released_while_pixels_are_worked_on(call):
    """A Python thread counts while the module works, at about its rate
    alone (held, the GIL would let it run a switch interval or two)."""
    image = scene(1500, 2000)
    decisions = vornak_proc.measure(image)
    work = {
        "autocorrect": lambda: vornak_proc.autocorrect(image),
        "measure": lambda: vornak_proc.measure(image),
        "apply": lambda: vornak_proc.apply(image, decisions),
    }[call]
    counted = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            counted[0] += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    thread = threading.Thread(target=count)
    thread.start()
    try:
        shares = []
        for _ in range(3):  # a busy machine gets two more tries
            start, before = time.perf_counter(), counted[0]
            time.sleep(0.2)
            rate = (counted[0] - before) / (time.perf_counter() - start)
            start, before = time.perf_counter(), counted[0]
            work()
            shares.append((counted[0] - before) / (rate * (time.perf_counter() - start)))
            if shares[-1] > 0.3:
                break
    finally:
        done.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert max(shares) > 0.3, f"the counting thread ran at {max(shares):.2f} of its rate during a correction"


def test_two_threads_correct_at_once():
    """Two threads at once finish in about the time of one (generously: in
    less than 1.6 times), where two cores are free."""
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("fewer than two cores")
    image = scene(1400, 2000)
    vornak_proc.autocorrect(image)

    def timed(workers):
        threads = [threading.Thread(target=vornak_proc.autocorrect, args=(image,)) for _ in range(workers)]
        start = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return time.perf_counter() - start

    ratios = []
    for _ in range(3):  # a busy machine gets two more tries
        one = min(timed(1) for _ in range(2))
        two = timed(2)
        ratios.append(two / one)
        if ratios[-1] < 1.6:
            return
    pytest.fail(f"two threads took {min(ratios):.2f} times as long as one")
