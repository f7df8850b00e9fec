"""The writers the sample data scripts share (make-data-folder, make-location-data,
make-model-data, run-client): the settings tree's binary records, the chunked block, the
packed normal and box faces of the sample meshes, loading another script of the project
and writing a file only when it changes."""
import importlib.machinery
import importlib.util
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_script(name, path):
    """Another script of the project as a module (its file name need not end in .py)."""
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    return module


def write_if_changed(path, data):
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    if os.path.exists(path):
        with open(path, 'rb') as f:
            if f.read() == data:
                return
    with open(path, 'wb') as f:
        f.write(data)


# The chunked block (u32 size, u32 count, (id, offset) pairs, then the chunks; negative ids
# too): the writer of the chunked-block fuzz target's seeds, which every writer shares.
block = load_script('chunked_block_corpus', os.path.join(ROOT, 'fuzz', 'chunked_block', 'make_corpus.py')).block

# ---- Settings-tree records: (type code, record bytes) pairs -----------------------------

FILE, FOLDER, WSTR, STR, INT, UINT, FLOAT, DOUBLE = range(8)


def name_field(name):
    data = name.encode('cp1251')
    return struct.pack('<I', len(data)) + data


def folder_record(name, children):
    """A folder's record: flags (has children), name, count, the children's type codes,
    then their records."""
    flags = 2 if children else 6
    out = struct.pack('<I', flags) + name_field(name) + struct.pack('<I', len(children))
    out += b''.join(struct.pack('<I', code) for code, _ in children)
    return out + b''.join(record for _, record in children)


def folder(name, children):
    return FOLDER, folder_record(name, children)


def root(children):
    """A settings-tree file: the unnamed folder at its root."""
    return folder_record('', children)


def blob(name, data):
    return FILE, name_field(name) + struct.pack('<I', len(data)) + data


def u32(name, value):
    return UINT, name_field(name) + struct.pack('<I', value)


def i32(name, value):
    return INT, name_field(name) + struct.pack('<i', value)


def f32(name, value):
    return FLOAT, name_field(name) + struct.pack('<f', value)


def text(name, value):
    data = value.encode('cp1251')
    return STR, name_field(name) + struct.pack('<I', len(data)) + data


def default_server_key():
    """The servers' public key text the client has built in as the setting's default,
    whose private half the project's servers hold (net/link/rsa.cpp)."""
    import re
    with open(os.path.join(ROOT, 'net', 'link', 'rsa.cpp'), encoding='utf-8') as f:
        body = f.read().split('kDefaultServerPublicKeyText[] =', 1)[1].split(';', 1)[0]
    return ''.join(re.findall(r'"([^"]*)"', body))


# ---- Meshes ------------------------------------------------------------------------------

def packed_normal(n):
    """Two shorts: x x 32767, and y x 16383.5 + 16383.5 carrying the sign of z."""
    x, y, z = n
    s1 = int(round(y * 16383.5 + 16383.5))
    return struct.pack('<hh', int(round(x * 32767)), -s1 if z < 0 else s1)


# Faces of a box: normal, and the four corners as (x, y, z) picks of min (0) and max (1),
# counter-clockwise seen from outside; the bottom face last.
BOX_FACES = [((1, 0, 0), [(1, 0, 0), (1, 1, 0), (1, 1, 1), (1, 0, 1)]),
             ((-1, 0, 0), [(0, 1, 0), (0, 0, 0), (0, 0, 1), (0, 1, 1)]),
             ((0, 1, 0), [(1, 1, 0), (0, 1, 0), (0, 1, 1), (1, 1, 1)]),
             ((0, -1, 0), [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)]),
             ((0, 0, 1), [(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]),
             ((0, 0, -1), [(0, 1, 0), (1, 1, 0), (1, 0, 0), (0, 0, 0)])]
