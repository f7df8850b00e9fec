#!/usr/bin/env python3
"""Makes a damaged copy of a program folder written by scripts/make-data-folder, as a
user's disk or a bad patch would leave it: one data file left out, cut in half or filled
with random bytes, in the loose folder and in the archive set alike.

Usage: damaged_folder.py <program folder> <copy> <file> <how> [<file> <how>...]

  <file>  a path under data/ ("ui/forms/login.form")
  <how>   missing | half | random (as many random bytes as the file had, from a fixed
          seed, so a case is the same at every run)

The copy's archive set is written again from its loose files, holding the names the
source's set holds (less a file left out), so the client reads the damaged bytes from the
set as it would read a patched one. Everything else (settings, logs) is copied as is.
"""
import json, os, random, shutil, struct, subprocess, sys, tempfile, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ARCHIVE_FILES = ('.toc', 'pack0.dat', 'index1.dat', 'index2.dat')


def archived_names(folder):
    """The file names of the folder's table of contents (zlib-packed or stored)."""
    with open(os.path.join(folder, '.toc'), 'rb') as f:
        record = f.read()
    packing, total, unpacked = struct.unpack_from('<III', record, 24)
    payload = record[36:total]
    toc = zlib.decompress(payload) if packing & 0xFF == 2 else payload
    assert len(toc) == unpacked, 'a table of contents of another packing'
    entries, files = struct.unpack_from('<II', toc, 40)
    sorted_at = 68 + 288 * entries
    names = []
    for i in range(files):
        at = struct.unpack_from('<I', toc, sorted_at + 4 * i)[0]
        length = struct.unpack_from('<H', toc, at + 22)[0]
        names.append(toc[at + 24:at + 24 + length].decode('latin-1'))
    return names


def damage(path, how, seed):
    if how == 'missing':
        os.remove(path)
        return
    with open(path, 'rb') as f:
        data = f.read()
    if how == 'half':
        data = data[:len(data) // 2]
    elif how == 'random':
        data = random.Random(seed).randbytes(len(data))
    else:
        raise SystemExit('unknown damage: ' + how)
    with open(path, 'wb') as f:
        f.write(data)


def main():
    if len(sys.argv) < 5 or len(sys.argv) % 2 == 0:
        raise SystemExit(__doc__)
    source, copy = sys.argv[1:3]
    names = archived_names(source)
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(source, copy, symlinks=True)
    for i in range(3, len(sys.argv), 2):
        damage(os.path.join(copy, 'data', sys.argv[i]), sys.argv[i + 1], seed=i)
    files = []
    for n in names:
        path = os.path.join(copy, 'data', n)
        if os.path.exists(path):
            with open(path, 'rb') as f:
                files.append({'name': n, 'where': 0, 'packing': 2, 'data_hex': f.read().hex()})
    spec = {'packs': ['pack0.dat'], 'index1': 'index1.dat', 'index2': 'index2.dat',
            'index2_reserve': 0, 'index_packing': 2, 'toc_packing': 2, 'files': files}
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, 'spec.json'), 'w') as f:
            json.dump(spec, f)
        subprocess.run([sys.executable, os.path.join(ROOT, 'core/archive/tests/make_archive.py'),
                        os.path.join(tmp, 'spec.json'), os.path.join(tmp, 'set')], check=True)
        for n in ARCHIVE_FILES:
            shutil.copyfile(os.path.join(tmp, 'set', n), os.path.join(copy, n))


if __name__ == '__main__':
    main()
