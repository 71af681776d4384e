"""Picture quality of autocorrect against its peers on damaged photographs.

Every photograph is damaged in every way of damages.py, every tool of
tools.py repairs the damaged file, and metrics.py measures the result against
the undamaged photograph; the good pictures run as they are. Prints Markdown
tables, writes a CSV of every case and a contact sheet. Run through
scripts/bench-quality.
"""

import argparse
import multiprocessing
import os
import shutil
import sys
import tempfile
import time
from dataclasses import dataclass

import cv2

from . import damages as damage_list
from . import metrics, photos, report, sheet, tools

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "build", "bench-quality")
GIVEN = "given"  # the part of the pictures of --photos and --good
# Representative cases: a dark cool scene, a fluorescent cast, a faded
# flower, a tungsten cast, a low-contrast scene faded, a lawn as it is, a
# street under a warm veil, a daylight preset under a lamp, a warm interior
# as it is. Kleiber:dark-cool, LadyBird:green, TwoWings:warm-2,
# GreenMeadow:good and Wine:good are in the --quick set too.
DEFAULT_SHEET_CASES = ("Kleiber:dark-cool,LadyBird:green,FreshFlower:faded,TwoWings:warm-2,Wood:faded,"
                       "GreenMeadow:good,Street:veil-warm,Coffee:wb-under-tungsten,Wine:good")


@dataclass(frozen=True)
class Settings:
    tools: tuple
    idempotent: tuple
    sheet_tools: tuple
    autocorrect: str
    autocorrect_args: str
    workdir: str


@dataclass(frozen=True)
class Case:
    photo: str
    damage: str  # report.GOOD for a good picture run as it is
    filters: str  # "" for a good picture
    jpeg: int  # the JPEG quality the damaged picture is saved at, 0 for none
    source: str  # the undamaged PNG
    sheet: bool
    part: str  # photos.FITTED or photos.HELD_OUT, GIVEN for --photos and --good


def _failure(case, tool, message, seconds=0.0):
    return {"photo": case.photo, "damage": case.damage, "part": case.part, "tool": tool, "status": "failed",
            "message": message, "seconds": seconds}


def RunCase(job):
    case, settings = job
    cv2.setNumThreads(1)
    work = tempfile.mkdtemp(dir=settings.workdir)
    rows, thumbs = [], {}
    try:
        try:
            undamaged = tools.ReadRgb(case.source)
            reference = metrics.Reference(undamaged)
            damaged = case.source
            if case.filters:
                damaged = os.path.join(work, "damaged.png")
                tools.Run(damage_list.FfmpegCommand(case.filters, case.source, damaged))
            if case.jpeg:
                for command in damage_list.JpegCommands(case.jpeg, damaged, damaged):
                    tools.Run(command)
            damaged_rgb = tools.ReadRgb(damaged)
        except Exception as e:
            return [_failure(case, t, f"no damaged picture: {e}") for t in settings.tools], {}
        if case.sheet:
            thumbs["undamaged"] = sheet.Thumbnail(undamaged)
            thumbs["damaged"] = sheet.Thumbnail(damaged_rgb)
        for name in settings.tools:
            function = tools.TOOLS[name][0]
            first = os.path.join(work, name + tools.OutputSuffix(name))
            start = time.monotonic()
            try:
                function(damaged, first, settings)
                rgb = tools.ReadRgb(first)
                if rgb.shape != undamaged.shape:
                    raise tools.ToolError(f"size changed to {rgb.shape[1]}x{rgb.shape[0]}")
            except Exception as e:  # a tool's own failure, or a crash inside an in-process peer
                rows.append(_failure(case, name, str(e) or type(e).__name__, time.monotonic() - start))
                continue
            row = {"photo": case.photo, "damage": case.damage, "part": case.part, "tool": name, "status": "ok",
                   "message": "",
                   "seconds": time.monotonic() - start, **metrics.Measure(reference, damaged_rgb, rgb)}
            if name in settings.idempotent:
                second = os.path.join(work, name + "-2" + tools.OutputSuffix(name))
                try:
                    function(first, second, settings)
                    again = tools.ReadRgb(second)
                    if again.shape != rgb.shape:
                        raise tools.ToolError("size changed on the second pass")
                    row.update(second_pass_mad=metrics.Mad(again, rgb),
                               grey_chroma_undamaged=reference.GreyChroma(undamaged),
                               grey_chroma_pass1=reference.GreyChroma(rgb),
                               grey_chroma_pass2=reference.GreyChroma(again))
                except Exception as e:
                    row.update(status="failed", message=f"second pass: {e or type(e).__name__}")
            rows.append(row)
            if case.sheet and name in settings.sheet_tools:
                thumbs[name] = sheet.Thumbnail(rgb)
        return rows, thumbs
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _names(text, known, what):
    names = [n for n in text.split(",") if n]
    unknown = [n for n in names if n not in known]
    if unknown:
        sys.exit(f"bench-quality: unknown {what} {', '.join(unknown)}; known: {', '.join(known)}")
    return names


def ParseArguments(argv):
    parser = argparse.ArgumentParser(
        prog="scripts/bench-quality",
        description="Picture quality of autocorrect against its peers on damaged photographs.")
    parser.add_argument("--autocorrect", default=os.path.join(ROOT, "build/ci/tools/autocorrect/autocorrect"),
                        metavar="PATH", help="the autocorrect binary (default: %(default)s)")
    parser.add_argument("--autocorrect-args", default="", metavar="ARGS",
                        help='extra options for autocorrect, one string split as a shell does; write it with = '
                             '(--autocorrect-args="--strength=0.5") since it starts with a dash')
    parser.add_argument("--label", default="", metavar="NAME", help="autocorrect's name in the tables")
    parser.add_argument("--tools", default=",".join(tools.TOOLS), metavar="A,B,..",
                        help="tools to compare, in table order (default: all: %(default)s)")
    parser.add_argument("--second-pass", default="autocorrect", metavar="A,B,..|all",
                        help="tools run again on their own output (default: %(default)s)")
    parser.add_argument("--damages", default="", metavar="A,B,..", help="damages to apply (default: all but the strong casts, which run only when named)")
    parser.add_argument("--photos", metavar="DIR",
                        help="damage the JPEG and PNG files of DIR instead of the packages' photographs "
                             "(then no good pictures unless --good)")
    parser.add_argument("--good", metavar="DIR", help="run the JPEG and PNG files of DIR as good pictures")
    parser.add_argument("--part", choices=photos.PARTS + ("both", photos.OUTSIDE, "all"), default="both",
                        help="the packages' photos of one part only: fitted (rules may be tuned on it) or held-out "
                             "(only reported), the split fixed by each photo's name; both; outside: the photographs "
                             "of other Debian packages (only for checking, bench/quality/photos.py); all three "
                             "(default: %(default)s)")
    parser.add_argument("--peers", default="ffmpeg-normalize,im-auto-level", metavar="A,B,..",
                        help="the peers of the per-damage table against the best peer (default: %(default)s)")
    parser.add_argument("--quick", action="store_true",
                        help="a third of the photos and good pictures of each part, and a third of the damages")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), metavar="N",
                        help="cases run at once (default: the cores, %(default)s)")
    parser.add_argument("--csv", default=os.path.join(OUT, "results.csv"), metavar="FILE",
                        help="every case (default: %(default)s)")
    parser.add_argument("--sheet", default=os.path.join(OUT, "sheet.png"), metavar="FILE",
                        help='the contact sheet, "" for none (default: %(default)s)')
    parser.add_argument("--sheet-cases", metavar="PHOTO:DAMAGE,..",
                        help=f"cases on the sheet, in order, DAMAGE 'good' for a good picture "
                             f"(default: those of {DEFAULT_SHEET_CASES} in the run)")
    parser.add_argument("--list", action="store_true", help="list the photos, damages and tools, and exit")
    return parser.parse_args(argv)


def main(argv):
    args = ParseArguments(argv)
    chosen_tools = _names(args.tools, list(tools.TOOLS), "tool")
    idempotent = chosen_tools if args.second_pass == "all" else [
        t for t in _names(args.second_pass, list(tools.TOOLS), "tool") if t in chosen_tools]
    idempotent = [t for t in idempotent if t != "input"]
    every_damage = damage_list.DAMAGES + damage_list.STRONG
    chosen_damages = _names(args.damages, [d.name for d in every_damage], "damage")
    damages = [d for d in every_damage if d.name in chosen_damages] if chosen_damages else list(damage_list.DAMAGES)
    if args.quick:
        damages = [d for d in damages if d.quick] or damages[:1]

    if args.list:
        for part in photos.PARTS:
            print(f"photos, {part}:", " ".join(p.name for p in photos.PHOTOS if photos.Part(p.name) == part))
            print(f"good, {part}:", " ".join(p.name for p in photos.GOOD if photos.Part(p.name) == part))
        print(f"photos, {photos.OUTSIDE}:", " ".join(p.name for p in photos.OUTSIDE_PHOTOS))
        print(f"good, {photos.OUTSIDE}:", " ".join(photos.OUTSIDE_GOOD))
        print("damages:", " ".join(d.name for d in damage_list.DAMAGES))
        print("strong casts (with --damages only):", " ".join(d.name for d in damage_list.STRONG))
        print("tools:", " ".join(tools.TOOLS))
        return 0

    if args.part != "both" and args.photos:
        sys.exit("bench-quality: --part splits the packages' photos; the pictures of --photos are one part")
    if "autocorrect" in chosen_tools and not os.access(args.autocorrect, os.X_OK):
        sys.exit(f"bench-quality: no autocorrect binary at {args.autocorrect}; build it and pass --autocorrect PATH")
    if args.label and "autocorrect" in chosen_tools:
        label = args.label
    else:
        label = "`autocorrect" + (" " + args.autocorrect_args if args.autocorrect_args else "") + "`"
    labels = {t: tools.TOOLS[t][1] for t in chosen_tools}
    if "autocorrect" in labels:
        labels["autocorrect"] = label

    os.makedirs(OUT, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="bench-quality-")
    try:
        if args.photos:
            damaged_photos, files = photos.FolderPhotos(args.photos, workdir)
        else:
            outside = args.part in (photos.OUTSIDE, "all")
            inside = args.part != photos.OUTSIDE
            damaged_photos = (list(photos.PHOTOS) if inside else []) + (list(photos.OUTSIDE_PHOTOS) if outside else [])
            chosen = (photos.PHOTOS + photos.GOOD if inside else ()) + (photos.OUTSIDE_PHOTOS if outside else ())
            files = photos.PackagePhotos(os.path.join(OUT, "photos"), chosen)
        if args.good:
            good_photos, good_files = photos.FolderPhotos(args.good, workdir)
        elif args.photos:
            good_photos, good_files = [], {}
        else:
            good_photos = (list(photos.GOOD) if inside else []) + (
                [p for p in photos.OUTSIDE_PHOTOS if p.name in photos.OUTSIDE_GOOD] if outside else [])
            good_files = files
        parts = {p.name: GIVEN for p in damaged_photos + good_photos}
        outside_names = {p.name for p in photos.OUTSIDE_PHOTOS}
        if not args.photos:
            parts.update({p.name: photos.OUTSIDE if p.name in outside_names else photos.Part(p.name)
                          for p in damaged_photos})
        if not args.good:
            parts.update({p.name: photos.OUTSIDE if p.name in outside_names else photos.Part(p.name)
                          for p in good_photos})
        if args.part in photos.PARTS:
            damaged_photos = [p for p in damaged_photos if parts[p.name] in (args.part, GIVEN)]
            good_photos = [p for p in good_photos if parts[p.name] in (args.part, GIVEN)]
        if args.quick:  # every third photo of each part, so that both parts stay in a quick run
            damaged_photos = [p for part in photos.PARTS + (photos.OUTSIDE, GIVEN)
                              for p in [x for x in damaged_photos if parts[x.name] == part][::3]]
            good_photos = [p for part in photos.PARTS + (photos.OUTSIDE, GIVEN)
                           for p in [x for x in good_photos if parts[x.name] == part][::3]]

        wanted = [tuple(c.split(":", 1)) for c in (args.sheet_cases or DEFAULT_SHEET_CASES).split(",") if ":" in c]
        if not args.sheet:
            wanted = []
        cases = [Case(p.name, d.name, d.filters, d.jpeg, files[p.name], (p.name, d.name) in wanted, parts[p.name])
                 for p in damaged_photos for d in damages]
        cases += [Case(p.name, report.GOOD, "", 0, good_files[p.name], (p.name, report.GOOD) in wanted, parts[p.name])
                  for p in good_photos]
        missing = set(wanted) - {(c.photo, c.damage) for c in cases}
        if missing and args.sheet_cases:
            print("bench-quality: not in this run, left off the sheet: " +
                  ", ".join(f"{p}:{d}" for p, d in sorted(missing)), file=sys.stderr)

        settings = Settings(tuple(chosen_tools), tuple(idempotent),
                            tuple(t for t in ("autocorrect",) + tools.SHEET_PEERS if t in chosen_tools),
                            os.path.abspath(args.autocorrect), args.autocorrect_args, workdir)
        os.environ.setdefault("MAGICK_THREAD_LIMIT", "1")  # the cases run in parallel already
        print(f"bench-quality: {len(cases)} cases x {len(chosen_tools)} tools on {args.jobs} jobs", file=sys.stderr)
        start = time.monotonic()
        rows, thumbs = [], {}
        with multiprocessing.Pool(max(1, args.jobs)) as pool:
            for done, (case_rows, case_thumbs) in enumerate(
                    pool.imap_unordered(RunCase, [(c, settings) for c in cases]), 1):
                rows += case_rows
                if case_thumbs:
                    thumbs[(case_rows[0]["photo"], case_rows[0]["damage"])] = case_thumbs
                if done % 20 == 0 or done == len(cases):
                    print(f"bench-quality: {done}/{len(cases)} cases, {time.monotonic() - start:.0f} s",
                          file=sys.stderr)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    order = {(c.photo, c.damage): i for i, c in enumerate(cases)}
    tool_order = {t: i for i, t in enumerate(chosen_tools)}
    rows.sort(key=lambda r: (order[(r["photo"], r["damage"])], tool_order[r["tool"]]))
    for r in rows:
        r["label"] = labels[r["tool"]]
    os.makedirs(os.path.dirname(os.path.abspath(args.csv)), exist_ok=True)
    report.WriteCsv(args.csv, rows)
    in_run = [part for part in photos.PARTS + (photos.OUTSIDE, GIVEN) if any(c.part == part for c in cases)]
    peers = [t for t in _names(args.peers, list(tools.TOOLS), "tool") if t in chosen_tools]
    print(report.Summary(rows, chosen_tools, labels, idempotent, in_run))
    for part in in_run:
        print(f"\n## {report.PART_TITLES[part]}\n")
        print(report.Tables([r for r in rows if r["part"] == part], chosen_tools, labels, [d.name for d in damages],
                            [p.name for p in good_photos if parts[p.name] == part], idempotent, peers))

    if args.sheet and thumbs:
        sheet_rows = []
        for key in wanted:
            if key not in thumbs:
                continue
            case = cases[order[key]]
            by_tool = {r["tool"]: r for r in rows if (r["photo"], r["damage"]) == key}
            row = [(f"{case.photo} undamaged", thumbs[key]["undamaged"]),
                   (f"{case.damage}" + ("" if case.damage == report.GOOD else " (damaged)"), thumbs[key]["damaged"])]
            for t in settings.sheet_tools:
                r = by_tool.get(t)
                text = t if t != "autocorrect" or not args.label else args.label
                if r and r["status"] == "ok":
                    text += f"  {r['colour_error']:.1f} deg  MAD {r['mad']:.1f}"
                row.append((text, thumbs[key].get(t)))
            sheet_rows.append(row)
        os.makedirs(os.path.dirname(os.path.abspath(args.sheet)), exist_ok=True)
        sheet.Write(args.sheet, sheet_rows)
        print(f"bench-quality: contact sheet {args.sheet}", file=sys.stderr)
    print(f"bench-quality: every case in {args.csv}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
