// Compiled segments in the optimised build, where the compiler's library is loaded into a
// link-map namespace of its own: a program compiles there and runs as the interpreter
// does. (That the program's allocator keeps none of the library's blocks, the whole
// client's leak check at exit shows.)
#include <gtest/gtest.h>

#include "platform/gfx/shader/shader_internal.h"
#include "platform/gfx/tests/shader_fixture.h"

namespace {

using namespace shader_test;
using namespace shader_asm;

TEST(ShaderCompiledOptimised, CompilesInTheLibrarysOwnNamespace) {
  Asm a(kVs3);
  a.dcl(5, 0, dst(V, 0)).dcl(5, 1, dst(V, 1)).dcl(0, 0, dst(O, 0));
  a.ins(Mad, {dst(R, 0), src(V, 0), src(V, 1, "yzwx"), src(V, 0, "xyzw", kNeg)})
      .ins(Nrm, {dst(R, 1), src(R, 0)})
      .ins(Pow, {dst(R, 1, "w"), src(R, 1, "x"), src(V, 1, "y")})
      .ins(Mov, {dst(O, 0), src(R, 1)});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  Scenario s;
  s.lanes = 64;
  for (uint32_t l = 0; l < s.lanes; ++l) {
    const float x = static_cast<float>(l) * 0.37f - 9.0f;
    s.inputs[0].push_back({x, -x * 0.5f, 1.0f / (x + 0.5f), 2.0f});
    s.inputs[1].push_back({0.25f, x * x, -3.0f, x});
  }
  executeBoth(*p, s);
  EXPECT_FALSE(p->code->segments.empty()) << "the program was not compiled";
}

}  // namespace
