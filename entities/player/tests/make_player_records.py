#!/usr/bin/env python3
"""Writes player_records.inc: the player's spawn messages (the payload of SA_GAME_STARTED and
of SA_REVIVE: a skipped byte, the character's record, then the player's part) and the
requests the player sends, as the server and the client put them on the wire, for the
player's message tests. Run from this folder:
./make_player_records.py > player_records.inc"""
import struct


def emit(name, data):
    body = ', '.join('0x%02x' % b for b in data)
    print('inline const std::vector<std::uint8_t> %s = {%s};' % (name, body))


def wstr(text):
    raw = text.encode('utf-8') + b'\0'
    return struct.pack('<H', len(raw)) + raw


def character(ident, class_id, level, name):
    """The character's record: no equipment, no guild, no banner, no buffs."""
    return (struct.pack('<IHhBBB', ident, class_id, level, 0, 0, 0) + wstr(name) +
            struct.pack('<iiIffBfBBBBB', 50, 20, 0, 3.0, 4.0, 0, 0.5, 1, 1, 0, 0, 0) +
            struct.pack('<iiiiiif', 0, 0, 0, 0, 100, 50, 4.5) +
            struct.pack('<H', 0) +                      # equipment
            struct.pack('<Qii', 0, 0, 0) + wstr('') +  # guild
            struct.pack('<B', 0) + wstr('') + struct.pack('<I', 0) +  # banner
            struct.pack('<h', 0))                       # buffs


def quest(ident, values):
    return struct.pack('<IB', ident, len(values)) + b''.join(struct.pack('<i', v) for v in values)


def points(entries):
    return struct.pack('<H', len(entries)) + b''.join(struct.pack('<IIII', *p) for p in entries)


def player_part(cooldowns, hunt):
    out = struct.pack('<I', 60)                                   # experience
    # Quest 101 (type 1) in progress and offered, quest 999 unknown, quest 102 (type 0) done.
    out += struct.pack('<i', 3) + quest(101, [0x102]) + quest(999, [3, 5]) + quest(102, [3, 0, 0, 0, 7])
    out += struct.pack('<i', 2) + struct.pack('<IBI', 7, 1, 30) + struct.pack('<IBI', 8, 0, 0)  # timers
    out += struct.pack('<H', 2) + bytes(range(18))                # two skipped 9-byte entries
    out += struct.pack('<H', 2) + struct.pack('<fff', 1, 2, 3) + struct.pack('<fff', 4, 0, 0)  # values 0, 1
    out += struct.pack('<Q', 0x400)                               # privileges
    out += struct.pack('<h', 2) + struct.pack('<HB', 11, 2) + struct.pack('<HB', 12, 0)  # talents
    for ability, ms in cooldowns:
        out += struct.pack('<Hi', ability, ms)
    out += struct.pack('<H', 0)                                   # the end of the cooldowns
    out += struct.pack('<ff', *hunt)
    out += points([(3, 10, 11, 12)])                              # teleportPointsB
    out += points([(4, 20, 21, 22), (0, 0, 0, 0)])                # teleportPointsA
    out += struct.pack('<III', 7, 8, 9)                           # pvpValues
    out += struct.pack("<HHHH", 30, 0, 0, 20)                     # bag pages 0, 2, 3, warehouse
    out += struct.pack('<QQQQ', 1000, 2, 3, 4)                    # purse
    return out


def main():
    print('// Written by make_player_records.py.')
    # Player 0x77 "Ann" of class 1 at level 4; cooldown of ability 5 for 1.5 s, hunt 1 of 4.
    emit('kPlayerSpawn', b'\0' + character(0x77, 1, 4, 'Ann') + player_part([(5, 1500)], (1.0, 4.0)))
    # The same player revived: no cooldowns (the lone 0) and a hunt ratio over 0.
    emit('kPlayerRevive', b'\0' + character(0x77, 1, 4, 'Ann') + player_part([], (1.0, 0.0)))

    # Requests: u16 length, u16 id, payload.
    emit('kConfirmTeleport', struct.pack('<HHI', 8, 245, 0x1234))  # CA_CONFIRM_TELEPORT
    emit('kBeginQuestDialog', struct.pack('<HHI', 8, 124, 101))    # CQ_BEGIN_QUEST_DIALOG
    emit('kLearnNothing', struct.pack('<HH', 4, 113))              # CQ_LEARN_TALENTS, unchanged
    emit('kLearnTwo', struct.pack('<HHHBHB', 10, 113, 11, 3, 13, 1))  # two changed talents


if __name__ == '__main__':
    main()
