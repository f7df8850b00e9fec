#!/usr/bin/env python3
"""Writes the seeds of the entity_spawn fuzz target, as its length-prefixed chunks: a
character's spawn record (kind 8, with two equipment entries and a guild) followed by an
empty buff list, an empty banner, a value list and an equipment change; and barrel, pawn
and portal spawns (kinds 10, 11 and 13), each followed by a buff list and a banner; and
a hired merchant's spawn (kind 12) followed by stock messages."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def wstr(text):
    raw = text.encode("utf-8") + b"\0"
    return struct.pack("<H", len(raw)) + raw


def item(type_id, cards=()):
    return struct.pack("<ihIH", type_id, 1, 0, len(cards)) + b"".join(struct.pack("<I", c) for c in cards)


def character():
    b = struct.pack("<IHhBBB", 777, 5, 12, 1, 1, 2) + wstr("Ann")
    b += struct.pack("<iiI", 50, 20, 2) + struct.pack("<ffBf", 3.0, 4.0, 0, 0.5) + bytes([1, 1, 0, 0, 1])
    b += struct.pack("<iiii", 1, 0, 11, 21) + struct.pack("<iif", 100, 40, 4.5)
    b += struct.pack("<H", 2) + struct.pack("<I", 0x01000004) + item(3001, (1993,))
    b += struct.pack("<I", 0x01000005) + item(3002)
    b += struct.pack("<Qii", 1, 7, 44) + wstr("Order")
    b += bytes([0]) + wstr("") + struct.pack("<I", 0)  # banner
    b += struct.pack("<h", 0)  # buffs
    return bytes([8]) + b + bytes([0]) + struct.pack("<I", 2)


def chunks(*parts):
    out = b""
    for p in parts:
        assert len(p) < 256
        out += bytes([len(p)]) + p
    return out


values = struct.pack("<H", 5) + b"".join(struct.pack("<fff", i, 1.0, 2.0) for i in range(5))
equip = bytes([4, 1]) + item(3003)
unequip = bytes([5, 0])
buffs = struct.pack("<h", 0)
banner = bytes([0]) + wstr("") + struct.pack("<I", 0)
# Odd chunks take turns: buffs, banner, values, equipment; the even ones after the first
# spawn nothing.
seed = chunks(character(), buffs, b"", banner, b"", values, b"", equip, b"", buffs, b"", banner, b"", values, b"",
              unequip)
with open(os.path.join(HERE, "character_values_equipment"), "wb") as f:
    f.write(seed)

# Barrel (kind 10), pawn (kind 11) and portal (kind 13) spawns, each with the skipped
# byte and the relation word, then a buff list and a banner.
objects = [
    ("barrel_spawn", struct.pack("<BIHhffBfii", 10, 901, 1, 3, 1.0, 2.0, 0, 0.0, 5, 9) + bytes([0]) +
     struct.pack("<I", 4)),
    ("pawn_spawn", struct.pack("<BIHhffBfii", 11, 902, 1, 1, 4.0, 5.0, 1, 1.5, 5, 5) + bytes([0]) +
     struct.pack("<I", 0)),
    ("portal_spawn", struct.pack("<BIHffBfiiIIff", 13, 903, 1, 6.0, 7.0, 0, 0.0, 1, 1, 3, 2, 8.0, 9.0) +
     bytes([0]) + struct.pack("<I", 0)),
]
for name, spawn in objects:
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(chunks(spawn, buffs, b"", banner))

# A hired merchant (kind 12) with a banner, then a buff list, a banner and two stock
# messages (version, shop flag, one priced entry; then none).
merchant = (struct.pack("<BIHI", 12, 904, 1, 5) + wstr("Eve") + struct.pack("<ffBfiiIq", 1.0, 2.0, 0, 0.0, 9, 9, 0, 7) +
            bytes([0]) + wstr("Sale") + struct.pack("<I", 0) + bytes([0]) + struct.pack("<I", 0))
stock = struct.pack("<IBHII", 1, 0, 1, 10, 0) + item(3001)
with open(os.path.join(HERE, "merchant_stock"), "wb") as f:
    f.write(chunks(merchant, buffs, b"", banner, b"", stock, b"", struct.pack("<IBH", 2, 0, 0)))
