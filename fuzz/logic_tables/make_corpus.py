#!/usr/bin/env python3
"""Writes the seed inputs of the logic_tables fuzz target: small content trees in the
settings-tree record form (folder: flags, name, count, type codes, children)."""
import os
import struct

FOLDER, STR, INT, UINT, FLOAT = 1, 3, 4, 5, 6


def name(n):
    b = n.encode()
    return struct.pack('<I', len(b)) + b


def leaf(kind, n, v):
    if kind == STR:
        b = v.encode()
        return kind, name(n) + struct.pack('<I', len(b)) + b
    fmt = {INT: '<i', UINT: '<I', FLOAT: '<f'}[kind]
    return kind, name(n) + struct.pack(fmt, v)


def folder(n, children):
    body = struct.pack('<I', 2) + name(n) + struct.pack('<I', len(children))
    body += b''.join(struct.pack('<I', k) for k, _ in children)
    body += b''.join(rec for _, rec in children)
    return FOLDER, body


def record(*fields):
    return folder('', list(fields))


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(here, exist_ok=True)
    elements = folder('elements', [record(leaf(UINT, 'id', 30), leaf(STR, 'name', 'water')),
                                   record(leaf(UINT, 'id', 10), leaf(STR, 'name', 'fire')),
                                   leaf(INT, 'junk', 1)])
    classes = folder('char_class', [record(
        leaf(UINT, 'id', 4), leaf(STR, 'name', 'Knight'),
        folder('properties', [record(leaf(STR, 'name', 'hp'), leaf(FLOAT, 'value', 5.0))]),
        folder('appearances', [record(leaf(INT, 'hairColor', 3))]),
        folder('talentTree', [record(leaf(STR, 'name', 'Fire'), folder('talents', [leaf(UINT, '', 7)]),
                                     folder('groups', [record(leaf(INT, 'req', 2))]))]))])
    lists = [folder('__tabs', [folder('Kind', [leaf(UINT, 'a', 1), leaf(UINT, 'b', 2)])]),
             folder('named_rules', [record(leaf(STR, 'Name', 'q'), leaf(STR, 'ArgumentNames', 'a'),
                                           leaf(STR, 'Use', '<s><EXPR>a + r(1, 2)</EXPR></s>'))]),
             folder('premiums', [record(leaf(INT, 'days', 30), leaf(INT, 'cost', 300))]),
             folder('slotPrice', [record(leaf(INT, 'first', 3), leaf(INT, 'second', 5)),
                                  record(leaf(INT, 'first', -2), leaf(INT, 'second', 2))]),
             folder('config', [record(leaf(FLOAT, 'DIALOG_DISTANCE', 4.0), leaf(INT, 'MAX_ACTIVE_QUESTS', 9))])]
    item_classes = folder('item_class', [record(leaf(UINT, 'id', 5), leaf(INT, 'weaponType', 2)),
                                         record(leaf(UINT, 'id', 3), leaf(STR, 'icon', 'axe.png'))])
    influence = record(leaf(STR, 'name', 'atk'), leaf(FLOAT, 'value', 1.5), leaf(UINT, 'type', 2),
                       leaf(INT, 'setCounter', 2), leaf(INT, 'grade', 7))
    items = folder('items', [
        record(leaf(UINT, 'id', 1), leaf(INT, 'type0', 3), leaf(INT, 'type1', 256), leaf(UINT, 'type2', 5),
               leaf(INT, 'slotMask', 11), leaf(UINT, 'setId', 9), leaf(INT, 'requiredClassMask', -1),
               leaf(INT, 'requiredSex', 2), folder('influences', [influence])),
        record(leaf(UINT, 'id', 9), leaf(INT, 'type0', 3), leaf(INT, 'type1', 260), leaf(UINT, 'buffId', 2),
               folder('setItems', [leaf(UINT, '', 1), leaf(UINT, '', 1)]), folder('influences', [influence, influence])),
        record(leaf(UINT, 'id', 1994), leaf(INT, 'type0', 4), leaf(INT, 'type1', 269), leaf(UINT, 'type2', 1059),
               folder('properties', [record(leaf(STR, 'name', 'bonus'), leaf(STR, 'expr', 'atk + 1'))]),
               folder('containedItems', [leaf(UINT, '', 1)]))])
    abilities = folder('abilities', [record(
        leaf(UINT, 'id', 10), leaf(UINT, 'class', 1000), leaf(UINT, 'enabled', 1), leaf(UINT, 'useRights', 3),
        leaf(INT, 'options', 4), folder('properties', [record(leaf(STR, 'name', 'cost'), leaf(FLOAT, 'value', 7.0))]))])
    buffs = folder('buffs', [record(leaf(UINT, 'id', 2), leaf(STR, 'Duration', 'Freq * 2'), leaf(FLOAT, 'Freq', 1.5),
                                    leaf(INT, 'level', 3))])
    def place(pid, n):
        return record(leaf(UINT, 'id', pid), folder('points', [record(leaf(FLOAT, 'x', float(k * 7 % 40)),
                                                                      leaf(FLOAT, 'y', float(k)))
                                                               for k in range(n)]))

    def gate(to, kind=0):
        return record(leaf(UINT, 'locationId', to), leaf(FLOAT, 'posX', 1.0), leaf(INT, 'type', kind))

    locations = folder('locations', [
        record(leaf(UINT, 'id', 1), leaf(STR, 'name', 'Port'), folder('gates', [gate(2), gate(3), gate(9), gate(2, -1)]),
               folder('npcs', [record(leaf(UINT, 'id', 8), leaf(FLOAT, 'posX', 2.0))]),
               folder('mobs', [place(4, 14)]), folder('items', [place(5, 3)]), folder('iobjs', [place(6, 1)]),
               leaf(INT, 'boundMaxX', 20), leaf(INT, 'boundMaxY', 10)),
        record(leaf(UINT, 'id', 2), folder('gates', [gate(3), gate(1)])),
        record(leaf(UINT, 'id', 3), folder('gates', [gate(3), gate(2)]),
               folder('npcs', [record(leaf(UINT, 'id', 9))]))])

    def task(kind, **ids):
        return record(leaf(INT, 'type', kind), leaf(INT, 'counter', 3),
                      *[leaf(INT, k, v) for k, v in ids.items()])

    quests = folder('quests', [
        record(leaf(UINT, 'id', 70), leaf(INT, 'type', 1), leaf(UINT, 'npc', 8), leaf(UINT, 'npc2', 9),
               leaf(STR, 'desc', '<player> <level> <class>'), leaf(INT, 'rewardExp', 40), leaf(INT, 'rewardMoney', 5),
               folder('snaps', [record(leaf(UINT, 'id', 1), folder('answers', [
                   record(leaf(UINT, 'id', 11), leaf(UINT, 'transSnapId', 2), leaf(INT, 'action', 6)),
                   record(leaf(UINT, 'id', 12), leaf(INT, 'action', 2))])),
                   record(leaf(UINT, 'id', 2), folder('answers', [record(leaf(UINT, 'id', 13),
                                                                         leaf(UINT, 'transSnapId', 1))]))]),
               folder('tasks', [task(1, mobId=4), task(3, mobId=4, itemId=5), task(3, mobId=7, itemId=5),
                                task(6, iobjId=6, itemId=5), task(6, iobjId=6, itemId=5), task(5, containerId=5),
                                task(9, locationId=2), task(12), task(-1)]),
               folder('rewards', [record(leaf(INT, 'id', 5), leaf(INT, 'quantity', 2), leaf(INT, 'slots', 3),
                                         leaf(INT, 'card0', 4)),
                                  record(leaf(INT, 'id', 6), leaf(INT, 'options', 1), leaf(INT, 'slots', -2))]))])
    creatures = [
        folder('mobs', [record(leaf(UINT, 'id', 4), leaf(STR, 'name', 'Wolf'), folder('race', [leaf(STR, '', 'beast')])),
                        record(leaf(UINT, 'id', 7), leaf(STR, 'name', 'Bear'))]),
        folder('barrels', [record(leaf(UINT, 'id', 1), leaf(INT, 'hitPoint', 5))]),
        folder('pawns', [record(leaf(UINT, 'id', 2), leaf(FLOAT, 'width', 2.0))]),
        folder('totoros', [record(leaf(UINT, 'id', 3), leaf(STR, 'name', 'ignored'), leaf(UINT, 'itemId', 5))]),
        folder('npcs', [record(leaf(UINT, 'id', 8), leaf(STR, 'name', 'Elder'),
                               folder('shopItems', [record(leaf(INT, 'itemId', 5), leaf(UINT, 'cost', 9))])),
                        record(leaf(UINT, 'id', 9))]),
        folder('iobjs', [record(leaf(UINT, 'id', 6), leaf(STR, 'name', 'Altar'))])]
    seeds = {
        'world.bin': folder('', [locations, quests, items] + creatures),
        'items.bin': folder('', [item_classes, items, abilities, buffs, folder('char_class', [record(
            leaf(UINT, 'id', 4), leaf(UINT, 'parentId', 2))])]),
        'empty_root.bin': folder('', []),
        'tables.bin': folder('', [elements, classes, folder('grades', []), folder('iobjs', [record()])]),
        'lists.bin': folder('', lists),
    }
    for file, (_, body) in seeds.items():
        with open(os.path.join(here, file), 'wb') as f:
            f.write(body)


if __name__ == '__main__':
    main()
