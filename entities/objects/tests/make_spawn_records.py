#!/usr/bin/env python3
"""Writes spawn_records.inc: the spawn messages of NPCs (kind 7), barrels (kind 10), pawns
(kind 11), hired merchants (kind 12) and portals (kind 13) as the server sends them (the
payload of SA_INSERT_INTER_PC: the kind, the kind's record, the skipped byte and the
relation word), for the object tests. Run from this folder:
./make_spawn_records.py > spawn_records.inc"""
import struct


def emit(name, data):
    body = ', '.join('0x%02x' % b for b in data)
    print('inline const std::vector<std::uint8_t> %s = {%s};' % (name, body))


def tail(relation):
    return struct.pack('<BI', 0, relation)


def barrel(kind, ident, type_id, level, x, y, layer, yaw, health, max_health, relation=0):
    return (struct.pack('<BIHhffBfii', kind, ident, type_id, level, x, y, layer, yaw, health, max_health) +
            tail(relation))


def portal(ident, record, x, y, layer, yaw, health, max_health, value, location, to_x, to_y):
    return (struct.pack('<BIHffBfiiIIff', 13, ident, record, x, y, layer, yaw, health, max_health, value, location,
                        to_x, to_y) + tail(0))


print('// Written by make_spawn_records.py.')
# Barrel 0x501 of type 3, level 4, at (30, 40) on layer 1, yaw 0, 70 of 90 health.
emit('kBarrelSpawn', barrel(10, 0x501, 3, 4, 30.0, 40.0, 1, 0.0, 70, 90, relation=0x4))
# Pawn 0x502 of type 6, level 2, at (50, 60) on layer 0, yaw 0, 10 of 0 health.
emit('kPawnSpawn', barrel(11, 0x502, 6, 2, 50.0, 60.0, 0, 0.0, 10, 0))
# Portal 0x503 of pawn record 6 at (5, 6), 1 of 1 health, value 99, to location 8 at (160, 160).
emit('kPortalSpawn', portal(0x503, 6, 5.0, 6.0, 0, 0.0, 1, 1, 99, 8, 160.0, 160.0))
# NPC 0x504 of NPC 2 with model 33 at (7, 8), scale 2, quest flags 0x5.
emit('kNpcSpawn', struct.pack('<BIHIffBffI', 7, 0x504, 2, 33, 7.0, 8.0, 0, 0.0, 2.0, 0x5) + tail(0))


def wstr(text):
    raw = text.encode('utf-8') + b'\0'
    return struct.pack('<H', len(raw)) + raw


def totoro(ident, owner, name, end, bits, text):
    return (struct.pack('<BIHI', 12, ident, 1, owner) + wstr(name) + struct.pack('<ffBfiiIq', 10.0, 11.0, 0, 0.0, 50, 40, 2, end) +
            struct.pack('<B', bits) + wstr(text) + struct.pack('<I', 0) + tail(0))


# Hired merchants of type 1 at (10, 11), 40 of 50 health, state 2, contract end 5000 on
# the server clock: the player's own (owner 1) with a banner whose first byte is set,
# another's with a banner, another's without one, and another's with its first byte set.
emit('kTotoroOwn', totoro(0x506, 1, 'Ann', 5000, 1, 'Sale'))
emit('kTotoroForeign', totoro(0x507, 600, '<b>Bob', 5000, 0, 'Sale'))
emit('kTotoroBare', totoro(0x508, 600, 'Cid', 5000, 0, ''))
emit('kTotoroMarked', totoro(0x509, 600, 'Dan', 5000, 1, 'Sale'))
