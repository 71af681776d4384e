"""The Markdown tables and the CSV of every case."""

import csv
import math
import statistics

GOOD = "good"  # the damage name of a good picture run as it is

PART_TITLES = {
    "fitted": "Fitted part (the rules may be tuned on these photos)",
    "held-out": "Held-out part (only reported: no rule is tuned on these photos)",
    "outside": "Outside set (photographs of other Debian packages, only for checking: no rule is tuned on them)",
    "given": "The pictures given with --photos and --good",
}

FIELDS = ("photo", "damage", "part", "tool", "label", "status", "message", "colour_error", "spread_ratio", "mad",
          "new_clipped", "tool_clipped", "second_pass_mad", "grey_chroma_undamaged", "grey_chroma_pass1", "grey_chroma_pass2", "seconds")


def WriteCsv(path, rows):
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=FIELDS, extrasaction="ignore")
        writer.writeheader()
        for row in rows:
            writer.writerow({k: (f"{v:.4f}" if isinstance(v, float) else v) for k, v in row.items()})


def _values(rows, key):
    return [r[key] for r in rows if r["status"] == "ok" and not math.isnan(r.get(key, math.nan))]


def _median(values):
    return statistics.median(values) if values else math.nan


def _worst(values, target=None):
    """The largest value, or with TARGET the one farthest from it in ratio."""
    if not values:
        return math.nan
    if target is None:
        return max(values)
    return max(values, key=lambda v: abs(math.log(v / target)) if v > 0 else math.inf)


def _f(value, digits=2):
    return "–" if value is None or math.isnan(value) else f"{value:.{digits}f}"


def _table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def Summary(rows, tools, labels, idempotent, parts):
    """One table of the figures that tell the parts apart, per part and tool:
    the medians of the damaged cases, how far the good pictures move, the
    worst new clipping and how much a second pass still moves a corrected
    picture."""
    header = ["part", "tool", "colour error ° (median)", "MAD (median)", "good moved (MAD median / worst)",
              "new clip % (max)", "clipped by the tool % (max)", "second pass MAD (mean / worst)",
              "second pass > 1 level", "cases"]
    table = []
    for part in parts:
        for t in tools:
            mine = [r for r in rows if r["part"] == part and r["tool"] == t]
            damaged = [r for r in mine if r["damage"] != GOOD]
            good = _values([r for r in mine if r["damage"] == GOOD], "mad")
            second = _values(mine, "second_pass_mad") if t in idempotent else []
            table.append([
                part, labels[t],
                _f(_median(_values(damaged, "colour_error"))),
                _f(_median(_values(damaged, "mad"))),
                f"{_f(_median(good))} / {_f(_worst(good))}" if good else "–",
                _f(_worst(_values(damaged, "new_clipped"))),
                _f(_worst(_values(damaged, "tool_clipped"))),
                f"{_f(statistics.mean(second))} / {_f(max(second))}" if second else "–",
                f"{sum(1 for v in second if v > 1.0)} of {len(second)}" if second else "–",
                f"{len(damaged)} + {len(mine) - len(damaged)} good",
            ])
    intro = ("**By part** (colour error in degrees over the undamaged mid-tones and MAD in 8-bit levels against "
             "the undamaged photo, medians over the damaged cases; good pictures: MAD from the input; new clip: "
             "samples at 0 or 255 not at that end in the undamaged photo, clipped by the tool: at that end in "
             "neither the undamaged nor the damaged picture; second pass: the tool run again on its own output, "
             "every case)\n")
    return intro + "\n" + _table(header, table)


def _within(mine, best, share=0.10):
    """MINE no worse than BEST by more than SHARE of it (a hundredth of a
    degree or level of slack, the tables' rounding)."""
    return mine <= best * (1.0 + share) + 0.005


def AgainstPeers(rows, damages, peers, labels, tool="autocorrect"):
    """Per damage: the tool's median colour error and MAD beside the best
    peer's (the peer of the lowest median MAD on that damage), and in how
    many photographs the tool's MAD is the larger; a mark where either
    median is more than 10 % worse than the best peer's. None when the run
    holds no peer or not the tool."""
    damaged = [r for r in rows if r["damage"] != GOOD and r["status"] == "ok"]
    peers = [p for p in peers if any(r["tool"] == p for r in damaged)]
    if not peers or not any(r["tool"] == tool for r in damaged):
        return None
    table = []
    behind = 0
    for d in damages:
        mine = {r["photo"]: r for r in damaged if r["damage"] == d and r["tool"] == tool}
        if not mine:
            continue
        medians = {}
        for p in peers:
            theirs = [r for r in damaged if r["damage"] == d and r["tool"] == p]
            if theirs:
                medians[p] = (_median(_values(theirs, "colour_error")), _median(_values(theirs, "mad")))
        if not medians:
            continue
        best = min(medians, key=lambda p: (medians[p][1], medians[p][0]))
        colour = _median(_values(list(mine.values()), "colour_error"))
        mad = _median(_values(list(mine.values()), "mad"))
        peer = {r["photo"]: r for r in damaged if r["damage"] == d and r["tool"] == best}
        worse = sum(1 for photo, r in mine.items() if photo in peer and r["mad"] > peer[photo]["mad"])
        ok = _within(colour, medians[best][0]) and _within(mad, medians[best][1])
        behind += not ok
        table.append([d, f"{_f(colour)} / {_f(mad)}", labels.get(best, best),
                      f"{_f(medians[best][0])} / {_f(medians[best][1])}",
                      f"{worse} of {len(mine)}", "yes" if ok else "**no**"])
    intro = (f"**Against the best peer, per damage** (median colour error ° / median MAD; the best peer of "
             f"{', '.join(labels.get(p, p) for p in peers)} by median MAD; in how many photos the tool's MAD is "
             f"the larger; within 10 % of the best peer in both medians: {len(table) - behind} of {len(table)} "
             "damages)\n")
    return intro + "\n" + _table(["damage", labels.get(tool, tool), "best peer", "its colour ° / MAD",
                                   "tool worse in", "within 10 %"], table)


def Tables(rows, tools, labels, damages, good_photos, idempotent, peers=()):
    """The whole report as Markdown: per tool, per damage, good pictures,
    second pass. LABELS maps a tool to its name in the tables."""
    damaged = [r for r in rows if r["damage"] != GOOD]
    good = [r for r in rows if r["damage"] == GOOD]
    by_tool = {t: [r for r in damaged if r["tool"] == t] for t in tools}
    good_by_tool = {t: [r for r in good if r["tool"] == t] for t in tools}
    out = []

    cases = len({(r["photo"], r["damage"]) for r in damaged})
    photos = len({r["photo"] for r in damaged})
    out.append(f"**Damaged photographs** ({photos} photos x {len(damages)} damages = {cases} cases; "
               "colour error in degrees over the undamaged mid-tones, luma spread 1-99 % against the undamaged, "
               "MAD in 8-bit levels, samples newly clipped against the undamaged photo in % and those clipped "
               "by the tool itself, at that end in neither the undamaged nor the damaged picture; median / worst, "
               "the worst luma spread the farthest from 1)\n")
    header = ["tool", "colour error °", "luma spread", "MAD", "new clip %", "clipped by the tool %",
              "cases > 1 % by the tool", "good moved (MAD)", "failed"]
    table = []
    for t in tools:
        r = by_tool[t]
        clips = _values(r, "new_clipped")
        own = _values(r, "tool_clipped")
        moved = _values(good_by_tool[t], "mad")
        failed = sum(1 for x in r + good_by_tool[t] if x["status"] != "ok")
        table.append([
            labels[t],
            f"{_f(_median(_values(r, 'colour_error')))} / {_f(_worst(_values(r, 'colour_error')))}",
            f"{_f(_median(_values(r, 'spread_ratio')))} / {_f(_worst(_values(r, 'spread_ratio'), 1.0))}",
            f"{_f(_median(_values(r, 'mad')))} / {_f(_worst(_values(r, 'mad')))}",
            f"{_f(_median(clips))} / {_f(_worst(clips))}",
            f"{_f(_median(own))} / {_f(_worst(own))}",
            str(sum(1 for c in own if c > 1.0)),
            f"{_f(_median(moved))} / {_f(_worst(moved))}" if good else "–",
            str(failed),
        ])
    out.append(_table(header, table))

    out.append("\n**Per damage**: median colour error ° / median MAD\n")
    table = []
    for d in damages:
        cells = [d]
        for t in tools:
            r = [x for x in by_tool[t] if x["damage"] == d]
            cells.append(f"{_f(_median(_values(r, 'colour_error')))} / {_f(_median(_values(r, 'mad')))}")
        table.append(cells)
    out.append(_table(["damage"] + [labels[t] for t in tools], table))

    against = AgainstPeers(rows, damages, peers, labels)
    if against:
        out.append("\n" + against)

    if good:
        out.append("\n**Good pictures run as they are**: how far each tool moves them, MAD from the input "
                   "(colour shift ° in brackets)\n")
        table = []
        for p in good_photos:
            cells = [p]
            for t in tools:
                r = [x for x in good_by_tool[t] if x["photo"] == p]
                if r and r[0]["status"] == "ok":
                    cells.append(f"{_f(r[0]['mad'])} ({_f(r[0]['colour_error'], 1)})")
                else:
                    cells.append("failed")
            table.append(cells)
        table.append(["**median**"] + [f"**{_f(_median(_values(good_by_tool[t], 'mad')))}**" for t in tools])
        out.append(_table(["picture"] + [labels[t] for t in tools], table))

    if idempotent:
        out.append("\n**Second pass** (each tool run again on its own output, every case): mean absolute change "
                   "of the second pass in levels, median / worst; chroma (levels) of the mean colour of the "
                   "undamaged photo's near-neutral pixels in the undamaged photo, the first and the second pass, "
                   "medians; the largest growth of that chroma from the first pass to the second\n")
        header = ["tool", "second pass MAD", "grey chroma: undamaged / pass 1 / pass 2", "grey growth, worst",
                  "cases"]
        table = []
        for t in idempotent:
            r = [x for x in rows if x["tool"] == t and x["status"] == "ok" and "second_pass_mad" in x]
            growth = [x["grey_chroma_pass2"] - x["grey_chroma_pass1"] for x in r
                      if not math.isnan(x["grey_chroma_pass1"])]
            table.append([
                labels[t],
                f"{_f(_median(_values(r, 'second_pass_mad')))} / {_f(_worst(_values(r, 'second_pass_mad')))}",
                " / ".join(_f(_median(_values(r, k))) for k in
                           ("grey_chroma_undamaged", "grey_chroma_pass1", "grey_chroma_pass2")),
                _f(_worst(growth)),
                str(len(r)),
            ])
        out.append(_table(header, table))

    failures = [r for r in rows if r["status"] != "ok"]
    if failures:
        out.append("\n**Failures**\n")
        seen = {}
        for r in failures:
            seen.setdefault((r["tool"], r["message"]), []).append(f"{r['photo']}:{r['damage']}")
        for (t, message), where in seen.items():
            out.append(f"- {labels.get(t, t)}: {message} ({len(where)} cases, e.g. {where[0]})")
    return "\n".join(out)
