#!/usr/bin/env python3
"""Writes the seed inputs of the pass_field fuzz target into corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def page(px, py, cells):
    return struct.pack("<ii", px, py) + cells


def pfd(links, flags, heights0, clearance0=()):
    out = struct.pack("<iiiiihh8x", 0, len(flags), len(heights0), 0, len(links), len(clearance0), 0)
    for link_id, flag, bx, by, mask in links:
        out += struct.pack("<HHhh", link_id, flag, bx, by) + bytes(mask)
    out += b"".join(flags) + b"".join(heights0) + b"".join(clearance0)
    return out


def page_list(pages):
    return struct.pack("<i12x", len(pages)) + b"".join(struct.pack("<I", k) + p for k, p in pages)


def fuzz_input(a, b, c, seed):
    return struct.pack("<HHI", len(a), len(b), seed) + a + b + c


def main():
    os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
    free = bytes([0x22]) * 1024
    walls = bytes(0x20 if (i % 32) in (5, 6) and i // 32 < 28 else 0x22 for i in range(1024))
    heights = struct.pack("<1024f", *[float(i % 32) for i in range(1024)])
    link = (7, 0, 1, 1, [0xFF, 0x81, 0, 0, 0, 0, 0x18, 0x18])
    seeds = {
        "computed_clearance.bin": fuzz_input(
            pfd([link], [page(0, 0, walls), page(-1, 0, free)], [page(0, 0, heights)]),
            page_list([(0, bytes(range(256)) * 16)]),
            page_list([(0xFFFFFFFF, bytes([1, 2]) * 512)]), 1),
        "stored_clearance.bin": fuzz_input(
            pfd([], [page(0, 0, free)], [], [page(0, 0, bytes([0x0F]) * 1024)]), b"", b"", 2),
        "short_counts.bin": fuzz_input(struct.pack("<iiiiihh8x", 0, 3, -1, 0, 9, 0, 0), b"\x01\x00\x00\x00", b"", 3),
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, "corpus", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
