#!/usr/bin/env python3
"""Golden values of the plant cell hash, written from its formula on its own (no shared
code with the client): prints the C++ table rows that plants_test.cpp holds."""

MASK = 0xFFFFFFFF

K = [
    # k1, k2, k3, k4, k5, k6, k7
    (0xB45BBACD, 0xD3616C35, 0x8EB1A1E5, 0xE4938749, 0x8DA3D947, 0xC874BC43, 0xC6B262C7),
    (0xA167A2F1, 0xAE763D8D, 0xF48D6D23, 0x94D172D3, 0x96C5D88F, 0xCD7AC697, 0x874B3865),
]


def m(x, y):
    total = x * y
    total += (x >> 16) * (y >> 16)
    total += (((x >> 1) & 32767) * (y >> 17)) >> 14
    total += ((x >> 17) * ((y >> 1) & 32767)) >> 14
    return total & MASK


def cell_hash(a, b):
    a &= MASK
    b &= MASK
    out = []
    for k1, k2, k3, k4, k5, k6, k7 in K:
        f = k1 ^ m(a, k6) ^ m(b, k7)
        out.append((m(f, k2) + k3 + m(a, k4) + m(b, k5)) & MASK)
    return out


CELLS = [(0, 0), (1, 0), (0, 1), (31, 31), (32, 7), (2047, 2047), (-1, -1), (-2048, 5), (123456, 654321),
         (0x7FFFFFFF, 0x80000000)]

if __name__ == "__main__":
    for a, b in CELLS:
        h1, h2 = cell_hash(a, b)
        print("      {0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu}," % (a & MASK, b & MASK, h1, h2))
