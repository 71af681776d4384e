"""The damages: ffmpeg filter chains that make a good photograph bad.

A white balance set for the wrong light multiplies each linear channel by a
constant; through a power-law transfer curve that is a constant gain of R',
G' and B' too, (k L)^(1/g) = k^(1/g) L^(1/g), so the casts of light are
channel gains. Tone damages are curves of R', G' and B'. Colour is taken out
with `eq`, which works on Y'CbCr: the frame goes through 4:4:4 limited-range
coding and back (0.4 levels of rounding on average, part of the damage).
A damage may end in JPEG compression, as a camera or a scan saves it: the
damaged picture is coded at that quality (4:2:0) and decoded back to the PNG
that every tool reads.
"""

from dataclasses import dataclass


@dataclass(frozen=True)
class Damage:
    name: str
    filters: str  # an ffmpeg -vf chain from rgb24 to rgb24
    quick: bool  # in the --quick set
    jpeg: int = 0  # the JPEG quality the damaged picture is saved at afterwards, 0 for none


def _eq(options):
    return f"format=yuv444p,eq={options},format=rgb24"


def _cast(r, g, b):
    """Channel gains, G' kept near 1 so that luma stays, as an exposure
    meter would keep it. A gain above 1 runs into a soft shoulder from 80 %
    up (tanh, as a camera's tone curve rolls off its highlights) instead of
    clipping, so that the brightest channel still ends below 255 and no
    straight stretch of the channels' ends undoes it exactly."""
    def channel(k):
        x = f"({k}*val/255)"
        return f"'0.5+255*if(lte({x},0.8),{x},0.8+0.2*tanh(({x}-0.8)/0.2))'"  # lutrgb truncates
    return f"lutrgb=r={channel(r)}:g={channel(g)}:b={channel(b)}"


# An old print or a hazy scan: a soft toe and shoulder that lift the blacks
# to 14 % and pull the whites to 86 %, a little lighter in the mid-tones (so
# that no straight stretch undoes it exactly), and 40 % of the colour gone.
FADED = "curves=all='0/0.14 0.25/0.33 0.5/0.54 0.75/0.73 1/0.86'," + _eq("saturation=0.6")
# A white balance set for the wrong light.
WARM_1 = _cast(1.08, 1, 0.85)  # a daylight preset under a lamp of about 4000 K
WARM_2 = _cast(1.16, 0.98, 0.7)  # the same under tungsten, about 3000 K
COOL_1 = _cast(0.87, 0.98, 1.08)  # shade or overcast taken as daylight
COOL_2 = _cast(0.75, 0.94, 1.16)  # a tungsten preset in daylight
GREEN = _cast(0.86, 1.06, 0.84)  # cheap fluorescent or LED light
MAGENTA = _cast(1.06, 0.84, 1.04)  # a fluorescent correction where there was none
# A tint of the mid-tones, black and white kept (a gamma per channel): what
# an automatic white balance that stopped at clipped highlights, a wrong
# colour profile or a screen's tint baked into an edit leaves. No stretch of
# the channels' ends can see it.
GREEN_MID = "curves=r='0/0 0.5/0.46 1/1':g='0/0 0.5/0.56 1/1':b='0/0 0.5/0.45 1/1'"
MAGENTA_MID = "curves=r='0/0 0.5/0.54 1/1':g='0/0 0.5/0.44 1/1':b='0/0 0.5/0.53 1/1'"
# Exposure as a curve on R', G' and B' alike: under keeps a little of the
# shadows and greys the whites; over lightens the mid-tones and rolls the
# highlights off short of clipping (a blown sky would be the same for every
# tool and measure none of them).
UNDER = "curves=all='0/0 0.25/0.11 0.5/0.3 0.75/0.53 1/0.8'"
OVER = "curves=all='0/0.03 0.25/0.4 0.5/0.68 0.75/0.88 1/0.98'"
# Dark and flat, a murky scan: the range squeezed into 6..62 % and a
# quarter of the colour gone.
DARK_FLAT = "curves=all='0/0.06 1/0.62'," + _eq("saturation=0.75")
DARK = "curves=all='0/0.02 0.5/0.33 1/0.82'"

def _linear_gains(r, g, b):
    """A white balance set for the wrong light as a raw converter makes it:
    gains of the linear channels (R'G'B' taken as a 2.2 power curve), clipped
    at white with no shoulder, so that the highlights lose the cast's
    strongest channel."""
    def channel(k):
        return f"'255*pow(min(1,pow(val/255,2.2)*{k}),1/2.2)+0.5'"
    return f"lutrgb=r={channel(r)}:g={channel(g)}:b={channel(b)}"


# A camera's white balance preset for the wrong light, as its raw converter
# applies it: gains of the linear channels, green kept so that the exposure
# stays, clipped at white (a bright sky or a lamp loses the cast's strongest
# channel, which no stretch of the ends brings back).
WB_UNDER_TUNGSTEN = _linear_gains(1.35, 1.0, 0.55)  # a daylight preset under a 3200 K halogen lamp
WB_TUNGSTEN_IN_DAYLIGHT = _linear_gains(0.72, 1.0, 1.5)  # a tungsten preset left on outdoors
WB_SHADE = _linear_gains(0.9, 1.0, 1.16)  # a daylight preset in open shade, about 7500 K: mildly cool
WB_FLUORESCENT = _linear_gains(0.85, 1.12, 0.8)  # a daylight preset under a cool-white tube: green
WB_LAMP = _linear_gains(1.2, 1.0, 0.7)  # a daylight preset under a warm-white lamp, about 3800 K
# A cast of one range of tones only, the others kept (ffmpeg's colorbalance
# weighs the shadows, mid-tones and highlights apart): blue shadows of a
# scanner's or a film's toe, a warm grade of the mid-tones, yellowed
# highlights of an old print.
CAST_SHADOWS = "colorbalance=rs=-0.2:gs=-0.03:bs=0.24"
CAST_MIDS = "colorbalance=rm=0.12:gm=0.02:bm=-0.12"
CAST_HIGHLIGHTS = "colorbalance=rh=0.06:gh=0.04:bh=-0.14"
# A colour print faded under a coloured veil: contrast lowered with lifted
# blacks and greyed whites, 35 % of the colour gone, and the channels' ends
# apart: a warm veil over the shadows and mid-tones (the blue dye's black
# lifted least, its mid-tones lowered), or a magenta one of a print whose
# cyan dye faded first.
VEIL_WARM = ("curves=r='0/0.17 0.5/0.6 1/0.9':g='0/0.13 0.5/0.54 1/0.87':b='0/0.08 0.5/0.45 1/0.8'," +
             _eq("saturation=0.65"))
VEIL_MAGENTA = ("curves=r='0/0.15 0.5/0.6 1/0.93':g='0/0.1 0.5/0.47 1/0.84':b='0/0.13 0.5/0.53 1/0.88'," +
                _eq("saturation=0.65"))

# Plain damages: a straight change of every tone, no shoulder and no curve,
# which a straight stretch of the channels' ends undoes (or nearly: the Y'CbCr
# ones round through 4:4:4 coding). The world makes them as often as the
# curved ones above, and a tool has to win on them too.
# A fade as an encoder, a filter or a projector's wrong levels make it:
# contrast and colour lowered in Y'CbCr about the middle grey, black lifted to
# some 40 and white lowered to some 217, every channel alike.
FADE_YUV = _eq("contrast=0.7:saturation=0.7")
# The same fade under a warm veil: a faded print's yellowed base, a warm
# grade of every tone (colorbalance of the shadows, mid-tones and highlights).
WARM_BALANCE = "colorbalance=rs=0.1:rm=0.1:rh=0.06:bs=-0.1:bm=-0.1:bh=-0.06"
# A cool cast of every tone: a grade or a scanner's profile gone blue.
COOL_BALANCE = "colorbalance=rs=-0.1:rm=-0.1:rh=-0.05:bs=0.1:bm=0.1:bh=0.05"


def _gains(r, g, b):
    """Plain gains of R', G' and B', rounded, no shoulder: a wrong white
    balance applied to the coded values (a camera's or a converter's
    correction in R'G'B', a scan's wrong channel gains)."""
    return "lutrgb=" + ":".join(f"{c}='val*{k}+0.5'" for c, k in zip("rgb", (r, g, b)))  # lutrgb truncates


# A green cast as cheap LED or fluorescent light gives it: R' and B' scaled
# down, G' kept.
GREEN_GAINS = _gains(0.85, 1.0, 0.87)
# Dark and flat in Y'CbCr: an under-exposed, murky video frame, contrast and
# colour lowered together and the brightness down: 16..169 of the range.
DARK_FLAT_YUV = _eq("contrast=0.6:brightness=-0.12:saturation=0.6")
# A print or a scan whose black is lifted and whose white is lowered in every
# channel alike (a flat scan's, a copy's): 28..224, the colour kept.
PRINT_LIFTED = "lutrgb=" + ":".join(f"{c}='28+val*196/255+0.5'" for c in "rgb")

DAMAGES = (
    Damage("faded", FADED, True),
    Damage("warm-1", WARM_1, False),
    Damage("warm-2", WARM_2, True),
    Damage("cool-1", COOL_1, False),
    Damage("cool-2", COOL_2, False),
    Damage("green", GREEN, True),
    Damage("green-mid", GREEN_MID, False),
    Damage("magenta", MAGENTA, False),
    Damage("magenta-mid", MAGENTA_MID, True),
    Damage("under", UNDER, False),
    Damage("over", OVER, False),
    Damage("dark-flat", DARK_FLAT, False),
    Damage("faded-warm", FADED + "," + WARM_1, False),
    Damage("dark-cool", DARK + "," + COOL_1, True),
    Damage("wb-under-tungsten", WB_UNDER_TUNGSTEN, True),
    Damage("wb-tungsten-in-daylight", WB_TUNGSTEN_IN_DAYLIGHT, False),
    Damage("wb-shade", WB_SHADE, False),
    Damage("wb-fluorescent", WB_FLUORESCENT, True),
    Damage("cast-shadows", CAST_SHADOWS, True),
    Damage("cast-mids", CAST_MIDS, False),
    Damage("cast-highlights", CAST_HIGHLIGHTS, False),
    Damage("veil-warm", VEIL_WARM, True),
    Damage("veil-magenta", VEIL_MAGENTA, False),
    # The same saved as a camera or a phone saves a picture: JPEG at 80.
    Damage("wb-under-tungsten+q80", WB_UNDER_TUNGSTEN, False, 80),
    Damage("wb-shade+q80", WB_SHADE, True, 80),
    Damage("cast-shadows+q80", CAST_SHADOWS, False, 80),
    Damage("veil-warm+q80", VEIL_WARM, False, 80),
    Damage("green+q80", GREEN, False, 80),
    # The plain damages.
    Damage("fade-yuv", FADE_YUV, True),
    Damage("fade-yuv-warm", FADE_YUV + "," + WARM_BALANCE, False),
    Damage("green-gains", GREEN_GAINS, True),
    Damage("wb-lamp", WB_LAMP, False),
    Damage("dark-flat-yuv", DARK_FLAT_YUV, False),
    Damage("cool-balance", COOL_BALANCE, True),
    Damage("print-lifted", PRINT_LIFTED, False),
)


# Strong casts, run only when named with --damages: a light far from the
# daylight a camera was set for. Tungsten light (2850 K, x 0.448 y 0.407) in
# a daylight preset lies about 20 degrees from neutral in R'G'B' (its linear
# red and blue 2.23 and 0.28 times its green), beyond the casts above (at
# most 11); exposed so that a white's green stays a step below the clip.
STRONG = (
    Damage("tungsten-preset", _linear_gains(1.49, 0.67, 0.19), False),
    Damage("lamp-3500", "colortemperature=temperature=3500", False),
)


def JpegCommands(quality, source, target):
    """SOURCE saved as a JPEG at QUALITY and decoded back into the PNG TARGET."""
    jpeg = target + ".jpg"
    return [["convert", source, "-quality", str(quality), "-sampling-factor", "4:2:0", jpeg],
            ["convert", jpeg, "-depth", "8", "-define", "png:compression-level=1", "PNG24:" + target]]


def FfmpegCommand(filters, source, target):
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-filter_threads", "1", "-i", source,
            "-vf", filters, "-frames:v", "1", "-pix_fmt", "rgb24", target]
