#!/usr/bin/env python3
"""Writes the seed inputs of the chunked-block fuzz target into corpus/: a block with
values of several widths and a string, a block whose chunk holds a sequence of nested
blocks (one nested again), duplicate ids, and a cut copy of the nested one."""
import os
import struct


def block(chunks):
    table = b''
    data = b''
    offset = 8 + 8 * len(chunks)
    for cid, payload in chunks:
        table += struct.pack('<iI', cid, offset + len(data))
        data += payload
    body = struct.pack('<I', len(chunks)) + table + data
    return struct.pack('<I', 4 + len(body)) + body


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    plain = block([(0, struct.pack('<I', 3)),
                   (1, struct.pack('<BHIf', 1, 2, 3, 1.5) + b'name\0' + bytes(24)),
                   (-1, struct.pack('<3f', 1, 2, 3))])
    inner = block([(5, b'leaf\0')])
    nested = block([(2, struct.pack('<I', 3) + block([(1, struct.pack('<I', 7))])
                     + block([(3, inner + inner)]) + block([]))])
    dup = block([(7, b'a\0'), (3, b'b\0'), (7, b'c\0')])
    seeds = {'plain.bin': plain, 'nested.bin': nested, 'duplicates.bin': dup,
             'cut.bin': nested[:len(nested) - 9]}
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
