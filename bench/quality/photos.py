"""The photographs: Debian's wallpaper packages, fetched and scaled on first use.

Nothing here is committed: `apt-get download` fetches the packages into the
cache folder, `dpkg -x` unpacks them there, and ImageMagick scales the chosen
files to WIDTH pixels wide. A later run reuses the scaled files.
"""

import os
import shutil
import subprocess
import sys
from dataclasses import dataclass

WIDTH = 1280


@dataclass(frozen=True)
class Photo:
    name: str  # short name used in tables and --sheet-cases
    package: str  # the Debian package holding it, "" for --photos/--good
    path: str  # path inside the package, or on disk for --photos/--good


def _mate(name):
    return Photo(name, "mate-backgrounds", f"usr/share/backgrounds/mate/nature/{name}.jpg")


# Every file of the three packages was looked at. These are the real
# photographs: all twelve of mate-backgrounds' nature/ and one of
# lomiri-wallpapers-20.04. Left out as drawings, renders, gradients or logos:
# mate-backgrounds' abstract/ and desktop/ (the Ubuntu-Mate-*-no-logo files
# are blurred colour fields, not scenes), every file of ukui-wallpapers,
# Fossa and Painting-Colors of lomiri-wallpapers-20.04, and Infinite-Sea,
# which is a night-sky photograph under a painted colour gradient (kept below
# as a picture whose colour is its own, not damaged).
PHOTOS = (
    _mate("Aqua"),  # drop splashing in blue-grey water
    _mate("Blinds"),  # backlit green leaf
    _mate("Dune"),  # dry grass against sea and sky
    _mate("FreshFlower"),  # orange flower, dark centre
    _mate("Garden"),  # marigold before a blurred garden
    _mate("GreenMeadow"),  # lawn close up
    _mate("LadyBird"),  # ladybird on a stem, blue flowers
    _mate("RainDrops"),  # grass leaves with drops
    _mate("Storm"),  # grey storm clouds over a road
    _mate("TwoWings"),  # dandelion seeds before orange flowers
    _mate("Wood"),  # pale weathered planks
    _mate("YellowFlower"),  # yellow petals on black
    Photo("Kleiber", "lomiri-wallpapers-20.04", "usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"),
)

# Good pictures whose colour is their own, run as they are: a correction
# should leave them (almost) alone.
GOOD = (
    _mate("GreenMeadow"),  # a lawn: all green, no grey in it
    _mate("Blinds"),  # a leaf lit from behind: green everywhere
    _mate("Dune"),  # dry grass and sand tones, warm by nature
    _mate("Storm"),  # grey storm light: dark, low in colour
    _mate("Wood"),  # pale grey-green wood: flat and near grey, like fog
    _mate("Aqua"),  # cold blue-grey water
    _mate("YellowFlower"),  # yellow over black: one hue dominates
    Photo("Infinite-Sea", "lomiri-wallpapers-20.04", "usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg"),  # night sky
)


def _run(command, hint="", **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"bench-quality: {' '.join(command)} failed:\n{result.stderr.strip()}{hint}")


def Scale(source, target, width=WIDTH, run=_run):
    """Writes an 8-bit RGB PNG of SOURCE, at most WIDTH wide (never enlarged)."""
    tmp = target + ".tmp.png"
    run(["convert", source + "[0]", "-auto-orient", "-flatten", "-resize", f"{width}x>", "-strip",
         "-colorspace", "sRGB", "-depth", "8", "PNG24:" + tmp])
    os.replace(tmp, target)


def PackagePhotos(cache, photos):
    """Returns {name: scaled PNG} for PHOTOS drawn from the Debian packages,
    fetching and unpacking what the cache folder does not hold yet."""
    os.makedirs(cache, exist_ok=True)
    wanted = {p.name: (p, os.path.join(cache, p.name + ".png")) for p in photos}
    missing = [p for p, png in wanted.values() if not os.path.exists(png)]
    if missing:
        debs = os.path.join(cache, "debs")
        root = os.path.join(debs, "root")
        os.makedirs(root, exist_ok=True)
        for package in sorted({p.package for p in missing}):
            if not any(f.startswith(package + "_") and f.endswith(".deb") for f in os.listdir(debs)):
                print(f"bench-quality: apt-get download {package}", file=sys.stderr)
                _run(["apt-get", "download", "-q", package], cwd=debs,
                     hint="\n(as root, apt-get update first if the package is not found)")
            deb = next(f for f in sorted(os.listdir(debs)) if f.startswith(package + "_") and f.endswith(".deb"))
            _run(["dpkg", "-x", os.path.join(debs, deb), root])
        for photo in missing:
            Scale(os.path.join(root, photo.path), wanted[photo.name][1])
        shutil.rmtree(root)  # the scaled files are all that is kept (and the .deb files)
    return {name: png for name, (_, png) in wanted.items()}


def FolderPhotos(folder, workdir):
    """Photo records and scaled PNGs for every JPEG or PNG in FOLDER."""
    names = sorted(f for f in os.listdir(folder) if f.lower().endswith((".jpg", ".jpeg", ".png")))
    if not names:
        sys.exit(f"bench-quality: no JPEG or PNG file in {folder}")
    out = os.path.join(workdir, "photos-" + str(abs(hash(os.path.abspath(folder)))))
    os.makedirs(out, exist_ok=True)
    photos, files = [], {}
    for f in names:
        name = os.path.splitext(f)[0]
        if name in files:  # a.jpg beside a.png
            name = f
        png = os.path.join(out, name + ".png")
        try:
            Scale(os.path.join(folder, f), png, run=lambda c: subprocess.run(c, capture_output=True, check=True))
        except subprocess.CalledProcessError as e:
            print(f"bench-quality: {f} left out: {e.stderr.decode().strip().splitlines()[0]}", file=sys.stderr)
            continue
        photos.append(Photo(name, "", os.path.join(folder, f)))
        files[name] = png
    if not photos:
        sys.exit(f"bench-quality: no readable picture in {folder}")
    return photos, files
