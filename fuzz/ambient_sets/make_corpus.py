#!/usr/bin/env python3
"""Writes the seed inputs of the ambient_sets fuzz target: location folders with an "ambs"
set (the loop layout and the plain one) and "ambland" zones, in the settings-tree record
form, with the record helpers of the logic_tables corpus."""
import os
import struct
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'logic_tables'))
from make_corpus import FLOAT, STR, folder, leaf, name  # noqa: E402

FILE = 0


def blob(n, floats):
    b = struct.pack('<%df' % len(floats), *floats)
    return FILE, name(n) + struct.pack('<I', len(b)) + b


def sound(fn, sl, vo=None):
    fields = [leaf(STR, 'fn', fn), leaf(STR, 'sl', sl)]
    if vo is not None:
        fields.append(leaf(FLOAT, 'vo', vo))
    return folder('s', fields)


def loop(n, vol, fade, *sounds):
    return [leaf(STR, 'n', n), leaf(FLOAT, '0', vol), leaf(FLOAT, '1', fade), blob('p', [1, 2, 3])] + list(sounds)


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(here, exist_ok=True)
    ambs = folder('ambs', loop('sounds/wind.ogg', 0.4, 2.5, sound('sounds/crow.ogg', '2:8', 0.3),
                               sound('', '4'), sound('sounds/owl.ogg', '3,10,20')))
    plain = folder('ambs', [sound('sounds/frog.ogg', '1:2:9'), leaf(STR, 'n', 'x'), sound('a', '1:0:5')])
    zone = folder('z', [blob('po', [10, 20]), leaf(FLOAT, 'ra', 5.0),
                        folder('am', loop('sounds/brook.ogg', 0.6, 2.0, sound('sounds/frog.ogg', '9:2:1,-1.5,1.2.3')))])
    seeds = {
        'loop_set.bin': folder('', [ambs]),
        'plain_set.bin': folder('', [plain]),
        'zones.bin': folder('', [ambs, folder('ambland', [zone, folder('z', []), leaf(FLOAT, 'stray', 1.0)])]),
    }
    for file, (_, body) in seeds.items():
        with open(os.path.join(here, file), 'wb') as f:
            f.write(body)


if __name__ == '__main__':
    main()
