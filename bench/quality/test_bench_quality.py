"""Checks of the quality benchmark itself: the fixed split, every damage as
ffmpeg and ImageMagick run it, and the tables that keep the parts apart.

    /usr/bin/python3 -m pytest -q bench/quality
"""

import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from quality import damages, photos, report, tools  # noqa: E402


@pytest.mark.parametrize("name, part", [
    # The last hex digit of `printf %s NAME | sha1sum`: c, a and 4 even; 1 and 3 odd.
    ("Aqua", photos.FITTED),
    ("Street", photos.FITTED),
    ("Sunset", photos.FITTED),
    ("Blinds", photos.HELD_OUT),
    ("Coffee", photos.HELD_OUT),
    ("Wine", photos.HELD_OUT),
])
def test_part_is_fixed_by_the_name(name, part):
    assert photos.Part(name) == part


def test_pool_and_parts():
    names = [p.name for p in photos.PHOTOS]
    assert len(set(names)) == len(names) >= 60
    assert len({p.name for p in photos.GOOD}) == len(photos.GOOD) >= 15
    for pool in (photos.PHOTOS, photos.GOOD):
        counts = [sum(1 for p in pool if photos.Part(p.name) == part) for part in photos.PARTS]
        assert min(counts) >= len(pool) // 3, counts  # both parts hold a fair share
    # A picture listed twice (damaged and good) comes from the same file.
    paths = {p.name: (p.package, p.path) for p in photos.PHOTOS}
    for p in photos.GOOD:
        assert paths.get(p.name, (p.package, p.path)) == (p.package, p.path)


def _picture():
    """A small photo-like picture: a luma ramp across, a hue ramp down, some
    pure white and black."""
    h, w = 48, 64
    x = np.linspace(0.0, 1.0, w)[None, :, None]
    hue = np.linspace(0.0, 2 * math.pi, h)[:, None, None]
    tint = 0.5 + 0.25 * np.cos(hue - np.array([0.0, 2.1, 4.2])[None, None, :])
    rgb = np.clip(255.0 * x * (0.5 + tint), 0, 255)
    rgb[:4, :4] = 255
    rgb[-4:, -4:] = 0
    return np.rint(rgb).astype(np.uint8)


@pytest.mark.parametrize("damage", damages.DAMAGES + damages.STRONG, ids=lambda d: d.name)
def test_every_damage_changes_the_picture(damage, tmp_path):
    if not shutil.which("ffmpeg") or not shutil.which("convert"):
        pytest.skip("ffmpeg or ImageMagick's convert not installed: skipped")
    source = str(tmp_path / "source.png")
    damaged = str(tmp_path / "damaged.png")
    original = _picture()
    tools.WriteRgb(source, original)
    tools.Run(damages.FfmpegCommand(damage.filters, source, damaged))
    if damage.jpeg:
        for command in damages.JpegCommands(damage.jpeg, damaged, damaged):
            tools.Run(command)
    out = tools.ReadRgb(damaged)
    assert out.shape == original.shape
    assert np.abs(out.astype(int) - original).mean() > 1.0


def test_jpeg_round_trip_loses_detail(tmp_path):
    if not shutil.which("convert"):
        pytest.skip("ImageMagick's convert not installed: skipped")
    source = str(tmp_path / "source.png")
    noise = np.random.default_rng(1).integers(0, 256, (48, 64, 3), dtype=np.uint8)
    tools.WriteRgb(source, noise)
    target = str(tmp_path / "back.png")
    for command in damages.JpegCommands(80, source, target):
        subprocess.run(command, check=True)
    back = tools.ReadRgb(target)
    assert back.shape == noise.shape and np.abs(back.astype(int) - noise).mean() > 5.0


def test_linear_gains_clip_at_white(tmp_path):
    if not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg not installed: skipped")
    source = str(tmp_path / "grey.png")
    damaged = str(tmp_path / "damaged.png")
    grey = np.zeros((8, 8, 3), np.uint8)
    grey[:4] = 118  # linear 0.184
    grey[4:] = 250  # linear 0.957
    tools.WriteRgb(source, grey)
    tools.Run(damages.FfmpegCommand(damages.WB_UNDER_TUNGSTEN, source, damaged))
    out = tools.ReadRgb(damaged)
    # 255 * (0.184 * k) ^ (1 / 2.2): red 135 for k 1.35, green kept, blue 90 for k 0.55.
    assert list(out[0, 0]) == pytest.approx([135, 118, 90], abs=1)
    assert out[7, 7, 0] == 255  # 0.957 * 1.35 clips
    assert out[7, 7, 2] < 200


def _row(part, tool, damage, colour, mad, second=None):
    row = {"photo": f"{part}-{colour}", "damage": damage, "part": part, "tool": tool, "status": "ok",
           "colour_error": colour, "mad": mad, "new_clipped": 0.0, "tool_clipped": 0.0, "spread_ratio": 1.0}
    if second is not None:
        row["second_pass_mad"] = second
    return row


def test_summary_keeps_the_parts_apart():
    rows = [_row("fitted", "a", "cast", 1.0, 2.0, 0.5), _row("fitted", "a", "cast", 3.0, 4.0, 1.5),
            _row("fitted", "a", report.GOOD, 0.0, 0.25, 0.0),
            _row("held-out", "a", "cast", 10.0, 20.0, 3.0), _row("held-out", "a", report.GOOD, 0.0, 7.0, 0.0)]
    lines = report.Summary(rows, ["a"], {"a": "tool a"}, ["a"], ["fitted", "held-out"]).splitlines()
    fitted = [c.strip() for c in next(l for l in lines if l.startswith("| fitted")).split("|")[1:-1]]
    held_out = [c.strip() for c in next(l for l in lines if l.startswith("| held-out")).split("|")[1:-1]]
    assert fitted[2:5] == ["2.00", "3.00", "0.25 / 0.25"]
    assert fitted[7:10] == ["0.67 / 1.50", "1 of 3", "2 + 1 good"]
    assert held_out[2:5] == ["10.00", "20.00", "7.00 / 7.00"]
    assert held_out[7:10] == ["1.50 / 3.00", "1 of 2", "1 + 1 good"]


def test_a_run_on_given_pictures(tmp_path, capsys):
    if not shutil.which("ffmpeg") or not shutil.which("convert"):
        pytest.skip("ffmpeg or ImageMagick's convert not installed: skipped")
    from quality import __main__ as bench
    folder = tmp_path / "pictures"
    folder.mkdir()
    for name, shift in (("a", 0), ("b", 40)):
        tools.WriteRgb(str(folder / f"{name}.png"), np.roll(_picture(), shift, axis=1))
    csv = str(tmp_path / "results.csv")
    assert bench.main(["--photos", str(folder), "--good", str(folder), "--tools", "input,stretch-0.5",
                       "--damages", "faded,green+q80", "--sheet", "", "--csv", csv, "--jobs", "2"]) == 0
    out = capsys.readouterr().out
    assert "| given | per-channel 0.5 % stretch |" in out and "4 + 2 good" in out
    assert report.PART_TITLES["given"] in out and report.PART_TITLES["fitted"] not in out
    with pytest.raises(SystemExit):
        bench.main(["--photos", str(folder), "--part", "held-out", "--tools", "input"])


def test_outside_set_is_apart():
    # The outside set shares no photograph, name or file with the parts.
    inside = {(p.package, p.path) for p in photos.PHOTOS + photos.GOOD}
    names = {p.name for p in photos.PHOTOS + photos.GOOD}
    outside = [p.name for p in photos.OUTSIDE_PHOTOS]
    assert len(set(outside)) == len(outside) >= 15
    assert not names & set(outside)
    assert not inside & {(p.package, p.path) for p in photos.OUTSIDE_PHOTOS}
    assert set(photos.OUTSIDE_GOOD) <= set(outside)


@pytest.mark.parametrize("name", ["fade-yuv", "print-lifted", "green-gains", "dark-flat-yuv"])
def test_plain_damages_are_straight(name, tmp_path):
    # What makes them plain: every channel's damage is a straight line of
    # its own values, which a straight stretch of that channel undoes to
    # within the rounding (and, in Y'CbCr, the 4:4:4 coding's).
    if not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg not installed: skipped")
    damage = next(d for d in damages.DAMAGES if d.name == name)
    source = str(tmp_path / "source.png")
    damaged = str(tmp_path / "damaged.png")
    original = _picture()
    tools.WriteRgb(source, original)
    tools.Run(damages.FfmpegCommand(damage.filters, source, damaged))
    out = tools.ReadRgb(damaged).astype(np.float64)
    slopes = []
    for c in range(3):
        slope, offset = np.polyfit(original[:, :, c].ravel(), out[:, :, c].ravel(), 1)
        residual = out[:, :, c] - (slope * original[:, :, c] + offset)
        assert np.abs(residual).mean() < 1.5, (c, slope, offset)
        slopes.append(slope)
    assert min(slopes) < 0.95  # and it is a damage: a channel's range shrank


def test_against_the_best_peer():
    rows = []
    for photo, (mine, p, q) in enumerate([(2.0, 1.0, 3.0), (2.0, 3.0, 1.5), (5.0, 1.2, 4.0)]):
        for tool, mad in (("autocorrect", mine), ("p", p), ("q", q)):
            rows.append({"photo": str(photo), "damage": "fade", "part": "fitted", "tool": tool, "status": "ok",
                         "colour_error": 1.0, "mad": mad})
    table = report.AgainstPeers(rows, ["fade"], ["p", "q"], {"autocorrect": "tool", "p": "peer p", "q": "peer q"})
    line = [c.strip() for c in next(l for l in table.splitlines() if l.startswith("| fade")).split("|")[1:-1]]
    # p's median MAD 1.2 beats q's 3.0; the tool's 2.0 is worse than p's in two photos of three.
    assert line == ["fade", "1.00 / 2.00", "peer p", "1.00 / 1.20", "2 of 3", "**no**"]
    assert "0 of 1 damages" in table
    assert report.AgainstPeers(rows, ["fade"], [], {}) is None
