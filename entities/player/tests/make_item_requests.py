#!/usr/bin/env python3
"""Writes item_requests.inc: the item requests as the server must receive them, for the
player's item operation tests. Run from this folder: ./make_item_requests.py > item_requests.inc"""
import struct

CQ_ITEM_EXCHANGE, CQ_ITEM_USE, CQ_STACK_JOIN, CQ_STACK_SPLIT = 105, 106, 131, 132


def place(kind, page, slot):
    return kind << 24 | page << 16 | slot


def frame(message_id, *values):
    body = struct.pack('<%dI' % len(values), *values)
    return struct.pack('<HH', 4 + len(body), message_id) + body


def emit(name, data):
    body = ', '.join('0x%02x' % b for b in data)
    print('inline const std::vector<std::uint8_t> %s = {%s};' % (name, body))


print('// Written by make_item_requests.py.')
# Bag page 0 slot 1 moved onto bag page 0 slot 2.
emit('kExchangeFrame', frame(CQ_ITEM_EXCHANGE, place(2, 0, 1), place(2, 0, 2)))
# The usable item of bag page 2 slot 3 used.
emit('kUseFrame', frame(CQ_ITEM_USE, place(2, 2, 3)))
# The stack of bag page 0 slot 1 joined onto bag page 0 slot 2.
emit('kJoinFrame', frame(CQ_STACK_JOIN, place(2, 0, 2), place(2, 0, 1)))
# Three of the stack of bag page 0 slot 1 split onto bag page 0 slot 2.
emit('kSplitFrame', frame(CQ_STACK_SPLIT, place(2, 0, 2), place(2, 0, 1), 3))
