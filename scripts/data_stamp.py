"""What a data folder was made from, so that make-data-folder leaves a folder alone when
nothing it reads has changed since it wrote it.

A run records, through an audit hook, every file it reads (the layouts, the sources the
localization table comes from, the font, the schema given, the script it runs as a
subprocess), the source of every module it runs, and every folder of the project it lists
(a file added to a layout folder changes the data too). A module's source counts however
Python loaded it: one run from its cached bytecode opens no source, so the modules are
taken from the code they run and, at the end, from sys.modules. A Python script run as a
subprocess imports out of the hook's sight: the project's modules it imports (from its own
folder and the project's folders on this run's path, and theirs in turn) are read from its
source. When the folder is
written, the stamp keeps, beside the command line, each input's size, time and digest,
each listing, and each output's size and time. The next run with the same command line skips the work
when every input has the same contents (same size and time, or else the same digest),
every listing the same names, and every output is as it was written; anything else
rebuilds the whole folder. A stamp that cannot be read (not JSON, nested deeper than the
reader goes, or of another shape) is out of date, with a line that says so.
"""
import ast
import contextlib
import copy
import hashlib
import json
import os
import site
import sys
import sysconfig
import tempfile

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
        # Compiled copies are no inputs: their sources are.
        self.compiled = os.path.abspath(sys.pycache_prefix) if sys.pycache_prefix else None
        # The interpreter's own library and the packages installed for it are no input of
        # the data: their modules and compiled copies are read as imports happen, and the
        # interpreter's start loads some of them (a .pth file's hook).
        self.library = {os.path.abspath(p) for k, p in sysconfig.get_paths().items()
                        if k in ('stdlib', 'platstdlib', 'purelib', 'platlib')}
        self.library.update(os.path.abspath(p) for p in getattr(site, 'getsitepackages', lambda: [])())
        self.left_out = set()

    def leave_out(self, folder):
        """Files read in the folder are no inputs from now on (a cache of the outputs)."""
        self.left_out.add(os.path.abspath(folder))

    def without(self, folder):
        """A copy that has not seen the files read in, nor the listings of, the folder."""
        other = copy.copy(self)
        other.read = {p for p in self.read if not _inside(p, folder)}
        other.listed = {p for p in self.listed if not _inside(p, folder)}
        return other

    def start(self):
        sys.addaudithook(self._hook)

    def _path(self, value):
        if isinstance(value, int) or value is None:
            return None  # a descriptor: its file was named when it was opened
        try:
            return os.path.abspath(os.fsdecode(value))
        except (TypeError, ValueError):
            return None

    def _add(self, path):
        if path and '__pycache__' not in path.split(os.sep) and \
                not (self.compiled and _inside(path, self.compiled)) and \
                not any(_inside(path, lib) for lib in self.library) and \
                not any(_inside(path, left) for left in self.left_out):
            self.read.add(path)

    def _hook(self, event, args):
        if event == 'open':
            path, mode, flags = args
            if mode is None:  # os.open: only its flags tell
                reading = not (flags & (os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_TRUNC | os.O_APPEND))
            else:
                reading = not any(c in mode for c in 'wax+')
            if reading:
                self._add(self._path(path))
        elif event == 'exec':
            # A module's code about to run names its source, also when it was loaded from
            # the cached bytecode (as scripts loaded as modules by file name are).
            filename = getattr(args[0], 'co_filename', None)
            if isinstance(filename, str) and os.path.isfile(filename):
                self._add(os.path.abspath(filename))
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
                    if _python_source(path):
                        self.read.update(self._imports(path))

    def _imports(self, script):
        """The project's modules a Python script imports, and theirs in turn: looked for in
        its own folder and the project's folders on this run's path, as its run finds them."""
        folders = [os.path.dirname(script)] + [os.path.abspath(p) for p in sys.path
                                                 if p and _inside(os.path.abspath(p), self.root)]
        found, todo = set(), [script]
        while todo:
            source = todo.pop()
            try:
                with open(source, 'rb') as f:
                    tree = ast.parse(f.read(), source)
            except (OSError, SyntaxError, ValueError, RecursionError):
                continue
            for node in ast.walk(tree):
                names = []
                if isinstance(node, ast.Import):
                    names = [a.name for a in node.names]
                elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                    # `from a import b`: b may be a module of package a.
                    names = [node.module] + [node.module + '.' + a.name for a in node.names]
                # A package's own source runs before its modules' (a.b imports a first).
                names = [n.rsplit('.', k)[0] for n in names for k in range(n.count('.'), -1, -1)]
                for name in names:
                    path = _module_file(name, folders)
                    if path and _inside(path, self.root) and path not in found:
                        found.add(path)
                        todo.append(path)
        return found

    def modules(self):
        """Adds the source of every module loaded, those loaded before start() too."""
        for module in list(sys.modules.values()):
            spec = getattr(module, '__spec__', None)
            path = spec.origin if spec is not None and spec.has_location else getattr(module, '__file__', None)
            if isinstance(path, str) and os.path.isfile(path):
                self._add(os.path.abspath(path))


def _python_source(path):
    """Whether the file is a Python script: named .py, or its first line runs python."""
    if path.endswith('.py'):
        return True
    try:
        with open(path, 'rb') as f:
            first = f.readline(200)
    except OSError:
        return False
    return first.startswith(b'#!') and b'python' in first


def _module_file(name, folders):
    """The source of module `name` (a.b.c) in the first folder that has it, with the
    packages on its way; None when no folder does."""
    parts = name.split('.')
    for folder in folders:
        base = os.path.join(folder, *parts)
        for path in (base + '.py', os.path.join(base, '__init__.py')):
            if os.path.isfile(path):
                return os.path.abspath(path)
    return None


def _stat(path):
    st = os.stat(path)
    return [st.st_size, st.st_mtime_ns]


def _table(value, row):
    """A table of paths (none with a NUL, which no file's path holds) to rows."""
    return isinstance(value, dict) and all(isinstance(k, str) and '\0' not in k and row(v) for k, v in value.items())


def _row(value, *kinds):
    return isinstance(value, list) and len(value) == len(kinds) and \
        all(isinstance(v, kind) for v, kind in zip(value, kinds))


def _shape_of_write(stamp):
    """Whether the stamp has the shape write() gives it."""
    return isinstance(stamp, dict) and 'command' in stamp and \
        _table(stamp.get('inputs'), lambda v: _row(v, int, int, str)) and \
        _table(stamp.get('listings'), lambda v: isinstance(v, list) and all(isinstance(n, str) for n in v)) and \
        _table(stamp.get('outputs'), lambda v: _row(v, int, int))


def load(path, then='the folder is written again'):
    """The stamp kept in the file `path`; None when there is none or it cannot be read,
    which is said, with what follows (`then`)."""
    try:
        with open(path, encoding='utf-8') as f:
            stamp = json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError, RecursionError, MemoryError) as e:
        why = str(e) or type(e).__name__
    else:
        if _shape_of_write(stamp):
            return stamp
        why = 'not the shape of a stamp'
    print('make-data-folder: the stamp %s cannot be read (%s): %s' % (path, why, then))
    return None


def holds(stamp, command):
    """Whether what the stamp describes is still what the command would make: it names
    the same command, and no input, listing or output has changed since."""
    if not stamp or stamp['command'] != command:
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
    except OSError:
        return False
    return True


def up_to_date(folder, command):
    """Whether the folder holds what the command would write (its stamp holds)."""
    return holds(load(os.path.join(folder, STAMP)), command)


def forget(folder):
    """Drops the stamp before the folder is written again: a run cut short leaves none."""
    try:
        os.remove(os.path.join(folder, STAMP))
    except FileNotFoundError:
        pass


def write(folder, command, recorder, outputs, also=None):
    """The stamp of a folder just written (write_stamp), in the folder."""
    write_stamp(os.path.join(folder, STAMP), command, recorder, outputs, also)


def write_stamp(path, command, recorder, outputs, also=None):
    """The stamp of outputs just written, into the file `path`: the command, what the
    recorder saw read and listed (less the outputs themselves and what is gone again,
    such as a temporary folder's files), the inputs and listings of the stamp `also`
    (what the outputs were made from when they were copied from elsewhere), and the
    outputs. Written through a file of its own and a rename: a reader sees the whole
    stamp or none."""
    outputs = {os.path.abspath(p) for p in outputs}
    recorder.modules()
    inputs = {}
    known = also['inputs'] if also else {}
    for path_read in sorted((recorder.read | set(known)) - outputs):
        if os.path.isfile(path_read):
            seen = _stat(path_read)
            row = known.get(path_read)
            # A digest just checked is not taken again while the file is as it was.
            inputs[path_read] = seen + [row[2] if row and row[:2] == seen else digest(path_read)]
    listings = {}
    for listed in sorted(recorder.listed | set(also['listings'] if also else ())):
        if os.path.isdir(listed):
            listings[listed] = sorted(os.listdir(listed))
    stamp = {'command': command, 'inputs': inputs, 'listings': listings,
             'outputs': {p: _stat(p) for p in sorted(outputs)}}
    with replacing(path) as f:
        f.write(json.dumps(stamp, indent=0, ensure_ascii=False).encode('utf-8'))


@contextlib.contextmanager
def replacing(path):
    """A file to write that becomes `path` whole once written (through a temporary file of
    its own beside it and a rename), with the mode a new file gets: runs side by side see
    the old file or the new one, never a part, and a failed write leaves no file."""
    handle, part = tempfile.mkstemp(dir=os.path.dirname(path) or '.', prefix='.' + os.path.basename(path) + '.')
    try:
        mask = os.umask(0)
        os.umask(mask)
        os.fchmod(handle, 0o666 & ~mask)
        with os.fdopen(handle, 'wb') as f:
            yield f
        os.replace(part, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(part)
        raise
