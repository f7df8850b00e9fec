#!/usr/bin/env python3
"""Writes the seed inputs of the terrain file fuzz target into corpus/: a datum with a flat
tile, a tile of three layers with positions, cell levels, plants and its own bounds, two
objects, a decal, a road with a segment, a river and a bridge; one of version 0 without
records; one whose tile count runs past its blocks; and a cut copy of the first. Weights
are kept to one layer pair so the seeds stay small."""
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


def records(items, count=None):
    return struct.pack('<I', len(items) if count is None else count) + b''.join(items)


def bounds(box, sphere=True):
    out = struct.pack('<6f', *box)
    if sphere:
        c = [(box[i] + box[i + 3]) / 2 for i in range(3)]
        out += struct.pack('<4f', c[0], c[1], c[2], 12.0)
    return out


def tile(tx, ty, layers, version=1, flat=None, positions=False, levels=None, plants=None):
    chunks = [(1, struct.pack('<hh', tx, ty))]
    heights = b''.join(struct.pack('<f', 0.1 * (r + c)) for r in range(33) for c in range(33))
    if flat is not None:
        heights += struct.pack('<f', flat)
    chunks.append((2, heights))
    if positions:
        chunks.append((3, b''.join(struct.pack('<2f', (tx * 32 + c) * 0.5, (ty * 32 + r) * 0.5)
                                   for r in range(33) for c in range(33))))
    if levels is not None:
        chunks.append((4, struct.pack('<1024b', *levels)))
    entries = b''.join(name.encode() + b'\0' + (struct.pack('<f', 0.25) if version >= 1 else b'')
                       for name in layers)
    weights = bytes([i % 251 for i in range(16384 * (len(layers) - 1))]) if len(layers) > 1 else b''
    chunks.append((5, struct.pack('<I', len(layers)) + entries + weights))
    chunks.append((6, bounds((tx * 16, ty * 16, 0, tx * 16 + 16, ty * 16 + 16, 4))))
    chunks.append((-6, bounds((tx * 16 - 1, ty * 16 - 1, -1, tx * 16 + 17, ty * 16 + 17, 5))))
    if plants is not None:
        chunks.append((7, bytes(plants) + bounds((0, 0, 0, 16, 16, 2)) + struct.pack('<I2f', 2, 1, 2)))
    return block(chunks)


def obj(x0, y0, x1, y1):
    return block([(1, bounds((x0 / 2, y0 / 2, 0, x1 / 2, y1 / 2, 3))),
                  (2, struct.pack('<bIB', 1, 42, 1)),
                  (3, struct.pack('<5hf', 2, x0, y0, x1, y1, 0.25)),
                  (4, b'obj\0rock\0')])


def decal():
    return block([(1, struct.pack('<6f', 0, 0, 0, 4, 4, 1)), (2, b'\1'), (-2, b'\1'), (3, b'mud\0'),
                  (4, struct.pack('<8f', 0, 0, 4, 0, 4, 4, 0, 4)), (5, struct.pack('<f', 0.5)),
                  (6, struct.pack('<6f', 1, 1, 1, 0.5, 0.5, 0.5))])


def road():
    segment = block([(1, bounds((0, 0, 0, 1, 1, 1))), (2, struct.pack('<f', 3.5)),
                     (3, struct.pack('<I', 1) + struct.pack('<6f', 0, 1, 2, 3, 4, 5)),
                     (4, struct.pack('<I3H', 3, 0, 0, 0))])
    return block([(1, struct.pack('<I4fI2ff', 1, 1, 2, 3, 4, 1, 5, 6, 0.75)), (5, b'road\0'),
                  (7, records([segment])), (8, struct.pack('<f', 1.5))])


def river():
    return block([(1, struct.pack('<6f', 0, 0, 0, 8, 8, 1)),
                  (2, struct.pack('<I4fI2f', 1, 1, 2, 3, 4, 0, 2, 0.5)),
                  (7, struct.pack('<I', 4) + b'water01\0' + struct.pack('<I', 2) + b'foam01\0'),
                  (-8, struct.pack('<2f', 2, 3))])


def bridge():
    return block([(1, struct.pack('<6f', 0, 8, 0, 20, 8, 2)), (2, struct.pack('<5f', 0, 8, 20, 8, 0.5)),
                  (3, struct.pack('<f', 1.2)), (4, struct.pack('<I', 77)), (5, struct.pack('<f', 2))])


def datum(tiles, version=1, objects=(), decals=(), roads=(), rivers=(), bridges=(), tile_count=None):
    chunks = []
    if version is not None:
        chunks.append((0, struct.pack('<II', version, 0)))
    chunks.append((-1, struct.pack('<I', 128)))
    chunks.append((1, records(tiles, tile_count)))
    for cid, items in ((2, objects), (3, decals), (-3, roads), (-4, rivers), (-5, bridges)):
        if items:
            chunks.append((cid, records(list(items))))
    chunks.append((4, struct.pack('<i', -7)))
    return block(chunks)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    levels = [(-7 if i == 5 else i % 3) for i in range(1024)]
    plants = [(3 if i % 7 == 0 else 255) for i in range(1024)]
    full = datum([tile(0, 0, ['grass'], flat=1.5),
                  tile(1, 0, ['grass', 'sand'], positions=True, levels=levels, plants=plants)],
                 objects=[obj(0, 0, 4, 4), obj(30, 2, 40, 6)], decals=[decal()], roads=[road()],
                 rivers=[river()], bridges=[bridge()])
    seeds = {
        'full.bin': full,
        'bare.bin': datum([tile(-64, -64, ['rock'], version=0)], version=0),
        'overcount.bin': datum([tile(0, 0, ['grass'])], tile_count=1000),
        'cut.bin': full[:len(full) * 2 // 3],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
