#!/usr/bin/env python3
"""Writes the seed inputs of the world data fuzz target into corpus/: a block with fog
zones, height levels (one without a period) and plane layers, one without plane layers,
one whose counts run past their records, and a cut copy of the first."""
import importlib.util
import os
import struct


def _chunked_block_writer():
    # The block writer of the chunked-block seeds, so every target lays blocks out alike.
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'chunked_block',
                        'make_corpus.py')
    spec = importlib.util.spec_from_file_location('chunked_block_corpus', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.block


block = _chunked_block_writer()


def tiled(tiles, a, b, c):
    t = struct.pack('<I', len(tiles)) + b''.join(struct.pack('<bb', x, y) for x, y in tiles)
    return block([(0, t), (1, struct.pack('<3f', a, b, c))])


def records(items, count=None):
    return struct.pack('<I', len(items) if count is None else count) + b''.join(items)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    zones = records([tiled([(0, 0), (-1, -1)], 10, 20, 0.5), tiled([(3, 2), (0, 0)], 11, 21, 0.25)])
    levels = records([tiled([(1, 1)], 2, 1, 2), tiled([(2, 1), (-128, 127)], 0, -1, 3)])
    layers = records([block([]), block([(1, struct.pack('<f', 4.5)), (2, struct.pack('<f', 32)),
                                        (3, struct.pack('<f', 0.5)),
                                        (4, struct.pack('<4f', 0.1, 0.2, 0.3, 0.4)),
                                        (5, b'sea\0')])])
    full = block([(0, struct.pack('<II', 7, 9)), (1, zones), (2, levels), (3, layers)])
    plain = block([(0, struct.pack('<II', 0, 0)), (1, zones), (2, levels)])
    overcount = block([(1, records([tiled([(5, 5)], 1, 2, 3)], 0xFFFFFFFF)),
                       (2, records([], 0x40000000)), (3, records([], 1000))])
    seeds = {'full.bin': full, 'plain.bin': plain, 'overcount.bin': overcount,
             'cut.bin': full[:len(full) - 11], 'two.bin': plain + full}
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
