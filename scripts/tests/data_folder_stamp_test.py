#!/usr/bin/env python3
"""scripts/make-data-folder's stamp: a second run over a folder nothing has changed for
writes nothing; a changed input, listing, output or option makes it write the folder
again, whether Python ran the data makers from their sources or their cached bytecode, in
its own process or in another; a stamp that cannot be read makes it write the folder
again too. With a cache folder the shader table is made once and read back."""
import contextlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.dirname(HERE)
ROOT = os.path.dirname(SCRIPTS)
sys.path.insert(0, SCRIPTS)
import data_stamp  # noqa: E402

SCHEMA = '<schema>first</schema>\n'


def make(folder, schema, *options, scripts=SCRIPTS, env=None, said=None):
    """Whether the run found the folder up to date; what it printed goes to said."""
    run = subprocess.run([sys.executable, os.path.join(scripts, 'make-data-folder'), *options, folder, schema],
                         capture_output=True, text=True, timeout=600, env=env)
    assert run.returncode == 0, run.stdout + run.stderr
    if said is not None:
        said.extend(run.stdout.splitlines() + run.stderr.splitlines())
    return 'is up to date' in run.stdout


def mtimes(folder):
    return {os.path.join(d, n): os.stat(os.path.join(d, n)).st_mtime_ns
            for d, _, names in os.walk(folder) for n in names}


class DataFolderStamp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='data_stamp_')
        cls.folder = os.path.join(cls.work, 'app')
        cls.schema = os.path.join(cls.work, 'schema.xml')
        with open(cls.schema, 'w') as f:
            f.write(SCHEMA)
        cls.first = make(cls.folder, cls.schema)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def stamp(self):
        with open(os.path.join(self.folder, data_stamp.STAMP), encoding='utf-8') as f:
            return json.load(f)

    def command(self, **changed):
        command = {'folder': os.path.abspath(self.folder), 'host': None, 'port': None, 'key': None,
                   'schema': os.path.abspath(self.schema)}
        command.update(changed)
        return command

    def test_a_second_run_writes_nothing(self):
        self.assertFalse(self.first, 'a new folder is written')
        before = mtimes(self.folder)
        self.assertTrue(make(self.folder, self.schema))
        self.assertEqual(mtimes(self.folder), before)

    def test_the_stamp_names_what_the_folder_is_made_from(self):
        stamp = self.stamp()
        inputs = stamp['inputs']
        for name in ('scripts/make-data-folder', 'scripts/data_stamp.py', 'scripts/data_records.py',
                     'scripts/make-interface-data', 'scripts/make-icons', 'scripts/make-shaders',
                     'net/login/layouts/selectCharItem.panel', 'net/session/layouts/hint.form',
                     'app/shell/tests/golden/prm', 'models/anim/tests/make_anim_block.py',
                     'core/archive/tests/make_archive.py',  # run as a subprocess
                     'net/login/char_forms.cpp'):  # the built-in texts' source
            self.assertTrue(os.path.join(ROOT, name) in inputs, name)
        self.assertTrue(os.path.abspath(self.schema) in inputs, 'the schema given')
        self.assertTrue('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf' in inputs, 'the font')
        self.assertTrue(os.path.join(ROOT, 'net/login/layouts') in stamp['listings'], 'a layout folder')
        self.assertFalse([p for p in inputs if p.startswith(os.path.abspath(self.folder) + os.sep)],
                         'the outputs are no inputs')
        for name in ('data/ui/rrects.txt', 'data/config/buildPrm', 'pack0.dat', '.toc'):
            self.assertTrue(os.path.join(os.path.abspath(self.folder), name) in stamp['outputs'], name)

    def test_what_changed_since_the_stamp(self):
        folder = os.path.abspath(self.folder)
        layouts = os.path.join(ROOT, 'net/login/layouts')
        rrects = os.path.join(folder, 'data/ui/rrects.txt')

        def other_contents(path):  # another time and digest, as an edit of the file leaves
            def change(stamp):
                stamp['inputs'][path][1:] = [1, '0' * 64]
            return change

        cases = [
            ('nothing', lambda s: None, self.command(), True),
            ('an input touched, its contents the same',
             lambda s: s['inputs'][os.path.join(ROOT, 'scripts/make-interface-data')].__setitem__(1, 1),
             self.command(), True),
            ('a data maker', other_contents(os.path.join(ROOT, 'scripts/make-interface-data')), self.command(), False),
            ('this script', other_contents(os.path.join(ROOT, 'scripts/make-data-folder')), self.command(), False),
            ('a layout', other_contents(os.path.join(ROOT, 'net/login/layouts/selectCharItem.panel')),
             self.command(), False),
            ('the subprocess', other_contents(os.path.join(ROOT, 'core/archive/tests/make_archive.py')),
             self.command(), False),
            ('the font', other_contents('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'), self.command(), False),
            ('a file added to a layout folder', lambda s: s['listings'][layouts].pop(), self.command(), False),
            ('an input gone', lambda s: s['inputs'].__setitem__('/nonexistent/input', [1, 1, '0' * 64]),
             self.command(), False),
            ('an output changed', lambda s: s['outputs'][rrects].__setitem__(0, 1), self.command(), False),
            ('another port', lambda s: None, self.command(port=9000), False),
            ('another schema', lambda s: None, self.command(schema='/elsewhere/schema.xml'), False),
        ]
        kept = self.stamp()
        path = os.path.join(folder, data_stamp.STAMP)
        try:
            for what, change, command, fresh in cases:
                stamp = json.loads(json.dumps(kept))
                change(stamp)
                with open(path, 'w', encoding='utf-8') as f:
                    json.dump(stamp, f)
                self.assertEqual(data_stamp.up_to_date(folder, command), fresh, what)
        finally:
            with open(path, 'w', encoding='utf-8') as f:
                json.dump(kept, f)

    def test_a_changed_input_or_a_lost_output_writes_the_folder_again(self):
        schema_out = os.path.join(self.folder, 'data/config/schema.xml')
        rrects = os.path.join(self.folder, 'data/ui/rrects.txt')
        try:
            with open(self.schema, 'w') as f:
                f.write(SCHEMA.replace('first', 'other'))  # the same size
            self.assertFalse(make(self.folder, self.schema))
            with open(schema_out) as f:
                self.assertEqual(f.read(), SCHEMA.replace('first', 'other'))
            os.remove(rrects)
            self.assertFalse(make(self.folder, self.schema))
            self.assertTrue(os.path.isfile(rrects))
            self.assertTrue(make(self.folder, self.schema), 'up to date again')
        finally:
            with open(self.schema, 'w') as f:
                f.write(SCHEMA)
            make(self.folder, self.schema)

    def test_a_failed_run_leaves_no_stamp(self):
        other = os.path.join(self.work, 'failed')
        shutil.copytree(self.folder, other)
        missing = os.path.join(self.work, 'missing.xml')
        run = subprocess.run([sys.executable, os.path.join(SCRIPTS, 'make-data-folder'), other, missing],
                             capture_output=True, text=True, timeout=600)
        self.assertNotEqual(run.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(other, data_stamp.STAMP)))
        self.assertFalse(make(other, self.schema), 'written again')


    def test_a_stamp_that_cannot_be_read_writes_the_folder_again(self):
        folder = os.path.abspath(self.folder)
        path = os.path.join(folder, data_stamp.STAMP)
        kept = self.stamp()
        shapes = [
            ('not JSON', '{"command": '),
            ('not a table', '[]'),
            ('listings that are a list', dict(kept, listings=[])),
            ('no outputs', {k: v for k, v in kept.items() if k != 'outputs'}),
            ('an input without its digest', dict(kept, inputs={p: v[:2] for p, v in kept['inputs'].items()})),
            ('an output time that is text', dict(kept, outputs={p: [v[0], str(v[1])] for p, v in kept['outputs'].items()})),
            ('brackets nested deeper than the reader goes', '[' * 100000 + ']' * 100000),
            ('a listing of a path the system cannot take', dict(kept, listings={'/no\u0000where': []})),
        ]
        try:
            for what, stamp in shapes:
                with self.subTest(what):
                    with open(path, 'w', encoding='utf-8') as f:
                        f.write(stamp if isinstance(stamp, str) else json.dumps(stamp))
                    said = io.StringIO()
                    with contextlib.redirect_stdout(said):
                        self.assertFalse(data_stamp.up_to_date(folder, self.command()))
                    lines = said.getvalue().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], r'^make-data-folder: the stamp %s cannot be read \(.+\): '
                                               r'the folder is written again$' % re.escape(path))
            # The whole script on one of them: the folder written again, without a traceback.
            with open(path, 'w', encoding='utf-8') as f:
                json.dump(dict(kept, listings=[]), f)
            said = []
            self.assertFalse(make(self.folder, self.schema, said=said))
            self.assertEqual(len(said), 1, said)
            self.assertIn('cannot be read', said[0])
            self.assertTrue(make(self.folder, self.schema), 'up to date again')
        finally:
            with open(path, 'w', encoding='utf-8') as f:
                json.dump(kept, f)


class MakerInASubprocess(unittest.TestCase):
    """A data maker run as a subprocess (as make-data-folder runs the archive builder):
    the project's modules it imports, from its own folder and a package there, and theirs
    in turn, are inputs; the interpreter's own library and what is outside the project
    are not."""

    RUN = """\
import json, subprocess, sys
sys.path.insert(0, sys.argv[1])
import data_stamp
recorder = data_stamp.Recorder(sys.argv[2])
recorder.start()
subprocess.run([sys.executable, sys.argv[3]], check=True)
print(json.dumps(sorted(recorder.read)))
"""

    def test_the_imports_of_a_maker_run_as_a_subprocess_are_inputs(self):
        with tempfile.TemporaryDirectory() as work:
            project = os.path.join(work, 'project')
            tools = os.path.join(project, 'tools')
            outside = os.path.join(work, 'outside')
            for folder in (os.path.join(tools, 'shapes'), outside):
                os.makedirs(folder)
            files = {
                os.path.join(tools, 'maker.py'): 'import json\nimport helper\nfrom shapes import square\n',
                os.path.join(tools, 'helper.py'): 'from shapes.round import circle\n',
                os.path.join(tools, 'shapes', '__init__.py'): '',
                os.path.join(tools, 'shapes', 'square.py'): '',
                os.path.join(tools, 'shapes', 'round.py'): 'circle = 1\n',
                os.path.join(tools, 'unrelated.py'): '',
            }
            for path, text in files.items():
                with open(path, 'w') as f:
                    f.write(text)
            run = subprocess.run([sys.executable, '-c', self.RUN, SCRIPTS, project, os.path.join(tools, 'maker.py')],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            read = set(json.loads(run.stdout.splitlines()[-1]))
            for name in ('maker.py', 'helper.py', 'shapes/__init__.py', 'shapes/square.py', 'shapes/round.py'):
                self.assertIn(os.path.join(tools, name), read, name)
            self.assertNotIn(os.path.join(tools, 'unrelated.py'), read)
            self.assertFalse([p for p in read if not p.startswith(project + os.sep)], 'only the project\'s files')


class CachedBytecode(unittest.TestCase):
    """Python runs a data maker from its cached bytecode once it has compiled it, without
    opening its source: the stamp names the source all the same, so a change to the maker
    writes the folder again. The project's scripts are copied into a project of links to
    the rest, where a maker can change; the bytecode goes to a folder of its own."""

    def setUp(self):
        work = tempfile.mkdtemp(prefix='data_stamp_cached_')
        self.addCleanup(shutil.rmtree, work)
        self.project = os.path.join(work, 'project')
        os.mkdir(self.project)
        for name in os.listdir(ROOT):
            if name in ('scripts', 'build', '.git'):
                continue
            os.symlink(os.path.join(ROOT, name), os.path.join(self.project, name))
        self.scripts = os.path.join(self.project, 'scripts')
        shutil.copytree(SCRIPTS, self.scripts, ignore=shutil.ignore_patterns('__pycache__', 'tests'))
        self.folder = os.path.join(work, 'app')
        self.schema = os.path.join(work, 'schema.xml')
        with open(self.schema, 'w') as f:
            f.write(SCHEMA)
        self.cache = os.path.join(work, 'bytecode')
        self.env = {k: v for k, v in os.environ.items() if k not in ('PYTHONDONTWRITEBYTECODE', 'PYTHONPYCACHEPREFIX')}
        self.env['PYTHONPYCACHEPREFIX'] = self.cache

    def make(self):
        return make(self.folder, self.schema, scripts=self.scripts, env=self.env)

    def test_a_maker_run_from_its_bytecode_is_an_input(self):
        self.assertFalse(self.make(), 'a new folder is written')
        self.assertTrue(os.path.isdir(self.cache), 'the makers were compiled')
        data_stamp.forget(self.folder)
        self.assertFalse(self.make(), 'written again, the makers from their bytecode')
        with open(os.path.join(self.folder, data_stamp.STAMP), encoding='utf-8') as f:
            inputs = json.load(f)['inputs']
        for name in ('scripts/make-icons', 'scripts/make-shaders', 'scripts/make-model-data',
                     'scripts/make-interface-data', 'scripts/make-location-data', 'scripts/data_records.py',
                     'scripts/data_stamp.py', 'models/anim/tests/make_anim_block.py'):
            self.assertTrue(os.path.join(self.project, name) in inputs, name)
        self.assertFalse([p for p in inputs if p.startswith(self.cache + os.sep)], 'no compiled copy is an input')
        self.assertTrue(self.make(), 'up to date')
        with open(os.path.join(self.scripts, 'make-icons'), 'a') as f:
            f.write('# another icon set\n')
        self.assertFalse(self.make(), 'a changed maker writes the folder again')
        self.assertTrue(self.make(), 'up to date again')


class DataFolderCache(unittest.TestCase):
    """--cache: the shader table is made once and read back while the files it is made
    from are unchanged; the folder is the one made without the cache."""

    def test_a_folder_made_through_the_cache_is_the_folder_made_without_it(self):
        work = tempfile.mkdtemp(prefix='data_cache_')
        try:
            cache = os.path.join(work, 'cache')
            folders = [os.path.join(work, name) for name in ('plain', 'filling', 'reading')]
            make(folders[0], '')
            make(folders[1], '', '--cache', cache)
            self.assertEqual(sorted(re.sub('-[0-9a-f]{32}', '', n) for n in os.listdir(cache)),
                             ['compiled_shaders.bin', 'content.bin', 'content.json'],
                             'the table, the content and its stamp; no file of a write left')
            make(folders[2], '', '--cache', cache)

            def files(folder):
                found = {}
                for d, _, names in os.walk(folder):
                    for n in names:
                        if n != data_stamp.STAMP:
                            with open(os.path.join(d, n), 'rb') as f:
                                found[os.path.relpath(os.path.join(d, n), folder)] = f.read()
                return found
            plain = files(folders[0])
            self.assertIn(os.path.join('data', 'compiled_shaders.bin'), plain)
            self.assertEqual(files(folders[1]), plain)
            self.assertEqual(files(folders[2]), plain)
        finally:
            shutil.rmtree(work)

    def test_a_changed_input_makes_the_entry_again(self):
        module = load_maker()
        work = tempfile.mkdtemp(prefix='data_cache_')
        try:
            inputs = [os.path.join(work, 'a.asm'), os.path.join(work, 'b.inc')]
            for path in inputs:
                with open(path, 'w') as f:
                    f.write(os.path.basename(path))
            made = []

            def make_table():
                made.append(1)
                return b'table %d' % len(made)
            cache = os.path.join(work, 'cache')
            self.assertEqual(module.cached(None, 't.bin', inputs, make_table), b'table 1', 'no cache: made')
            self.assertEqual(module.cached(None, 't.bin', inputs, make_table), b'table 2', 'no cache: made again')
            self.assertEqual(module.cached(cache, 't.bin', inputs, make_table), b'table 3')
            self.assertEqual(module.cached(cache, 't.bin', inputs, make_table), b'table 3', 'read back')
            with open(inputs[1], 'a') as f:
                f.write(' changed')
            self.assertEqual(module.cached(cache, 't.bin', inputs, make_table), b'table 4', 'an input changed')
            os.rename(inputs[0], os.path.join(work, 'c.asm'))
            inputs[0] = os.path.join(work, 'c.asm')
            self.assertEqual(module.cached(cache, 't.bin', inputs, make_table), b'table 5', 'an input renamed')
            self.assertEqual(module.cached(cache, 't.bin', inputs, make_table), b'table 5')
        finally:
            shutil.rmtree(work)


class DataFolderContentCache(unittest.TestCase):
    """--cache: everything but config/buildPrm is made once and read back while nothing it
    was made from changed; a folder written from it is the one made without the cache, and
    its stamp names what the content was made from. The scripts are copied into a project
    of links to the rest, where a maker can change."""

    def setUp(self):
        work = tempfile.mkdtemp(prefix='data_content_cache_')
        self.addCleanup(shutil.rmtree, work)
        self.work = work
        project = os.path.join(work, 'project')
        os.mkdir(project)
        for name in os.listdir(ROOT):
            if name not in ('scripts', 'build', '.git'):
                os.symlink(os.path.join(ROOT, name), os.path.join(project, name))
        self.scripts = os.path.join(project, 'scripts')
        shutil.copytree(SCRIPTS, self.scripts, ignore=shutil.ignore_patterns('__pycache__', 'tests'))
        self.cache = os.path.join(work, 'cache')

    def make(self, name, *options):
        folder = os.path.join(self.work, name)
        make(folder, '', '--login-port', '7001', *options, scripts=self.scripts)
        return folder

    def entry(self, ext):
        found = [n for n in os.listdir(self.cache) if n.startswith('content-') and n.endswith(ext)]
        self.assertEqual(len(found), 1, found)
        return os.path.join(self.cache, found[0])

    def files(self, folder):
        """The folder's files (less its stamp) by name, each by its digest."""
        found = {}
        for d, _, names in os.walk(folder):
            for n in names:
                if n != data_stamp.STAMP:
                    found[os.path.relpath(os.path.join(d, n), folder)] = data_stamp.digest(os.path.join(d, n))
        return found

    def inputs(self, folder):
        with open(os.path.join(folder, data_stamp.STAMP), encoding='utf-8') as f:
            return json.load(f)['inputs']

    def test_the_content_follows_what_it_is_made_from(self):
        self.make('first', '--cache', self.cache)
        made = os.stat(self.entry('.bin')).st_mtime_ns
        second = self.make('second', '--cache', self.cache)
        self.assertEqual(os.stat(self.entry('.bin')).st_mtime_ns, made, 'read back, not made again')
        # The folder written from the entry is the one written as the entry was made (which
        # is the one made without the cache: DataFolderCache).
        self.assertEqual(self.files(second), self.files(os.path.join(self.work, 'first')))
        icons = os.path.join(self.scripts, 'make-icons')
        self.assertIn(icons, self.inputs(second), 'a folder from the cache names what its content was made from')
        self.assertNotIn(self.cache, ' '.join(self.inputs(second)), 'the cache is no input')
        # A folder made from the cache is out of date once a maker of its content changed.
        with open(os.path.join(second, data_stamp.STAMP), encoding='utf-8') as f:
            command = json.load(f)['command']
        self.assertTrue(data_stamp.up_to_date(second, command))
        with open(icons, 'a', encoding='utf-8') as f:
            f.write('# another icon set\n')
        self.assertFalse(data_stamp.up_to_date(second, command))

        # A maker that changes what it makes: the content is made again.
        maker = os.path.join(self.scripts, 'make-data-folder')
        with open(maker, encoding='utf-8') as f:
            text = f.read()
        self.assertIn("wav([880.0], 0.08, level=8000)", text)
        with open(maker, 'w', encoding='utf-8') as f:
            f.write(text.replace("wav([880.0], 0.08, level=8000)", "wav([880.0], 0.08, level=9000)"))
        changed = self.files(self.make('changed', '--cache', self.cache))
        button = os.path.join('data', 'sounds', 'button.wav')
        before = self.files(second)
        self.assertNotEqual(changed[button], before[button])
        self.assertEqual({n for n in changed if changed[n] != before[n]}, {button}, 'the one file the change makes')

        # An entry cut short (its stamp kept, as a run stopped between the two might leave
        # it after a crash of the disk): made again, never read as it is.
        with open(self.entry('.bin'), 'r+b') as f:
            f.truncate(os.path.getsize(self.entry('.bin')) // 2)
        self.assertEqual(self.files(self.make('after_cut', '--cache', self.cache)), changed)


    def test_an_entry_of_another_shape_is_no_content(self):
        module = load_maker()
        path = os.path.join(self.work, 'entry.bin')
        with open(path, 'wb') as f:
            module.write_content(f, {'a/b.txt': b'ab', 'c': b''}, {'s.wav': b'RIFF'})
        self.assertEqual(module.read_content(path), ({'a/b.txt': b'ab', 'c': b''}, {'s.wav': b'RIFF'}))
        with open(path, 'rb') as f:
            whole = f.read()
        magic = len(module.CONTENT_MAGIC)
        for what, data in (('cut in the last file', whole[:-1]), ('cut in a name', whole[:magic + 7]),
                           ('another kind', whole[:magic] + b'\x07' + whole[magic + 1:]),
                           ('another format', b'x' + whole[1:]), ('a name not UTF-8', whole[:magic + 5] + b'\xff' +
                                                                     whole[magic + 6:])):
            with self.subTest(what):
                with open(path, 'wb') as f:
                    f.write(data)
                self.assertIsNone(module.read_content(path))


def load_maker():
    """make-data-folder as a module (its file name does not end in .py)."""
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader('make_data_folder', os.path.join(SCRIPTS, 'make-data-folder'))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader('make_data_folder', loader))
    loader.exec_module(module)
    return module


if __name__ == '__main__':
    unittest.main(verbosity=2)
