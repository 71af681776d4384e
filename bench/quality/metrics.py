"""How far a repaired picture is from the undamaged photograph.

All pictures are 8-bit R'G'B' arrays of the same size, as the files hold
them (no linearisation: the error is the one a viewer sees in code values).
"""

import math

import numpy as np

# Luma weights of BT.709; any standard set would rank the tools the same.
LUMA = np.array([0.2126, 0.7152, 0.0722])

# Mid-tones: the pixels whose undamaged luma lies between these percentiles.
# Shadows and highlights are left out of the colour error because there the
# damage may have clipped what no tool can bring back, and near black a
# colour has no reliable direction.
MID_TONES = (20, 80)

# Near-neutral pixels of the undamaged photograph: the spread of their three
# channels at most NEUTRAL_CHROMA levels and their luma between the limits,
# so that clipped whites and noisy blacks do not count as grey.
NEUTRAL_CHROMA = 12
NEUTRAL_LUMA = (24, 232)
NEUTRAL_MIN_SHARE = 0.002  # fewer such pixels than this share: no grey measured


def Luma(rgb):
    return rgb.astype(np.float64) @ LUMA


class Reference:
    """What the metrics need of the undamaged photograph, computed once."""

    def __init__(self, rgb):
        self.rgb = rgb
        luma = Luma(rgb)
        low, high = np.percentile(luma, MID_TONES)
        self.mid_tones = (luma >= low) & (luma <= high)
        self.mean = self.MeanColour(rgb)
        self.spread = _spread(luma)
        chroma = rgb.max(axis=2).astype(np.int16) - rgb.min(axis=2)
        self.neutral = (chroma <= NEUTRAL_CHROMA) & (luma >= NEUTRAL_LUMA[0]) & (luma <= NEUTRAL_LUMA[1])
        if self.neutral.mean() < NEUTRAL_MIN_SHARE:
            self.neutral = None

    def MeanColour(self, rgb):
        return rgb[self.mid_tones].astype(np.float64).mean(axis=0)

    def GreyChroma(self, rgb):
        """The chroma (largest minus smallest channel, levels) of the mean
        colour of RGB over the undamaged photo's near-neutral pixels: 0 when
        those greys are grey on average, whatever their noise."""
        if self.neutral is None:
            return math.nan
        mean = rgb[self.neutral].astype(np.float64).mean(axis=0)
        return float(mean.max() - mean.min())


def _spread(luma):
    low, high = np.percentile(luma, [1, 99])
    return high - low


def ColourError(reference, rgb):
    """Degrees between the mean R'G'B' of RGB and of the undamaged photo,
    both over the undamaged photo's mid-tones: the remaining cast, whatever
    the brightness."""
    a, b = reference.MeanColour(rgb), reference.mean
    norms = np.linalg.norm(a) * np.linalg.norm(b)
    if norms == 0:
        return 90.0
    return math.degrees(math.acos(max(-1.0, min(1.0, float(a @ b / norms)))))


def SpreadRatio(reference, rgb):
    """The luma spread (1st to 99th percentile) of RGB over the undamaged
    photo's: 1 when the contrast came back, below 1 still flat."""
    return float(_spread(Luma(rgb)) / reference.spread) if reference.spread > 0 else math.nan


def Mad(a, b):
    """Mean absolute difference per sample, 8-bit levels."""
    return float(np.abs(a.astype(np.int16) - b).mean())


def NewClipped(reference, rgb):
    """Percent of samples at 0 or 255 in RGB that are not at that same end in
    the undamaged photo: the detail a tool crushed or burnt."""
    new = ((rgb == 0) & (reference.rgb != 0)) | ((rgb == 255) & (reference.rgb != 255))
    return 100.0 * float(new.mean())


def ClippedByTool(reference, damaged, rgb):
    """Percent of samples at 0 or 255 in RGB that are at that end in neither
    the undamaged photo nor the damaged input: what the tool alone clipped
    (a damage that crushed near-black samples counts against no tool)."""
    new = (((rgb == 0) & (reference.rgb != 0) & (damaged != 0)) |
           ((rgb == 255) & (reference.rgb != 255) & (damaged != 255)))
    return 100.0 * float(new.mean())


def Measure(reference, damaged, rgb):
    return {
        "colour_error": ColourError(reference, rgb),
        "spread_ratio": SpreadRatio(reference, rgb),
        "mad": Mad(rgb, reference.rgb),
        "new_clipped": NewClipped(reference, rgb),
        "tool_clipped": ClippedByTool(reference, damaged, rgb),
    }
