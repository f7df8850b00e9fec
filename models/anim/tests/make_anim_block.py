#!/usr/bin/env python3
"""Writes an anim block (".ab") from a described skeleton and its animations.

    make_anim_block.py description.json out.ab
    make_anim_block.py --sample out.ab      (the small block of the sample model)

The description is JSON:

    {"flags": 0,
     "bones": [{"name": "root", "parent": -1,
                "rotation": [x, y, z, w], "translation": [x, y, z],
                "bind": [8 floats]}],             # optional
     "bone_sets": [{"name": "upper", "bones": [1, 2]}],
     "animations": [{"id": 7, "name": "walk", "fps": 30, "frames": 2,
                     "additive": 1,                # optional: sub-chunk 6
                     "extra": 5,                   # optional: sub-chunk 5
                     "tracks": [{"rotations": [[x, y, z, w], ...],
                                 "translations": [[x, y, z], ...]},
                                {"base": [..], "range": [..],
                                 "packed": [[sx, sy, sz], ...], "translations": []}]}],
     "omit_chunks": [4]}                           # optional

A bone's rest pose is its rotation then its translation; its inverse bind pose, unless
given, is the inverse of its model transform at rest (the parents' rest poses composed
from the root down). Rotation keys are packed per track: base and range span the
magnitudes of x, y and z, the 15-bit magnitude rounds to the nearest step and bit 15
carries the sign; a key with a negative w is flipped first (unpacking gives w >= 0).
"""
import importlib.util
import json
import os
import struct
import sys


def qmul(p, q):
    px, py, pz, pw = p
    qx, qy, qz, qw = q
    return (pw * qx + px * qw + py * qz - pz * qy,
            pw * qy - px * qz + py * qw + pz * qx,
            pw * qz + px * qy - py * qx + pz * qw,
            pw * qw - px * qx - py * qy - pz * qz)


def dq_from(q, t):
    dual = qmul((t[0], t[1], t[2], 0.0), q)
    return list(q) + [0.5 * c for c in dual]


def dq_mul(a, b):
    """b applied after a."""
    real = qmul(b[:4], a[:4])
    d1 = qmul(b[:4], a[4:])
    d2 = qmul(b[4:], a[:4])
    return list(real) + [x + y for x, y in zip(d1, d2)]


def dq_inverse(d):
    """Of a unit dual quaternion: the conjugate of both parts."""
    return [-d[0], -d[1], -d[2], d[3], -d[4], -d[5], -d[6], d[7]]


def _chunked_block_writer():
    """The block writer of the chunked-block seeds, so that every writer lays blocks out
    alike."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "fuzz",
                        "chunked_block", "make_corpus.py")
    found = importlib.util.spec_from_file_location("chunked_block_corpus", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.block


block = _chunked_block_writer()


def text(s):
    return s.encode("cp1251") + b"\0"


def pack_track(track):
    if "packed" in track:
        return track.get("base", [0, 0, 0]), track.get("range", [0, 0, 0]), track["packed"]
    keys = []
    for x, y, z, w in track.get("rotations", []):
        if w < 0:
            x, y, z = -x, -y, -z
        keys.append((x, y, z))
    base, span = [0.0] * 3, [0.0] * 3
    for j in range(3):
        mags = [abs(k[j]) for k in keys] or [0.0]
        base[j] = min(mags)
        span[j] = max(mags) - base[j]
    packed = []
    for k in keys:
        key = []
        for j in range(3):
            m = round((abs(k[j]) - base[j]) / span[j] * 32767) if span[j] > 0 else 0
            key.append(m | (0x8000 if k[j] < 0 else 0))
        packed.append(key)
    return base, span, packed


def animation_bytes(a):
    tracks = b""
    for t in a.get("tracks", []):
        base, span, packed = pack_track(t)
        tracks += struct.pack("<3f3f", *base, *span)
        tracks += struct.pack("<I", len(packed))
        for k in packed:
            tracks += struct.pack("<3H", *k)
        trans = t.get("translations", [])
        tracks += struct.pack("<I", len(trans))
        for v in trans:
            tracks += struct.pack("<3f", *v)
    chunks = [(0, struct.pack("<II", 0, a.get("id", 0))),
              (1, text(a.get("name", ""))),
              (2, struct.pack("<fi", a.get("fps", 30.0), a.get("frames", 0))),
              (3, struct.pack("<I", len(a.get("tracks", []))) + tracks)]
    if "extra" in a:
        chunks.append((5, struct.pack("<I", a["extra"])))
    if "additive" in a:
        chunks.append((6, struct.pack("<B", a["additive"])))
    return block(chunks)


def anim_block(d):
    bones = d.get("bones", [])
    rest = [dq_from(b.get("rotation", [0, 0, 0, 1]), b.get("translation", [0, 0, 0])) for b in bones]
    model = []
    for i, b in enumerate(bones):
        p = b.get("parent", -1)
        model.append(dq_mul(rest[i], model[p]) if 0 <= p < i else rest[i])
    bind = [b.get("bind") or dq_inverse(model[i]) for i, b in enumerate(bones)]

    c1 = struct.pack("<I", len(bones))
    c1 += b"".join(struct.pack("<i", b.get("parent", -1)) for b in bones)
    c1 += struct.pack("<I", len(bones)) + b"".join(text(b["name"]) for b in bones)
    c2 = struct.pack("<I", len(rest)) + b"".join(struct.pack("<8f", *q) for q in rest)
    c3 = struct.pack("<I", len(bind)) + b"".join(struct.pack("<8f", *q) for q in bind)
    sets = d.get("bone_sets", [])
    c4 = struct.pack("<I", len(sets))
    for s in sets:
        c4 += text(s["name"]) + struct.pack("<I", len(s["bones"]))
        c4 += b"".join(struct.pack("<h", i) for i in s["bones"])
    anims = d.get("animations", [])
    c5 = struct.pack("<I", len(anims)) + b"".join(animation_bytes(a) for a in anims)
    chunks = [(0, struct.pack("<II", 0, d.get("flags", 0))), (1, c1), (2, c2), (3, c3), (4, c4), (5, c5)]
    omit = set(d.get("omit_chunks", []))
    return block([c for c in chunks if c[0] not in omit])


# Three bones in a chain and one animation that bends the chain: the sample model's
# skeleton.
SAMPLE = {
    "bones": [
        {"name": "root", "parent": -1},
        {"name": "spine", "parent": 0, "translation": [0, 1, 0]},
        {"name": "head", "parent": 1, "translation": [0, 1, 0]},
    ],
    "animations": [{
        "id": 1, "name": "idle", "fps": 10, "frames": 2,
        "tracks": [
            {"rotations": [[0, 0, 0, 1]], "translations": [[0, 0, 0]]},
            {"rotations": [[0, 0, 0, 1], [0, 0, 0.2588190, 0.9659258], [0, 0, 0, 1]],
             "translations": [[0, 1, 0]]},
            {"rotations": [[0, 0, 0, 1]], "translations": [[0, 1, 0]]},
        ],
    }],
}


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    if argv[1] == "--sample":
        desc = SAMPLE
    else:
        with open(argv[1], encoding="utf-8") as f:
            desc = json.load(f)
    with open(argv[2], "wb") as f:
        f.write(anim_block(desc))


if __name__ == "__main__":
    main(sys.argv)
