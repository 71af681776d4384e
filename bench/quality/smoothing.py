"""How steady autocorrect --smooth keeps its decisions on a slow zoom.

Each clip is a slow zoom (60 frames, 640x360, 4:2:0) into one of the
benchmark's photographs under a warm colorbalance, made by ffmpeg. The tool
corrects it with --smooth=N and --stats; the table gives, within the scene,
the largest change from one frame to the next of the levels' gain (target
range over the stretched points), the saturation gain and the white
balance's matrix diagonal, in percent, and the largest frame-to-frame change
of the output's mean Y', Cb and Cr beyond the input's own.

    scripts/bench-smoothing [--autocorrect PATH] [--smooth N]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy

from . import photos

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "build", "bench-quality")
CLIPS = ("Hills", "Street", "Garden", "Dandelions")
FRAMES = 60
WIDTH, HEIGHT = 640, 360
WARM = "colorbalance=rs=0.15:gs=0.05:bs=-0.15:rm=0.12:gm=0.03:bm=-0.12"


def MakeClip(source, target):
    zoom = f"scale=1920:-2,zoompan=z='1+0.002*on':d={FRAMES}:s={WIDTH}x{HEIGHT}:fps=25"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", source, "-vf",
                    f"{zoom},{WARM},format=yuv420p", "-frames:v", str(FRAMES), target], check=True)


def PlaneMeans(path):
    """Mean Y', Cb, Cr of every frame of a 4:2:0 Y4M clip."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"\n") + 1
    luma, chroma = WIDTH * HEIGHT, (WIDTH // 2) * (HEIGHT // 2)
    means = []
    while at < len(data):
        at = data.index(b"\n", at) + 1  # FRAME
        frame = numpy.frombuffer(data, numpy.uint8, luma + 2 * chroma, at)
        at += luma + 2 * chroma
        means.append((frame[:luma].mean(), frame[luma:luma + chroma].mean(), frame[luma + chroma:].mean()))
    return numpy.array(means)


def LargestStep(values):
    """The largest change between neighbouring frames, in percent, of the
    frames that have a value."""
    steps = [abs(b / a - 1.0) * 100.0 for a, b in zip(values, values[1:]) if a and b]
    return max(steps, default=0.0)


def Gains(stats):
    levels, saturation, balance = [], [], []
    for d in stats:
        plane = d["levels"][0] if d["levels"] else None
        if plane and plane["stretched"]:
            black, white = plane.get("measured_exact", plane["measured"])
            levels.append((plane["target"][1] - plane["target"][0]) / (white - black))
        else:
            levels.append(None)
        saturation.append(d["saturation"].get("gain") if d["saturation"].get("applied") else None)
        matrix = d["white_balance"].get("matrix")
        balance.append([matrix[i][i] for i in range(3)] if matrix else None)
    diagonal = max((LargestStep([m[i] if m else None for m in balance]) for i in range(3)), default=0.0)
    return LargestStep(levels), LargestStep(saturation), diagonal


def main(argv):
    parser = argparse.ArgumentParser(prog="scripts/bench-smoothing", description=__doc__.split("\n\n")[0])
    parser.add_argument("--autocorrect", default=os.path.join(ROOT, "build", "ci", "tools", "autocorrect",
                                                              "autocorrect"), help="the autocorrect binary")
    parser.add_argument("--smooth", type=int, default=10, help="the window, +-N frames (default: 10)")
    args = parser.parse_args(argv)
    if not os.access(args.autocorrect, os.X_OK):
        sys.exit(f"bench-smoothing: no autocorrect at {args.autocorrect} (build it, or give --autocorrect)")
    wanted = [p for p in photos.PHOTOS if p.name in CLIPS]
    files = photos.PackagePhotos(os.path.join(OUT, "photos"), wanted)
    print(f"**Slow zooms through `--smooth={args.smooth}`** ({FRAMES} frames, {WIDTH}x{HEIGHT} 4:2:0, a warm "
          "colorbalance): the largest change from one frame to the next within the scene, in percent of the "
          "gain, and of the output's mean levels beyond the input's own change\n")
    print("| clip | scene cuts | levels gain % | saturation gain % | white balance diagonal % | "
          "mean Y' / Cb / Cr, levels |")
    print("|---|---|---|---|---|---|")
    worst = [0.0, 0.0, 0.0]
    with tempfile.TemporaryDirectory() as work:
        for name in CLIPS:
            clip, out, stats = (os.path.join(work, name + suffix) for suffix in (".y4m", ".out.y4m", ".jsonl"))
            MakeClip(files[name], clip)
            subprocess.run([args.autocorrect, "-q", f"--smooth={args.smooth}", f"--stats={stats}", clip, out],
                           check=True)
            with open(stats) as f:
                decisions = [json.loads(line) for line in f]
            cuts = sum(d["scene_cut"] for d in decisions[1:])
            steps = Gains(decisions)
            worst = [max(w, s) for w, s in zip(worst, steps)]
            extra = numpy.abs(numpy.diff(PlaneMeans(out), axis=0)) - numpy.abs(numpy.diff(PlaneMeans(clip), axis=0))
            moved = " / ".join(f"{v:.2f}" for v in numpy.maximum(extra.max(axis=0), 0.0))
            print(f"| {name} | {cuts} | {steps[0]:.2f} | {steps[1]:.2f} | {steps[2]:.2f} | {moved} |")
    print(f"| **worst** | | **{worst[0]:.2f}** | **{worst[1]:.2f}** | **{worst[2]:.2f}** | |")


if __name__ == "__main__":
    main(sys.argv[1:])
