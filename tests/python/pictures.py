"""Small generated pictures and the PNG and Y4M files that carry them to the
tool (written and read here, so that the tests need no imaging package)."""

import struct
import zlib

import numpy as np


def scene(height, width, depth=8, alpha=False, cast=(1.0, 0.92, 0.78), fade=0.25, seed=1):
    """A picture with a colour cast, faded and dull: gradients, a few
    surfaces, a bright patch and noise, as R'G'B'(A) of uint8 or uint16."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    base = np.stack(
        [0.5 + 0.4 * np.sin(x / (width / 3.0) + 0.3 * c) * np.cos(y / (height / 2.0) - 0.2 * c) for c in range(3)],
        axis=-1,
    )
    base[: height // 3, : width // 4] = (0.55, 0.55, 0.55)  # a grey surface
    base[height // 2 :, width // 2 :, 1] *= 0.6  # a magenta-ish field
    base[height // 5 : height // 4, width // 2 : width // 2 + width // 8] = 0.97  # a white patch
    base = base * np.array(cast) * (1 - fade) + fade * 0.5
    base += rng.normal(0.0, 0.02, base.shape)
    top = 255 if depth == 8 else 65535
    rgb = np.clip(np.rint(base * top), 0, top).astype(np.uint8 if depth == 8 else np.uint16)
    if alpha:
        a = (np.arange(width)[None, :] * top // max(1, width - 1)).astype(rgb.dtype)
        rgb = np.concatenate([rgb, np.broadcast_to(a, (height, width))[..., None]], axis=-1)
    return np.ascontiguousarray(rgb)


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, image):
    """An RGB or RGBA PNG of 8 or 16 bits, rows unfiltered."""
    height, width, channels = image.shape
    depth = 8 if image.dtype == np.uint8 else 16
    color = {3: 2, 4: 6}[channels]
    rows = np.ascontiguousarray(image.astype(">u2") if depth == 16 else image).reshape(height, -1).view(np.uint8)
    raw = np.concatenate([np.zeros((height, 1), np.uint8), rows], axis=1).tobytes()
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n")
        file.write(_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, 0)))
        file.write(_chunk(b"IDAT", zlib.compress(raw, 6)))
        file.write(_chunk(b"IEND", b""))


def read_png(path):
    """The pixels of an 8- or 16-bit RGB(A) or grey PNG without interlace,
    any row filters."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind, body = data[at + 4 : at + 8], data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    assert interlace == 0 and depth in (8, 16)
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[color]
    bpp = channels * depth // 8
    stride = width * bpp
    raw = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, stride + 1)
    out = np.zeros((height, stride), np.int32)
    prior = np.zeros(stride, np.int32)
    for y in range(height):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int32)
        if kind == 0:
            row = line
        elif kind == 2:
            row = (line + prior) & 255
        elif kind == 1:
            row = line.reshape(-1, bpp).cumsum(axis=0).reshape(-1) & 255
        else:
            row = line.copy()
            for x in range(stride):
                a = row[x - bpp] if x >= bpp else 0
                b = prior[x]
                if kind == 3:
                    row[x] = (row[x] + (a + b) // 2) & 255
                else:
                    c = prior[x - bpp] if x >= bpp else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                    row[x] = (row[x] + pred) & 255
        out[y] = row
        prior = row
    samples = out.astype(np.uint8)
    if depth == 16:
        samples = samples.reshape(height, -1, 2)
        samples = (samples[..., 0].astype(np.uint16) << 8) | samples[..., 1]
    return samples.reshape(height, width, channels)


def write_y4m(path, frames, chroma="420jpeg", depth=8):
    """A Y4M clip of a list of frames, each a list of planes (Y, then Cb and
    Cr, then alpha, as the layout has them), with the C tag chroma (None:
    no C tag) and samples of depth bits (above 8: little-endian words)."""
    height, width = frames[0][0].shape
    tag = f" C{chroma}" if chroma else ""
    with open(path, "wb") as file:
        file.write(f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1{tag}\n".encode())
        for planes in frames:
            file.write(b"FRAME\n")
            for plane in planes:
                file.write(np.ascontiguousarray(plane, "<u2" if depth > 8 else np.uint8).tobytes())


def clip(frames, height=48, width=64, seed=3):
    """A clip whose light drifts and whose scene changes half-way."""
    rng = np.random.default_rng(seed)
    out = []
    for k in range(frames):
        y, x = np.mgrid[0:height, 0:width]
        shift = 0 if k < frames // 2 else 90
        luma = 60 + 100 * (np.sin((x + 2 * k + shift) / 9.0) * 0.5 + 0.5) * (0.7 + 0.002 * k)
        luma = np.clip(luma + rng.normal(0, 3, luma.shape), 16, 235)
        ch, cw = (height + 1) // 2, (width + 1) // 2
        cb = np.full((ch, cw), 128 + (10 if k < frames // 2 else -14) + k % 3) + rng.integers(-4, 5, (ch, cw))
        cr = np.full((ch, cw), 128 - (6 if k < frames // 2 else -9)) + rng.integers(-4, 5, (ch, cw))
        out.append((luma, cb, cr))
    return out


def layout_clip(frames, chroma, depth, height, width, seed=5):
    """clip() in another Y4M layout: planes of the sizes the layout gives
    (chroma of 4:2:0 halved both ways, of 4:2:2 across, rounded up; mono
    none; 4:4:4 with alpha a ramp), samples at depth bits."""
    across, down = {"420": (2, 2), "422": (2, 1), "444": (1, 1), "mon": (0, 0)}[(chroma or "420")[:3]]
    top = (1 << depth) - 1
    rng = np.random.default_rng(seed)
    out = []
    for luma, cb, cr in clip(frames, height, width, seed):
        planes = [luma]
        if across:
            shape = (-(-height // down), -(-width // across))
            planes += [np.resize(cb, shape), np.resize(cr, shape)]
        planes = [np.rint(p * top / 255.0 + rng.uniform(-0.4, 0.4, p.shape) * (top > 255)).clip(0, top) for p in planes]
        if chroma == "444alpha":
            planes.append(np.broadcast_to(np.linspace(0, top, width), (height, width)).round())
        out.append([p.astype(np.uint16) for p in planes])
    return out
