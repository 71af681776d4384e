"""Automatic levels, saturation and white balance for pictures in numpy arrays.

The corrections of the ``autocorrect`` tool, on HxWx3 or HxWx4 arrays of
uint8 or uint16 R'G'B'(A) samples (as OpenCV after a BGR-to-RGB conversion,
Pillow and imageio give them), with the tool's own code: the same picture
gives the same bits as ``autocorrect in.png out.png``. Corrections run in
this order: white balance, levels, saturation.

    corrected, stats = vornak_proc.autocorrect(rgb, strength=0.8)
    decisions = vornak_proc.measure(first_frame)      # once ...
    out = vornak_proc.apply(other_frame, decisions)   # ... applied to many

The library's functions with numpy in and out: calculate_hist, calc_range,
calc_quantiles, calc_saturation, chromatic_adaptation_matrix. Its exceptions
come as EffectError (a ValueError) with the library's message. Batches
across machines on Dask: vornak_proc.dask.
"""

import inspect
import textwrap
from typing import Any, Dict, Tuple

import numpy as np

from ._vornak_proc import (
    Decisions,
    EffectError,
    calc_quantiles,
    calc_range,
    calc_saturation,
    calculate_hist,
    chromatic_adaptation_matrix,
    demo_scene,
    option_names,
    set_verbose,
)
from . import _vornak_proc

__all__ = [
    "Decisions",
    "EffectError",
    "apply",
    "autocorrect",
    "calc_quantiles",
    "calc_range",
    "calc_saturation",
    "calculate_hist",
    "chromatic_adaptation_matrix",
    "demo_scene",
    "measure",
    "option_names",
    "set_verbose",
]

__version__ = "1.0.0"

_THREADS_HELP = (
    "Threads applying the picture, in bands of rows (the output does not depend on it); the pixel work runs "
    "without the GIL, so threads of the caller's also run at once"
)


def _default_shown(option: Dict[str, Any]) -> str:
    if option["kind"] in ("number", "whole"):
        return option["default"]
    return repr(option["default"])


def _options_help() -> str:
    """The options' help, made from the tool's option table."""
    lines = [
        "",
        "Options (keywords named as the tool's long options, '-' written '_'; values",
        "as on its command line, or as Python values: a number as a number, R,G,B and",
        "quantiles:LOW,HIGH as a tuple, off as False):",
        "",
    ]
    entries = [
        (o["name"].replace("-", "_") + "=" + _default_shown(o), o["values"], o["help"])
        for o in _vornak_proc._option_table()
        if "in memory" in o["front_ends"]
    ]
    entries.append(("threads=1", f"N 1..{_vornak_proc._MOST_THREADS}", _THREADS_HELP))
    for head, values, text in entries:
        lines.append(f"  {head} ({values})")
        lines.extend(textwrap.wrap(text, width=76, initial_indent="      ", subsequent_indent="      ", break_on_hyphens=False))
    lines += [
        "",
        "A bad value raises ValueError with the tool's message, an unknown keyword",
        "TypeError.",
    ]
    return "\n".join(lines) + "\n"


# The options that take "off", which False names.
_TAKE_OFF = {
    o["name"].replace("-", "_") for o in _vornak_proc._option_table() if "off" in o["values"].split("|")
}


def _option_text(name: str, value: Any) -> str:
    if value is False and name in _TAKE_OFF:
        return "off"
    if isinstance(value, bool):
        raise TypeError(f"{name}: expected a string or a number, got {value!r}")
    if isinstance(value, (tuple, list)):
        joined = ",".join(repr(v) if isinstance(v, float) else str(v) for v in value)
        return "quantiles:" + joined if name == "levels" else joined
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (int, str)) or isinstance(value, np.integer):
        return str(value)
    if isinstance(value, np.floating):
        return repr(float(value))
    raise TypeError(f"{name}: expected a string or a number, got {type(value).__name__}")


def _options(function: str, options: Dict[str, Any]) -> Dict[str, str]:
    known = {name.replace("-", "_") for name in option_names()}
    given = {}
    for name, value in options.items():
        if name not in known:
            raise TypeError(
                f"{function}() got an unexpected keyword argument '{name}' "
                f"(options: {', '.join(sorted(known))})"
            )
        given[name] = _option_text(name, value)
    return given


def autocorrect(image: np.ndarray, **options: Any) -> Tuple[np.ndarray, Dict[str, Any]]:
    """autocorrect(image, **options) -> (corrected, decisions)

    Corrects a picture as the autocorrect tool does: white balance, then
    levels, then saturation, measured on the picture itself. image: an array
    of shape (height, width, 3) or (height, width, 4) of uint8 or uint16
    R'G'B'(A) samples, at any strides (a view, a crop, BGR reversed with
    [..., ::-1]); alpha is carried unchanged. Returns a new C-contiguous
    array of the same shape and dtype, the bits the tool writes for the same
    picture, and the decisions as a dict holding what the tool's --stats
    line holds for the frame (levels, saturation, white_balance, with the
    reasons).
    """
    corrected, decisions = _vornak_proc._autocorrect(image, _options("autocorrect", options))
    return corrected, decisions.stats


def measure(image: np.ndarray, **options: Any) -> Decisions:
    """measure(image, **options) -> Decisions

    Measures a picture and decides its corrections, without changing it.
    The Decisions apply to other pictures of any size and depth with
    apply() (say, measured on a thumbnail or a shot's first frame, applied to
    the full picture or to every frame), and pickle, so they travel to
    other processes and machines. apply(image, measure(image, **o)) equals
    autocorrect(image, **o)[0]. Takes autocorrect's options (threads aside).
    """
    return _vornak_proc._measure(image, _options("measure", options))


def apply(image: np.ndarray, decisions: Decisions, threads: int = 1) -> np.ndarray:
    """apply(image, decisions, threads=1) -> corrected

    Applies decisions made by measure() to a picture (of any size, uint8 or
    uint16, with or without alpha), without measuring it: a new array of its
    shape and dtype. threads: threads applying it, in bands of rows.
    """
    if not isinstance(decisions, Decisions):
        raise TypeError(f"decisions: expected vornak_proc.Decisions, got {type(decisions).__name__}")
    return _vornak_proc._apply(image, decisions, _options("apply", {"threads": threads}))


autocorrect.__doc__ = inspect.cleandoc(autocorrect.__doc__ or "") + "\n" + _options_help()
measure.__doc__ = inspect.cleandoc(measure.__doc__ or "") + "\n" + _options_help()
