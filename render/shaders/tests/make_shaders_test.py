#!/usr/bin/env python3
"""Tests of scripts/make-shaders: each instruction form against tokens written by hand,
the preprocessor of the sources, and the table file read back by a reader of its own
(record size, 36 constant indices, K, V, N, N options of 140 bytes, then V variants of K
register bytes, a u32 code size and the code). Run by render_tests (shader_data_test.cpp);
exits non-zero on a failure."""
import importlib.machinery
import importlib.util
import os
import struct
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def load_make_shaders():
    path = os.path.join(ROOT, 'scripts', 'make-shaders')
    loader = importlib.machinery.SourceFileLoader('make_shaders', path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader('make_shaders', loader))
    loader.exec_module(module)
    return module


ms = load_make_shaders()

# The rows the program treats as vertex-shader rows; all others are pixel-shader rows.
VERTEX_ROWS = {0, 1, 2, 5, 7, 9, 11, 12, 16, 18, 20, 34, 36, 37, 39}


def body(model, line):
    """Tokens of one statement in a shader of the model, without version and end."""
    tokens = ms.assemble('%s\n%s\n' % (model, line))
    return tokens[1:-1]


class Instructions(unittest.TestCase):
    CASES = [
        # (model, statement, tokens)
        ('vs_2_0', 'mov r0, v0', [0x02000001, 0x800F0000, 0x90E40000]),
        ('vs_2_0', 'dp4 oPos.x, v0, c0', [0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000]),
        ('vs_2_0', 'mad r0.xy, -r1.yzww, c4_abs.x, -r2_abs',
         [0x03000004 + 0x01000000, 0x80030000, 0x81F90001, 0xAB000004, 0x8CE40002]),
        ('vs_2_0', 'mul r3.xz, r1.xy, c300', [0x03000005, 0x80050003, 0x80540001, 0xA0E40000 | 300]),
        ('vs_2_0', 'mov oFog, r0.z', [0x02000001, 0xC00F0001, 0x80AA0000]),
        ('vs_2_0', 'mov oPts.x, c1.w', [0x02000001, 0xC0010002, 0xA0FF0001]),
        ('vs_2_0', 'mov oD1, v3', [0x02000001, 0xD00F0001, 0x90E40003]),
        ('vs_2_0', 'mov oT7.xy, v2', [0x02000001, 0xE0030007, 0x90E40002]),
        ('vs_2_0', 'mova a0.x, r0.x', [0x0200002E, 0xB0010000, 0x80000000]),
        ('vs_2_0', 'mov r0, c[a0.x + 4]', [0x03000001, 0x800F0000, 0xA0E42004, 0xB0000000]),
        ('vs_2_0', 'm4x3 r1.xyz, v0, c10[a0.y]', [0x04000015, 0x80070001, 0x90E40000, 0xA0E4200A, 0xB0550000]),
        ('vs_2_0', 'sincos r1.xy, r0.x, c1, c2', [0x04000025, 0x80030001, 0x80000000, 0xA0E40001, 0xA0E40002]),
        ('vs_3_0', 'sincos r1.xy, r0.x', [0x02000025, 0x80030001, 0x80000000]),
        ('vs_2_0', 'rsq r0.w, r0.w', [0x02000007, 0x80080000, 0x80FF0000]),
        ('vs_2_0', 'lit r2, r1', [0x02000010, 0x800F0002, 0x80E40001]),
        ('vs_2_0', 'sgn r0, r1, r2, r3', [0x04000022, 0x800F0000, 0x80E40001, 0x80E40002, 0x80E40003]),
        ('vs_2_0', 'rep i0', [0x01000026, 0xF0E40000]),
        ('vs_2_0', 'endrep', [0x00000027]),
        ('vs_2_0', 'loop aL, i1', [0x0200001B, 0xF0E40800, 0xF0E40001]),
        ('vs_2_0', 'mov r0, c[aL + 2]', [0x03000001, 0x800F0000, 0xA0E42002, 0xF0000800]),
        ('vs_2_0', 'if b3', [0x01000028, 0xE0E40803]),
        ('vs_2_0', 'else', [0x0000002A]),
        ('vs_2_0', 'endif', [0x0000002B]),
        ('vs_2_0', 'ifc_lt r0.x, -c1.y', [0x02040029, 0x80000000, 0xA1550001]),
        ('vs_2_0', 'breakc_ge r0.x, r1.x', [0x0203002D, 0x80000000, 0x80000001]),
        ('vs_2_0', 'dcl_position v0', [0x0200001F, 0x80000000, 0x900F0000]),
        ('vs_2_0', 'dcl_texcoord1 v2', [0x0200001F, 0x80010005, 0x900F0002]),
        ('vs_2_0', 'dcl_blendindices v3', [0x0200001F, 0x80000002, 0x900F0003]),
        ('vs_2_0', 'def c0, 1, 0, 0.5, -2', [0x05000051, 0xA00F0000, 0x3F800000, 0, 0x3F000000, 0xC0000000]),
        ('vs_2_0', 'defi i0, 4, 0, 1, -1', [0x05000030, 0xF00F0000, 4, 0, 1, 0xFFFFFFFF]),
        ('vs_2_0', 'defb b0, true', [0x0200002F, 0xE00F0800, 1]),
        ('vs_3_0', 'dcl_texcoord0 o1.xy', [0x0200001F, 0x80000005, 0xE0030001]),
        ('vs_3_0', 'dcl_position o0', [0x0200001F, 0x80000000, 0xE00F0000]),
        ('vs_3_0', 'mov o[aL + 1], r0', [0x03000001, 0xE00F2001, 0xF0000800, 0x80E40000]),
        ('vs_3_0', 'texldl r0, v1, s0', [0x0300005F, 0x800F0000, 0x90E40001, 0xA0E40800]),
        ('vs_3_0', 'setp_ge p0.x, r0.x, c0.y', [0x0303005E, 0xB0011000, 0x80000000, 0xA0550000]),
        ('vs_3_0', '(p0) add r0, r1, r2', [0x14000002, 0x800F0000, 0xB0E41000, 0x80E40001, 0x80E40002]),
        ('vs_3_0', '(!p0.x) mov r0, r1', [0x13000001, 0x800F0000, 0xBD001000, 0x80E40001]),
        ('vs_3_0', 'breakp p0.y', [0x01000060, 0xB0551000]),
        ('ps_2_0', 'dcl t0.xy', [0x0200001F, 0x80000000, 0xB0030000]),
        ('ps_2_0', 'dcl_pp v1', [0x0200001F, 0x80000000, 0x902F0001]),
        ('ps_2_0', 'dcl_2d s0', [0x0200001F, 0x90000000, 0xA00F0800]),
        ('ps_2_0', 'dcl_cube s3', [0x0200001F, 0x98000000, 0xA00F0803]),
        ('ps_2_0', 'dcl_volume s1', [0x0200001F, 0xA0000000, 0xA00F0801]),
        ('ps_2_0', 'texld r0, t0, s0', [0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800]),
        ('ps_2_0', 'texldp r0, t1, s2', [0x03010042, 0x800F0000, 0xB0E40001, 0xA0E40802]),
        ('ps_2_0', 'texldb r0, r1, s2', [0x03020042, 0x800F0000, 0x80E40001, 0xA0E40802]),
        ('ps_2_0', 'mov_sat oC0, r0', [0x02000001, 0x801F0800, 0x80E40000]),
        ('ps_2_0', 'mul_pp r0.rgb, r0, v0.a', [0x03000005, 0x80270000, 0x80E40000, 0x90FF0000]),
        ('ps_2_0', 'mov oDepth, r0.x', [0x02000001, 0x900F0800, 0x80000000]),
        ('ps_2_0', 'texkill r1', [0x01000041, 0x800F0001]),
        ('ps_2_0', 'cmp r0, -r1, c0, c1', [0x04000058, 0x800F0000, 0x81E40001, 0xA0E40000, 0xA0E40001]),
        ('ps_2_0', 'lrp r0.rgb, v0.a, r1, r2', [0x04000012, 0x80070000, 0x90FF0000, 0x80E40001, 0x80E40002]),
        ('ps_2_0', 'dp2add r0.x, r1, r2, c0.w', [0x0400005A, 0x80010000, 0x80E40001, 0x80E40002, 0xA0FF0000]),
        ('ps_2_0', 'nrm r0.xyz, t1', [0x02000024, 0x80070000, 0xB0E40001]),
        ('ps_2_0', 'pow r0.x, r1.x, c2.w', [0x03000020, 0x80010000, 0x80000001, 0xA0FF0002]),
        ('ps_3_0', 'dcl vPos.xy', [0x0200001F, 0x80000000, 0x90031000]),
        ('ps_3_0', 'dcl vFace', [0x0200001F, 0x80000000, 0x900F1001]),
        ('ps_3_0', 'dcl_texcoord0_centroid v0.xy', [0x0200001F, 0x80000005, 0x90430000]),
        ('ps_3_0', 'dcl_color1 v3', [0x0200001F, 0x8001000A, 0x900F0003]),
        ('ps_3_0', 'dsx r0, v0', [0x0200005B, 0x800F0000, 0x90E40000]),
        ('ps_3_0', 'dsy r0, v0', [0x0200005C, 0x800F0000, 0x90E40000]),
        ('ps_3_0', 'texldd r0, v0, s1, r1, r2',
         [0x0500005D, 0x800F0000, 0x90E40000, 0xA0E40801, 0x80E40001, 0x80E40002]),
        ('ps_3_0', 'mov r0, v[aL]', [0x03000001, 0x800F0000, 0x90E42000, 0xF0000800]),
        ('ps_3_0', 'cmp r0, vFace.x, c0, c1', [0x04000058, 0x800F0000, 0x90001001, 0xA0E40000, 0xA0E40001]),
    ]

    def test_each_form(self):
        for model, line, tokens in self.CASES:
            with self.subTest(line=line):
                self.assertEqual([hex(t) for t in body(model, line)], [hex(t) for t in tokens])

    def test_version_and_end_tokens(self):
        for model, version in [('vs_2_0', 0xFFFE0200), ('vs_3_0', 0xFFFE0300),
                               ('ps_2_0', 0xFFFF0200), ('ps_3_0', 0xFFFF0300)]:
            with self.subTest(model=model):
                self.assertEqual(ms.assemble('; a comment\n  %s // and another\n' % model), [version, 0x0000FFFF])

    def test_errors(self):
        cases = [
            ('vs_2_0', 'frob r0, r1', 'unknown instruction'),
            ('vs_2_0', 'add r0, r1', 'takes 3 operands'),
            ('vs_2_0', 'mov r0, r1.xyzwx', 'bad swizzle'),
            ('vs_2_0', 'mov r0.yx, r1', 'bad write mask'),
            ('vs_2_0', 'mov r0, t0', 't# in a vertex shader'),
            ('vs_2_0', 'mov o0, r0', 'o# outside vs_3_0'),
            ('vs_2_0', 'dcl v0', 'needs a usage'),
            ('vs_2_0', 'dcl_bogus v0', 'unknown usage'),
            ('ps_2_0', 'mov r0, c[a0.x]', 'relative addressing in ps_2_0'),
            ('vs_2_0', 'mov r0, c[4]', 'without a0 or aL'),
            ('vs_2_0', 'def c0, 1, 2', 'four values'),
            ('vs_2_0', 'ifc r0.x, r1.x', 'needs a comparison'),
            ('vs_2_0', 'mov_bogus r0, r1', 'unknown suffix'),
            ('ps_2_0', 'mov r0, -!b0', 'with another modifier'),
            ('vs_2_0', 'mov -r0, r1', 'bad destination'),
        ]
        for model, line, message in cases:
            with self.subTest(line=line):
                with self.assertRaises(ms.AsmError) as e:
                    body(model, line)
                self.assertIn(message, str(e.exception))
        for text in ['', 'mov r0, r1\n', 'vs_1_1\n']:
            with self.subTest(text=text):
                self.assertRaises(ms.AsmError, ms.assemble, text)


class Preprocessor(unittest.TestCase):
    TEXT = '\n'.join([
        'vs_2_0',
        '#if lights == 0',
        'mov r0, c0',
        '#elif lights == 1',
        'mov r0, c1',
        '#else',
        '#for i in range(lights)',
        'add r0, r0, c{10 + i}',
        '#endfor',
        '#endif',
        '#if skip',
        '#empty',
        '#endif',
    ])

    def test_conditions_loops_and_empty_variants(self):
        self.assertEqual(ms.preprocess(self.TEXT, {'lights': 0, 'skip': 0}).split('\n')[1:], ['mov r0, c0'])
        self.assertEqual(ms.preprocess(self.TEXT, {'lights': 1, 'skip': 0}).split('\n')[1:], ['mov r0, c1'])
        self.assertEqual(ms.preprocess(self.TEXT, {'lights': 3, 'skip': 0}).split('\n')[1:],
                         ['add r0, r0, c10', 'add r0, r0, c11', 'add r0, r0, c12'])
        self.assertIsNone(ms.preprocess(self.TEXT, {'lights': 3, 'skip': 1}))

    def test_unbalanced_and_unknown_directives(self):
        for text in ['#if 1\nmov r0, r1', '#endif', '#else', '#for i in range(2)\nnop', '#include x']:
            with self.subTest(text=text):
                self.assertRaises(ms.AsmError, ms.preprocess, text, {})


# ---- The file, read by its layout ---------------------------------------------------------

def read_table(data):
    """Records as dicts, read by the file's layout; fails on anything left over or short."""
    rows = []
    at = 0
    for row in range(44):
        size, = struct.unpack_from('<I', data, at)
        constant_index = list(struct.unpack_from('<36i', data, at + 4))
        k, v, n = struct.unpack_from('<III', data, at + 148)
        options = []
        for i in range(n):
            value_count, minus_one = struct.unpack_from('<II', data, at + 160 + 140 * i)
            digits = list(struct.unpack_from('<33I', data, at + 160 + 140 * i + 8))
            options.append((value_count, minus_one, digits))
        p = at + 160 + 140 * n
        variants = []
        for i in range(v):
            registers = data[p:p + k]
            b, = struct.unpack_from('<I', data, p + k)
            code = data[p + k + 4:p + k + 4 + b]
            assert len(code) == b, 'row %d variant %d: code cut short' % (row, i)
            variants.append((registers, list(struct.unpack('<%dI' % (b // 4), code))))
            p += k + 4 + b
        assert p - at == size, 'row %d: record size %d, contents %d' % (row, size, p - at)
        rows.append({'constantIndex': constant_index, 'K': k, 'options': options, 'variants': variants})
        at += size
    assert at == len(data), 'bytes after the 44th record'
    return rows


class TableFile(unittest.TestCase):
    def test_a_small_table_by_offsets(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, '03_test.asm'), 'w') as f:
                f.write('\n'.join([
                    '; row 3',
                    '; option shadow -1,0,1',
                    '; option tex 0..1',
                    '; const 27 c0',
                    '; const 8 c5',
                    'ps_2_0',
                    '#if shadow == -1 and tex == 1',
                    '#empty',
                    '#endif',
                    'mov oC0, c{0 if tex == 0 else 5}',
                ]))
            data = ms.table(ms.load_sources(folder))
        rows = read_table(data)
        # Empty rows: no constants, K = 0, one empty variant, 4 + 144 + 12 + 4 bytes.
        self.assertEqual(struct.unpack_from('<I', data, 0)[0], 164)
        self.assertEqual(rows[0]['constantIndex'], [-1] * 36)
        self.assertEqual(rows[0]['variants'], [(b'', [])])
        row = rows[3]
        # Constants in number order take table positions 0, 1; the registers follow.
        self.assertEqual(row['constantIndex'][8], 0)
        self.assertEqual(row['constantIndex'][27], 1)
        self.assertEqual(row['K'], 2)
        self.assertEqual(row['options'][0][:2], (3, 0))  # -1 is digit 0
        self.assertEqual(row['options'][0][2][:3], [1, 2, 0])
        self.assertEqual(row['options'][1][:2], (2, 0))
        self.assertEqual(row['options'][1][2][:3], [0, 1, 0])
        # Six variants, the first option varying fastest; the (-1, 1) one empty.
        self.assertEqual(len(row['variants']), 6)
        for i, (registers, tokens) in enumerate(row['variants']):
            with self.subTest(variant=i):
                self.assertEqual(registers, bytes([5, 0]))
                if i == 3:
                    self.assertEqual(tokens, [])
                    continue
                self.assertEqual(tokens[0], 0xFFFF0200)
                self.assertEqual(tokens[3] & 0x7FF, 0 if i < 3 else 5)

    def test_kinds_must_match_the_rows(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, '05_wrong.asm'), 'w') as f:
                f.write('; row 5\nps_2_0\nmov oC0, c0\n')
            with self.assertRaises(ms.AsmError) as e:
                ms.table(ms.load_sources(folder))
            self.assertIn('vertex-shader row', str(e.exception))

    def test_the_sample_table(self):
        rows = read_table(ms.sample_table())
        written = [r for r in range(44) if any(code for _, code in rows[r]['variants'])]
        self.assertTrue(written)
        for r in written:
            row = rows[r]
            with self.subTest(row=r):
                expected = 1
                for count, _, _ in row['options']:
                    expected *= count
                self.assertEqual(len(row['variants']), expected)
                for registers, tokens in row['variants']:
                    self.assertEqual(len(registers), row['K'])
                    if tokens:
                        self.assertEqual(tokens[0] >> 16, 0xFFFE if r in VERTEX_ROWS else 0xFFFF)
                        self.assertEqual(tokens[-1], 0x0000FFFF)


if __name__ == '__main__':
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(0 if result.wasSuccessful() else 1)
