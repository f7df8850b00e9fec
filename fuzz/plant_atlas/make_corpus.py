#!/usr/bin/env python3
"""Seeds of the plant atlas fuzzer: a count byte, then per file a 16-bit length and the
file (the last file takes the rest). The files are small DXT5 DDS files written here:
a 128-byte header (height at 12, width at 16) and every level down to 4 texels a side,
one byte a texel."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def dds(w, h, seed, cut=0):
    header = bytearray(128)
    header[0:4] = b"DDS "
    struct.pack_into("<II", header, 12, h, w)
    body = bytearray()
    s = 0
    while min(w, h) >> s > 3:
        n = (w >> s) * (h >> s)
        body += bytes((seed * 31 + s * 7 + i * 13) & 255 for i in range(n))
        s += 1
    data = bytes(header + body)
    return data[: len(data) - cut] if cut else data


def pack(files):
    out = bytearray([len(files) - 1])
    for i, f in enumerate(files):
        if i + 1 < len(files):
            out += struct.pack("<H", len(f))
        out += f
    return bytes(out)


SEEDS = {
    "one.bin": pack([dds(16, 8, 1)]),
    "three.bin": pack([dds(32, 32, 2), dds(8, 8, 3), dds(64, 16, 4)]),
    "short.bin": pack([dds(16, 16, 5, cut=3), dds(4, 4, 6)]),
}

if __name__ == "__main__":
    os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, "corpus", name), "wb") as f:
            f.write(data)
