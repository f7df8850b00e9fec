#!/usr/bin/env python3
"""Writes the seeds of the quick_bar fuzz target, SQ_QBAR bodies (u16 size, the archive):
a layout of bag references and an ability with the tracker flags of quests 102 and 103, an
empty body and a body whose archive lacks its magic."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def name_hash(name):
    raw = name.encode() + (b"\0" if len(name) % 2 else b"")
    h = 0
    for i in range(0, len(raw), 2):
        h ^= raw[i] | (raw[i + 1] << 8)
    return h


def size_field(n):
    if n < 254:
        return bytes([n])
    if n < 65536:
        return b"\xfe" + struct.pack("<H", n)
    return b"\xff" + struct.pack("<I", n)


def node(name, payload):
    return struct.pack("<H", name_hash(name)) + size_field(len(payload)) + payload


def archive(slots, flags):
    bar = b"".join(node("id", struct.pack("<I", t & 0xFFFFFFFF)) + node("ref", struct.pack("<i", r)) for t, r in slots)
    quests = b"".join(node(str(q), bytes([f])) for q, f in flags)
    return struct.pack("<I", 0xB1A4C17F) + node("qBar", bar) + node("quests", quests)


def body(data):
    return struct.pack("<H", len(data)) + data


def main():
    os.makedirs(HERE, exist_ok=True)
    slots = [(500 + i, 0x02000000 + i) if i < 4 else (0, 0) for i in range(24)]
    slots[10] = (-3, 0x04000000)  # the default attack
    seeds = {
        "layout": body(archive(slots, [(102, 0), (103, 1)])),
        "empty": body(b""),
        "no_magic": body(b"\0\0\0\0qBar"),
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
