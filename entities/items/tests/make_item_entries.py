#!/usr/bin/env python3
"""Writes item_entries.inc: item entries as the server sends them, for the item record
tests. Run from this folder: ./make_item_entries.py > item_entries.inc"""
import struct


def entry(type_id, count, flags, cards, dynamic=()):
    data = struct.pack('<ihIH', type_id, count, flags, len(cards))
    data += struct.pack('<%dI' % len(cards), *cards)
    data += struct.pack('<%df' % len(dynamic), *dynamic)
    return data


def emit(name, data):
    body = ', '.join('0x%02x' % b for b in data)
    print('inline const std::vector<std::uint8_t> %s = {%s};' % (name, body))


print('// Written by make_item_entries.py.')
# A plain item with two card slots, one of them holding the earth card.
emit('kPlainEntry', entry(100, 7, 0x100, [1995, 0]))
# Equipment with one card and its three dynamic values.
emit('kEquipEntry', entry(200, 1, 0x2, [33], [1.5, -2.0, 3.0]))
# A chat link of that equipment: one marker per card slot ('c' filled), a 0, the entry.
emit('kEquipLink', b'c\0' + entry(200, 1, 0x2, [33], [1.5, -2.0, 3.0]))
# A list of the two entries.
emit('kEntryList', struct.pack('<H', 2) + entry(100, 7, 0x100, [1995, 0]) + entry(200, 1, 0x2, [33], [1.5, -2.0, 3.0]))
