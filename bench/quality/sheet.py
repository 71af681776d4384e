"""The contact sheet: one row per case, undamaged | damaged | each tool."""

import cv2
import numpy as np

THUMB_WIDTH = 400
LABEL_HEIGHT = 22
GAP = 4


def Thumbnail(rgb):
    height = max(1, round(rgb.shape[0] * THUMB_WIDTH / rgb.shape[1]))
    return cv2.resize(rgb, (THUMB_WIDTH, height), interpolation=cv2.INTER_AREA)


def _labelled(tile, text, height):
    out = np.full((height + LABEL_HEIGHT, THUMB_WIDTH, 3), 32, np.uint8)
    if tile is not None:
        out[LABEL_HEIGHT:LABEL_HEIGHT + tile.shape[0]] = tile
    else:
        text += " (failed)"
    cv2.putText(out, text, (5, LABEL_HEIGHT - 7), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (235, 235, 235), 1, cv2.LINE_AA)
    return out


def Write(path, rows):
    """ROWS: lists of (label, thumbnail or None) in column order."""
    built = []
    for row in rows:
        height = max(t.shape[0] for _, t in row if t is not None)
        tiles = [_labelled(t, label, height) for label, t in row]
        line = np.full((tiles[0].shape[0], len(tiles) * (THUMB_WIDTH + GAP) - GAP, 3), 255, np.uint8)
        for i, tile in enumerate(tiles):
            line[:, i * (THUMB_WIDTH + GAP):i * (THUMB_WIDTH + GAP) + THUMB_WIDTH] = tile
        built.append(line)
    width = max(b.shape[1] for b in built)
    sheet = np.full((sum(b.shape[0] for b in built) + GAP * (len(built) - 1), width, 3), 255, np.uint8)
    y = 0
    for b in built:
        sheet[y:y + b.shape[0], :b.shape[1]] = b
        y += b.shape[0] + GAP
    if not cv2.imwrite(path, np.ascontiguousarray(sheet[:, :, ::-1])):
        raise OSError(f"cannot write {path}")
