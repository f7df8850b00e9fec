#!/usr/bin/env python3
"""Writes the seed inputs of the model-record fuzz target into corpus/: model stores with a
full record (uid, parameters, a two-block hierarchy, attach points with their attachments, a radius and a game-event handler,
animations with a playable part and a selector, short shading defaults, a core of two sub-meshes with material lists) and a
later record of the same uid, one whose keys all have the wrong kind, one with indexed
sub-mesh names, one whose attach point carries the kinds that read keys of their own, and
the full one packed behind "slcb"."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..')
sys.path.insert(0, os.path.join(ROOT, 'scripts'))
import data_records  # noqa: E402  the settings-tree records and chunked blocks of the data scripts

folder, uint, blob, block = data_records.folder_record, data_records.u32, data_records.blob, data_records.block


def text(name, value):
    data = value.encode()
    return 3, data_records.name_field(name) + struct.pack('<I', len(data)) + data


def real(name, value):
    return 6, data_records.name_field(name) + struct.pack('<f', value)


def words(*values):
    return struct.pack('<%dI' % len(values), *[v & 0xFFFFFFFF for v in values])


def animations():
    """A playable part that repeats and names two successors, and a selector whose
    program tests logic field 5 and jumps once."""
    playable = folder('p', [uint('uid', 11), uint('has', 2), uint('sp', 100), uint('fc', 40), text('rpt', '1:3'),
                            blob('nxt', words(10, 12, 3, 13, 7)), text('bnd', 'animblocks/a.ab?walk'),
                            uint('he', 2), uint('r1', 1), uint('r2', 20), uint('bs', 200), real('mo', 4.0),
                            uint('ph', 3), uint('fl', 1), (1, folder('evs', [(1, folder('lx', []))])),
                            blob('ke0', floats(0.5))])
    program = words(-5, 13, 0, 5, 0) + words(12, -2, 4, 4, 2) + b'\0' * 10
    selector = folder('sel', [uint('uid', 12), (1, folder('c', [blob('r', program)])), text('s', '1')])
    return folder('a', [uint('id', 1001), (1, folder('als', [(1, playable), (1, selector), uint('stray', 1)]))])


def attachments():
    """Two attach points: an 'm' point carrying a sound with a relative matrix, a label,
    run-time flag bits and a condition, a capsule without flags and a record of no kind;
    an 'a' point on a part's bone, and a record that is no point."""
    identity = floats(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1)
    axes = floats(1, 0, 0, 3, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, -1)
    sound = folder('s', [uint('uid', 10), uint('lbl', 4), uint('flg', 0x1FF05), blob('atr', axes),
                         (1, folder('cnd', [blob('r', words(-1, -2, 2, 5, 0))]))])
    point_m = folder('m', [uint('uid', 1), blob('mat', identity),
                           (1, folder('ats', [(1, sound), (1, folder('k', [uint('uid', 13)])),
                                              (1, folder('zz', [uint('uid', 11)]))])), uint('typ', 3)])
    point_a = folder('a', [uint('uid', 2), blob('mat', axes), (1, folder('ats', [(1, folder('m', []))])),
                           uint('typ', 40), text('bnd', 'arm?bone1')])
    return folder('attchs', [(1, folder('pts', [(1, point_m), (1, point_a), (1, folder('x', []))]))])


def handlers():
    """A leave trigger of radius 5 whose delay bounds come the other way round, with a
    game-event action and one of no kind; a game-event handler; a record of no kind and a
    value that is no record."""
    act = folder('act', [(1, folder('e', [uint('g', 5), real('r', 2.0)])), (1, folder('zz', []))])
    radius = folder('r0', [(1, act), uint('d1', 300), uint('d2', 100), real('r', -5.0)])
    return folder('evhs', [(1, radius), (1, folder('g1', [uint('g', 7)])), (1, folder('x', [])), uint('r9', 1)])


def kinds():
    """One 'm' point carrying the kinds that read keys of their own: a camera shake in aim
    mode with a curve, a clip plane on two sub-meshes, a texture animation of one
    material with its centre, an omni light with curves and a colour gradient, a one-shot
    sound of three weighted files and a looping one of two, a billboard distortion with
    its texture, and two capsules, one without flags."""
    curve = floats(0, 1, 0, 0.2, 1, 0.8)
    shake = folder('q', [uint('uid', 20), uint('d', 0x40000 | 0x10000 | 300), real('a', 0.5), real('m', 0.2),
                         blob('y', curve)])
    clip = folder('c', [uint('uid', 21), text('msh', 'arm'), text('msh2', 'leg')])
    uv = folder('t', [uint('uid', 22), uint('flg', 0x40000), text('mem', 'arm?B'), uint('per', 250),
                      blob('u', curve), blob('c', floats(0.25, 0.75))])
    light = folder('o', [uint('uid', 23), uint('flg', 0x50000), blob('amp', curve), blob('rad', curve),
                         blob('col', floats(1, 0, 0, 0, 0, 1, 0, 1)), uint('per', 700), real('fre', 1.5),
                         real('ash', 0.2)])
    sound = folder('s', [uint('uid', 24), real('vol', 0.4), real('fde', 2),
                         (1, folder('fns', [uint('a.wav', 2), uint('b.wav', 0), uint('c.wav', 1)])),
                         real('pch', 1.2), real('rad', 12)])
    looping = folder('s', [uint('uid', 25), uint('flg', 0x10000),
                           (1, folder('fns', [uint('x.wav', 1), uint('y.wav', 1)]))])
    distortion = folder('d', [uint('uid', 26), uint('flg', 0x290000), uint('per', 400), text('tex', 'fx/heat'),
                              blob('str', curve), blob('siz', curve), real('elp', 0.5)])
    capsule = folder('k', [uint('uid', 27), real('le', 2), real('ra', 0.25)])
    timed = folder('k', [uint('uid', 28), uint('flg', 0)])
    ats = [shake, clip, uv, light, sound, looping, distortion, capsule, timed]
    point = folder('m', [uint('uid', 1), (1, folder('ats', [(1, a) for a in ats])), uint('typ', 3)])
    return folder('attchs', [(1, folder('pts', [(1, point)]))])


def floats(*values):
    return struct.pack('<%df' % len(values), *values)


def core(names):
    parts = b''.join(block([(0, struct.pack('<II', 0, 1)), (1, name.encode() + b'\0'),
                            (2, floats(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1))]) for name in names)
    return block([(0, struct.pack('<II', 0, 7)), (1, floats(-1, -1, 0, 1, 1, 2)),
                  (2, struct.pack('<I', len(names)) + parts), (3, b'collision.mesh\0')])


def main():
    with open(os.path.join(ROOT, 'models', 'store', 'tests', 'golden', 'params.bin'), 'rb') as f:
        params = f.read()
    with open(os.path.join(ROOT, 'fuzz', 'mesh_file', 'corpus', 'mesh_set.bin'), 'rb') as f:
        with_materials = f.read()
    full = folder('model', [
        uint('uid', 7), blob('params', params),
        (1, folder('hie', [uint('animblocks/a.ab', 0), uint('animblocks/b.ab', 0)])),
        (1, attachments()),
        (1, folder('anims', [(1, folder('a', [uint('id', 1)])), (1, animations()), uint('x', 2)])),
        blob('alphas', floats(0.5)), blob('dk', floats(1, 2)), blob('dks', b'\1\2\3'),
        blob('core', with_materials),
        (1, handlers()),
    ])
    later = folder('later', [uint('uid', 7), blob('core', core(['arm', 'leg']))])
    wrong = folder('wrong', [uint('uid', 8), blob('hie', b'a\0'), uint('attchs', 1), (1, folder('core', [])),
                             (1, folder('alphas', [])), uint('params', 3)])
    indexed = folder('indexed', [blob('core', core(['arm', 'arm', 'arm*1', 'leg'])),
                                 blob('alphas', floats(1, 0.5, 0.25))])
    store = folder('', [(1, full), (1, later), (1, wrong), uint('stray', 5), (1, indexed)])
    with_kinds = folder('', [(1, folder('kinds', [uint('uid', 9), (1, kinds()), blob('core', core(['arm', 'leg']))]))])
    plain_full = folder('', [(1, full)])
    packed = zlib.compress(plain_full)
    seeds = {
        'store.bin': store,
        'kinds.bin': with_kinds,
        'full.bin': plain_full,
        'full.slcb': b'slcb' + struct.pack('<II', len(plain_full), len(packed)) + packed,
    }
    out = os.path.join(HERE, 'corpus')
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
