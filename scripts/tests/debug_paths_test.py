#!/usr/bin/env python3
"""Two clones of a small project built one after the other through one compiler cache,
with the project's debug-path naming (cmake/debug_paths.cmake) and its cache settings
(the Makefile's CCACHE_BASEDIR and CCACHE_NOHASHDIR): the second clone takes the first
one's objects from the cache, and its program still names its own files, a source file
and one the build generated, to addr2line. With GCC and with clang."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

PROJECT = '''cmake_minimum_required(VERSION 3.25)
project(paths LANGUAGES CXX)
find_program(CCACHE_PROGRAM ccache REQUIRED)
include(cmake/debug_paths.cmake)
orv_relative_debug_paths()
orv_ccache_launcher(launcher)
set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
file(WRITE ${PROJECT_BINARY_DIR}/generated.cpp "int thrice(int x) {\\n  return x * 3;\\n}\\n")
add_executable(paths src/paths.cpp ${PROJECT_BINARY_DIR}/generated.cpp)
'''

SOURCE = '''int thrice(int x);
[[gnu::noinline]] int twice(int x) {
  return x * 2;
}
int main(int argc, char**) { return twice(argc) + thrice(argc); }
'''


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    assert done.returncode == 0, ' '.join(command) + '\n' + done.stdout + done.stderr
    return done.stdout


class DebugPathsOfTheBuildingClone(unittest.TestCase):
    def build(self, compiler):
        work = tempfile.mkdtemp(prefix='debug_paths_')
        self.addCleanup(shutil.rmtree, work, True)
        cache = os.path.join(work, 'cache')
        clones = [os.path.join(work, name) for name in ('first', 'second')]
        stats = []
        for clone in clones:
            os.makedirs(os.path.join(clone, 'src'))
            os.makedirs(os.path.join(clone, 'cmake'))
            shutil.copy(os.path.join(ROOT, 'cmake', 'debug_paths.cmake'), os.path.join(clone, 'cmake'))
            with open(os.path.join(clone, 'CMakeLists.txt'), 'w') as f:
                f.write(PROJECT)
            with open(os.path.join(clone, 'src', 'paths.cpp'), 'w') as f:
                f.write(SOURCE)
            env = dict(os.environ, CCACHE_DIR=cache, CCACHE_BASEDIR=clone, CCACHE_NOHASHDIR='1')
            env.pop('CCACHE_DISABLE', None)
            build = os.path.join(clone, 'build', 'release')
            run(['ccache', '--zero-stats'], env=env)
            run(['cmake', '-S', clone, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
                 '-DCMAKE_CXX_COMPILER=' + compiler], env=env)
            run(['cmake', '--build', build], env=env)
            printed = run(['ccache', '--print-stats'], env=env)
            stats.append({k: int(v) for k, v in re.findall(r'^(\w+)\t(\d+)$', printed, re.M)})
        # The first clone is gone: nothing of the second may name it.
        shutil.rmtree(clones[0])
        return clones, stats

    def check(self, compiler):
        (first, second), stats = self.build(compiler)
        hits = lambda s: s.get('direct_cache_hit', 0) + s.get('preprocessed_cache_hit', 0)
        self.assertEqual(hits(stats[0]), 0, stats[0])
        self.assertEqual(hits(stats[1]), 2, 'the second clone did not take the first one\'s objects: %s' % stats[1])
        program = os.path.join(second, 'build', 'release', 'paths')
        with open(program, 'rb') as f:
            self.assertFalse(first.encode() in f.read(), 'the second clone\'s program names the first clone')
        symbols = dict(reversed(line.split()[::2]) for line in run(['nm', '-C', program]).splitlines()
                       if len(line.split()) == 3)
        build = os.path.join(second, 'build', 'release')
        for function, file, line in (('twice(int)', 'src/paths.cpp', 3),
                                     ('thrice(int)', 'build/release/generated.cpp', 2)):
            with self.subTest(function=function):
                said = run(['addr2line', '-e', program, '0x' + symbols[function]]).strip()
                path, number = said.rsplit(':', 1)
                self.assertFalse(os.path.isabs(path), said)
                # Named relative to the build folder: found from there.
                self.assertEqual(os.path.normpath(os.path.join(build, path)), os.path.join(second, file), said)
                self.assertTrue(os.path.exists(os.path.join(build, path)), said)
                self.assertIn(int(number), (line - 1, line), said)

    def test_gcc(self):
        self.check('g++')

    def test_clang(self):
        self.check('clang++')


if __name__ == '__main__':
    unittest.main(verbosity=2)
