#!/usr/bin/env python3
"""Makes a damaged copy of a program folder written by scripts/make-data-folder, as a
user's disk or a bad patch would leave it: one data file left out, cut in half or filled
with random bytes, in the loose folder and in the archive set alike.

Usage: damaged_folder.py [--login-port N] <program folder> <copy> [<file> <how>...]

  <file>  a path under data/ ("ui/forms/login.form"), or a file of the archive set
          beside the program (.toc, pack0.dat, index1.dat, index2.dat)
  <how>   missing | half | random (as many random bytes as the file had, seeded by the
          file's name: a case has the same bytes at every run, alone or among others)
          | nested (an XML file: its first element holds elements nested down to a
          million levels in all)
          | reshaped (a parameter text: its first block, "{ ... }", becomes a list of one
          string, '[ "x" ]': config/buildPrm's first login server so reads
          'logins = [ [ "x" ] ]')
          | uncompilable (an interface script: a text that does not compile, written
          where the file was or, when the folder had none, as a new file)
  --login-port N   the copy's login server port (its config/buildPrm, loose and archived)

The copy's archive set is written again from its loose files, holding the names the
source's set holds (less a file left out), so the client reads the damaged bytes from the
set as it would read a patched one. Everything else (settings, logs) is copied as is.
"""
import json, os, random, re, shutil, struct, subprocess, sys, tempfile, zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ARCHIVE_FILES = ('.toc', 'pack0.dat', 'index1.dat', 'index2.dat')
NESTED_LEVELS = 1000000
UNCOMPILABLE_SCRIPT = b'function shown() {\n  local broken = ;\n}\n'


def first_block(data):
    """Where the text's first block starts and ends (its "{" and the "}" that closes it),
    outside strings and comments."""
    depth, start, at = 0, None, 0
    while at < len(data):
        c = data[at:at + 1]
        if c == b'"':
            at += 1
            while at < len(data) and data[at:at + 1] != b'"':
                at += 2 if data[at:at + 1] == b'\\' else 1
        elif c == b'#':
            while at < len(data) and data[at:at + 1] != b'\n':
                at += 1
        elif c in (b'{', b'['):
            if c == b'{' and start is None:
                start, depth = at, 0
            if start is not None:
                depth += 1
        elif c in (b'}', b']') and start is not None:
            depth -= 1
            if depth == 0:
                return start, at + 1
        at += 1
    raise SystemExit('no block to reshape')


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


def write_new(path, data):
    """Writes a file of its own: the copy's files are links to the source's until then."""
    if os.path.lexists(path):
        os.remove(path)
    with open(path, 'wb') as f:
        f.write(data)


def damage(path, how, name):
    if how == 'missing':
        os.remove(path)
        return
    if how == 'uncompilable':
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_new(path, UNCOMPILABLE_SCRIPT)
        return
    with open(path, 'rb') as f:
        data = f.read()
    if how == 'half':
        data = data[:len(data) // 2]
    elif how == 'random':
        data = random.Random(name).randbytes(len(data))
    elif how == 'nested':
        first = re.search(rb'<[A-Za-z_][^<>]*(?<!/)>', data)
        if not first:
            raise SystemExit('no element to nest in: ' + name)
        levels = NESTED_LEVELS - 1
        data = data[:first.end()] + b'<a>' * levels + b'</a>' * levels + data[first.end():]
    elif how == 'reshaped':
        start, end = first_block(data)
        data = data[:start] + b'[ "x" ]' + data[end:]
    else:
        raise SystemExit('unknown damage: ' + how)
    write_new(path, data)


def main():
    args = sys.argv[1:]
    port = None
    if args[:1] == ['--login-port']:
        port = int(args[1])
        args = args[2:]
    if len(args) < 2 or len(args) % 2 == 1:
        raise SystemExit(__doc__)
    source, copy = args[:2]
    names = archived_names(source)
    shutil.rmtree(copy, ignore_errors=True)
    # Hard links, not copies: a case is made quickly, and every file written in the copy
    # (the damaged ones, the archive set, the client's own) gets a file of its own first.
    shutil.copytree(source, copy, symlinks=True, copy_function=os.link)
    if port is not None:
        path = os.path.join(copy, 'data', 'config', 'buildPrm')
        with open(path, 'rb') as f:
            text = f.read()
        write_new(path, re.sub(rb'port = [0-9]+', b'port = %d' % port, text))
    damaged = [(args[i], args[i + 1]) for i in range(2, len(args), 2)]
    for name, how in damaged:
        if name not in ARCHIVE_FILES:
            damage(os.path.join(copy, 'data', name), how, name)
            if name not in names and how != 'missing':
                names.append(name)  # a file written where the folder had none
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
            with open(os.path.join(tmp, 'set', n), 'rb') as f:
                write_new(os.path.join(copy, n), f.read())
    # The set's own files are damaged as written.
    for name, how in damaged:
        if name in ARCHIVE_FILES:
            damage(os.path.join(copy, name), how, name)


if __name__ == '__main__':
    main()
