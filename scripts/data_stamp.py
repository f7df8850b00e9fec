"""What a data folder was made from, so that make-data-folder leaves a folder alone when
nothing it reads has changed since it wrote it.

A run records, through an audit hook, every file it reads (the scripts and the modules
they load, the layouts, the sources the localization table comes from, the font, the
schema given, the script it runs as a subprocess) and every folder of the project it lists
(a file added to a layout folder changes the data too). When the folder is written, the
stamp keeps, beside the command line, each input's size, time and digest, each listing,
and each output's size and time. The next run with the same command line skips the work
when every input has the same contents (same size and time, or else the same digest),
every listing the same names, and every output is as it was written; anything else
rebuilds the whole folder.
"""
import hashlib
import json
import os
import sys
import sysconfig

STAMP = '.data-inputs.json'


def digest(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def _inside(path, folder):
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


class Recorder:
    """The files read and the project's folders listed since start(), by absolute path."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.read = set()
        self.listed = set()
        # The interpreter's own library is no input of the data: its modules and their
        # compiled copies are read as imports happen.
        self.library = {os.path.abspath(p) for k, p in sysconfig.get_paths().items()
                        if k in ('stdlib', 'platstdlib', 'purelib', 'platlib')}

    def start(self):
        sys.addaudithook(self._hook)

    def _path(self, value):
        if isinstance(value, int) or value is None:
            return None  # a descriptor: its file was named when it was opened
        try:
            return os.path.abspath(os.fsdecode(value))
        except (TypeError, ValueError):
            return None

    def _hook(self, event, args):
        if event == 'open':
            path, mode, flags = args
            if mode is None:  # os.open: only its flags tell
                reading = not (flags & (os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_TRUNC | os.O_APPEND))
            else:
                reading = not any(c in mode for c in 'wax+')
            path = self._path(path)
            if reading and path and '__pycache__' not in path.split(os.sep) and \
                    not any(_inside(path, lib) for lib in self.library):
                self.read.add(path)
        elif event in ('os.listdir', 'os.scandir'):
            path = self._path(args[0] if args and args[0] is not None else '.')
            if path and _inside(path, self.root):
                self.listed.add(path)
        elif event == 'subprocess.Popen':
            # A script run as a subprocess is read there, out of this hook's sight.
            for arg in args[1] if isinstance(args[1], (list, tuple)) else [args[1]]:
                path = self._path(arg) if isinstance(arg, (str, bytes, os.PathLike)) else None
                if path and _inside(path, self.root) and os.path.isfile(path):
                    self.read.add(path)


def _stat(path):
    st = os.stat(path)
    return [st.st_size, st.st_mtime_ns]


def _load(folder):
    try:
        with open(os.path.join(folder, STAMP), encoding='utf-8') as f:
            stamp = json.load(f)
        return stamp if isinstance(stamp, dict) else None
    except (OSError, ValueError):
        return None


def up_to_date(folder, command):
    """Whether the folder holds what the command would write: its stamp names the same
    command, and no input, listing or output has changed since."""
    stamp = _load(folder)
    if not stamp or stamp.get('command') != command:
        return False
    try:
        for path, names in stamp['listings'].items():
            if sorted(os.listdir(path)) != names:
                return False
        for path, (size, mtime, sha) in stamp['inputs'].items():
            if _stat(path) != [size, mtime] and digest(path) != sha:
                return False
        for path, seen in stamp['outputs'].items():
            if _stat(path) != seen:
                return False
    except (OSError, KeyError, TypeError, ValueError):
        return False
    return True


def forget(folder):
    """Drops the stamp before the folder is written again: a run cut short leaves none."""
    try:
        os.remove(os.path.join(folder, STAMP))
    except FileNotFoundError:
        pass


def write(folder, command, recorder, outputs):
    """The stamp of a folder just written: the command, what the recorder saw read and
    listed (less the outputs themselves and what is gone again, such as a temporary
    folder's files) and the outputs."""
    outputs = {os.path.abspath(p) for p in outputs}
    inputs = {}
    for path in sorted(recorder.read - outputs):
        if os.path.isfile(path):
            inputs[path] = _stat(path) + [digest(path)]
    listings = {}
    for path in sorted(recorder.listed):
        if os.path.isdir(path):
            listings[path] = sorted(os.listdir(path))
    stamp = {'command': command, 'inputs': inputs, 'listings': listings,
             'outputs': {path: _stat(path) for path in sorted(outputs)}}
    part = os.path.join(folder, STAMP + '.part')
    with open(part, 'w', encoding='utf-8') as f:
        json.dump(stamp, f, indent=0, ensure_ascii=False)
    os.replace(part, os.path.join(folder, STAMP))
