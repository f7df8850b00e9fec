#!/usr/bin/env python3
"""Writes the seeds of the dropped_item fuzz target: the player's answer byte, then
length-prefixed chunks alternating insert-object bodies (gold with the dropper 2, an item
placed directly, equipment with its dynamic value, a chest, a collectable, a corpse) and
merchant stock messages."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def head(kind, ident, x=4.0, y=4.0, drop=0):
    return struct.pack("<BBIffBf", drop, kind, ident, x, y, 0, 0.5)


def chunks(answers, *parts):
    out = bytes([answers])
    for p in parts:
        assert len(p) < 256
        out += bytes([len(p)]) + p
    return out


STOCK = struct.pack("<IBH", 1, 1, 1) + struct.pack("<ihIH", 100, 2, 0, 0) + struct.pack("<q", 5)

SEEDS = {
    "gold_from_dropper": chunks(1, head(1, 10) + struct.pack("<IIHI", 25, 0, 0, 2), STOCK),
    "items_placed": chunks(
        7,
        head(0, 11) + struct.pack("<hhIIHI", 100, 3, 0, 9, 2, 99),
        b"",
        head(0, 12) + struct.pack("<hhIIHfI", 200, 1, 0x100, 1, 0, 0.5, 2),
        b"",
        head(5, 13, drop=1) + struct.pack("<hBBI", 400, 0, 1, 9),
        b"",
        head(2, 14) + struct.pack("<h", 300),
        b"",
        head(4, 15) + struct.pack("<hI", 100, 2),
    ),
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
