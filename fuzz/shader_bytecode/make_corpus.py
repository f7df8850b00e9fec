#!/usr/bin/env python3
# Writes the seed corpus of fuzz/shader_bytecode: a few valid shader token streams of each
# model, covering declarations, defs, comments, relative addressing, loops, predication,
# subroutines and texture lookups. Run from anywhere; writes next to this script.
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

R, V, C, A, T, RAST, ATTR, O, I, OC, ODEPTH, S, B, AL, LBL, P = 0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 18, 19
MOV, ADD, MAD, MUL, RCP, DP3, DP4, M4X4, CALL, LOOP, RET, ENDLOOP, LABEL, DCL = 1, 2, 4, 5, 6, 8, 9, 20, 25, 27, 28, 29, 30, 31
POW, NRM, REP, ENDREP, IF, IFC, ELSE, ENDIF, BREAKC, MOVA, DEFI, DEFB = 32, 36, 38, 39, 40, 41, 42, 43, 45, 46, 48, 47
TEXKILL, TEX, DEF, CMP, DSX, SETP, TEXLDL = 65, 66, 81, 88, 91, 94, 95


def reg(t, n):
    return 0x80000000 | ((t & 7) << 28) | ((t & 0x18) << 8) | n


def swz(s):
    s = (s + s[-1] * 4)[:4]
    return sum("xyzw".index(ch) << (2 * i) for i, ch in enumerate(s))


def mask(s):
    return sum(1 << "xyzw".index(ch) for ch in s)


def dst(t, n, m="xyzw", mods=0):
    return [reg(t, n) | mask(m) << 16 | mods << 20]


def src(t, n, s="xyzw", mod=0):
    return [reg(t, n) | swz(s) << 16 | mod << 24]


def rel(p, addr, comp="x"):
    return [p[0] | 1 << 13, reg(addr, 0) | swz(comp) << 16]


def ins(op, *params, control=0, pred=None):
    """pred: the predicate source, placed after the destination."""
    params = list(params)
    if pred is not None:
        params.insert(1, pred)
    body = [w for p in params for w in p]
    return [op | control << 16 | len(body) << 24 | (1 << 28 if pred is not None else 0)] + body


def dcl(usage, index, d):
    return [DCL | 2 << 24, 0x80000000 | usage | index << 16] + d


def dcl_sampler(kind, n):
    return [DCL | 2 << 24, 0x80000000 | kind << 27] + dst(S, n)


def f32(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def write(name, version, *parts):
    words = [version] + [w for p in parts for w in p] + [0x0000FFFF]
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *words))


os.makedirs(HERE, exist_ok=True)

# Four-bone skinning through mova, with a loop over the bones and a subroutine.
write("vs3_skinning.bin", 0xFFFE0300,
      [0xFFFE | 2 << 16, 0x12345678, 0],
      dcl(0, 0, dst(V, 0)), dcl(1, 0, dst(V, 1)), dcl(2, 0, dst(V, 2)), dcl(3, 0, dst(V, 3)),
      dcl(0, 0, dst(O, 0)), dcl(5, 0, dst(O, 1, "xy")),
      [DEF | 5 << 24] + dst(C, 95) + [f32(3.0), f32(0.0), f32(1.0), f32(0.5)],
      [DEFI | 5 << 24] + dst(I, 0) + [4, 0, 1, 0],
      ins(MUL, dst(R, 1), src(V, 2), src(C, 95, "x")),
      ins(LOOP, src(AL, 0), src(I, 0)),
      ins(MOVA, dst(A, 0, "x"), src(R, 1, "x")),
      ins(DP4, dst(R, 2, "x"), src(V, 0), rel(src(C, 10), A, "x")),
      ins(MAD, dst(R, 0), src(R, 2, "x"), src(V, 1, "x"), src(R, 0)),
      ins(ENDLOOP),
      ins(CALL, src(LBL, 1)),
      ins(M4X4, dst(O, 0), src(R, 0), src(C, 0)),
      ins(MOV, dst(O, 1, "xy"), src(V, 3)),
      ins(RET),
      ins(LABEL, src(LBL, 1)),
      ins(NRM, dst(R, 3), src(V, 3)),
      ins(RET))

# Texture lookups, derivatives, predication and texkill in ps_3_0.
write("ps3_textured.bin", 0xFFFF0300,
      dcl(5, 0, dst(V, 0)), dcl(10, 0, dst(V, 1)), dcl_sampler(2, 0), dcl_sampler(3, 1),
      ins(TEX, dst(R, 0), src(V, 0), src(S, 0)),
      ins(TEX, dst(R, 1), src(V, 0), src(S, 1, "wzyx"), control=1),
      ins(DSX, dst(R, 2, "xy"), src(V, 0)),
      ins(SETP, dst(P, 0, "x"), src(R, 0, "x"), src(C, 2, "x"), control=1),
      ins(MOV, dst(R, 0), src(R, 1), pred=src(P, 0, "x")),
      ins(TEXKILL, dst(R, 2, "xy")),
      ins(POW, dst(R, 3), src(R, 0, "x"), src(C, 1, "y")),
      ins(CMP, dst(OC, 0), src(R, 0), src(R, 3), src(V, 1)),
      ins(TEXLDL, dst(R, 4), src(V, 0), src(S, 0)),
      ins(MOV, dst(OC, 1), src(R, 4)))

# ps_2_0: t# and v# inputs, def, saturate and oDepth.
write("ps2_basic.bin", 0xFFFF0200,
      [DEF | 5 << 24] + dst(C, 3) + [f32(0.5), f32(0.25), f32(2.0), f32(1.0)],
      dcl(0, 0, dst(T, 0, "xy")), dcl(0, 0, dst(V, 0)), dcl_sampler(2, 0),
      ins(TEX, dst(R, 0), src(T, 0), src(S, 0)),
      ins(MAD, dst(R, 0), src(R, 0), src(V, 0), src(C, 3)),
      ins(MOV, dst(OC, 0, "xyzw", 1), src(R, 0)),
      ins(MOV, dst(ODEPTH, 0, "x"), src(T, 0, "y")))

# vs_2_x: rep with breakc, ifc/else, if on a bool, fixed-function style outputs.
write("vs2x_flow.bin", 0xFFFE0201,
      dcl(0, 0, dst(V, 0)), dcl(10, 0, dst(V, 5)),
      [DEFB | 2 << 24] + dst(B, 3) + [1],
      ins(REP, src(I, 2)),
      ins(ADD, dst(R, 0, "x"), src(R, 0, "x"), src(C, 0, "x")),
      ins(BREAKC, src(R, 0, "x"), src(V, 0, "x"), control=3),
      ins(ENDREP),
      ins(IFC, src(R, 0, "x"), src(C, 1, "x"), control=4),
      ins(RCP, dst(R, 1), src(R, 0, "x")),
      ins(ELSE),
      ins(DP3, dst(R, 1), src(V, 0), src(C, 4)),
      ins(ENDIF),
      ins(IF, src(B, 3)),
      ins(MOV, dst(ATTR, 0), src(V, 5)),
      ins(ENDIF),
      ins(MOV, dst(RAST, 0), src(V, 0)),
      ins(MOV, dst(O, 2, "xy"), src(R, 1)),
      ins(MOV, dst(RAST, 1, "x"), src(R, 0, "x")))

# Long runs of arithmetic (compiled to native code, compared with the interpreter) over
# awkward constants: NaN, infinities, -0, a denormal, huge values and halves.
SUB, RSQ, MIN, MAX, SLT, SGE, EXP, LOG, LIT, DST, LRP, FRC = 3, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19
CRS, SGN, ABS, SINCOS, EXPP, LOGP, CND, DP2ADD = 33, 34, 35, 37, 78, 79, 80, 90
NEG, ABSMOD, ABSNEG, SAT = 1, 11, 12, 1
NAN = struct.unpack("<f", struct.pack("<I", 0x7FC00000))[0]
write("vs3_arithmetic.bin", 0xFFFE0300,
      dcl(0, 0, dst(V, 0)), dcl(5, 0, dst(V, 1)), dcl(0, 0, dst(O, 0)), dcl(5, 0, dst(O, 1)),
      dcl(5, 1, dst(O, 2)),
      [DEF | 5 << 24] + dst(C, 0) + [f32(NAN), f32(float("inf")), f32(-0.0), f32(1e-40)],
      [DEF | 5 << 24] + dst(C, 1) + [f32(3.0e38), f32(0.5), f32(-2.5), f32(0.49999997)],
      ins(MAD, dst(R, 0), src(V, 0), src(C, 1, "yzwx"), src(V, 1, "xyzw", NEG)),
      ins(SUB, dst(R, 1, "xyz", SAT), src(R, 0, "wzyx"), src(C, 0, "xyzw", ABSMOD)),
      ins(MIN, dst(R, 2), src(R, 0), src(C, 0)),
      ins(MAX, dst(R, 2, "zw"), src(R, 1), src(C, 1, "xyzw", ABSNEG)),
      ins(SLT, dst(R, 3, "xy"), src(R, 2), src(V, 1)),
      ins(SGE, dst(R, 3, "zw"), src(R, 2), src(V, 1)),
      ins(RCP, dst(R, 4, "x"), src(R, 0, "y")),
      ins(RSQ, dst(R, 4, "y"), src(R, 0, "z")),
      ins(EXP, dst(R, 4, "z"), src(R, 2, "x")),
      ins(LOG, dst(R, 4, "w"), src(R, 2, "y")),
      ins(LRP, dst(R, 5), src(R, 3), src(R, 4), src(R, 0)),
      ins(FRC, dst(R, 6), src(R, 5)),
      ins(CRS, dst(R, 7, "xyz"), src(R, 5), src(R, 6)),
      ins(SGN, dst(R, 8), src(R, 7), src(R, 9), src(R, 10)),
      ins(ABS, dst(R, 9), src(R, 8, "yzxw")),
      ins(NRM, dst(R, 10), src(R, 9)),
      ins(SINCOS, dst(R, 11, "xy"), src(R, 10, "w")),
      ins(LIT, dst(R, 12), src(R, 11)),
      ins(DST, dst(R, 13), src(R, 12), src(R, 5)),
      ins(EXPP, dst(R, 14, "x"), src(R, 13, "y")),
      ins(LOGP, dst(R, 14, "y"), src(R, 13, "z")),
      ins(POW, dst(R, 14, "zw"), src(R, 12, "z"), src(R, 5, "w")),
      ins(DP4, dst(O, 0, "x"), src(R, 14), src(R, 13)),
      ins(DP3, dst(O, 0, "y"), src(R, 12), src(R, 11)),
      ins(MOV, dst(O, 0, "zw"), src(R, 10)),
      ins(MOVA, dst(A, 0, "xy"), src(R, 5)),
      ins(MOV, dst(O, 1), rel(src(C, 0), A, "y")),
      ins(MUL, dst(O, 2, "xyzw", SAT), src(R, 6), src(R, 7)))

# The pixel-only arithmetic between texture reads.
write("ps3_arithmetic.bin", 0xFFFF0300,
      dcl(5, 0, dst(V, 0)), dcl_sampler(2, 0),
      [DEF | 5 << 24] + dst(C, 0) + [f32(NAN), f32(float("-inf")), f32(0.5), f32(-1e-40)],
      ins(DP2ADD, dst(R, 0), src(V, 0), src(C, 0, "zwxy"), src(C, 0, "z")),
      ins(CND, dst(R, 1), src(R, 0), src(V, 0), src(C, 0)),
      ins(CMP, dst(R, 2), src(R, 1, "xyzw", NEG), src(R, 0), src(V, 0)),
      ins(TEX, dst(R, 3), src(R, 2), src(S, 0)),
      ins(MAD, dst(R, 4, "xyzw", SAT), src(R, 3), src(R, 1), src(C, 0, "wzyx")),
      ins(MOV, dst(OC, 0), src(R, 4)))
