"""The library's functions with numpy in and out, against hand-computed
values and numpy's own counts."""

import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vornak_proc


@pytest.mark.parametrize(
    "height, width, step",
    [(1, 1, 1), (37, 5, 1), (1079, 3, 1), (1080, 4, 2), (2000, 7, 2), (3300, 2, 4)],
)
def test_calculate_hist_samples_the_rows_it_says(height, width, step):
    assert step == math.ceil(np.float32(height) / np.float32(1079))
    plane = np.random.default_rng(height).integers(0, 256, (height, width), dtype=np.uint8)
    histogram, count = vornak_proc.calculate_hist(plane)
    rows = plane[::step]
    assert histogram.dtype == np.uint32 and histogram.shape == (256,)
    assert count == rows.size
    assert np.array_equal(histogram, np.bincount(rows.ravel(), minlength=256))


@pytest.mark.parametrize(
    "view",
    [lambda p: p[:, ::3], lambda p: p[::-1], lambda p: p[10:50, 4:9], lambda p: np.asfortranarray(p)],
)
def test_calculate_hist_takes_any_strides(view):
    plane = np.random.default_rng(5).integers(0, 256, (60, 30), dtype=np.uint8)
    assert np.array_equal(vornak_proc.calculate_hist(view(plane))[0], vornak_proc.calculate_hist(view(plane).copy())[0])


def ten_each_from_10_to_19():
    histogram = np.zeros(256, np.uint32)
    histogram[10:20] = 10
    return histogram


@pytest.mark.parametrize(
    "histogram, count, percentages, expected",
    [
        # threshold 10: the running sum first exceeds it at bin 11 and at bin 18 from the top
        (ten_each_from_10_to_19(), 100, (10.0, 10.0), (11, 19)),
        (ten_each_from_10_to_19(), 100, (0.0, 0.0), (10, 20)),
        # threshold 25 at the low end: bins 10, 11 sum to 20, bin 12 to 30
        (ten_each_from_10_to_19(), 100, (25.0, 0.0), (12, 20)),
        (np.zeros(256, np.uint32), 0, (0.5, 0.5), (256, 0)),
    ],
)
def test_calc_quantiles(histogram, count, percentages, expected):
    pairs = vornak_proc.calc_quantiles(histogram, count, percentages)
    assert pairs.shape == (1, 2)
    assert tuple(pairs[0]) == expected
    both = vornak_proc.calc_quantiles(np.stack([histogram, histogram]), count, percentages)
    assert [tuple(p) for p in both] == [expected, expected]


def test_calc_range():
    empty = np.zeros(256, np.int64)
    assert [tuple(p) for p in vornak_proc.calc_range(np.stack([ten_each_from_10_to_19(), empty]))] == [
        (10, 20),
        (256, 0),
    ]


@pytest.mark.parametrize(
    "u, v, count, expected",
    [
        (np.zeros(256), np.zeros(256), 0, 1.0),  # nothing to measure: unchanged
        (np.eye(256, dtype=np.int64)[128] * 50000, np.eye(256, dtype=np.int64)[128] * 50000, 50000, 1.15),
    ],
)
def test_calc_saturation(u, v, count, expected):
    assert vornak_proc.calc_saturation(u.astype(np.int64), v.astype(np.int64), count) == pytest.approx(expected)


def test_calc_saturation_is_lower_for_far_reaching_chroma():
    spread = np.zeros(256, np.int64)
    spread[16:241] = 1000
    count = int(spread.sum())
    assert vornak_proc.calc_saturation(spread, spread, count) == pytest.approx(0.85, abs=0.02)


@pytest.mark.parametrize("method, number", [("cat02", 0), ("von-kries", 1), ("bradford", 2), ("sharp", 3), ("cmccat2000", 4)])
@pytest.mark.parametrize("color", [(200, 100, 50), (90, 140, 230), (128, 128, 128)])
def test_adaptation_matrix_makes_the_colour_neutral(method, number, color):
    matrix = vornak_proc.chromatic_adaptation_matrix(color, method)
    assert matrix.shape == (3, 3) and matrix.dtype == np.float64
    assert np.array_equal(matrix, vornak_proc.chromatic_adaptation_matrix(color, number))
    adapted = matrix @ np.array(color, np.float64)
    assert np.ptp(adapted) < 0.01 * adapted.mean()


def test_adaptation_matrix_of_black_is_the_identity():
    assert np.array_equal(vornak_proc.chromatic_adaptation_matrix((0, 0, 0), "bradford"), np.eye(3))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vornak_proc.chromatic_adaptation_matrix((200, 100, 50), 7), vornak_proc.EffectError,
         "^Unknown chromatic adaptation type$"),
        (lambda: vornak_proc.chromatic_adaptation_matrix((200, 100, 50), -1), vornak_proc.EffectError,
         "Unknown chromatic adaptation type"),
        (lambda: vornak_proc.chromatic_adaptation_matrix((200, 100, 50), "gains"), ValueError, "method"),
        (lambda: vornak_proc.chromatic_adaptation_matrix((300, 100, 50)), ValueError, "0 to 255"),
        (lambda: vornak_proc.calculate_hist(np.zeros((4, 4), np.uint16)), TypeError, "uint8"),
        (lambda: vornak_proc.calculate_hist(np.zeros((4, 4, 3), np.uint8)), ValueError, "2-D"),
        (lambda: vornak_proc.calc_quantiles(np.zeros(255, np.uint32), 0, (1, 1)), ValueError, r"\(256,\)"),
        (lambda: vornak_proc.calc_quantiles(np.full(256, -1), 0, (1, 1)), ValueError, "negative"),
        (lambda: vornak_proc.calc_quantiles(np.zeros(256, np.float64), 0, (1, 1)), TypeError, "whole counts"),
        (lambda: vornak_proc.calc_saturation(np.zeros((2, 256), int), np.zeros(256, int), 0), ValueError, "one histogram"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_effect_error_is_a_value_error():
    assert issubclass(vornak_proc.EffectError, ValueError)


# The copy each call needs (about 64 MB) beyond what the child holds under a
# limit of its address space 32 MB above what it maps once its arrays exist.
LIMITED_CALLS = [
    ("calculate_hist of every other column", "vornak_proc.calculate_hist(plane[:, ::2])"),
    ("calc_range of int16 counts", "vornak_proc.calc_range(counts)"),
    ("autocorrect of a view", "vornak_proc.autocorrect(picture[:, ::2])"),
]


@pytest.mark.parametrize("label, call", LIMITED_CALLS, ids=[c[0] for c in LIMITED_CALLS])
def test_a_copy_that_cannot_be_allocated_is_a_memory_error(label, call):
    code = f"""
        import resource
        import numpy as np
        import vornak_proc
        plane = np.ones((4096, 32768), np.uint8)
        counts = np.ones((32768, 256), np.int16)
        picture = np.ones((2048, 2 * 4096, 4), np.uint8)
        with open("/proc/self/status") as status:
            mapped = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (mapped + (32 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            {call}
            print("no error")
        except MemoryError:
            print("MemoryError")
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert (done.returncode, done.stdout.strip()) == (0, "MemoryError"), done.stderr[-2000:]
