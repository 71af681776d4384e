"""Decisions as records: pickled by every protocol, read back into the
picture autocorrect() gives, refused whole where a byte of them is not what
a measurement writes, and an instance without a record refused as such.
The checks that could crash run in a child process, so that a crash fails
the test instead of ending the run."""

import hashlib
import json
import math
import os
import pickle
import platform
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vornak_proc
from pictures import scene


def run_python(code):
    """code run by this Python in a child process; its standard output."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert done.returncode == 0, f"the child ended with status {done.returncode}: {done.stderr[-2000:]}"
    return done.stdout


def test_every_pickle_protocol_gives_the_same_decisions():
    printed = run_python(
        """
        import pickle, sys
        import numpy as np
        import vornak_proc
        sys.path.insert(0, %r)
        from pictures import scene
        image = scene(40, 56, cast=(1.0, 0.85, 0.7))
        decisions = vornak_proc.measure(image, strength=0.8)
        corrected = vornak_proc.autocorrect(image, strength=0.8)[0]
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            copy = pickle.loads(pickle.dumps(decisions, protocol=protocol))
            assert copy == decisions and copy.stats == decisions.stats, protocol
            assert np.array_equal(vornak_proc.apply(image, copy), corrected), protocol
            print(protocol)
        """
        % sys.path[0]
    )
    assert printed.split() == [str(p) for p in range(pickle.HIGHEST_PROTOCOL + 1)]


# A pickle of protocol 2 that makes a Decisions and gives it no state.
STATELESS_PICKLE = b"\x80\x02cvornak_proc._vornak_proc\nDecisions\nq\x00)\x81q\x01."


@pytest.mark.parametrize(
    "made", ["vornak_proc.Decisions.__new__(vornak_proc.Decisions)", f"pickle.loads({STATELESS_PICKLE!r})"]
)
def test_decisions_without_a_record_raise_on_every_use(made):
    printed = run_python(
        f"""
        import pickle
        import numpy as np
        import vornak_proc
        empty = {made}
        other = vornak_proc.measure(np.full((8, 8, 3), 90, np.uint8))
        uses = {{
            "summary": lambda: empty.summary,
            "stats": lambda: empty.stats,
            "==": lambda: empty == other,
            "== (reflected)": lambda: other == empty,
            "pickle": lambda: pickle.dumps(empty),
            "pickle protocol 0": lambda: pickle.dumps(empty, protocol=0),
            "__getstate__": lambda: empty.__getstate__(),
            "apply": lambda: vornak_proc.apply(np.zeros((4, 4, 3), np.uint8), empty),
        }}
        for name, use in uses.items():
            try:
                use()
                print(name, "no error")
            except ValueError as error:
                assert "no record of decisions" in str(error), (name, error)
                print(name, "ValueError")
        print("repr", repr(empty))
        """
    )
    lines = printed.splitlines()
    assert lines[-1] == "repr <Decisions: no record>"
    assert all(line.endswith("ValueError") for line in lines[:-1]), printed


def test_a_record_read_back_applies_the_picture_of_autocorrect_with_a_partial_white_balance():
    # A strong cast whose cues agree only in part: the white balance is made
    # at about half its strength, which only the record's grey carries.
    image = scene(48, 64, cast=(1.0, 0.6, 0.5), fade=0.0, seed=2)
    corrected, stats = vornak_proc.autocorrect(image)
    balance = stats["white_balance"]
    assert balance["why"].startswith("partly corrected") and 0.3 < balance["strength"] < 0.7, balance
    copy = pickle.loads(pickle.dumps(vornak_proc.measure(image)))
    assert copy.stats["white_balance"]["strength"] == balance["strength"]
    assert np.array_equal(vornak_proc.apply(image, copy), corrected)


# Records of each kind of measurement: the default, an adaptation matrix on
# every plane, a given grey with quantiles, a pixel's grey with a fixed gain
# and limited range, the white balance off with the range.
RECORD_OPTIONS = [
    {},
    {"white_balance": "bradford", "levels_planes": "all", "strength": 0.6},
    {"grey": (140, 128, 110), "levels": (1.5, 0.5), "max_gain": 1.2, "matrix": "601"},
    {"grey": "@3,4", "saturation": 1.3, "range": "limited"},
    {"white_balance": False, "levels": "range", "saturation": "off"},
]
# Stats fields that a measurement leaves empty where it found nothing.
MAY_BE_EMPTY = {".saturation.own_gain", ".saturation.d"}
DOUBLES = [math.nan, math.inf, -math.inf, 1e300, -1e300, -1.0, 256.5, 2.0]
WORDS = [0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 257, 5, 2]


def numbers_of(value, path=""):
    """Every number of a stats dict that is not a finite one, by path."""
    if value is None:
        yield path
    elif isinstance(value, dict):
        for key, item in value.items():
            yield from numbers_of(item, f"{path}.{key}")
    elif isinstance(value, list):
        for item in value:
            yield from numbers_of(item, path)
    elif isinstance(value, float) and not math.isfinite(value):
        yield path


def one_byte_changes(record, at):
    values = {record[at] ^ 0x01, record[at] ^ 0x80, 0x00, 0x02, 0xFF} - {record[at]}
    return [record[:at] + bytes([v]) + record[at + 1 :] for v in sorted(values)]


def numbers_over(record, at):
    packed = [struct.pack("<d", d) for d in DOUBLES] + [struct.pack("<I", w) for w in WORDS]
    packed.append(struct.pack("<f", math.nan))
    changed = [record[:at] + p + record[at + len(p) :] for p in packed if at + len(p) <= len(record)]
    return [c for c in changed if c != record]


def read(bytes_):
    """The Decisions of a record, or None where it is refused."""
    decisions = vornak_proc.Decisions.__new__(vornak_proc.Decisions)
    try:
        decisions.__setstate__(bytes_)
    except ValueError:
        return None
    return decisions


@pytest.mark.parametrize("options", RECORD_OPTIONS, ids=[",".join(o) or "defaults" for o in RECORD_OPTIONS])
def test_records_with_changed_bytes_are_refused_or_are_records(options):
    """Each byte of a record changed, and numbers written over it at each
    offset: a ValueError, or a record a measurement could write, its numbers
    finite, its bytes written back the same (no bool of 2, no enumeration
    out of range kept; only padding, where every change reads as the
    record, is not), and it applies. Run on the undefined-behaviour
    sanitizer's build, it also shows that no change reaches undefined
    behaviour."""
    image = scene(24, 32, cast=(1.0, 0.9, 0.75))
    record = vornak_proc.measure(image, **options).__getstate__()
    counts = {"refused": 0, "read": 0}

    def check(bytes_):
        decisions = read(bytes_)
        counts["read" if decisions else "refused"] += 1
        if decisions is None:
            return None
        stats = decisions.stats
        assert set(numbers_of(stats)) <= MAY_BE_EMPTY, stats
        assert vornak_proc.apply(image, decisions).shape == image.shape
        return decisions.__getstate__()

    padding = set()
    for at in range(len(record)):
        changed = one_byte_changes(record, at)
        written = [check(c) for c in changed]
        if all(w == record for w in written):
            padding.add(at)
            continue
        for bytes_, back in zip(changed, written):
            assert back is None or back == bytes_, (at, bytes_[at])

    def unpadded(bytes_):
        return bytes(0 if i in padding else b for i, b in enumerate(bytes_))

    for at in range(len(record)):
        for bytes_ in numbers_over(record, at):
            back = check(bytes_)
            assert back is None or unpadded(back) == unpadded(bytes_), (at, bytes_[at : at + 8])
    assert len(padding) <= 3
    assert counts["refused"] > counts["read"] > 0, counts


NAMES = ["estimated", "given", "pixel", "RGB", "R", "G", "B"]


@pytest.mark.parametrize("options", RECORD_OPTIONS, ids=[",".join(o) or "defaults" for o in RECORD_OPTIONS])
def test_records_with_names_changed_are_refused(options):
    """Each name a record holds (the grey's source, the planes of the
    levels) written as another one that records hold: a grey from another
    source than its options ask, levels of other planes or in another
    order, none of which a measurement writes."""
    record = vornak_proc.measure(scene(24, 32, cast=(1.0, 0.9, 0.75)), **options).__getstate__()
    changed = 0
    for name in NAMES:
        given = struct.pack("<Q", len(name)) + name.encode()
        at = record.find(given)
        while at >= 0:
            for other in NAMES:
                if other != name:
                    bytes_ = record[:at] + struct.pack("<Q", len(other)) + other.encode() + record[at + len(given) :]
                    assert read(bytes_) is None, (name, other)
                    changed += 1
            at = record.find(given, at + 1)
    assert changed >= 6


RECORDS = os.path.join(os.path.dirname(__file__), "records")


@pytest.mark.parametrize("name", ["default", "bradford-quantiles", "grey-given-fixed-gain", "off"])
def test_pickles_of_an_earlier_build_read_back_and_are_made_again_byte_for_byte(name):
    """Pickles written before the records' fields were listed once
    (tests/python/records, made on x86-64 by that build): each reads back
    into the picture it gave then, and measuring the same picture with the
    same options now writes the same bytes."""
    if platform.machine() != "x86_64":
        pytest.skip("skipped: the stored records are of an x86-64 build (a record is read by the build that wrote it)")
    with open(os.path.join(RECORDS, "records.json")) as index:
        case = json.load(index)[name]
    with open(os.path.join(RECORDS, name + ".pickle"), "rb") as stored:
        decisions = pickle.load(stored)
    image = vornak_proc.demo_scene(96, 64)
    assert hashlib.md5(vornak_proc.apply(image, decisions).tobytes()).hexdigest() == case["applied_md5"]
    assert hashlib.md5(decisions.__getstate__()).hexdigest() == case["state_md5"]
    again = vornak_proc.measure(image, **case["options"])
    assert hashlib.md5(again.__getstate__()).hexdigest() == case["state_md5"]
