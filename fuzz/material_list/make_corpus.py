#!/usr/bin/env python3
"""Writes the seed inputs of the material-list fuzz target into corpus/: a list with one
entry of each kind (the mesh material with every chunk), a list with an empty block, a
list whose count runs past its entries, a cut copy of the first, and a mesh material whose
colour chunks all end inside their colours."""
import importlib.util
import os
import struct


def _chunked_block_writer():
    # The block writer of the chunked-block seeds, so both targets lay blocks out alike.
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'chunked_block',
                        'make_corpus.py')
    spec = importlib.util.spec_from_file_location('chunked_block_corpus', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.block


block = _chunked_block_writer()


def entry(kind, name, body=b''):
    return struct.pack('<I', kind) + name.encode('utf-16-le') + b'\0\0' + body


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    full = block([(-1, struct.pack('<I', 0x99)), (0, b'rock\0'), (1, b'mask\0'),
                  (2, b'normal\0'), (3, struct.pack('<3f', 0.1, 0.2, 0.3)),
                  (4, struct.pack('<3f', 1, 1, 1)), (5, struct.pack('<7f', 1, 1, 1, 0, 0, 0, 10)),
                  (6, struct.pack('<f', 0.5)), (7, struct.pack('<2f', 0.5, 2)),
                  (8, struct.pack('<I', 3)), (9, struct.pack('<I', 1)), (10, b'sky\0'),
                  (11, struct.pack('<3f', 0.5, 0.5, 0.5)), (12, struct.pack('<2f', 1, 1)),
                  (-13, struct.pack('<4f', 1, 1, 1, 0.5)), (13, struct.pack('<f', 0.2)),
                  (14, struct.pack('<f', 0.8)), (15, b'tint\0')])
    kinds = struct.pack('<I', 3) + entry(0, '_stone', full) + entry(1, 'ground') + entry(2, 'water')
    seeds = {
        'kinds.bin': kinds,
        'empty_block.bin': struct.pack('<I', 1) + entry(0, 'm', block([])),
        'long_count.bin': struct.pack('<I', 1000) + entry(1, 'a'),
        'cut.bin': kinds[:40],
        'cut_colours.bin': struct.pack('<I', 1) + entry(0, '', block(
            [(3, struct.pack('<2f', 0.5, 0.25)), (4, struct.pack('<f', 0.5)),
             (5, struct.pack('<5f', 2, 3, 4, 5, 6)), (11, struct.pack('<2f', 0.7, 0.8)),
             (-13, struct.pack('<3f', 0.1, 0.2, 0.3))])),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
