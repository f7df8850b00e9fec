#!/usr/bin/env python3
"""Writes the seed inputs of the shader-table fuzz target into corpus/: a whole table
of small valid records, one with options and several variants, one cut short inside a
record, and one whose vertex rows hold pixel-shader code."""
import os
import struct

VERTEX_ROWS = {0, 1, 2, 5, 7, 9, 11, 12, 16, 18, 20, 34, 36, 37, 39}


def code(row, kind_swapped=False):
    vertex = (row in VERTEX_ROWS) != kind_swapped
    version = 0xFFFE0300 if vertex else 0xFFFF0300
    return struct.pack('<III', 8, version, 0x0000FFFF)


def record(row, options=(), variants=1, kind_swapped=False):
    constants = [0, 1] + [-1] * 34
    body = struct.pack('<36i', *constants) + struct.pack('<III', 2, variants, len(options))
    for count, minus_one in options:
        digits = list(range(count)) + [0] * (33 - count)
        body += struct.pack('<II33I', count, minus_one, *digits)
    for v in range(variants):
        body += bytes([(row + v) % 255, 255])
        body += code(row, kind_swapped) if v % 3 != 2 else struct.pack('<I', 0)
    return struct.pack('<I', 4 + len(body)) + body


def table(special=None):
    special = special or {}
    return b''.join(record(r, **special.get(r, {})) for r in range(44))


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(here, exist_ok=True)
files = {
    'plain.bin': table(),
    'options.bin': table({3: {'options': [(2, 1), (3, 2), (2, 0)], 'variants': 12},
                          5: {'options': [(4, 3)], 'variants': 4}}),
    'cut.bin': table()[:10 * 174 + 80],
    'kinds_swapped.bin': b''.join(record(r, kind_swapped=True) for r in range(44)),
}
for name, data in files.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
