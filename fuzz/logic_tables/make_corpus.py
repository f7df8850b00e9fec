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
    seeds = {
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
