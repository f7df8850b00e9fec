#!/usr/bin/env python3
"""Writes a seed of the player_messages fuzz target for the messages other than the cooldown
change, as its operations (a head byte: 3 and the message's place in the target's list
shifted by 2, then a u16 length and the body): the player's spawn record of the player
message tests (through SA_REVIVE) followed by a money update, an item gain, a teleport
question, quest notices, a quest update, a timer, a hunt step, a teleport and teleport
points."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'entities', 'player', 'tests'))
import make_player_records as records  # noqa: E402

# Places in the target's message list.
PURSE, ITEM, CLASS, TELEPORT_QUESTION, INFANTA, NOTICE, EXPERIENCE = range(7)
PROPERTY, HUNT, NPC, QUEST, TIMER, ACHIEVEMENT, TELEPORT, POINTS, PVP, QBAR, REVIVE = range(7, 18)


def message(place, payload):
    return struct.pack('<BH', (place << 2) | 3, len(payload)) + payload


def item(type_id, count, flags=0):
    return struct.pack('<ihIH', type_id, count, flags, 0)


def main():
    spawn = b'\0' + records.character(0x77, 1, 4, 'Ann') + records.player_part([(5, 1500)], (1.0, 4.0))
    seed = message(REVIVE, spawn)
    seed += message(PURSE, struct.pack('<BQ', 0, 500))
    seed += message(ITEM, struct.pack('<BI', 1, 0x02000004) + item(501, 3))
    seed += message(TELEPORT_QUESTION, struct.pack('<III', 1, 9, 501))
    seed += message(NOTICE, struct.pack('<BIII', 2, 101, 5, 6) + struct.pack('<H', 1) + item(502, 1))
    seed += message(NOTICE, struct.pack('<BII', 4, 9, 12))
    seed += message(QUEST, struct.pack('<IB', 102, 2) + struct.pack('<ii', 2, 1))
    seed += message(TIMER, struct.pack('<IBI', 7, 1, 30))
    seed += message(HUNT, struct.pack('<ff', 1.0, 1.0))
    seed += message(TELEPORT, struct.pack('<IfffB', 3, 5.0, 6.0, 0.0, 0x11))
    seed += message(POINTS, struct.pack('<BH', 1, 1) + struct.pack('<IIII', 1, 2, 3, 4))
    with open(os.path.join(HERE, 'corpus', 'spawn_and_messages'), 'wb') as f:
        f.write(seed)


if __name__ == '__main__':
    main()
