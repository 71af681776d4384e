"""Decisions as records: read back into the picture autocorrect() gives,
refused whole where a byte of them is not what a measurement writes."""

import math
import pickle
import struct

import numpy as np
import pytest

import vornak_proc
from pictures import scene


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
