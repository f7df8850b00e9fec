// The shader executor: each arithmetic instruction with modifiers, masks and swizzles
// against values worked out by hand, flow control, relative addressing, and the pixel
// instructions (texture lookups, derivatives, texkill) over 2x2 quads.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "platform/gfx/tests/shader_fixture.h"

namespace {

using namespace shader_test;
using namespace shader_asm;
using plat::gfx::shader::kOPos;


// v0 = (1, -2, 3, 0.5), v1 = (4, 0.25, -1, 2), v2 = (0, 0.5, 1, -3); c0..c3 a scaling
// matrix with a row of ones, c4 = (3, 0, 4, 2), c5 = (0, 0, 0, 1), c6 = (NaN, 1, 0, 0).
// Each case writes r0 (which starts at 0), copied to o0.
struct Case {
  const char* name;
  std::function<void(Asm&)> body;
  V4 want;
};

Scenario vertexSetup(uint32_t lanes) {
  Scenario s;
  s.lanes = lanes;
  s.inputs[0] = {{1, -2, 3, 0.5f}};
  s.inputs[1] = {{4, 0.25f, -1, 2}};
  s.inputs[2] = {{0, 0.5f, 1, -3}};
  s.f = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 1, 1, 1, 1, 3, 0, 4, 2, 0, 0, 0, 1, kNaN, 1, 0, 0};
  return s;
}

std::vector<uint32_t> vertexProgram(const std::function<void(Asm&)>& body) {
  Asm a(kVs3);
  a.dcl(0, 0, dst(V, 0)).dcl(5, 0, dst(V, 1)).dcl(5, 1, dst(V, 2)).dcl(0, 0, dst(O, 0));
  body(a);
  a.ins(Mov, {dst(O, 0), src(R, 0)});
  return a.end();
}

TEST(ShaderInstructions, ArithmeticTable) {
  const Param r0 = dst(R, 0);
  const Case cases[] = {
      {"mov", [&](Asm& a) { a.ins(Mov, {r0, src(V, 0)}); }, {1, -2, 3, 0.5f}},
      {"mov negated swizzle", [&](Asm& a) { a.ins(Mov, {r0, src(V, 0, "wzyx", kNeg)}); }, {-0.5f, -3, 2, -1}},
      {"mov abs into xz", [&](Asm& a) { a.ins(Mov, {dst(R, 0, "xz"), src(V, 0, "xyzw", kAbs)}); }, {1, 0, 3, 0}},
      {"mov -abs", [&](Asm& a) { a.ins(Mov, {r0, src(V, 0, "xyzw", kAbsNeg)}); }, {-1, -2, -3, -0.5f}},
      {"mov_sat", [&](Asm& a) { a.ins(Mov, {dst(R, 0, "xyzw", kSat), src(V, 0)}); }, {1, 0, 1, 0.5f}},
      {"mov swizzle within a register",
       [&](Asm& a) { a.ins(Mov, {r0, src(V, 0)}).ins(Mov, {r0, src(R, 0, "yxwz")}); }, {-2, 1, 0.5f, 3}},
      {"add reading its own components crosswise",
       [&](Asm& a) { a.ins(Mov, {r0, src(V, 0)}).ins(Add, {r0, src(R, 0, "yxwz"), src(R, 0)}); },
       {-1, -1, 3.5f, 3.5f}},
      {"mul reading its own later components",
       [&](Asm& a) { a.ins(Mov, {r0, src(V, 0)}).ins(Mul, {dst(R, 0, "xy"), src(R, 0, "yzzw"), src(R, 0)}); },
       {-2, -6, 3, 0.5f}},
      {"mad_sat reading its own register negated",
       [&](Asm& a) {
         a.ins(Mov, {r0, src(V, 0)}).ins(Mad, {dst(R, 0, "xyzw", kSat), src(R, 0, "wzyx", kNeg), src(R, 0), src(R, 0)});
       },
       {0.5f, 1, 1, 0}},
      {"add", [&](Asm& a) { a.ins(Add, {r0, src(V, 0), src(V, 1)}); }, {5, -1.75f, 2, 2.5f}},
      {"sub", [&](Asm& a) { a.ins(Sub, {r0, src(V, 0), src(V, 1)}); }, {-3, -2.25f, 4, -1.5f}},
      {"mul into yw", [&](Asm& a) { a.ins(Mul, {dst(R, 0, "yw"), src(V, 0), src(V, 1)}); }, {0, -0.5f, 0, 1}},
      {"mad", [&](Asm& a) { a.ins(Mad, {r0, src(V, 0), src(V, 1), src(V, 2)}); }, {4, 0, -2, -2}},
      {"mad_sat", [&](Asm& a) { a.ins(Mad, {dst(R, 0, "xyzw", kSat), src(V, 0), src(V, 1), src(V, 2)}); }, {1, 0, 0, 0}},
      {"rcp", [&](Asm& a) { a.ins(Rcp, {r0, src(V, 1, "y")}); }, {4, 4, 4, 4}},
      {"rcp of 0", [&](Asm& a) { a.ins(Rcp, {r0, src(V, 2, "x")}); }, {kInf, kInf, kInf, kInf}},
      {"rcp of -0", [&](Asm& a) { a.ins(Rcp, {r0, src(V, 2, "x", kNeg)}); }, {-kInf, -kInf, -kInf, -kInf}},
      {"rsq of a negative", [&](Asm& a) { a.ins(Rsq, {r0, src(V, 1, "x", kNeg)}); }, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"rsq of 0", [&](Asm& a) { a.ins(Rsq, {dst(R, 0, "x"), src(V, 2, "x")}); }, {kInf, 0, 0, 0}},
      {"dp3", [&](Asm& a) { a.ins(Dp3, {r0, src(V, 0), src(V, 1)}); }, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"dp4", [&](Asm& a) { a.ins(Dp4, {dst(R, 0, "z"), src(V, 0), src(V, 1)}); }, {0, 0, 1.5f, 0}},
      {"dp2add", [&](Asm& a) { a.ins(Dp2Add, {r0, src(V, 0), src(V, 1), src(V, 2, "y")}); }, {4, 4, 4, 4}},
      {"min", [&](Asm& a) { a.ins(Min, {r0, src(V, 0), src(V, 1)}); }, {1, -2, -1, 0.5f}},
      {"max", [&](Asm& a) { a.ins(Max, {r0, src(V, 0), src(V, 1)}); }, {4, 0.25f, 3, 2}},
      {"min and max with NaN give the second",
       [&](Asm& a) {
         a.ins(Min, {dst(R, 0, "x"), src(C, 6, "x"), src(C, 6, "y")})
             .ins(Min, {dst(R, 0, "y"), src(C, 6, "y"), src(C, 6, "x")})
             .ins(Max, {dst(R, 0, "z"), src(C, 6, "x"), src(C, 6, "y")});
       },
       {1, kNaN, 1, 0}},
      {"slt", [&](Asm& a) { a.ins(Slt, {r0, src(V, 0), src(V, 1)}); }, {1, 1, 0, 1}},
      {"sge", [&](Asm& a) { a.ins(Sge, {r0, src(V, 0), src(V, 1)}); }, {0, 0, 1, 0}},
      {"exp", [&](Asm& a) { a.ins(Exp, {r0, src(V, 1, "w")}); }, {4, 4, 4, 4}},
      {"expp", [&](Asm& a) { a.ins(Expp, {r0, src(V, 2, "w")}); }, {0.125f, 0.125f, 0.125f, 0.125f}},
      {"log of |x|", [&](Asm& a) { a.ins(Log, {r0, src(V, 1, "x", kNeg)}); }, {2, 2, 2, 2}},
      {"logp of 0", [&](Asm& a) { a.ins(Logp, {dst(R, 0, "x"), src(V, 2, "x")}); }, {-kInf, 0, 0, 0}},
      {"pow", [&](Asm& a) { a.ins(Pow, {r0, src(V, 1, "x"), src(V, 1, "w")}); }, {16, 16, 16, 16}},
      {"pow of a negative base uses |x|", [&](Asm& a) { a.ins(Pow, {r0, src(V, 0, "y"), src(V, 1, "w")}); }, {4, 4, 4, 4}},
      {"pow(0, 0) is 1", [&](Asm& a) { a.ins(Pow, {r0, src(V, 2, "x"), src(V, 2, "x")}); }, {1, 1, 1, 1}},
      {"lit", [&](Asm& a) { a.ins(Lit, {r0, src(V, 1)}); }, {1, 4, 0.0625f, 1}},
      {"lit facing away", [&](Asm& a) { a.ins(Lit, {r0, src(V, 1, "zyzw")}); }, {1, 0, 0, 1}},
      {"dst", [&](Asm& a) { a.ins(Dst, {r0, src(V, 0), src(V, 1)}); }, {1, -0.5f, 3, 2}},
      {"lrp", [&](Asm& a) { a.ins(Lrp, {r0, src(V, 2), src(V, 0), src(V, 1)}); }, {4, -0.875f, 3, 6.5f}},
      {"frc", [&](Asm& a) { a.ins(Frc, {r0, src(V, 1, "xyzw", kNeg)}); }, {0, 0.75f, 0, 0}},
      {"m4x4", [&](Asm& a) { a.ins(M4x4, {r0, src(V, 0), src(C, 0)}); }, {1, -4, 9, 2.5f}},
      {"m4x3", [&](Asm& a) { a.ins(M4x3, {dst(R, 0, "xyz"), src(V, 0), src(C, 0)}); }, {1, -4, 9, 0}},
      {"m3x4", [&](Asm& a) { a.ins(M3x4, {r0, src(V, 0), src(C, 0)}); }, {1, -4, 9, 2}},
      {"m3x3", [&](Asm& a) { a.ins(M3x3, {dst(R, 0, "xyz"), src(V, 0), src(C, 0)}); }, {1, -4, 9, 0}},
      {"m3x2", [&](Asm& a) { a.ins(M3x2, {dst(R, 0, "xy"), src(V, 0), src(C, 0)}); }, {1, -4, 0, 0}},
      {"crs", [&](Asm& a) { a.ins(Crs, {dst(R, 0, "xyz"), src(V, 0), src(V, 1)}); }, {1.25f, 13, 8.25f, 0}},
      {"sgn", [&](Asm& a) { a.ins(Sgn, {r0, src(V, 2, "xyzw", kNeg), src(R, 1), src(R, 2)}); }, {0, -1, -1, 1}},
      {"abs", [&](Asm& a) { a.ins(Abs, {r0, src(V, 0)}); }, {1, 2, 3, 0.5f}},
      {"nrm", [&](Asm& a) { a.ins(Nrm, {r0, src(C, 4)}); }, {0.6f, 0, 0.8f, 0.4f}},
      {"nrm of zero length", [&](Asm& a) { a.ins(Nrm, {r0, src(C, 5)}); }, {0, 0, 0, 0}},
      {"sincos", [&](Asm& a) { a.ins(SinCos, {dst(R, 0, "xy"), src(V, 2, "x")}); }, {1, 0, 0, 0}},
      {"sincos of model 2 form", [&](Asm& a) {
         a.ins(SinCos, {dst(R, 0, "xy"), src(V, 0, "w"), src(C, 0), src(C, 1)});
       }, {std::cos(0.5f), std::sin(0.5f), 0, 0}},
      {"cmp", [&](Asm& a) { a.ins(Cmp, {r0, src(V, 0), src(V, 1), src(V, 2)}); }, {4, 0.5f, -1, 2}},
      {"cnd", [&](Asm& a) { a.ins(Cnd, {r0, src(V, 2), src(V, 0), src(V, 1)}); }, {4, 0.25f, 3, 2}},
      {"def replaces the device's constant",
       [&](Asm& a) { a.def(4, 7, 8, 9, 10).ins(Mov, {r0, src(C, 4)}); }, {7, 8, 9, 10}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto p = build(vertexProgram(k.body));
    if (!p) continue;
    const Outcome o = executeBoth(*p, vertexSetup(6));
    for (uint32_t lane = 0; lane < 6; ++lane) EXPECT_TRUE(near4(o.at(kOPos, lane), k.want)) << "lane " << lane;
  }
}

// mova rounds halves away from zero and indexes constants per lane; reads outside the
// file give 0.
TEST(ShaderInstructions, RelativeConstantsPerLane) {
  Asm a(kVs3);
  a.dcl(0, 0, dst(V, 0)).dcl(0, 0, dst(O, 0));
  a.ins(Mova, {dst(A, 0, "x"), src(V, 0, "x")});
  a.ins(Mov, {dst(O, 0), rel(src(C, 2), A, "x")});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  Scenario s;
  s.lanes = 9;
  s.inputs[0] = {{0, 0, 0, 0}, {1.5f, 0, 0, 0}, {-1.5f, 0, 0, 0}, {-0.4f, 0, 0, 0},
                 {253.6f, 0, 0, 0}, {-3, 0, 0, 0}, {3e9f, 0, 0, 0},
                 {0.49999997f, 0, 0, 0}, {-0.49999997f, 0, 0, 0}};
  for (uint32_t r = 0; r < 256; ++r)
    for (uint32_t c = 0; c < 4; ++c) s.f.push_back(static_cast<float>(r * 10 + c));
  const Outcome o = executeBoth(*p, s);
  EXPECT_TRUE(near4(o.at(kOPos, 0), {20, 21, 22, 23}));
  EXPECT_TRUE(near4(o.at(kOPos, 1), {40, 41, 42, 43}));   // 1.5 -> 2
  EXPECT_TRUE(near4(o.at(kOPos, 2), {0, 1, 2, 3}));       // -1.5 -> -2
  EXPECT_TRUE(near4(o.at(kOPos, 3), {20, 21, 22, 23}));   // -0.4 -> 0
  EXPECT_TRUE(near4(o.at(kOPos, 4), {0, 0, 0, 0}));       // 254 + 2 is past c255
  EXPECT_TRUE(near4(o.at(kOPos, 5), {0, 0, 0, 0}));       // before c0
  EXPECT_TRUE(near4(o.at(kOPos, 6), {0, 0, 0, 0}));       // out of the int range
  // Just below a half: adding 0.5 before the floor would round the sum up to 1.
  EXPECT_TRUE(near4(o.at(kOPos, 7), {20, 21, 22, 23}));   // 0.49999997 -> 0
  EXPECT_TRUE(near4(o.at(kOPos, 8), {20, 21, 22, 23}));   // -0.49999997 -> 0
}

// ---- Flow control --------------------------------------------------------------------

struct FlowCase {
  const char* name;
  std::function<void(Asm&)> body;  // writes r0 (copied to o0)
  std::vector<V4> wantPerLane;     // lanes get v0.x = 1, 2, 3, ...
};

// The body's tokens with "mov o0, r0" where the main program ends (before its ret, or
// at the end) and the end token.
std::vector<uint32_t> copyResultBeforeMainEnds(std::vector<uint32_t> t) {
  const uint32_t mov[] = {Mov | 2u << 24, dst(O, 0).token, src(R, 0).token};
  size_t at = t.size();
  for (size_t i = 1; i < t.size(); i += 1 + ((t[i] >> 24) & 0xF)) {
    if ((t[i] & 0xFFFF) == Ret) {
      at = i;
      break;
    }
  }
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), std::begin(mov), std::end(mov));
  t.push_back(kEnd);
  return t;
}

TEST(ShaderFlow, Table) {
  const Param r0 = dst(R, 0), r0x = dst(R, 0, "x");
  // c0 = (1, 0, 0, 0); c1 = (10, 0, 0, 0); c[k] for k >= 10: (k, 0, 0, 0).
  const FlowCase cases[] = {
      {"nested loops with aL: the inner loop's aL, then the outer's again",
       [&](Asm& a) {
         a.defi(0, 3, 0, 1, 0).defi(1, 2, 10, 5, 0);
         a.ins(Loop, {src(AL, 0), src(I, 0)});
         a.ins(Loop, {src(AL, 0), src(I, 1)});
         a.ins(Add, {r0x, src(R, 0, "x"), rel(src(C, 0, "x"), AL)});
         a.ins(EndLoop, {});
         a.ins(Add, {dst(R, 0, "y"), src(R, 0, "y"), rel(src(C, 10, "x"), AL)});
         a.ins(EndLoop, {});
       },
       {{75, 33, 0, 0}}},
      {"rep with breakc stops each lane at its own count",
       [&](Asm& a) {
         a.defi(2, 10, 0, 0, 0);
         a.ins(Rep, {src(I, 2)});
         a.ins(Add, {r0x, src(R, 0, "x"), src(C, 0, "x")});
         a.ins(Breakc, {src(R, 0, "x"), src(V, 0, "x")}, Ge);
         a.ins(Add, {dst(R, 0, "y"), src(R, 0, "y"), src(C, 0, "x")});
         a.ins(EndRep, {});
       },
       {{1, 0, 0, 0}, {2, 1, 0, 0}, {3, 2, 0, 0}, {4, 3, 0, 0}, {5, 4, 0, 0}}},
      {"break inside ifc leaves only that lane's loop",
       [&](Asm& a) {
         a.defi(2, 4, 0, 0, 0);
         a.ins(Rep, {src(I, 2)});
         a.ins(Ifc, {src(R, 0, "x"), src(V, 0, "x")}, Ge);
         a.ins(Break, {});
         a.ins(EndIf, {});
         a.ins(Add, {r0x, src(R, 0, "x"), src(C, 0, "x")});
         a.ins(EndRep, {});
         a.ins(Add, {dst(R, 0, "w"), src(R, 0, "x"), src(C, 1, "x")});
       },
       {{1, 0, 0, 11}, {2, 0, 0, 12}, {3, 0, 0, 13}, {4, 0, 0, 14}, {4, 0, 0, 14}}},
      {"ifc with else per lane",
       [&](Asm& a) {
         a.ins(Ifc, {src(V, 0, "x"), src(C, 2, "x")}, Lt);
         a.ins(Mov, {r0x, src(C, 0, "x")});
         a.ins(Else, {});
         a.ins(Mov, {dst(R, 0, "y"), src(C, 0, "x")});
         a.ins(EndIf, {});
       },
       {{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}}},
      {"if on bools: b0 from the device, b1 defined false",
       [&](Asm& a) {
         a.defb(1, false);
         a.ins(If, {src(B, 0)});
         a.ins(Mov, {r0x, src(C, 0, "x")});
         a.ins(EndIf, {});
         a.ins(If, {src(B, 1)});
         a.ins(Mov, {dst(R, 0, "y"), src(C, 0, "x")});
         a.ins(Else, {});
         a.ins(Mov, {dst(R, 0, "z"), src(C, 0, "x")});
         a.ins(EndIf, {});
       },
       {{1, 0, 1, 0}}},
      {"setp and predicated moves, plain and negated",
       [&](Asm& a) {
         a.ins(Setp, {dst(P, 0, "x"), src(V, 0, "x"), src(C, 2, "x")}, Gt);
         a.pred(Mov, src(P, 0, "x"), {r0x, src(C, 1, "x")});
         a.pred(Mov, src(P, 0, "x", kNot), {dst(R, 0, "y"), src(C, 1, "x")});
       },
       {{0, 10, 0, 0}, {0, 10, 0, 0}, {10, 0, 0, 0}, {10, 0, 0, 0}, {10, 0, 0, 0}}},
      {"setp equal and not equal",
       [&](Asm& a) {
         a.def(3, 3, 3, 3, 3);
         a.ins(Setp, {dst(P, 0, "x"), src(V, 0, "x"), src(C, 3, "x")}, Eq);
         a.ins(Setp, {dst(P, 0, "y"), src(V, 0, "x"), src(C, 3, "x")}, Ne);
         a.pred(Mov, src(P, 0, "xyzw"), {dst(R, 0, "xy"), src(C, 0, "x")});
       },
       {{0, 1, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}}},
      {"if and breakp on the predicate",
       [&](Asm& a) {
         a.defi(2, 8, 0, 0, 0);
         a.ins(Rep, {src(I, 2)});
         a.ins(Add, {r0x, src(R, 0, "x"), src(C, 0, "x")});
         a.ins(Setp, {dst(P, 0, "y"), src(R, 0, "x"), src(V, 0, "x")}, Ge);
         a.ins(Breakp, {src(P, 0, "y")});
         a.ins(EndRep, {});
         a.ins(If, {src(P, 0, "y")});
         a.ins(Mov, {dst(R, 0, "z"), src(C, 1, "x")});
         a.ins(EndIf, {});
       },
       {{1, 0, 10, 0}, {2, 0, 10, 0}, {3, 0, 10, 0}, {4, 0, 10, 0}, {5, 0, 10, 0}}},
      {"call, ret and nested calls",
       [&](Asm& a) {
         a.ins(Call, {src(Lbl, 1)});
         a.ins(Call, {src(Lbl, 1)});
         a.ins(Ret, {});
         a.ins(Label, {src(Lbl, 1)});
         a.ins(Add, {r0x, src(R, 0, "x"), src(C, 0, "x")});
         a.ins(Call, {src(Lbl, 2)});
         a.ins(Ret, {});
         a.ins(Label, {src(Lbl, 2)});
         a.ins(Add, {dst(R, 0, "y"), src(R, 0, "y"), src(C, 1, "x")});
         a.ins(Ret, {});
       },
       {{2, 20, 0, 0}}},
      {"callnz on a bool and on the predicate per lane",
       [&](Asm& a) {
         a.ins(CallNz, {src(Lbl, 3), src(B, 0)});
         a.ins(CallNz, {src(Lbl, 3), src(B, 2)});
         a.ins(Setp, {dst(P, 0, "x"), src(V, 0, "x"), src(C, 2, "x")}, Le);
         a.ins(CallNz, {src(Lbl, 4), src(P, 0, "x")});
         a.ins(Ret, {});
         a.ins(Label, {src(Lbl, 3)});
         a.ins(Add, {r0x, src(R, 0, "x"), src(C, 0, "x")});
         a.ins(Ret, {});
         a.ins(Label, {src(Lbl, 4)});
         a.ins(Mov, {dst(R, 0, "w"), src(C, 1, "x")});
         a.ins(Ret, {});
       },
       {{1, 0, 0, 10}, {1, 0, 0, 10}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}},
      {"a loop of count 0 runs nothing",
       [&](Asm& a) {
         a.defi(3, 0, 0, 1, 0);
         a.ins(Loop, {src(AL, 0), src(I, 3)});
         a.ins(Mov, {r0, src(C, 1)});
         a.ins(EndLoop, {});
       },
       {{0, 0, 0, 0}}},
  };
  for (const FlowCase& k : cases) {
    SCOPED_TRACE(k.name);
    Asm main(kVs3);
    main.dcl(0, 0, dst(V, 0)).dcl(0, 0, dst(O, 0));
    k.body(main);
    const auto p = build(copyResultBeforeMainEnds(main.t));
    if (!p) continue;
    Scenario s;
    s.lanes = 5;
    for (uint32_t l = 0; l < 5; ++l) s.inputs[0].push_back({static_cast<float>(l + 1), 0, 0, 0});
    s.f.assign(64 * 4, 0.0f);
    s.f[0] = 1;
    s.f[4] = 10;
    s.f[8] = 2.5f;
    for (uint32_t r = 10; r < 64; ++r) s.f[r * 4] = static_cast<float>(r);
    s.b = {1, 0, 0};
    const Outcome o = executeBoth(*p, s);
    for (uint32_t lane = 0; lane < 5; ++lane)
      EXPECT_TRUE(near4(o.at(kOPos, lane), k.wantPerLane[k.wantPerLane.size() == 1 ? 0 : lane]))
          << "lane " << lane;
  }
}

// vs_3 outputs indexed by aL, and components never written left as the caller had them.
TEST(ShaderFlow, OutputsIndexedByLoopCounter) {
  Asm a(kVs3);
  a.dcl(0, 0, dst(O, 0)).dcl(5, 0, dst(O, 1)).dcl(5, 1, dst(O, 2, "xy"));
  a.defi(0, 2, 1, 1, 0).def(0, 5, 6, 7, 8);
  a.ins(Mov, {dst(O, 0), src(C, 0)});
  a.ins(Loop, {src(AL, 0), src(I, 0)});
  a.ins(Mov, {rel(dst(O, 0, "xy"), AL), src(C, 0, "wz")});
  a.ins(EndLoop, {});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  EXPECT_EQ(3u, p->outputs.size());
  Scenario s;
  s.lanes = 3;
  const Outcome o = executeBoth(*p, s);
  EXPECT_TRUE(near4(o.at(0, 2), {5, 6, 7, 8}));
  EXPECT_TRUE(near4(o.at(1, 2), {8, 7, 0, 0}));
  EXPECT_TRUE(near4(o.at(2, 2), {8, 7, kUntouched, kUntouched}));
}

// Four nested loops of 255 iterations would run 4 billion times; the batch stops at its
// budget of executed instructions instead, with what it computed so far, and says it
// stopped. The output it never reached reads 0, also where the executor's previous batch
// wrote it: with the outputs written in place (lanes filling vectors of eight) and
// copied out alike. Two nested loops (130,000 steps) end within the budget.
TEST(ShaderFlow, RunawayLoopsStopAtTheBudget) {
  Asm a(kVs3);
  a.dcl(0, 0, dst(O, 0)).defi(0, 255, 0, 0, 0).def(0, 1, 0, 0, 0);
  for (int i = 0; i < 4; ++i) a.ins(Rep, {src(I, 0)});
  a.ins(Add, {dst(R, 0), src(R, 0), src(C, 0)});
  for (int i = 0; i < 4; ++i) a.ins(EndRep, {});
  a.ins(Mov, {dst(O, 0), src(R, 0)});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  Scenario s;
  s.lanes = 8;
  const Outcome o = executeBoth(*p, s);
  // Stopped inside the loops: the final move never ran.
  EXPECT_EQ(0.0f, o.at(0, 0)[0]);

  Asm w(kVs3);
  w.dcl(0, 0, dst(O, 0)).def(0, 1, 0, 0, 0);
  w.ins(Mov, {dst(O, 0), src(C, 0)});
  const auto writes = build(w.end());
  ASSERT_TRUE(writes);
  Asm two(kVs3);
  two.dcl(0, 0, dst(O, 0)).defi(0, 255, 0, 0, 0).def(0, 1, 0, 0, 0);
  two.ins(Rep, {src(I, 0)}).ins(Rep, {src(I, 0)});
  two.ins(Add, {dst(R, 0), src(R, 0), src(C, 0)});
  two.ins(EndRep, {}).ins(EndRep, {});
  two.ins(Mov, {dst(O, 0), src(R, 0)});
  const auto ends = build(two.end());
  ASSERT_TRUE(ends);
  EXPECT_TRUE(p->mayStop && ends->mayStop);
  EXPECT_FALSE(writes->mayStop);
  for (const raster::Lanes width : {raster::Lanes::Four, raster::Lanes::Eight})
    for (const shader::Execution how : {shader::Execution::Compiled, shader::Execution::Interpreted})
      for (const uint32_t lanes : {8u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "eight " << (width == raster::Lanes::Eight) << ", compiled "
                                        << (how == shader::Execution::Compiled) << ", lanes " << lanes);
        shader::Executor ex(width, how);
        float out[4][shader::kMaxLanes];
        for (const shader::Program* run : {writes.get(), p.get(), ends.get()}) {
          ex.bind(*run, shader::Constants{}, nullptr);
          shader::Batch batch;
          batch.lanes = lanes;
          for (uint32_t c = 0; c < 4; ++c) {
            std::fill(out[c], out[c] + shader::kMaxLanes, kUntouched);
            batch.outputs[0][c] = out[c];
          }
          ex.run(batch);
          EXPECT_EQ(batch.stopped, run == p.get());
          if (run == p.get()) EXPECT_EQ(0.0f, out[0][lanes - 1]);
        }
        EXPECT_EQ(255.0f * 255.0f, out[0][lanes - 1]);
      }
}

// A batch whose arrays have room for its lanes rounded up to eight runs in place: the
// same results as one copied in and out, whatever the lanes past the batch hold.
TEST(ShaderFlow, BatchWithRoomRunsInPlace) {
  Asm a(kVs3);
  a.dcl(0, 0, dst(V, 0)).dcl(0, 0, dst(O, 0)).def(0, 2, 3, 0.5f, 1);
  a.ins(Mad, {dst(R, 0), src(V, 0), src(C, 0), src(V, 0, "yxwz")});
  a.ins(Exp, {dst(R, 1, "x"), src(V, 0, "z")});
  a.ins(Mul, {dst(O, 0), src(R, 0), src(R, 1, "x")});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  constexpr uint32_t kLanes = 12;
  for (const raster::Lanes width : {raster::Lanes::Four, raster::Lanes::Eight})
    for (const shader::Execution how : {shader::Execution::Compiled, shader::Execution::Interpreted}) {
      SCOPED_TRACE(::testing::Message() << "eight " << (width == raster::Lanes::Eight) << ", compiled "
                                      << (how == shader::Execution::Compiled));
      float in[4][shader::kMaxLanes], out[2][4][shader::kMaxLanes];
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t l = 0; l < shader::kMaxLanes; ++l)
          in[c][l] = l < kLanes ? static_cast<float>(l) * 0.25f - static_cast<float>(c) : NAN;
      shader::Executor ex(width, how);
      ex.bind(*p, shader::Constants{}, nullptr);
      for (const uint32_t room : {0u, shader::kMaxLanes}) {
        float(&o)[4][shader::kMaxLanes] = out[room ? 1 : 0];
        shader::Batch batch;
        batch.lanes = kLanes;
        batch.room = room;
        for (uint32_t c = 0; c < 4; ++c) {
          std::fill(o[c], o[c] + shader::kMaxLanes, kUntouched);
          batch.inputs[0][c] = in[c];
          batch.outputs[0][c] = o[c];
        }
        ex.run(batch);
      }
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t l = 0; l < kLanes; ++l) {
          EXPECT_EQ(out[0][c][l], out[1][c][l]) << "component " << c << " lane " << l;
          EXPECT_NE(kUntouched, out[1][c][l]);
        }
    }
}

// ps_3 inputs indexed by aL: v[aL] past the declared registers reads 0.
TEST(ShaderFlow, InputsIndexedByLoopCounter) {
  Asm a(kPs3);
  a.dcl(5, 0, dst(V, 0)).dcl(5, 1, dst(V, 1));
  a.defi(0, 3, 0, 1, 0);
  a.ins(Loop, {src(AL, 0), src(I, 0)});
  a.ins(Add, {dst(R, 0), src(R, 0), rel(src(V, 0), AL)});
  a.ins(EndLoop, {});
  a.ins(Mov, {dst(OC, 0), src(R, 0)});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  Scenario s;
  s.lanes = 4;
  s.inputs[0] = {{1, 2, 3, 4}};
  s.inputs[1] = {{10, 20, 30, 40}};
  const Outcome o = executeBoth(*p, s);
  EXPECT_TRUE(near4(o.at(0, 3), {11, 22, 33, 44}));
}

// Temporaries start every batch at 0: a register written only under a branch reads 0
// in the next batch where the branch is not taken, not what the last batch left.
TEST(ShaderFlow, TemporariesDoNotCarryOverBetweenBatches) {
  Asm a(kVs3);
  a.dcl(0, 0, dst(O, 0)).def(0, 5, 6, 7, 8);
  a.ins(If, {src(B, 0)});
  a.ins(Mov, {dst(R, 1), src(C, 0)});
  a.ins(EndIf, {});
  a.ins(Mov, {dst(R, 2, "xy"), src(C, 0)});
  a.ins(Add, {dst(O, 0), src(R, 1), src(R, 2)});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  shader::Executor ex(raster::Lanes::Four);
  float out[4][shader::kMaxLanes];
  for (const int32_t taken : {1, 0}) {
    SCOPED_TRACE(taken);
    const int32_t b[1] = {taken};
    shader::Constants k;
    k.b = b;
    k.bCount = 1;
    ex.bind(*p, k, nullptr);
    shader::Batch batch;
    batch.lanes = 3;
    for (uint32_t c = 0; c < 4; ++c) batch.outputs[0][c] = out[c];
    ex.run(batch);
    const V4 want = taken ? V4{10, 12, 7, 8} : V4{5, 6, 0, 0};
    EXPECT_TRUE(near4({out[0][2], out[1][2], out[2][2], out[3][2]}, want));
  }
}

// The same for a subroutine the main program calls before it writes the register: the
// write that follows the call does not make the subroutine's read safe.
TEST(ShaderFlow, SubroutineReadsTemporaryBeforeMainWritesIt) {
  Asm a(kVs3);
  a.dcl(0, 0, dst(O, 0)).def(0, 5, 6, 7, 8);
  a.ins(Call, {src(Lbl, 0)});
  a.ins(Mov, {dst(R, 1), src(C, 0)});
  a.ins(Ret, {});
  a.ins(Label, {src(Lbl, 0)});
  a.ins(Mov, {dst(O, 0), src(R, 1)});
  a.ins(Ret, {});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  shader::Executor ex(raster::Lanes::Four);
  ex.bind(*p, shader::Constants{}, nullptr);
  float out[4][shader::kMaxLanes];
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    shader::Batch batch;
    batch.lanes = 3;
    for (uint32_t c = 0; c < 4; ++c) batch.outputs[0][c] = out[c];
    ex.run(batch);
    EXPECT_TRUE(near4({out[0][2], out[1][2], out[2][2], out[3][2]}, {0, 0, 0, 0}));
  }
}

// ---- Pixel programs ------------------------------------------------------------------

// Records what it was asked and answers with the coordinates (rgb) and the level input
// in alpha: the lod, or the bias, or ddx of u.
class EchoSampler : public shader::TextureSampler {
 public:
  void sample(uint32_t sampler, shader::TextureType type, const shader::SampleRequest& r,
              float* const rgba[4]) override {
    if (r.ddx[1]) ddxV3 = r.ddx[1][3];
    if (r.ddy[0]) ddyU3 = r.ddy[0][3];
    unit = sampler;
    this->type = type;
    ++calls;
    for (uint32_t i = 0; i < r.lanes; ++i) {
      for (uint32_t c = 0; c < 3; ++c) rgba[c][i] = r.coord[c][i];
      rgba[3][i] = r.lod ? r.lod[i] : r.bias ? r.bias[i] + 100 * r.ddy[1][i] : r.ddx[0][i];
    }
  }
  float ddxV3 = 0, ddyU3 = 0;  // lane 3's ddx of v and ddy of u
  uint32_t unit = 99;
  shader::TextureType type = shader::TextureType::Unknown;
  int calls = 0;
};

// One quad row: lanes 4q + 0..3 at (2q, 0), (2q+1, 0), (2q, 1), (2q+1, 1); v0 holds
// (x / 4, y / 2, x + y, 2).
Scenario quadSetup(uint32_t quads) {
  Scenario s;
  s.lanes = quads * 4;
  for (uint32_t q = 0; q < quads; ++q)
    for (uint32_t k = 0; k < 4; ++k) {
      const float x = static_cast<float>(2 * q + (k & 1)), y = static_cast<float>(k >> 1);
      s.inputs[0].push_back({x / 4, y / 2, x + y, 2});
    }
  return s;
}

TEST(ShaderPixel, TextureLookupsAndDerivatives) {
  struct TexCase {
    const char* name;
    uint32_t op, control;
    std::function<V4(float x, float y)> want;  // oC0 at the lane's pixel
  };
  const TexCase cases[] = {
      {"texld: gradients from the quad", Tex, 0, [](float x, float y) { return V4{x / 4, y / 2, x + y, 0.25f}; }},
      {"texldp divides by w", Tex, 1, [](float x, float y) { return V4{x / 8, y / 4, (x + y) / 2, 0.125f}; }},
      {"texldb hands over the bias", Tex, 2, [](float x, float y) { return V4{x / 4, y / 2, x + y, 2 + 50}; }},
      {"texldl hands over the level", TexLdl, 0, [](float x, float y) { return V4{x / 4, y / 2, x + y, 2}; }},
  };
  for (const TexCase& k : cases) {
    SCOPED_TRACE(k.name);
    Asm a(kPs3);
    a.dcl(5, 0, dst(V, 0)).dclSampler(3, 5);
    a.ins(k.op, {dst(R, 0), src(V, 0), src(S, 5)}, k.control);
    a.ins(Mov, {dst(OC, 0), src(R, 0)});
    const auto p = build(a.end());
    ASSERT_TRUE(p);
    EchoSampler echo;
    Scenario s = quadSetup(3);
    s.sampler = &echo;
    const Outcome o = executeBoth(*p, s);
    EXPECT_EQ(5u, echo.unit);
    EXPECT_EQ(shader::TextureType::Cube, echo.type);
    for (uint32_t lane = 0; lane < 12; ++lane) {
      const float x = static_cast<float>(2 * (lane / 4) + (lane & 1)), y = static_cast<float>((lane >> 1) & 1);
      EXPECT_TRUE(near4(o.at(0, lane), k.want(x, y))) << "lane " << lane;
    }
  }
}

// ps_3: the lookup `op` (with its control bits) into r0 through a 2D s0, its source
// v0 or (`from` R) r0 moved from v0; texldd's gradients the source's w and z. oC0 = r0.
std::shared_ptr<const shader::Program> lookupProgram(uint32_t op, uint32_t control, uint32_t from) {
  Asm a(kPs3);
  a.dcl(5, 0, dst(V, 0)).dclSampler(2, 0);
  if (from == R) a.ins(Mov, {dst(R, 0), src(V, 0)});
  if (op == TexLdd)
    a.ins(TexLdd, {dst(R, 0), src(from, 0), src(S, 0), src(from, 0, "w"), src(from, 0, "z")});
  else
    a.ins(op, {dst(R, 0), src(from, 0), src(S, 0)}, control);
  a.ins(Mov, {dst(OC, 0), src(R, 0)});
  return build(a.end());
}

// A lookup whose coordinates, level or gradients come from the register it writes. The
// sampler answers component by component over every lane, (v, w, u, level) with the
// level the lod, bias or ddx of u (u itself where it picks no level, and is handed none):
// it writes a row before it has read all of the others, which must not change what it
// reads.
TEST(ShaderPixel, LookupIntoItsOwnSourceRegister) {
  class RotateSampler : public shader::TextureSampler {
   public:
    explicit RotateSampler(bool lod) : lod_(lod) {}
    bool needsDerivatives(uint32_t) const override { return lod_; }
    void sample(uint32_t, shader::TextureType, const shader::SampleRequest& r, float* const rgba[4]) override {
      const float* level = r.lod ? r.lod : r.bias ? r.bias : r.ddx[0] ? r.ddx[0] : r.coord[0];
      const float* from[4] = {r.coord[1], r.coord[2], r.coord[0], level};
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t i = 0; i < r.lanes; ++i) rgba[c][i] = from[c][i];
    }

   private:
    bool lod_;
  };
  struct Case {
    const char* name;
    uint32_t op, control;
    std::function<V4(float x, float y)> want;
    std::function<float(float x)> levelBlind;  // w where the sampler picks no level
  };
  const Case cases[] = {
      {"texld", Tex, 0, [](float x, float y) { return V4{y / 2, x + y, x / 4, 0.25f}; }, [](float x) { return x / 4; }},
      {"texldp", Tex, 1, [](float x, float y) { return V4{y / 4, (x + y) / 2, x / 8, 0.125f}; },
       [](float x) { return x / 8; }},
      {"texldb", Tex, 2, [](float x, float y) { return V4{y / 2, x + y, x / 4, 2}; }, [](float x) { return x / 4; }},
      {"texldl", TexLdl, 0, [](float x, float y) { return V4{y / 2, x + y, x / 4, 2}; }, [](float) { return 2.0f; }},
      {"texldd", TexLdd, 0, [](float x, float y) { return V4{y / 2, x + y, x / 4, 2}; }, [](float) { return 2.0f; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto p = lookupProgram(k.op, k.control, R);
    ASSERT_TRUE(p);
    for (const bool lod : {true, false}) {
      RotateSampler rotate(lod);
      for (const uint32_t quads : {2u, 3u}) {  // eight lanes in place; twelve copied
        Scenario s = quadSetup(quads);
        s.sampler = &rotate;
        const Outcome o = executeBoth(*p, s);
        for (uint32_t lane = 0; lane < 4 * quads; ++lane) {
          const float x = static_cast<float>(2 * (lane / 4) + (lane & 1)), y = static_cast<float>((lane >> 1) & 1);
          V4 want = k.want(x, y);
          if (!lod) want[3] = k.levelBlind(x);
          EXPECT_TRUE(near4(o.at(0, lane), want)) << "lod " << lod << " quads " << quads << " lane " << lane;
        }
      }
    }
  }
}

// A lookup's coordinates read before they are written start at 0 in every batch, as
// other temporaries do: u, v and w for texld, and the fourth component where texldp,
// texldb and texldl read it. A first batch writes the register under a branch; the next
// does not take the branch.
TEST(ShaderPixel, LookupCoordinatesDoNotCarryOverBetweenBatches) {
  class CoordinateSampler : public shader::TextureSampler {
   public:
    void sample(uint32_t, shader::TextureType, const shader::SampleRequest& r, float* const rgba[4]) override {
      for (uint32_t i = 0; i < r.lanes; ++i) {
        for (uint32_t c = 0; c < 3; ++c) rgba[c][i] = r.coord[c][i];
        rgba[3][i] = r.lod ? r.lod[i] : r.bias ? r.bias[i] : -1.0f;
      }
    }
  };
  struct Case {
    const char* name;
    uint32_t op, control;
    V4 taken, notTaken;  // oC0 at lane 5, (x, y) = (3, 0): v0 = (0.75, 0, 3, 2)
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"texld", Tex, 0, {0.75f, 0, 7, -1}, {0.75f, 0, 0, -1}},
      {"texldp", Tex, 1, {0.75f / 8, 0, 7.0f / 8, -1}, {inf, nan, nan, -1}},
      {"texldb", Tex, 2, {0.75f, 0, 7, 8}, {0.75f, 0, 0, 0}},
      {"texldl", TexLdl, 0, {0.75f, 0, 7, 8}, {0.75f, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Asm a(kPs3);
    a.dcl(5, 0, dst(V, 0)).dclSampler(2, 0).def(0, 5, 6, 7, 8);
    a.ins(If, {src(B, 0)});
    a.ins(Mov, {dst(R, 0), src(C, 0)});
    a.ins(EndIf, {});
    a.ins(Mov, {dst(R, 0, "xy"), src(V, 0)});
    a.ins(k.op, {dst(R, 1), src(R, 0), src(S, 0)}, k.control);
    a.ins(Mov, {dst(OC, 0), src(R, 1)});
    const auto p = build(a.end());
    ASSERT_TRUE(p);
    for (const raster::Lanes width : {raster::Lanes::Four, raster::Lanes::Eight}) {
      shader::Executor ex(width);
      CoordinateSampler sampler;
      for (const int32_t taken : {1, 0}) {
        SCOPED_TRACE(taken);
        Scenario s = quadSetup(2);
        const int32_t b[1] = {taken};
        shader::Constants c;
        c.b = b;
        c.bCount = 1;
        ex.bind(*p, c, &sampler);
        float in[4][shader::kMaxLanes], out[4][shader::kMaxLanes];
        shader::Batch batch;
        batch.lanes = s.lanes;
        for (uint32_t comp = 0; comp < 4; ++comp) {
          for (uint32_t l = 0; l < s.lanes; ++l) in[comp][l] = s.inputs[0][l][comp];
          batch.inputs[0][comp] = in[comp];
          batch.outputs[0][comp] = out[comp];
        }
        ex.run(batch);
        EXPECT_TRUE(near4({out[0][5], out[1][5], out[2][5], out[3][5]}, taken ? k.taken : k.notTaken));
      }
    }
  }
}

// A sampler that picks no level of detail is handed no derivatives by texld and texldb
// (they are not worked out); texldd's own are handed on all the same.
TEST(ShaderPixel, DerivativesOnlyForSamplersThatUseTheLevel) {
  class LevelBlindSampler : public EchoSampler {
   public:
    bool needsDerivatives(uint32_t) const override { return false; }
    void sample(uint32_t sampler, shader::TextureType type, const shader::SampleRequest& r,
                float* const rgba[4]) override {
      handed = r.ddx[0] != nullptr || r.ddy[0] != nullptr;
      for (uint32_t i = 0; i < r.lanes; ++i) rgba[0][i] = rgba[1][i] = rgba[2][i] = rgba[3][i] = 0.5f;
      (void)sampler, (void)type;
    }
    bool handed = true;
  };
  struct Case {
    uint32_t op, control;
    bool handed;
  };
  for (const Case k : {Case{Tex, 0, false}, Case{Tex, 2, false}, Case{TexLdd, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << "opcode " << k.op << " control " << k.control);
    const auto p = lookupProgram(k.op, k.control, V);
    ASSERT_TRUE(p);
    LevelBlindSampler blind;
    Scenario s = quadSetup(2);
    s.sampler = &blind;
    const Outcome o = executeBoth(*p, s);
    EXPECT_EQ(k.handed, blind.handed);
    EXPECT_TRUE(near4(o.at(0, 5), {0.5f, 0.5f, 0.5f, 0.5f}));
  }
}

TEST(ShaderPixel, TexlddSamplerSwizzleDsxDsy) {
  Asm a(kPs3);
  a.dcl(5, 0, dst(V, 0)).dclSampler(2, 0);
  a.ins(TexLdd, {dst(R, 0), src(V, 0), src(S, 0, "wzyx"), src(V, 0, "w"), src(V, 0, "z")});
  a.ins(Mov, {dst(OC, 0), src(R, 0)});
  a.ins(Dsx, {dst(OC, 1, "x"), src(V, 0, "z")});
  a.ins(Dsy, {dst(OC, 1, "y"), src(V, 0, "y")});
  a.ins(Dsx, {dst(OC, 1, "z"), src(V, 0, "y")});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->usesDerivatives);
  EchoSampler echo;
  Scenario s = quadSetup(2);
  s.sampler = &echo;
  const Outcome o = executeBoth(*p, s);
  for (uint32_t lane = 0; lane < 8; ++lane) {
    const float x = static_cast<float>(2 * (lane / 4) + (lane & 1)), y = static_cast<float>((lane >> 1) & 1);
    // The echo's alpha is ddx.u, the w of v0 (2); the swizzle reverses the result.
    EXPECT_TRUE(near4(o.at(0, lane), {2, x + y, y / 2, x / 4})) << lane;
    EXPECT_TRUE(near4(o.at(1, lane), {1, 0.5f, 0, kUntouched})) << lane;
  }
  EXPECT_EQ(2.0f, echo.ddxV3);
  EXPECT_EQ(2.0f, echo.ddyU3);  // v0.z at (1, 1)
}

// texkill discards the lanes with a negative component in its mask; only live lanes
// are reported, helper lanes still compute.
TEST(ShaderPixel, TexkillReportsLiveLanes) {
  Asm a(kPs3);
  a.dcl(5, 0, dst(V, 0));
  a.ins(Sub, {dst(R, 0), src(V, 0), src(C, 0)});
  a.ins(TexKill, {dst(R, 0, "xy")});
  a.ins(Mov, {dst(OC, 0), src(R, 0)});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->usesTexkill);
  Scenario s = quadSetup(2);  // u = x / 4: negative after - 0.3 for x = 0, 1 (lanes 0..3)
  s.f = {0.3f, 0, 0, 0};
  s.live = 0b11111101;     // lane 1 is a helper
  const Outcome o = executeBoth(*p, s);
  EXPECT_EQ(0b00001101u, o.killed);
  EXPECT_TRUE(sameFloat(o.at(0, 1)[0], 0.25f - 0.3f));  // the helper still ran
}

// A ps_2_0 program: t# and v# inputs, def, oC0 and oDepth; the program's declarations.
TEST(ShaderPixel, Model2InputsAndDepth) {
  Asm a(kPs2);
  a.def(3, 0.5f, 0.25f, 2, 1);
  a.dcl(0, 0, dst(T, 1, "xy")).dcl(0, 0, dst(V, 0)).dclSampler(2, 0);
  a.ins(Tex, {dst(R, 1), src(T, 1), src(S, 0)});
  a.ins(Mad, {dst(R, 0), src(V, 0), src(C, 3), src(R, 1)});
  a.ins(Mov, {dst(OC, 0, "xyzw", kSat), src(R, 0)});
  a.ins(Mul, {dst(ODepth, 0, "x"), src(T, 1, "y"), src(C, 3, "z")});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  EXPECT_EQ(shader::Stage::Pixel, p->stage);
  EXPECT_TRUE(p->writesDepth);
  ASSERT_EQ(2u, p->inputs.size());
  EXPECT_EQ(shader::kTexSlot + 1, p->inputs[0].slot);
  EXPECT_EQ(shader::usage::TexCoord, p->inputs[0].usage);
  EXPECT_EQ(1u, p->inputs[0].usageIndex);
  EXPECT_EQ(0x3u, p->inputs[0].mask);
  EXPECT_EQ(shader::usage::Color, p->inputs[1].usage);
  ASSERT_EQ(1u, p->samplers.size());
  EXPECT_EQ(shader::TextureType::Tex2D, p->samplers[0].type);
  EXPECT_EQ(4u, p->floatConstants);
  ASSERT_EQ(2u, p->outputs.size());
  EXPECT_EQ(shader::kDepthSlot, p->outputs[1].slot);

  EchoSampler echo;
  Scenario s = quadSetup(1);
  s.inputs[shader::kTexSlot + 1] = {{0.1f, 0.2f, 0.3f, 0.4f}};
  s.inputs[0] = {{1, 2, -4, 0.5f}};
  s.sampler = &echo;
  const Outcome o = executeBoth(*p, s);
  // rgb echo the coordinates, alpha the ddx of u (0: constant over the quad).
  EXPECT_TRUE(near4(o.at(0, 2), {0.6f, 0.7f, 0, 0.5f}));
  EXPECT_TRUE(sameFloat(o.at(shader::kDepthSlot, 2)[0], 0.4f));
  EXPECT_EQ(kUntouched, o.at(shader::kDepthSlot, 2)[1]);
}

}  // namespace
