#!/usr/bin/env python3
"""Writes the seed inputs of the anim-block fuzz target into corpus/: the sample
skeleton, a block with every chunk (bone sets, an additive animation, an extra value and
explicit packed keys at their edges), and one without bones whose animation keys more
tracks than there are bones."""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
found = importlib.util.spec_from_file_location(
    'make_anim_block', os.path.join(HERE, '..', '..', 'models', 'anim', 'tests', 'make_anim_block.py'))
writer = importlib.util.module_from_spec(found)
found.loader.exec_module(writer)

FULL = {
    "flags": 1,
    "bones": [
        {"name": "root", "parent": -1},
        {"name": "arm", "parent": 0, "rotation": [0, 0, 0.70710678, 0.70710678], "translation": [1, 2, 3]},
        {"name": "arm", "parent": 1, "translation": [0, 1, 0]},
    ],
    "bone_sets": [{"name": "upper", "bones": [1, 2]}, {"name": "none", "bones": []}],
    "animations": [
        {"id": 1, "name": "walk", "fps": 30, "frames": 3, "extra": 9,
         "tracks": [{"rotations": [[0, 0, 0, 1], [0, 0, 0.38268343, 0.92387953]],
                     "translations": [[0, 0, 0], [1, 0, 0]]},
                    {"base": [0.25, 0, 0], "range": [0.5, 1, 1],
                     "packed": [[0x8000, 0x7FFF, 0], [0xFFFF, 0x7FFF, 0x7FFF]], "translations": [[0, 1, 0]]}]},
        {"id": 2, "name": "nod", "fps": 10, "frames": 1, "additive": 1,
         "tracks": [{"rotations": [[0.2, 0, 0, 0.9797959]], "translations": [[0, 0, 1]]}]},
    ],
}

BONELESS = {
    "animations": [{"id": 3, "name": "stray", "fps": 5, "frames": 4,
                    "tracks": [{"translations": [[1, 0, 0]]}, {"translations": [[0, 1, 0]]}]}],
}

seeds = {
    "sample.ab": writer.anim_block(writer.SAMPLE),
    "full.ab": writer.anim_block(FULL),
    "boneless.ab": writer.anim_block(BONELESS),
}
os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)
