"""The photographs: Debian's wallpaper packages, fetched and scaled on first use.

Nothing here is committed: `apt-get download` fetches the packages into the
cache folder, `dpkg -x` unpacks them there, and ImageMagick scales the chosen
files to WIDTH pixels wide. A later run reuses the scaled files.

The photographs are split once into two parts by their name alone (Part):
the rules of a tool may be tuned on the fitted part; the held-out part is
only reported, so that what a rule learnt from the fitted pictures shows up
as a gap between the two.
"""

import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass

WIDTH = 1280

FITTED = "fitted"
HELD_OUT = "held-out"
PARTS = (FITTED, HELD_OUT)
# Photographs of other Debian packages that the benchmark's own parts do not
# hold, run only with --part outside or all: a check from outside, like the
# held-out part, on which no rule is tuned.
OUTSIDE = "outside"


@dataclass(frozen=True)
class Photo:
    name: str  # short name used in tables and --sheet-cases
    package: str  # the Debian package holding it, "" for --photos/--good
    path: str  # path inside the package, or on disk for --photos/--good


def Part(name):
    """The part a photograph belongs to, from its name alone: fitted when
    the SHA-1 of the name is even, held-out when it is odd. Fixed before any
    result was seen; a good picture that is also damaged is in the same part
    both times."""
    return FITTED if int(hashlib.sha1(name.encode()).hexdigest(), 16) % 2 == 0 else HELD_OUT


def _mate(name):
    return Photo(name, "mate-backgrounds", f"usr/share/backgrounds/mate/nature/{name}.jpg")


def _lomiri(name, file):
    return Photo(name, "lomiri-wallpapers-16.04", f"usr/share/backgrounds/{file}.jpg")


def _lxqt(name, file):
    return Photo(name, "lxqt-themes", f"usr/share/lxqt/wallpapers/{file}")


def _plasma(name, size="2560x1600.jpg"):
    return Photo(name, "plasma-workspace-wallpapers", f"usr/share/wallpapers/{name}/contents/images/{size}")


def _cv(name, file):
    return Photo(name, "opencv-doc", f"usr/share/doc/opencv-doc/examples/{file}")


def _sk(name, file):
    return Photo(name, "python3-skimage", f"usr/lib/python3/dist-packages/skimage/data/{file}")


# Every picture file of Debian 12's wallpaper and background packages was
# looked at: desktop-base, gnome-backgrounds, mate-backgrounds,
# plasma-workspace-wallpapers, lomiri-wallpapers, -16.04 and -20.04,
# ukui-wallpapers, lxde-common, lxqt-themes, sway-backgrounds,
# xfdesktop4-data, cinnamon-desktop-data, debian-edu-artwork(-emerald),
# kdegames-mahjongg-data-kf5, mypaint-data-extras and eterm. These are the
# real photographs among them. Left out as renders, drawings, gradients,
# paper textures or logos: every file of desktop-base, gnome-backgrounds,
# ukui-wallpapers, lxde-common, sway-backgrounds, xfdesktop4-data, the
# debian-edu and mypaint packages and eterm; mate-backgrounds' abstract/ and
# desktop/; lomiri-wallpapers' one file, umang and analogpattern of -16.04,
# Fossa and Painting-Colors of -20.04; lxqt-themes' origami, plasma, triangles,
# waves, kde-plasma, plasma_arch and simple_blue files; and plasma's Altai,
# Autumn (a painting), Canopee, Cascade, Cluster, Elarun, Flow, FlyingKonqui,
# Honeywave, IceCold, Kay, Kokkini, MilkyWay, Opal, PastelHills, Patak,
# SafeLanding, Shell and Volna. Infinite-Sea, a night-sky photograph under a
# painted colour gradient, is kept as a good picture only.
#
# Those packages hold 48 photographs; the pool is made up to 72 with the
# photographs that two more Debian packages ship as sample pictures
# (opencv-doc's examples, python3-skimage's data), at least 450 pixels wide;
# their scans, screenshots, drawings, grey and synthetic pictures are left out.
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
    Photo("Kleiber", "lomiri-wallpapers-20.04", "usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"),  # nuthatch on a trunk, pale blur
    _lomiri("Bridge", "Bridge_by_Sander_Klootwijk"),  # a bridge's steel cables over a sandy shore, blue sky
    _lomiri("Dragonfly", "Dragonfly_by_Bolly"),  # dragonfly on a twig among leaves, blue sky
    _lomiri("Fig", "Picture_0B_by_freespace"),  # a halved fig in a red bowl on grey stone
    _lomiri("Brushes", "Picture_1A_by_freespace"),  # worn paint brushes, blue, pink and green bristles
    _lomiri("Wine", "Wine_by_Jakkub_Mede"),  # a warm living room, a bottle on a low table, a drum
    _lomiri("Aitzgorri", "aitzgorri_by_Aitzol_Berasategi"),  # autumn larches and a meadow below grey mountains
    _lomiri("Toy", "free_by_Peter_Nerlich"),  # a winged toy bird under white lamp globes, grey
    _lomiri("Dogs", "friends_by_Aitzol_Berasategi"),  # two spaniels at a window of grey boards
    _lomiri("Clock", "greentock_by_Peter_Nerlich"),  # a white wall clock, yellow-green light behind it
    _lomiri("Stream", "life_by_Aitzol_Berasategi"),  # a stream over mossy rocks in a forest
    _lomiri("Picos", "picosdeeuropa_by_Aitzol_Berasategi"),  # a path through a meadow to snowy limestone peaks
    _lomiri("Dandelions", "seeding_by_Clements_Engelhardt"),  # dandelion clocks backlit in a meadow
    _lomiri("Sunset", "sunset_by_Aitzol_Berasategi"),  # the sun low over hills, a stone table in front
    _lxqt("Butterfly", "Butterfly-Kenneth-Wimer.jpg"),  # a small butterfly on a flower, pale warm blur
    _lxqt("Valendas", "Valendas.png"),  # dark mountains under grey clouds
    _lxqt("AfterTheRain", "after-the-rain.jpg"),  # clouds lit orange by the sunset over dark hills
    _lxqt("AppleFlower", "appleflower.png"),  # apple blossom on a twig before a green blur
    _lxqt("Beam", "beam.png"),  # sunbeams through dark clouds over wooded hills
    _lxqt("Swallowtail", "butterfly.png"),  # a swallowtail on a purple flower, dark blur
    _lxqt("Cloud", "cloud.png"),  # small fluffy clouds in a blue sky
    _lxqt("Drop", "drop.png"),  # a drop hanging from a bent grass blade, green blur
    _lxqt("Flowers", "flowers.png"),  # purple and pink wildflowers in grass
    _lxqt("Fog", "fog.jpg"),  # fog over a brown field below a hill
    _lxqt("Hills", "this-is-not-windows.jpg"),  # green hills, a row of bare trees, blue sky
    _plasma("BytheWater"),  # weathered planks of a pier by a lake, toned blue and gold
    _plasma("ColdRipple"),  # a wooden pier into grey fog, black and white
    _plasma("ColorfulCups"),  # rows of red and blue plastic cups from above
    _plasma("DarkestHour"),  # a lake in blue fog before dawn
    _plasma("EveningGlow"),  # rowing boats on a lake shore at sunset
    _plasma("FallenLeaf"),  # an autumn maple leaf on the ground, warm blur
    _plasma("Grey"),  # curved bands of a facade, black and white
    _plasma("Kite"),  # a kite in a deep blue sky with clouds
    _plasma("OneStandsOut"),  # moss from above, one tuft lit orange
    _plasma("Path"),  # a path through a green pine forest
    _plasma("summer_1am"),  # a lake at dusk, violet sky, reeds
    _cv("Plant", "alphamat/input_images/plant.jpg"),  # a potted plant on a shelf, a blue pot beside it
    _cv("Aerial", "data/aero1.jpg"),  # a town and woods from the air
    _cv("Aloe", "data/aloeL.jpg"),  # an aloe in a clay pot before a patterned cloth
    _cv("Apple", "data/apple.jpg"),  # a red apple before a green cloth
    _cv("Baboon", "data/baboon.jpg"),  # a mandrill's face, red nose and blue cheeks
    _cv("Board", "data/board.jpg"),  # a green circuit board from above
    _cv("Building", "data/building.jpg"),  # a white hotel block, lawn and trees
    _cv("Dog", "data/chicky_512.png"),  # a small long-haired dog on a blue blanket
    _cv("Notebook", "data/ela_original.jpg"),  # a black notebook with a green band
    _cv("Fruits", "data/fruits.jpg"),  # halved oranges, lemon, lime and kiwi
    _cv("Street", "data/leuvenA.jpg"),  # brick houses on a cobbled street, grey sky
    _cv("Football", "data/messi5.jpg"),  # a footballer kicking, crowd behind him
    _cv("Toys", "data/rubberwhale1.png"),  # toys and shells on striped cloth, a lattice
    _cv("Squirrel", "data/squirrel_cls.jpg"),  # a red squirrel on a branch, green leaves
    _cv("Notice", "text/scenetext01.jpg"),  # a parking notice on a post, a street behind
    _cv("Signpost", "text/scenetext02.jpg"),  # a green direction sign under dark trees
    _cv("Arcade", "text/scenetext03.jpg"),  # a concrete arcade with a shop sign, flowers
    _cv("Generator", "text/scenetext04.jpg"),  # a yellow generator by a wall, palm trees
    _cv("Barrier", "text/scenetext05.jpg"),  # yellow barriers on a pavement by a road
    _cv("Gallery", "text/scenetext06.jpg"),  # a yellow shop front and white houses
    _sk("Astronaut", "astronaut.png"),  # an astronaut in an orange suit, a flag and a rocket
    _sk("Cat", "chelsea.png"),  # a tabby cat's face
    _sk("Coffee", "coffee.png"),  # a cup of coffee on a red saucer, wooden table
    _sk("Motorcycle", "motorcycle_left.png"),  # a red motorcycle in a garage with shelves
    _sk("Rocket", "rocket.jpg"),  # a rocket on its pad at dusk, flood lights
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
    _lomiri("Sunset", "sunset_by_Aitzol_Berasategi"),  # a low sun: orange light over everything
    _lomiri("Wine", "Wine_by_Jakkub_Mede"),  # a warm interior under lamp light
    _lxqt("AfterTheRain", "after-the-rain.jpg"),  # a sunset sky, orange and slate blue
    _lxqt("Drop", "drop.png"),  # green foliage blurred, no grey
    _lxqt("Fog", "fog.jpg"),  # fog: flat and pale, a brown field
    _plasma("DarkestHour"),  # blue water in blue fog
    _plasma("EveningGlow"),  # a sunset over a lake, warm sky
    _plasma("FallenLeaf"),  # autumn leaves: orange and brown
    _plasma("OneStandsOut"),  # moss: deep green foliage
    _plasma("Path"),  # a forest: green everywhere
    _plasma("summer_1am"),  # dusk: violet and pink
    _sk("Hubble", "hubble_deep_field.jpg"),  # galaxies on black
    _sk("Retina", "retina.jpg"),  # the back of an eye: orange-red on black
    _sk("Stain", "ihc.png"),  # stained tissue under a microscope: brown on pale blue
)


def _cvx(name, file):
    return Photo(name, "opencv-doc", f"usr/share/doc/opencv-doc/examples/{file}")


def _palapeli(name, file):
    return Photo(name, "palapeli-data", f"usr/share/palapeli/collection/{file}.jpg")


# The outside set: real photographs that Debian 12 ships in packages other
# than the wallpapers' and beside the sample pictures the parts above use:
# the rest of opencv-doc's colour photographs (its drawings, synthetic
# patterns, grey and stereo pairs, and second views of pictures the parts
# hold, leuvenB, aero3, aloeR, rubberwhale2, left out), the jigsaw photographs
# of palapeli-data, scikit-learn's two sample photographs, matplotlib's
# portrait and scipy's raccoon (a raw bz2 array). Chosen by what they show,
# before any tool ran on them.
OUTSIDE_PHOTOS = (
    _cvx("SwallowtailLeaf", "data/butterfly.jpg"),  # a black and white swallowtail on a striped green leaf
    _cvx("Graffiti", "data/graf1.png"),  # a painted wall, red, black and white
    _cvx("Palace", "data/home.jpg"),  # a yellow palace's towers against a deep blue sky
    _cvx("Orange", "data/orange.jpg"),  # an orange before a green blur, one hue
    _cvx("Smarties", "data/smarties.png"),  # coloured sweets on white
    _cvx("Desk", "data/stuff.jpg"),  # a pen, a cap, a coin and a lighter on a grey desk, dim
    _cvx("Robin", "hfs/data/000.jpg"),  # a robin on a post, a warm blur behind
    _cvx("Lake", "hfs/data/001.jpg"),  # a lake between wooded hills, hazy sky
    _cvx("Tree", "hfs/data/002.jpg"),  # a lone tree on a green field, clouds
    _cvx("House", "reg/home.png"),  # a red brick house and a pale blue sky
    _cvx("Car", "data/licenseplate_motion.jpg"),  # the back of a car in motion blur, brake lights
    _palapeli("Castle", "castle-maintenon"),  # a castle behind its moat, trees
    _palapeli("BridgeCity", "cincinnati-bridge"),  # a suspension bridge over a river before a city
    _palapeli("Citrus", "citrus-fruits"),  # halved citrus fruits, strong colour
    _palapeli("Bee", "european-honey-bee"),  # a honey bee on a flower
    _palapeli("Chameleon", "panther-chameleon-female"),  # a chameleon on a branch, strong colour
    Photo("China", "python3-sklearn", "usr/lib/python3/dist-packages/sklearn/datasets/images/china.jpg"),  # a temple under a blue sky
    Photo("Flower", "python3-sklearn", "usr/lib/python3/dist-packages/sklearn/datasets/images/flower.jpg"),  # a flower close up
    Photo("Portrait", "python-matplotlib-data", "usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"),  # a portrait in uniform, dark ground
    Photo("Raccoon", "python3-scipy", "usr/lib/python3/dist-packages/scipy/misc/face.dat"),  # a raccoon's face in foliage
)
# The outside photographs that also run as good pictures, as they are: colour
# and key their own (strong colour, one hue, high key, haze, a warm blur).
OUTSIDE_GOOD = ("Robin", "Orange", "Smarties", "Citrus", "Chameleon", "Lake", "Graffiti")


def _run(command, hint="", **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"bench-quality: {' '.join(command)} failed:\n{result.stderr.strip()}{hint}")


def _raw_face(source, target):
    """scipy's raccoon: a bz2 of the raw 768x1024 R'G'B' samples, as its
    misc.face() reads them, written as a PNG."""
    import bz2

    import numpy as np
    with open(source, "rb") as f:
        rgb = np.frombuffer(bz2.decompress(f.read()), dtype=np.uint8).reshape(768, 1024, 3)
    height, width = rgb.shape[:2]
    with open(target, "wb") as f:  # a binary PPM, which convert reads
        f.write(f"P6 {width} {height} 255\n".encode() + rgb.tobytes())


def Scale(source, target, width=WIDTH, run=_run):
    """Writes an 8-bit RGB PNG of SOURCE, at most WIDTH wide (never enlarged)."""
    tmp = target + ".tmp.png"
    if source.endswith(".dat"):
        raw = target + ".raw.ppm"
        _raw_face(source, raw)
        try:
            Scale(raw, target, width, run)
        finally:
            os.remove(raw)
        return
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
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:  # each a convert process
            list(pool.map(lambda photo: Scale(os.path.join(root, photo.path), wanted[photo.name][1]), missing))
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
