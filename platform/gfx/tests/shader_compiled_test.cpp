// Compiled segments against the interpreter: every compiled instruction with modifiers,
// masks, swizzles and saturation over awkward values (NaN, infinities, -0, denormals,
// huge values, halves), and a pixel program whose compiled runs sit between texture
// reads, texkill, uniform and divergent flow control. Each runs compiled and
// interpreted on four and eight lanes (executeBoth), which must agree bit for bit.
#include <cfloat>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(ORV_SANITIZE)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// g++ ships the runtimes' allocator hooks (AddressSanitizer's and ThreadSanitizer's alike)
// without the header that declares them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*));
#endif
#endif

#include "platform/gfx/shader/shader_internal.h"
#include "platform/gfx/tests/shader_fixture.h"

namespace {

using namespace shader_test;
using namespace shader_asm;

// Values that meet in every pairing over the lanes of a batch.
const float kAwkward[] = {kNaN, -kInf, kInf, 0.0f, -0.0f, 1e-40f, -3e-39f, FLT_MAX, -1e38f, 0.5f, -0.5f,
                          1.5f, -2.5f, 0.49999997f, 8388609.0f, 3e9f, 1.0f, -1.0f, 2.0f, 0.25f, 3.14159f,
                          100.0f, -7.0f, 1e-20f, -128.5f, 129.0f, 0.75f};
constexpr uint32_t kAwkwardCount = sizeof kAwkward / sizeof kAwkward[0];

// v0..v3 of each lane from the table, in a different order per register and component.
Scenario awkwardLanes(uint32_t lanes) {
  Scenario s;
  s.lanes = lanes;
  for (uint32_t slot = 0; slot < 4; ++slot)
    for (uint32_t l = 0; l < lanes; ++l) {
      V4 v;
      for (uint32_t c = 0; c < 4; ++c) v[c] = kAwkward[(l * (slot + 1) + 5 * c + 7 * slot) % kAwkwardCount];
      s.inputs[slot].push_back(v);
    }
  // c0 = (0.5, -0, inf, 2), c1 = (NaN, 1e-40, -1, 0.25); c2.. for the matrix rows.
  s.f = {0.5f, -0.0f, kInf, 2, kNaN, 1e-40f, -1, 0.25f, 1, 2, 3, 4, -1, 0.5f, 1e30f, 0, 2, 0, -0.0f, 1};
  return s;
}

// A model 3 vertex program over v0..v3 whose body leaves its results in r0..r3, copied to
// o0..o3.
std::vector<uint32_t> vertexProgramOfFour(const std::function<void(Asm&)>& body) {
  Asm a(kVs3);
  for (uint32_t r = 0; r < 4; ++r) a.dcl(5, r, dst(V, r));
  a.dcl(0, 0, dst(O, 0));
  for (uint32_t r = 1; r < 4; ++r) a.dcl(5, r, dst(O, r));
  body(a);
  for (uint32_t r = 0; r < 4; ++r) a.ins(Mov, {dst(O, r), src(R, r)});
  return a.end();
}

struct Body {
  const char* name;
  std::function<void(Asm&)> body;
};

TEST(ShaderCompiled, InstructionsMatchTheInterpreterBitForBit) {
  const Param r0 = dst(R, 0), r1 = dst(R, 1), r2 = dst(R, 2), r3 = dst(R, 3);
  const Body bodies[] = {
      {"mov with modifiers, masks, swizzles and saturate",
       [&](Asm& a) {
         a.ins(Mov, {r0, src(V, 0, "wzyx", kNeg)})
             .ins(Mov, {dst(R, 1, "xz"), src(V, 1, "yyxw", kAbs)})
             .ins(Mov, {dst(R, 2, "xyzw", kSat), src(V, 2, "xyzw", kAbsNeg)})
             .ins(Mov, {dst(R, 3, "yw", kSat), src(V, 3)})
             .ins(Mov, {r0, src(R, 0, "yxwz")});
       }},
      {"add sub mul mad reading their own registers",
       [&](Asm& a) {
         a.ins(Add, {r0, src(V, 0), src(V, 1, "zwxy")})
             .ins(Sub, {dst(R, 1, "xyw"), src(V, 2), src(V, 3, "xyzw", kNeg)})
             .ins(Mul, {r2, src(V, 0), src(C, 0)})
             .ins(Mad, {dst(R, 3, "xyzw", kSat), src(V, 1), src(V, 2), src(V, 3)})
             .ins(Add, {r0, src(R, 0, "yxwz"), src(R, 0)})
             .ins(Mad, {r1, src(R, 1, "wzyx", kNeg), src(R, 1), src(R, 0, "xxyy")});
       }},
      {"min max slt sge cmp cnd with NaN operands",
       [&](Asm& a) {
         a.ins(Min, {r0, src(V, 0), src(V, 1)})
             .ins(Max, {r1, src(V, 2), src(V, 0, "yzwx")})
             .ins(Slt, {dst(R, 2, "xy"), src(V, 1), src(V, 3)})
             .ins(Sge, {dst(R, 2, "zw"), src(V, 1), src(V, 3)})
             .ins(Cmp, {r3, src(V, 2), src(V, 0), src(V, 1)})
             .ins(Cnd, {dst(R, 0, "zw"), src(V, 3), src(V, 1, "xyzw", kNeg), src(C, 1)})
             .ins(Max, {dst(R, 1, "x"), src(C, 1, "x"), src(V, 0, "x")});
       }},
      {"rcp rsq frc abs sgn",
       [&](Asm& a) {
         a.ins(Rcp, {r0, src(V, 0, "x")})
             .ins(Rsq, {dst(R, 0, "yz"), src(V, 1, "w", kNeg)})
             .ins(Frc, {r1, src(V, 2)})
             .ins(Abs, {r2, src(V, 3, "wxyz")})
             .ins(Sgn, {r3, src(V, 0, "xyzw", kNeg), src(R, 1), src(R, 2)})
             .ins(Rcp, {dst(R, 2, "w", kSat), src(V, 1, "z")});
       }},
      {"dp3 dp4 dp2add and the matrices",
       [&](Asm& a) {
         a.ins(Dp3, {r0, src(V, 0), src(V, 1)})
             .ins(Dp4, {dst(R, 1, "y"), src(V, 2), src(V, 3, "wzyx", kAbs)})
             .ins(Dp2Add, {dst(R, 1, "xz"), src(V, 0), src(V, 3), src(V, 2, "w")})
             .ins(M4x4, {r2, src(V, 1), src(C, 2)})
             .ins(M3x2, {dst(R, 3, "xy"), src(V, 3), src(C, 1)})
             .ins(M4x3, {dst(R, 0, "xyz"), src(V, 3), src(C, 1)});
       }},
      {"lrp crs nrm dst",
       [&](Asm& a) {
         a.ins(Lrp, {r0, src(V, 0), src(V, 1), src(V, 2)})
             .ins(Crs, {dst(R, 1, "xyz"), src(V, 3), src(V, 0)})
             .ins(Nrm, {r2, src(V, 1)})
             .ins(Nrm, {dst(R, 3, "xyw"), src(C, 4)})
             .ins(Dst, {dst(R, 3, "z"), src(V, 2), src(V, 3)})
             .ins(Dst, {dst(R, 1, "w"), src(V, 0), src(V, 1)});
       }},
      {"exp log pow sincos lit through the library",
       [&](Asm& a) {
         a.ins(Exp, {r0, src(V, 0, "y")})
             .ins(Log, {dst(R, 0, "zw"), src(V, 1, "x")})
             .ins(Expp, {dst(R, 1, "x"), src(V, 2, "w")})
             .ins(Logp, {dst(R, 1, "y"), src(V, 3, "z", kAbsNeg)})
             .ins(Pow, {dst(R, 1, "zw"), src(V, 0, "x"), src(V, 1, "y")})
             .ins(SinCos, {dst(R, 2, "xy"), src(V, 2, "z")})
             .ins(Lit, {r3, src(V, 3)})
             .ins(Lit, {dst(R, 2, "zw"), src(V, 1, "wxzy")});
       }},
      {"one long run through all of them",
       [&](Asm& a) {
         a.ins(Mad, {r0, src(V, 0), src(C, 0), src(V, 1)})
             .ins(Nrm, {r1, src(R, 0)})
             .ins(Dp4, {dst(R, 2, "x"), src(R, 1), src(V, 2)})
             .ins(Rsq, {dst(R, 2, "y"), src(R, 2, "x")})
             .ins(Lrp, {dst(R, 2, "zw", kSat), src(R, 2, "y"), src(V, 3), src(R, 1)})
             .ins(Min, {r3, src(R, 2), src(R, 0, "wzyx", kNeg)})
             .ins(Pow, {dst(R, 0, "w"), src(R, 3, "x"), src(R, 2, "z")})
             .ins(Crs, {dst(R, 1, "xyz"), src(R, 0), src(R, 3)})
             .ins(Frc, {dst(R, 0, "xy"), src(R, 1)})
             .ins(Cmp, {r3, src(R, 0, "xyzw", kNeg), src(R, 1), src(R, 2)})
             .ins(SinCos, {dst(R, 2, "xy"), src(R, 3, "w")})
             .ins(Mul, {dst(R, 1, "xyzw", kSat), src(R, 1), src(R, 2, "yxzw")});
       }},
  };
  for (const Body& k : bodies) {
    SCOPED_TRACE(k.name);
    const auto p = build(vertexProgramOfFour(k.body));
    ASSERT_TRUE(p);
    for (const uint32_t lanes : {64u, 61u, 3u}) {
      SCOPED_TRACE(lanes);
      executeBoth(*p, awkwardLanes(lanes));
    }
    // The whole body and the copy out are one run of compiled code.
    ASSERT_EQ(1u, p->code->segments.size());
    EXPECT_EQ(0u, p->code->segments[0].begin);
    EXPECT_EQ(p->code->ins.size(), p->code->segments[0].end);
  }
}

// mova's rounding (halves away from zero, INT_MIN out of range) as the interpreter's:
// each lane reads the constant its rounded address picks, or 0 outside the file.
TEST(ShaderCompiled, AddressRegisterMatchesTheInterpreter) {
  const auto p = build(vertexProgramOfFour([](Asm& a) {
    a.ins(Mova, {dst(A, 0, "xy"), src(V, 0, "xy")})
        .ins(Mul, {dst(R, 1), src(V, 1), src(C, 0)})
        .ins(Mov, {dst(R, 0), rel(src(C, 2), A, "x")})
        .ins(Mov, {dst(R, 2), rel(src(C, 1), A, "y")})
        .ins(Mova, {dst(A, 0, "x"), src(R, 1, "z")})
        .ins(Add, {dst(R, 3), rel(src(C, 0), A, "x"), src(R, 1)});
  }));
  ASSERT_TRUE(p);
  Scenario s = awkwardLanes(64);
  for (uint32_t l = 0; l < 64; ++l) {
    const float x = static_cast<float>(l % 8) * 0.5f - 1.5f;  // -1.5 .. 2, halves
    s.inputs[0][l][0] = x;
    s.inputs[0][l][1] = l % 5 == 0 ? 0.49999997f : x * 0.5f;
  }
  const Outcome o = executeBoth(*p, s);
  EXPECT_FALSE(p->code->segments.empty());
  // Lane 1: x = -1 picks c1 = (NaN, 1e-40, -1, 0.25); lane 0: x = -1.5 rounds to -2, c0.
  EXPECT_EQ(-1.0f, o.at(0, 1)[2]);
  EXPECT_EQ(0.5f, o.at(0, 0)[0]);
}

// The address rounding on a table of cases, written out: halves go away from zero at
// every magnitude where a float has them, a value just below a half stays, and
// outside the int range (NaN and the infinities included) the address is INT_MIN,
// as x86's conversion gives it; -2^31 is in range and is INT_MIN itself. Each case also
// as std::round rounds it.
struct AddressCase {
  float x;
  int32_t want;
};
const AddressCase kAddressCases[] = {
    {0.0f, 0}, {-0.0f, 0}, {1e-45f, 0}, {-1e-45f, 0}, {0.49999997f, 0}, {-0.49999997f, 0}, {0.5f, 1},
    {-0.5f, -1}, {1.4999999f, 1}, {1.5f, 2}, {-1.5f, -2}, {2.5f, 3}, {-2.5f, -3}, {127.5f, 128},
    {-128.5f, -129}, {4194304.5f, 4194305}, {-4194304.5f, -4194305}, {8388607.5f, 8388608},
    {-8388607.5f, -8388608}, {8388609.0f, 8388609}, {16777215.0f, 16777215}, {16777218.0f, 16777218},
    {2147483520.0f, 2147483520}, {-2147483520.0f, -2147483520}, {-2147483648.0f, INT32_MIN},
    {2147483648.0f, INT32_MIN}, {-2147483904.0f, INT32_MIN}, {3e9f, INT32_MIN}, {-3e9f, INT32_MIN},
    {FLT_MAX, INT32_MIN}, {kInf, INT32_MIN}, {-kInf, INT32_MIN}, {kNaN, INT32_MIN}, {-kNaN, INT32_MIN}};

TEST(ShaderAddress, RoundsHalvesAwayAndGivesIntMinOutside) {
  for (const AddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(c.want, plat::gfx::shader::roundAddress(c.x));
    const bool inRange = c.x >= -2147483648.0f && c.x < 2147483648.0f;
    EXPECT_EQ(inRange ? static_cast<int32_t>(std::round(c.x)) : INT32_MIN, plat::gfx::shader::roundAddress(c.x));
  }
}

// The compiled code's rounding, built on whole vectors, against the interpreter's, lane by
// lane over the table (each case in lanes of both halves of an eight-lane vector): every
// lane reads c[128 + a0.x], the constant's number where that lies in the file, 0 outside.
TEST(ShaderAddress, CompiledRoundingReadsWhatTheInterpreterReads) {
  const auto p = build(vertexProgramOfFour([](Asm& a) {
    a.ins(Mova, {dst(A, 0, "x"), src(V, 0, "x")}).ins(Mov, {dst(R, 0), rel(src(C, 128), A, "x")});
  }));
  ASSERT_TRUE(p);
  constexpr uint32_t kCases = sizeof kAddressCases / sizeof kAddressCases[0];
  Scenario s;
  s.lanes = 64;
  for (uint32_t l = 0; l < s.lanes; ++l) s.inputs[0].push_back({kAddressCases[(l * 5) % kCases].x, 0, 0, 0});
  for (uint32_t r = 0; r < 256; ++r)
    for (uint32_t c = 0; c < 4; ++c) s.f.push_back(static_cast<float>(r) + 0.25f * static_cast<float>(c));
  const Outcome o = executeBoth(*p, s);
  EXPECT_FALSE(p->code->segments.empty());
  for (uint32_t l = 0; l < s.lanes; ++l) {
    const AddressCase& c = kAddressCases[(l * 5) % kCases];
    const int64_t row = 128 + static_cast<int64_t>(c.want);
    const float want = row >= 0 && row < 256 ? static_cast<float>(row) : 0.0f;
    EXPECT_EQ(want, o.at(0, l)[0]) << "lane " << l << ": " << c.x;
  }
}

// Samples to (u + v, u * 2, v - 0.25, 1): something the following code depends on.
class MixSampler : public shader::TextureSampler {
 public:
  void sample(uint32_t, shader::TextureType, const shader::SampleRequest& r, float* const rgba[4]) override {
    for (uint32_t i = 0; i < r.lanes; ++i) {
      rgba[0][i] = r.coord[0][i] + r.coord[1][i];
      rgba[1][i] = r.coord[0][i] * 2;
      rgba[2][i] = r.coord[1][i] - 0.25f;
      rgba[3][i] = 1;
    }
  }
};

TEST(ShaderCompiled, RunsBetweenTexturesKillsAndFlowControl) {
  Asm a(kPs3);
  a.dcl(5, 0, dst(V, 0)).dcl(5, 1, dst(V, 1)).dclSampler(2, 0);
  a.def(0, 0.5f, -0.25f, 2, 1).def(1, 0.1f, 0.2f, 0.3f, 0.4f).defi(0, 3, 0, 1, 0).defb(0, true);
  a.ins(Mul, {dst(R, 0), src(V, 0), src(C, 0)})
      .ins(Add, {dst(R, 1), src(R, 0), src(V, 1, "yxwz")})
      .ins(Tex, {dst(R, 2), src(R, 0), src(S, 0)})
      .ins(Mad, {dst(R, 3), src(R, 2), src(R, 1), src(C, 1)})
      .ins(If, {src(B, 0)})                        // uniform
      .ins(Rep, {src(I, 0)})
      .ins(Add, {dst(R, 3), src(R, 3), src(C, 1, "wzyx")})
      .ins(Mul, {dst(R, 4), src(R, 3), src(R, 3, "yzwx")})
      .ins(EndRep, {})
      .ins(EndIf, {})
      .ins(Ifc, {src(V, 0, "x"), src(C, 0, "x")}, Lt)  // divergent
      .ins(Mov, {dst(R, 5), src(R, 3)})
      .ins(Rcp, {dst(R, 6, "x"), src(R, 3, "y")})
      .ins(Else, {})
      .ins(Nrm, {dst(R, 5), src(R, 1)})
      .ins(Mov, {dst(R, 6, "x"), src(C, 0, "w")})
      .ins(EndIf, {})
      .ins(TexKill, {dst(R, 1)})
      .ins(Tex, {dst(R, 7), src(R, 5), src(S, 0)})
      .ins(Mad, {dst(R, 7, "xyzw", kSat), src(R, 7), src(R, 6, "x"), src(R, 4)})
      .ins(Mov, {dst(OC, 0), src(R, 3)})
      .ins(Mov, {dst(OC, 1), src(R, 4)})
      .ins(Mov, {dst(OC, 2), src(R, 5)})
      .ins(Mov, {dst(OC, 3), src(R, 7)});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  MixSampler sampler;
  for (const uint32_t lanes : {64u, 60u, 4u}) {
    SCOPED_TRACE(lanes);
    Scenario s;
    s.lanes = lanes;
    s.sampler = &sampler;
    s.live = ~0ull >> 2;
    for (uint32_t l = 0; l < lanes; ++l) {
      const float u = static_cast<float>(l) / 16.0f - 1.0f, v = l % 3 == 0 ? kNaN : static_cast<float>(l % 7) - 2.0f;
      s.inputs[0].push_back({u, v, u * v, l % 4 == 1 ? -0.0f : 1e-40f});
      s.inputs[1].push_back({v, -u, 0.25f, l % 5 == 0 ? -kInf : 3.0f});
    }
    const Outcome o = executeBoth(*p, s);
    if (lanes == 64) EXPECT_NE(0u, o.killed);  // some lanes have a negative r1
  }
  // The runs between the flow instructions and the texture reads are compiled.
  EXPECT_GE(p->code->segments.size(), 5u);
}

// A compiled run leaves in the register file only the temporaries something after it
// may read; each program here reads a run's result in just one way that is not itself a
// compiled run (a lookup's coordinates, texkill, a comparison, a derivative), or again
// through a loop or a subroutine. A result the run failed to store would read as 0.
TEST(ShaderCompiled, RunsStoreWhatIsReadAfterThem) {
  const Body bodies[] = {
      {"a lookup's coordinates",
       [](Asm& a) {
         a.ins(Mad, {dst(R, 0), src(V, 0), src(C, 0), src(V, 1)})
             .ins(Tex, {dst(R, 1), src(R, 0), src(S, 0)})
             .ins(Mov, {dst(OC, 0), src(R, 1)});
       }},
      {"texkill's register",
       [](Asm& a) {
         a.ins(Add, {dst(R, 1), src(V, 0), src(C, 0, "y")})
             .ins(TexKill, {dst(R, 1)})
             .ins(Mov, {dst(OC, 0), src(V, 1)});
       }},
      {"a divergent comparison",
       [](Asm& a) {
         a.ins(Mul, {dst(R, 2), src(V, 0), src(C, 0, "z")})
             .ins(Ifc, {src(R, 2, "x"), src(C, 0, "x")}, Lt)
             .ins(Mov, {dst(OC, 0), src(V, 0)})
             .ins(Else, {})
             .ins(Mov, {dst(OC, 0), src(V, 1)})
             .ins(EndIf, {});
       }},
      {"a derivative",
       [](Asm& a) {
         a.ins(Mul, {dst(R, 0), src(V, 0), src(V, 1)})
             .ins(Dsx, {dst(R, 3), src(R, 0)})
             .ins(Mov, {dst(OC, 0), src(R, 3)});
       }},
      {"the next time round a loop",
       [](Asm& a) {
         a.ins(Rep, {src(I, 0)})
             .ins(Add, {dst(R, 0), src(R, 0), src(V, 0)})
             .ins(Mul, {dst(R, 1), src(R, 0), src(C, 0)})
             .ins(EndRep, {})
             .ins(Mov, {dst(OC, 0), src(R, 1)});
       }},
      {"the caller after a subroutine",
       [](Asm& a) {
         a.ins(Call, {src(Lbl, 0)})
             .ins(Mov, {dst(OC, 0), src(R, 0)})
             .ins(Ret, {})
             .ins(Label, {src(Lbl, 0)})
             .ins(Mad, {dst(R, 0), src(V, 1), src(C, 0), src(V, 0)})
             .ins(Ret, {});
       }},
  };
  MixSampler sampler;
  for (const Body& k : bodies) {
    SCOPED_TRACE(k.name);
    Asm a(kPs3);
    a.dcl(5, 0, dst(V, 0)).dcl(5, 1, dst(V, 1)).dclSampler(2, 0);
    a.def(0, 0.5f, -0.25f, 2, 1).defi(0, 3, 0, 1, 0);
    k.body(a);
    const auto p = build(a.end());
    ASSERT_TRUE(p);
    Scenario s;
    s.lanes = 64;
    s.sampler = &sampler;
    for (uint32_t l = 0; l < s.lanes; ++l) {
      const float u = static_cast<float>(l) / 16.0f - 1.0f, v = static_cast<float>(l % 7) - 2.0f;
      s.inputs[0].push_back({u, v, u * v, 0.75f - u});
      s.inputs[1].push_back({v, -u, 0.25f, 3.0f});
    }
    const Outcome o = executeBoth(*p, s);
    EXPECT_FALSE(p->code->segments.empty());  // compiled on the first bind
    // The results are not those of a register left at 0.
    EXPECT_NE(0.0f, o.at(0, 5)[0]);
  }
}

// A run longer than the compiler takes at once is split; the halves hand their values on
// through the register file.
TEST(ShaderCompiled, LongRunsAreSplit) {
  const auto p = build(vertexProgramOfFour([](Asm& a) {
    for (uint32_t i = 0; i < 300; ++i)
      a.ins(Mad, {dst(R, i % 4), src(R, (i + 1) % 4, "yzwx"), src(V, i % 4), src(V, (i + 2) % 4, "xyzw", kNeg)});
  }));
  ASSERT_TRUE(p);
  executeBoth(*p, awkwardLanes(64));
  ASSERT_EQ(2u, p->code->segments.size());
  EXPECT_EQ(p->code->segments[0].end, p->code->segments[1].begin);
}

// Threads binding one program at once compile it once between them, and each runs the
// compiled code as the interpreter runs the program.
TEST(ShaderCompiled, ThreadsBindingOneProgramAtOnce) {
  const auto p = build(vertexProgramOfFour([](Asm& a) {
    a.ins(Mad, {dst(R, 0), src(V, 0), src(V, 1), src(V, 2)})
        .ins(Nrm, {dst(R, 1), src(R, 0)})
        .ins(Max, {dst(R, 2), src(R, 1), src(V, 3, "wzyx", kNeg)})
        .ins(Pow, {dst(R, 3, "xy"), src(R, 2, "x"), src(V, 3, "y")});
  }));
  ASSERT_TRUE(p);
  const Scenario s = awkwardLanes(64);
  const Outcome want = execute(*p, s, raster::Lanes::Four, shader::Execution::Interpreted);
  std::vector<Outcome> got(4);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] { got[t] = execute(*p, s, t % 2 ? raster::Lanes::Eight : raster::Lanes::Four); });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(p->code->segments.empty());
  for (const Outcome& o : got) EXPECT_EQ("", firstDifference(o, want));
}

#if defined(ORV_SANITIZE)
std::atomic<long> g_blocks{0};  // blocks allocated less blocks freed while counting
std::atomic<bool> g_counting{false};
void CountMalloc(const volatile void*, size_t) {
  if (g_counting) ++g_blocks;
}
void CountFree(const volatile void*) {
  if (g_counting) --g_blocks;
}

// Programs compiled, run and released one after another leave nothing behind: each one
// frees as many blocks as it took, so a process that goes through programs (a fuzzer
// over arbitrary streams, a client whose programs come and go) does not grow with them.
TEST(ShaderCompiled, ProgramsReleasedOneAfterAnotherKeepNoBlocks) {
  const Scenario s = awkwardLanes(16);
  auto cycle = [&](uint32_t i) {
    const auto p = build(vertexProgramOfFour([i](Asm& a) {
      a.ins(Mad, {dst(R, 0), src(V, 0), src(V, 1), src(V, 2)}).ins(Add, {dst(R, 1), src(R, 0), src(V, 3)});
      if (i % 2) a.ins(Mul, {dst(R, 2), src(R, 1), src(R, 0)});
    }));
    ASSERT_TRUE(p);
    executeBoth(*p, s);
    ASSERT_FALSE(p->code->segments.empty()) << "the program was not compiled";
  };
  for (uint32_t i = 0; i < 4; ++i) cycle(i);  // the compiler made, its tables grown
  ASSERT_NE(0, __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree));  // stays for the process
  long most = 0;
  for (uint32_t i = 0; i < 24; ++i) {
    g_blocks = 0;
    g_counting = true;
    cycle(i);
    g_counting = false;
    most = std::max(most, g_blocks.load());
  }
  EXPECT_LE(most, 0) << "a program's compile, run and release kept blocks";
}
#endif

}  // namespace
