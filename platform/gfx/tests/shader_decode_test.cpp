// The shader decoder: what a program reports about itself, and malformed streams
// refused with a reason (each decoded from a buffer of exactly its size, so a read
// past the end shows under the address sanitizer).
#include <gtest/gtest.h>

#include "platform/gfx/tests/shader_fixture.h"

namespace {

using namespace shader_test;
using namespace shader_asm;

// Returns an empty string when the decoder accepts the stream and the decoder's reason when it
// refuses, so callers compare with "" to tell the two apart. `bytes` may be less than the tokens
// hold, which is how a cut stream is made, and need not be a multiple of four.
std::string refusal(const std::vector<uint32_t>& tokens, size_t bytes) {
  std::vector<uint8_t> exact(bytes);
  // The copy is capped at what the tokens hold; a larger `bytes` would leave zeros at the tail.
  // With 0 bytes it is skipped, because an empty vector's data() may be null and memcpy does not
  // accept null even for a size of 0.
  if (bytes) std::memcpy(exact.data(), tokens.data(), std::min(bytes, tokens.size() * 4));
  std::string error;
  auto p = shader::decode(exact.data(), exact.size(), error);
  if (p) return "";
  // A refusal that gave no reason would return "" and look like acceptance to the caller, so it is
  // recorded as a failure here.
  EXPECT_FALSE(error.empty());
  return error;
}
std::string refusal(const std::vector<uint32_t>& tokens) { return refusal(tokens, tokens.size() * 4); }

// A vs_3_0 program that uses most of the token forms: declarations, a def, comments,
// relative addressing, a loop, a predicated instruction and a subroutine.
std::vector<uint32_t> richVertexProgram() {
  Asm a(kVs3);
  // The comment stands ahead of the first dcl, so its payload has to be stepped over by its length
  // and not read as instructions.
  a.comment({0x42424242, 7});
  a.dcl(0, 0, dst(V, 0)).dcl(2, 0, dst(V, 3, "x")).dcl(0, 0, dst(O, 0)).dcl(5, 2, dst(O, 4, "xy"));
  // i1 = (3, 0, 1, 0) gives the loop below three passes with aL = 0, 1, 2, so its add reads c20,
  // c21 and c22.
  a.def(200, 1, 2, 3, 4).defi(1, 3, 0, 1, 0);
  a.ins(Mova, {dst(A, 0, "x"), src(V, 3, "x")});
  // The index is known only at run time, so the decoder cannot bound which constant is read;
  // ProgramDescribesItself expects a count of 256 for this reason.
  a.ins(Mov, {dst(R, 0), rel(src(C, 10), A, "x")});
  a.ins(Loop, {src(AL, 0), src(I, 1)});
  a.ins(Add, {dst(R, 0), src(R, 0), rel(src(C, 20), AL)});
  a.ins(EndLoop, {});
  a.ins(Setp, {dst(P, 0, "x"), src(R, 0, "x"), src(C, 200, "x")}, Gt);
  // Written only where p0.x is set, that is where r0.x was greater than c200.x, which the def
  // makes 1.
  a.pred(Mov, src(P, 0, "x"), {dst(O, 4, "xy"), src(V, 0)});
  // A forward reference: label 7 is defined only after the main program's ret, so the call cannot
  // be checked until the labels have been seen.
  a.ins(Call, {src(Lbl, 7)});
  a.ins(Mov, {dst(O, 0), src(R, 0)});
  a.ins(Ret, {});
  a.ins(Label, {src(Lbl, 7)});
  // A comment inside the subroutine, right after its label, must not disturb the tracking of where
  // the body starts.
  a.comment({1});
  a.ins(Mul, {dst(R, 0), src(R, 0), src(C, 5)});
  a.ins(Ret, {});
  return a.end();
}

TEST(ShaderDecode, ProgramDescribesItself) {
  const auto p = build(richVertexProgram());
  ASSERT_TRUE(p);
  EXPECT_EQ(shader::Stage::Vertex, p->stage);
  EXPECT_EQ(3u, p->major);
  // The lists are packed: v0 and v3 give two entries, and the register number is in `slot`, so
  // entry 1 has slot 3.
  ASSERT_EQ(2u, p->inputs.size());
  EXPECT_EQ(3u, p->inputs[1].slot);
  EXPECT_EQ(shader::usage::BlendIndices, p->inputs[1].usage);
  EXPECT_EQ(0x1u, p->inputs[1].mask);
  ASSERT_EQ(2u, p->outputs.size());
  EXPECT_EQ(4u, p->outputs[1].slot);
  EXPECT_EQ(shader::usage::TexCoord, p->outputs[1].usage);
  EXPECT_EQ(2u, p->outputs[1].usageIndex);
  EXPECT_EQ(256u, p->floatConstants);  // read through a0: the whole file
  // The count is the highest register used plus one, not the number of registers used: only i1
  // appears, giving 2.
  EXPECT_EQ(2u, p->intConstants);
  ASSERT_EQ(1u, p->floatDefs.size());
  EXPECT_EQ(200u, p->floatDefs[0].reg);
  EXPECT_EQ(3.0f, p->floatDefs[0].value[2]);
  EXPECT_FALSE(p->usesDerivatives);
  EXPECT_FALSE(p->writesDepth);
}

// vs_2 outputs are the registers written, with the usage each stands for.
TEST(ShaderDecode, Model2OutputsFromWrites) {
  // No output is declared here, so the four entries can come only from the destinations of the
  // movs, and each mask from the write mask: "xyz" is bits 0 to 2, 0x7.
  Asm a(kVs2);
  a.dcl(0, 0, dst(V, 0));
  a.ins(Mov, {dst(RastOut, 0), src(V, 0)});
  a.ins(Mov, {dst(AttrOut, 1, "xyz"), src(V, 0)});
  a.ins(Mov, {dst(OT, 6, "xy"), src(V, 0)});
  a.ins(Mov, {dst(RastOut, 1, "x"), src(V, 0)});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  ASSERT_EQ(4u, p->outputs.size());
  EXPECT_EQ(shader::kOPos, p->outputs[0].slot);
  EXPECT_EQ(shader::usage::Position, p->outputs[0].usage);
  EXPECT_EQ(shader::kOD0 + 1, p->outputs[1].slot);
  EXPECT_EQ(shader::usage::Color, p->outputs[1].usage);
  EXPECT_EQ(1u, p->outputs[1].usageIndex);
  EXPECT_EQ(0x7u, p->outputs[1].mask);
  EXPECT_EQ(shader::kOT0 + 6, p->outputs[2].slot);
  EXPECT_EQ(6u, p->outputs[2].usageIndex);
  EXPECT_EQ(shader::kOFog, p->outputs[3].slot);
  EXPECT_EQ(shader::usage::Fog, p->outputs[3].usage);
}

// The input components a program reads: its sources' swizzles and a texkill's register
// whole (the rasteriser interpolates only these); every declared one where an input is
// read through aL.
TEST(ShaderDecode, InputComponentsRead) {
  Asm a(kPs2);
  a.dcl(0, 0, dst(T, 0, "xy")).dcl(0, 0, dst(V, 0)).dcl(0, 0, dst(V, 1)).dcl(0, 0, dst(T, 3));
  a.ins(Mov, {dst(R, 0), src(T, 0)});             // t0.xyzw: the declared xy and more
  // Only x is written, so each source contributes the one component its swizzle puts in x: w (bit
  // 3) and y (bit 1), together 0xA.
  a.ins(Mul, {dst(R, 1, "x"), src(V, 0, "w"), src(V, 0, "yyyy")});
  a.ins(TexKill, {dst(T, 3)});
  a.ins(Mov, {dst(OC, 0), src(R, 0)});
  const auto p = build(a.end());
  ASSERT_TRUE(p);
  EXPECT_EQ(0xFu, p->inputComponents[shader::kTexSlot]);
  EXPECT_EQ(0xAu, p->inputComponents[0]);  // v0: y and w
  EXPECT_EQ(0x0u, p->inputComponents[1]);  // v1: declared, never read
  EXPECT_EQ(0xFu, p->inputComponents[shader::kTexSlot + 3]);

  // The second program declares v0 and v2 but not v1. i0 has no defi, so the stream itself does
  // not say how far aL goes.
  Asm r(kVs3);
  r.dcl(0, 0, dst(V, 0)).dcl(5, 0, dst(V, 2)).dcl(0, 0, dst(O, 0));
  // Taken alone this reads just v0.x, mask 0x1; the 0xF expected for v0 below comes from the v[aL]
  // read in the loop.
  r.ins(Mov, {dst(O, 0), src(V, 0, "xxxx")});
  r.ins(Loop, {src(AL, 0), src(I, 0)});
  r.ins(Add, {dst(R, 0), src(R, 0), rel(src(V, 0), AL)});
  r.ins(EndLoop, {});
  const auto q = build(r.end());
  ASSERT_TRUE(q);
  EXPECT_EQ(0xFu, q->inputComponents[0]);
  EXPECT_EQ(0xFu, q->inputComponents[2]);
  EXPECT_EQ(0x0u, q->inputComponents[1]);  // undeclared
}

// Every prefix of a valid stream is refused, without reading past it.
TEST(ShaderDecode, TruncatedStreamsRefused) {
  const std::vector<uint32_t> t = richVertexProgram();
  // The whole stream has to decode first; otherwise the refusals below could come from some other
  // fault in it and would prove nothing about truncation.
  ASSERT_EQ("", refusal(t));
  // Steps by bytes, not tokens, so cuts inside a token are tried as well as the empty stream. The
  // full length is left out because it is valid.
  for (size_t bytes = 0; bytes < t.size() * 4; ++bytes)
    EXPECT_NE("", refusal(t, bytes)) << bytes << " bytes";
}

// One malformed stream. `reason` is matched as a substring, so it must be specific enough to tell
// this refusal from the others.
struct Bad {
  const char* name;
  std::vector<uint32_t> tokens;
  const char* reason;  // part of the error
};

// Declares v0 and o0 before the body, so a case that uses them fails on its own defect and not on
// an undeclared register.
std::vector<uint32_t> vs3(const std::function<void(Asm&)>& body) {
  Asm a(kVs3);
  a.dcl(0, 0, dst(V, 0)).dcl(0, 0, dst(O, 0));
  body(a);
  return a.end();
}
// Adds no declarations and takes any version; vertex cases use it too when they need to control
// the declarations themselves.
std::vector<uint32_t> ps(uint32_t version, const std::function<void(Asm&)>& body) {
  Asm a(version);
  body(a);
  return a.end();
}

TEST(ShaderDecode, MalformedStreamsRefused) {
  const Param r0 = dst(R, 0);
  // Apart from the fault it names, a case should be well formed, since the decoder may report a
  // different fault first and the reason would then not match.
  const Bad cases[] = {
      {"shader model 1 vertex", {0xFFFE0101, Mov | 2u << 24, r0.token, src(V, 0).token, kEnd}, "shader model 1 is not supported"},
      {"shader model 1 pixel", {0xFFFF0104, kEnd}, "shader model 1 is not supported"},
      {"unknown version kind", {0xFFFD0300, kEnd}, "unknown version token"},
      {"model 4", {0xFFFE0400, kEnd}, "unknown shader model"},
      {"no end token", [] { auto t = vs3([](Asm&) {}); t.pop_back(); return t; }(), "stream ends without the end token"},
      {"unknown opcode", vs3([&](Asm& a) { a.ins(200, {r0, src(V, 0)}); }), "unknown opcode or one this model lacks"},
      {"model 1 texture opcode", ps(kPs3, [&](Asm& a) { a.ins(67, {r0, src(R, 1)}); }), "unknown opcode or one this model lacks"},
      {"phase token", ps(kPs2, [&](Asm& a) { a.ins(0xFFFD, {}); }), "unknown opcode or one this model lacks"},
      {"instruction longer than its parameters", vs3([&](Asm& a) {
         // The tokens are pushed by hand because `ins` takes no length. The length field, from bit
         // 24, says 3 and three parameters do follow, but mov takes one destination and one
         // source.
         a.t.push_back(Mov | 3u << 24);
         a.t.push_back(r0.token);
         a.t.push_back(src(V, 0).token);
         a.t.push_back(src(V, 0).token);
       }), "instruction with the wrong number of sources"},
      {"parameter without bit 31", vs3([&](Asm& a) {
         // The length of 2 is correct here, so the cleared bit 31 of the destination is the only
         // thing wrong.
         a.t.push_back(Mov | 2u << 24);
         a.t.push_back(r0.token & 0x7FFFFFFF);
         a.t.push_back(src(V, 0).token);
       }), "parameter token without bit 31"},
      {"length past the end", {kVs3, Mov | 15u << 24, r0.token, kEnd}, "instruction runs past the end of the stream"},
      {"comment past the end", {kVs3, 0xFFFE | 9u << 16, 1, 2, kEnd}, "comment runs past the end of the stream"},
      {"too few sources", vs3([&](Asm& a) { a.ins(Add, {r0, src(V, 0)}); }), "instruction with the wrong number of sources"},
      {"source modifier of model 1", vs3([&](Asm& a) { a.ins(Mov, {r0, src(V, 0, "xyzw", 2)}); }), "source modifier not allowed in this model"},
      {"destination shift", vs3([&](Asm& a) { a.ins(Mov, {Param{r0.token | 1u << 24}, src(V, 0)}); }), "destination shift is not allowed in this model"},
      {"empty write mask", vs3([&](Asm& a) { a.ins(Mov, {Param{r0.token & ~(0xFu << 16)}, src(V, 0)}); }), "empty write mask"},
      // Registers outside the model's files.
      {"r32 in vs_3_0", vs3([&](Asm& a) { a.ins(Mov, {dst(R, 32), src(V, 0)}); }), "temporary register out of range"},
      {"r12 in vs_2_0", ps(kVs2, [&](Asm& a) { a.ins(Mov, {dst(R, 12), src(C, 0)}); }), "temporary register out of range"},
      {"c256", vs3([&](Asm& a) { a.ins(Mov, {r0, src(C, 256)}); }), "constant register out of range"},
      {"c32 in ps_2_0", ps(kPs2, [&](Asm& a) { a.ins(Mov, {dst(OC, 0), src(C, 32)}); }), "constant register out of range"},
      {"c224 in ps_3_0", ps(kPs3, [&](Asm& a) { a.ins(Mov, {dst(OC, 0), src(C, 224)}); }), "constant register out of range"},
      {"def of c256", vs3([&](Asm& a) { a.def(256, 0, 0, 0, 0); }), "def of a register out of range"},
      {"i16 in a loop", vs3([&](Asm& a) { a.ins(Rep, {src(I, 16)}).ins(EndRep, {}); }), "integer constant out of range"},
      {"b16", vs3([&](Asm& a) { a.ins(If, {src(B, 16)}).ins(EndIf, {}); }), "bool constant out of range"},
      {"oC4", ps(kPs3, [&](Asm& a) { a.ins(Mov, {dst(OC, 4), src(C, 0)}); }), "output register out of range"},
      {"o12 declared", ps(kVs3, [&](Asm& a) { a.dcl(5, 0, dst(O, 12)); }), "output register out of range"},
      {"v16 declared", ps(kVs3, [&](Asm& a) { a.dcl(5, 0, dst(V, 16)); }), "input register out of range"},
      {"s16 declared", ps(kPs3, [&](Asm& a) { a.dclSampler(2, 16); }), "sampler out of range"},
      {"label 16 in a 2_x model", ps(kPs2x, [&](Asm& a) {
         // The call, both rets and the label are in balance, leaving the number 16 as the only
         // fault.
         a.ins(Call, {src(Lbl, 16)}).ins(Ret, {}).ins(Label, {src(Lbl, 16)}).ins(Ret, {});
       }), "label number out of range"},
      // Declarations the model needs.
      {"undeclared input", ps(kVs3, [&](Asm& a) { a.dcl(0, 0, dst(O, 0)).ins(Mov, {dst(O, 0), src(V, 1)}); }), "undeclared input register"},
      {"undeclared output", vs3([&](Asm& a) { a.ins(Mov, {dst(O, 1), src(V, 0)}); }), "undeclared output register"},
      {"output written outside its declared mask", ps(kVs3, [&](Asm& a) {
         // o1 is declared with xy and written with xyz, so z is the component outside the
         // declaration.
         a.dcl(5, 0, dst(O, 1, "xy")).ins(Mov, {dst(O, 1, "xyz"), src(C, 0)});
       }), "output written outside its declaration"},
      {"undeclared sampler", ps(kPs3, [&](Asm& a) {
         a.dcl(5, 0, dst(V, 0)).ins(Tex, {r0, src(V, 0), src(S, 1)});
       }), "undeclared sampler"},
      {"undeclared t#", ps(kPs2, [&](Asm& a) { a.ins(Mov, {dst(OC, 0), src(T, 0)}); }), "undeclared t# register"},
      {"dcl after the first instruction", vs3([&](Asm& a) {
         a.ins(Mov, {r0, src(V, 0)}).dcl(5, 0, dst(V, 2));
       }), "dcl after the first instruction"},
      {"input declared twice", ps(kVs3, [&](Asm& a) { a.dcl(0, 0, dst(V, 0)).dcl(5, 0, dst(V, 0)); }), "input declared twice"},
      // Instructions the model lacks.
      {"texld in a vertex shader", ps(kVs3, [&](Asm& a) {
         // The sampler and v0 are both declared, so the refusal has to come from the opcode and
         // not from a missing declaration.
         a.dclSampler(2, 0).dcl(0, 0, dst(V, 0)).ins(Tex, {r0, src(V, 0), src(S, 0)});
       }), "unknown opcode or one this model lacks"},
      {"mova in a pixel shader", ps(kPs3, [&](Asm& a) { a.ins(Mova, {dst(A, 0, "x"), src(C, 0)}); }), "unknown opcode or one this model lacks"},
      {"flow control in ps_2_0", ps(kPs2, [&](Asm& a) { a.ins(If, {src(B, 0)}).ins(EndIf, {}); }), "unknown opcode or one this model lacks"},
      {"predication in vs_2_0", ps(kVs2, [&](Asm& a) {
         a.pred(Mov, src(P, 0, "x"), {r0, src(C, 0)});
       }), "predicate on an instruction that takes none"},
      // Flow control out of balance.
      {"endif without if", vs3([&](Asm& a) { a.ins(EndIf, {}); }), "endif without its if"},
      {"if without endif", vs3([&](Asm& a) { a.ins(If, {src(B, 0)}); }), "flow control block left open"},
      {"two elses", vs3([&](Asm& a) { a.ins(If, {src(B, 0)}).ins(Else, {}).ins(Else, {}).ins(EndIf, {}); }), "else without its if"},
      {"loop closed by endrep", vs3([&](Asm& a) { a.ins(Loop, {src(AL, 0), src(I, 0)}).ins(EndRep, {}); }), "end of a loop without its loop"},
      {"if closed inside a loop it opened outside", vs3([&](Asm& a) {
         // When the endif arrives the innermost open block is the rep, so it does not match even
         // though an if is still open further out.
         a.ins(If, {src(B, 0)}).ins(Rep, {src(I, 0)}).ins(EndIf, {}).ins(EndRep, {});
       }), "endif without its if"},
      {"break outside a loop", vs3([&](Asm& a) { a.ins(Break, {}); }), "break outside a loop"},
      {"aL outside a loop", vs3([&](Asm& a) { a.ins(Mov, {r0, rel(src(C, 0), AL)}); }), "aL used outside a loop"},
      {"loops nested five deep", vs3([&](Asm& a) {
         for (int i = 0; i < 5; ++i) a.ins(Rep, {src(I, 0)});
         // The five endreps keep the blocks balanced, so the depth is the only fault; a count of
         // four is accepted.
         for (int i = 0; i < 5; ++i) a.ins(EndRep, {});
       }), "loops nested too deep"},
      {"ret inside an if", vs3([&](Asm& a) { a.ins(If, {src(B, 0)}).ins(Ret, {}).ins(EndIf, {}); }), "ret inside a block"},
      {"call of an undefined label", vs3([&](Asm& a) { a.ins(Call, {src(Lbl, 3)}); }), "call of a label that is not defined"},
      {"subroutine without ret", vs3([&](Asm& a) {
         a.ins(Call, {src(Lbl, 1)}).ins(Ret, {}).ins(Label, {src(Lbl, 1)});
       }), "subroutine without ret"},
      {"recursion", vs3([&](Asm& a) {
         // l1 calls itself. Recursion shares its message with calls nested too deep, which the
         // chain test below also looks for.
         a.ins(Call, {src(Lbl, 1)}).ins(Ret, {}).ins(Label, {src(Lbl, 1)}).ins(Call, {src(Lbl, 1)}).ins(Ret, {});
       }), "subroutines call themselves or nest too deep"},
      {"code between subroutines", vs3([&](Asm& a) {
         a.ins(Ret, {}).ins(Mov, {r0, src(V, 0)});
       }), "instruction after the main program outside a subroutine"},
      {"matrix writing its own source", vs3([&](Asm& a) { a.ins(M4x4, {r0, src(R, 0), src(C, 0)}); }), "matrix instruction writes its own source"},
  };
  for (const Bad& k : cases) {
    SCOPED_TRACE(k.name);
    // An accepted stream gives "", in which no reason is found, so wrongly accepting a case fails
    // here just as refusing it for another reason does.
    EXPECT_NE(std::string::npos, refusal(k.tokens).find(k.reason)) << refusal(k.tokens);
  }
  // Calls nest four deep at most: main calls l1, each l# calls l#+1, up to l`depth`.
  const auto chain = [](int depth) {
    // chain(2), for example, is: call l1, ret; label 1, call l2, ret; label 2, ret.
    return vs3([depth](Asm& a) {
      a.ins(Call, {src(Lbl, 1)}).ins(Ret, {});
      for (int l = 1; l <= depth; ++l) {
        a.ins(Label, {src(Lbl, static_cast<uint32_t>(l))});
        // The last subroutine makes no call, so no label is called that is not defined.
        if (l < depth) a.ins(Call, {src(Lbl, static_cast<uint32_t>(l + 1))});
        a.ins(Ret, {});
      }
    });
  };
  // Depths 4 and 5 pin both sides of the limit, so a change of one either way is caught.
  EXPECT_EQ("", refusal(chain(4)));
  EXPECT_NE(std::string::npos, refusal(chain(5)).find("nest too deep")) << refusal(chain(5));
  // Sizes that are not whole tokens.
  const auto good = vs3([](Asm&) {});
  // Declarations and the end token alone make a valid program, so the cut below is what gets
  // refused.
  EXPECT_EQ("", refusal(good));
  // Two bytes short splits the end token in half.
  EXPECT_NE("", refusal(good, good.size() * 4 - 2));
  std::string error;
  // Called directly because `refusal` passes a vector's own data and cannot pair a null pointer
  // with a size above 0.
  EXPECT_FALSE(shader::decode(nullptr, 16, error));
}

}  // namespace
