"""The tools compared: autocorrect and its peers, each from a PNG to a PNG.

Every tool runs with its own defaults. A tool is a function
(source, target, settings) that writes TARGET or raises ToolError; add one to
TOOLS to compare it.
"""

import shlex
import subprocess

import cv2
import numpy as np


class ToolError(Exception):
    pass


TIMEOUT = 300  # seconds for one run of one tool on one picture


def Run(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError(str(e)) from e
    if result.returncode != 0:
        message = (result.stderr.strip().splitlines() or [""])[0]  # ffmpeg names the problem first
        raise ToolError(f"exit {result.returncode}: {message}")


def ReadRgb(path):
    bgr = cv2.imread(path, cv2.IMREAD_COLOR)
    if bgr is None:
        raise ToolError(f"cannot read {path}")
    return np.ascontiguousarray(bgr[:, :, ::-1])


def WriteRgb(path, rgb):
    if not cv2.imwrite(path, np.ascontiguousarray(rgb[:, :, ::-1])):
        raise ToolError(f"cannot write {path}")


def _ffmpeg(filters):
    def tool(source, target, settings):
        Run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-filter_threads", "1", "-i", source,
              "-vf", filters, "-frames:v", "1", "-pix_fmt", "rgb24", target])
    return tool


def _magick(*options):
    def tool(source, target, settings):
        Run(["convert", source, *options, "-depth", "8", ("PPM:" if target.endswith(".ppm") else "PNG24:") + target])
    return tool


def _in_process(function):
    def tool(source, target, settings):
        WriteRgb(target, function(ReadRgb(source)))
    return tool


def _bgr(function):
    """An OpenCV function of a BGR picture as a function of an RGB one."""
    return lambda rgb: function(np.ascontiguousarray(rgb[:, :, ::-1]))[:, :, ::-1]


def Autocorrect(source, target, settings):
    Run([settings.autocorrect, source, target, "-q", *shlex.split(settings.autocorrect_args)])


def Unchanged(source, target, settings):
    """The damaged picture as it is: the baseline that every tool should beat."""
    WriteRgb(target, ReadRgb(source))


def ChannelStretch(rgb, share=0.005):
    """Each channel stretched on its own from its 0.5th to its 99.5th
    percentile to 0..255: the simplest automatic levels."""
    out = np.empty_like(rgb)
    for c in range(3):
        channel = rgb[:, :, c]
        low, high = np.percentile(channel, [100 * share, 100 * (1 - share)])
        if high <= low:
            out[:, :, c] = channel
            continue
        stretched = (channel.astype(np.float64) - low) * (255.0 / (high - low))
        out[:, :, c] = np.clip(np.rint(stretched), 0, 255).astype(np.uint8)
    return out


def _simple_wb(bgr):
    return cv2.xphoto.createSimpleWB().balanceWhite(bgr)


def _grayworld_wb(bgr):
    return cv2.xphoto.createGrayworldWB().balanceWhite(bgr)


def _learning_wb(bgr):
    return cv2.xphoto.createLearningBasedWB().balanceWhite(bgr)  # the model built into OpenCV


# name: (function, description). The order is the order of the tables.
TOOLS = {
    "input": (Unchanged, "damaged input as it is"),
    "autocorrect": (Autocorrect, "`autocorrect`"),
    "ffmpeg-normalize": (_ffmpeg("normalize"), "ffmpeg `normalize`"),
    "ffmpeg-grayworld-normalize": (_ffmpeg("grayworld,normalize"), "ffmpeg `grayworld,normalize`"),
    "im-auto-level": (_magick("-auto-level"), "ImageMagick `-auto-level`"),
    "im-normalize": (_magick("-normalize"), "ImageMagick `-normalize`"),
    "stretch-0.5": (_in_process(ChannelStretch), "per-channel 0.5 % stretch"),
    "cv-simple-wb": (_in_process(_bgr(_simple_wb)), "OpenCV xphoto `SimpleWB`"),
    "cv-grayworld-wb": (_in_process(_bgr(_grayworld_wb)), "OpenCV xphoto `GrayworldWB`"),
    "cv-learning-wb": (_in_process(_bgr(_learning_wb)), "OpenCV xphoto `LearningBasedWB`"),
}

def OutputSuffix(name):
    """The file type a tool writes its result to: PNG for autocorrect, which
    reads and writes PNG, JPEG and Y4M; PPM for the peers, which all read it
    too, since coding a PNG took most of a peer's time."""
    return ".png" if TOOLS[name][0] is Autocorrect else ".ppm"


# The peers shown beside autocorrect on the contact sheet.
SHEET_PEERS = ("ffmpeg-normalize", "im-auto-level")
