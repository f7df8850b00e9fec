// Decoding and checking of shader model 2 and 3 token streams.
//
// Tokens: the version token (0xFFFE vertex, 0xFFFF pixel in the high word, major and
// minor in the low bytes), then instructions up to the end token 0x0000FFFF. An
// instruction token holds the opcode in bits 0..15, a comparison or texld variant in
// 16..23, the count of the tokens that follow it in 24..27 and the predicate flag in 28.
// Comments (opcode 0xFFFE) carry their length in bits 16..30. Parameter tokens have bit
// 31 set, the register number in 0..10 and the register type split over 28..30 (low)
// and 11..12 (high); bit 13 marks relative addressing, whose address token follows.
// Destinations: write mask 16..19, modifiers 20..23 (saturate, partial precision,
// centroid). Sources: swizzle 16..23, modifier 24..27.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gfx/shader/shader_internal.h"

namespace plat::gfx::shader {

// Turns a shader token stream into a Program, or into an error message at the first broken rule.
// decode copies the bytes, reads the version token and hands the stream to a Decoder, whose run
// walks it once. Declarations fill tables; later instructions have their registers checked against
// them, are given register files and row numbers, and are appended to the code. The parsing
// methods share one read position and the end of the current instruction, so operands must be
// taken in token order. finish then does what needs the whole stream: call targets, call depth,
// masks, copy lists and row offsets.
Program::~Program() = default;

namespace {

// Register types.
enum : uint32_t {
  // Two numbers stand for two registers each: 3 is a0 in a vertex shader and t# in a ps_2 one, 6
  // is oT# in vs_2 and o# in vs_3. The number alone does not tell which, so checks on them also
  // test the stage and model.
  kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kTexture = 3, kRastOut = 4, kAttrOut = 5,
  kTexCrdOut = 6, kOutput = 6, kConstInt = 7, kColorOut = 8, kDepthOut = 9, kSampler = 10,
  kConstBool = 14, kLoop = 15, kMisc = 17, kLabel = 18, kPredicate = 19,
};

// A parameter token split into its fields, with the register not yet checked against the model. It
// is kept apart from Operand and Dest because matrix() decodes the same token again with higher
// register numbers.
struct RawParam {
  uint32_t token = 0;
  uint32_t type = 0;
  uint32_t num = 0;
  bool relative = false;
  uint32_t relToken = 0;
};

// The low three bits of the type come from bits 28..30, and bits 11..12 move down to become bits
// 3..4. A sampler, type 10, has 2 in bits 28..30 and bit 11 set: 2 | 8 = 10.
inline uint32_t regType(uint32_t t) { return ((t >> 28) & 7) | ((t >> 8) & 0x18); }

// Opcodes that pass through flow() and may not be predicated. hasDest() is built on this list too,
// so an opcode added here is decoded without a destination token.
bool isFlow(uint16_t o) {
  switch (o) {
    case op::Call: case op::CallNz: case op::Loop: case op::Ret: case op::EndLoop:
    case op::Label: case op::Rep: case op::EndRep: case op::If: case op::Ifc: case op::Else:
    case op::EndIf: case op::Break: case op::Breakc: case op::Breakp:
      return true;
    default:
      return false;
  }
}

// Decodes one stream. Results go straight into the Program as tokens are read, so after a failure
// it is left half filled and must be dropped.
class Decoder {
 public:
  // p.code must already be allocated, since c_ binds to it here. The tokens are not copied and
  // have to outlive the decoder.
  Decoder(const uint32_t* t, size_t n, Program& p) : t_(t), n_(n), p_(p), c_(*p.code) {}

  bool run();
  std::string error;

 private:
  enum class Block : uint8_t { If, Loop, Rep };
  // A block still waiting for its end. `at` is the index in c_.ins of the instruction whose jump
  // target is not yet known: the one that opened the block, or its else once that has been seen.
  struct Open {
    Block kind;
    uint32_t at;
    bool sawElse;
  };

  // Keeps the first message, which is the one nearest the cause, and returns false so that a
  // caller can write `return fail(...)`.
  bool fail(std::string msg) {
    if (error.empty()) error = std::move(msg);
    return false;
  }
  bool param(RawParam& out, bool allowRelative);
  bool instruction(uint32_t token);
  bool declaration();
  bool definition(uint16_t opcode);
  bool source(const RawParam& r, Operand& o, uint16_t opcode, uint32_t which);
  bool dest(const RawParam& r, Dest& d, uint16_t opcode);
  bool relative(const RawParam& r, Operand& o);
  bool flow(Instruction& in);
  bool matrix(const Instruction& in, const RawParam& rows);
  void keep(const Instruction& in);
  bool allowed(uint16_t opcode) const;
  bool finish();

  bool vs() const { return p_.stage == Stage::Vertex; }
  bool sm3() const { return p_.major == 3; }
  bool sm2x() const { return p_.major == 2 && p_.minor == 1; }
  // The same limit holds for reads in source() and writes in dest(), which keeps tempCount at 32
  // or less.
  uint32_t tempLimit() const { return (sm3() || sm2x()) ? 32 : 12; }
  uint32_t constLimit() const { return vs() ? 256 : sm3() ? 224 : 32; }
  // A register number has 11 bits, so the model 3 limit of 2048 admits each number a token can
  // hold. labelAt_ is sized from this limit, which keeps its indexing in range.
  uint32_t labelLimit() const { return sm3() ? 2048 : 16; }

  const uint32_t* t_;
  size_t n_;
  // Starts past the version token, which decode() has already read.
  size_t pos_ = 1;
  size_t insEnd_ = 0;   // one past the current instruction's tokens
  Program& p_;
  Program::Code& c_;

  // Zero means undeclared, which is why an empty declaration mask is refused. The ps_2 t#
  // registers and vPos and vFace have slots of their own here beside the numbered inputs.
  uint8_t inputDecl_[kMaxInputs] = {};      // declared components per slot
  bool samplerDecl_[kMaxSamplers] = {};
  uint8_t outputDecl_[kMaxOutputs] = {};    // vs_3: declared components
  // Row given to each float constant register at its first direct read, or -1 while it has none.
  std::vector<int32_t> constRow_ = std::vector<int32_t>(kMaxFloatConsts, -1);
  std::vector<Open> open_;
  uint32_t loopDepth_ = 0;      // loop and rep blocks open
  uint32_t aLoopDepth_ = 0;     // loop blocks open (aL defined)
  // Set by label and cleared by ret. Blocks cannot span either of them, so open_ is empty whenever
  // this changes.
  bool inSub_ = false;          // inside a label block
  // Set by the first ret or label, whichever comes first. After that, code is accepted only inside
  // subroutines.
  bool mainEnded_ = false;
  bool sawCode_ = false;        // an instruction other than dcl/def seen
  // Index of the label instruction for each label number, or -1 until it is defined. The signed
  // 64-bit type holds any 32-bit index beside that marker.
  std::vector<int64_t> labelAt_;
  uint32_t arith_ = 0, tex_ = 0;
  // Components of temporaries and outputs written for every lane before anything can
  // read them: straight-line code of the main program, outside blocks and predicates.
  uint8_t tempWritten_[kMaxTemps] = {};
  uint8_t outputWritten_[kMaxOutputs] = {};
};

// Reads the next parameter token and, for relative addressing, the address token behind it. Only
// the form is checked here; source(), dest() and the callers decide whether the register is
// allowed.
bool Decoder::param(RawParam& out, bool allowRelative) {
  // The bound is the end of this instruction, not of the stream. Otherwise an instruction with too
  // small a count would take its missing operands from the one that follows.
  if (pos_ >= insEnd_) return fail("instruction has fewer parameter tokens than it needs");
  out.token = t_[pos_++];
  if (!(out.token & 0x80000000u)) return fail("parameter token without bit 31");
  out.type = regType(out.token);
  out.num = out.token & 0x7FF;
  out.relative = (out.token & (1u << 13)) != 0;
  if (out.relative) {
    if (!allowRelative) return fail("relative addressing where it is not allowed");
    if (pos_ >= insEnd_) return fail("relative address token missing");
    // The address token is taken even though it is examined later, in relative(), so that pos_
    // already stands at the next operand.
    out.relToken = t_[pos_++];
    if (!(out.relToken & 0x80000000u)) return fail("address token without bit 31");
  }
  return true;
}

// Checks the address token of a relatively addressed register and stores whether it is aL or a0,
// and which component is used. a0 passes in vertex shaders only; callers that accept nothing but
// aL test relLoop afterwards.
bool Decoder::relative(const RawParam& r, Operand& o) {
  const uint32_t type = regType(r.relToken);
  const uint32_t num = r.relToken & 0x7FF;
  if (num != 0) return fail("relative address register other than a0 or aL");
  if (type == kLoop) {
    // Inside a subroutine aL is accepted without an open loop, because the call may come from
    // within one.
    if (aLoopDepth_ == 0 && !inSub_) return fail("aL used outside a loop");
    o.relLoop = true;
  } else if (type == kAddr && vs()) {
    o.relLoop = false;
  } else {
    return fail("relative address register other than a0 or aL");
  }
  // Bits 16..17 are the first swizzle entry. A replicated .w swizzle is 0xFF there and gives
  // component 3.
  o.relComp = (r.relToken >> 16) & 3;
  return true;
}

// Tells whether the stage and model have the opcode. It expects the code after texld variants were
// resolved, so that texldp and texldb are looked up under their own names.
bool Decoder::allowed(uint16_t o) const {
  const bool ps20 = !vs() && p_.major == 2 && p_.minor == 0;
  switch (o) {
    case op::Mova:
      return vs();
    case op::TexKill: case op::Tex: case op::TexLdp: case op::TexLdb:
      return !vs();
    case op::Dsx: case op::Dsy: case op::TexLdd:
      return !vs() && !ps20;
    // Unlike the other texture lookups this one is open to vertex shaders, as vs_3 samples with an
    // explicit level.
    case op::TexLdl:
      return sm3();
    // Vertex shaders have loop from model 2 on, pixel shaders only in model 3. ps_2_x still gets
    // rep below.
    case op::Loop: case op::EndLoop:
      return vs() || sm3();
    case op::Call: case op::CallNz: case op::Ret: case op::Label: case op::Rep:
    case op::EndRep: case op::If: case op::Else: case op::EndIf:
      return !ps20;
    case op::Ifc: case op::Break: case op::Breakc: case op::Breakp: case op::Setp:
      return sm3() || sm2x();
    case op::Sgn: case op::Lit: case op::Dst: case op::Expp: case op::Logp: case op::Slt:
    case op::Sge: case op::Cmp: case op::Dp2Add: case op::Cnd:
    case op::Nop: case op::Mov: case op::Add: case op::Sub: case op::Mad: case op::Mul:
    case op::Rcp: case op::Rsq: case op::Dp3: case op::Dp4: case op::Min: case op::Max:
    case op::Exp: case op::Log: case op::Lrp: case op::Frc: case op::M4x4: case op::M4x3:
    case op::M3x4: case op::M3x3: case op::M3x2: case op::Pow: case op::Crs: case op::Abs:
    case op::Nrm: case op::SinCos:
      return true;
    default:
      return false;
  }
}

// Sources each opcode takes (sincos: 1 in model 3, 3 in model 2).
int sourceCount(uint16_t o, bool sm3) {
  switch (o) {
    // texkill has no sources here because its one register stands in the destination place.
    case op::Nop: case op::Ret: case op::EndLoop: case op::EndRep: case op::Else:
    case op::EndIf: case op::Break: case op::TexKill:
      return 0;
    case op::Mov: case op::Rcp: case op::Rsq: case op::Exp: case op::Log: case op::Lit:
    case op::Frc: case op::Abs: case op::Nrm: case op::Mova: case op::Expp: case op::Logp:
    case op::Dsx: case op::Dsy: case op::Call: case op::Label: case op::Rep: case op::If:
    case op::Breakp:
      return 1;
    case op::SinCos:
      return sm3 ? 1 : 3;
    case op::Add: case op::Sub: case op::Mul: case op::Dp3: case op::Dp4: case op::Min:
    case op::Max: case op::Slt: case op::Sge: case op::Dst: case op::M4x4: case op::M4x3:
    case op::M3x4: case op::M3x3: case op::M3x2: case op::Pow: case op::Crs: case op::Tex:
    case op::TexLdp: case op::TexLdb: case op::TexLdl: case op::Setp: case op::Ifc:
    case op::Breakc: case op::CallNz: case op::Loop:
      return 2;
    case op::Mad: case op::Lrp: case op::Sgn: case op::Cnd: case op::Cmp: case op::Dp2Add:
      return 3;
    case op::TexLdd:
      return 4;
    default:
      // Marks an opcode without an entry. instruction() refuses it, so an opcode added to
      // allowed() needs a count here as well.
      return -1;
  }
}

// True for texkill as well: its register is decoded as a destination although it is read. keep()
// and finish() therefore treat that operand as a read.
bool hasDest(uint16_t o) {
  return !isFlow(o) && o != op::Nop;
}

// Checks a destination token and turns its register into a file and row. The order of the tests
// matters: setp and mova have a single legal target each and are settled first, then temporaries,
// which are open to the remaining opcodes, then the outputs of each stage and model.
bool Decoder::dest(const RawParam& r, Dest& d, uint16_t opcode) {
  if ((r.token >> 24) & 0xF) return fail("destination shift is not allowed in this model");
  const uint32_t mods = (r.token >> 20) & 0xF;
  // Bits 0..2 are saturate, partial precision and centroid. Only saturate is stored; the other two
  // are accepted and have no effect on the decoded instruction.
  if (mods & ~7u) return fail("unknown destination modifier");
  d.saturate = (mods & 1) != 0;
  d.mask = (r.token >> 16) & 0xF;
  if (d.mask == 0) return fail("empty write mask");
  const bool rel = r.relative;
  // Only o# of vs_3 can be indexed. The test stands before the register cases, so they need not
  // look at the flag again.
  if (rel && !(vs() && sm3() && r.type == kOutput)) return fail("relative destination");
  if (opcode == op::Setp) {
    if (r.type != kPredicate || r.num != 0) return fail("setp writes p0 only");
    d.file = File::Predicate;
    return true;
  }
  if (opcode == op::Mova) {
    if (r.type != kAddr || r.num != 0) return fail("mova writes a0 only");
    d.file = File::Address;
    return true;
  }
  if (r.type == kPredicate) return fail("p0 written by an instruction other than setp");
  // Common end of the output cases: gives the slot its row and adds the mask to what the shader
  // writes. The declaration is checked in vs_3 only, where outputs are declared with a mask; with
  // .xy declared, a write to .xyz is refused.
  auto output = [&](uint32_t slot, uint8_t declared) {
    if (slot >= kMaxOutputs) return fail("output register out of range");
    if (declared == 0xFF) declared = 0xF;
    if (sm3() && vs() && (d.mask & ~declared)) return fail("output written outside its declaration");
    d.file = File::Float;
    d.index = kOutputRow + slot;
    c_.outputMask[slot] |= d.mask;
    return true;
  };
  if (r.type == kTemp) {
    if (r.num >= tempLimit()) return fail("temporary register out of range");
    // The count is the highest number used plus one, not the number of distinct registers: a
    // shader using only r5 has a tempCount of 6.
    c_.tempCount = std::max(c_.tempCount, r.num + 1);
    d.file = File::Float;
    d.index = kTempRow + r.num;
    return true;
  }
  // An r# operand has already been accepted above. What is left is t#, which exists as an input of
  // ps_2 only and has to be declared, since texkill reads it.
  if (opcode == op::TexKill) {
    if (!vs() && !sm3() && r.type == kTexture) {
      if (r.num >= 8 || !inputDecl_[kTexSlot + r.num]) return fail("texkill of an undeclared t#");
      d.file = File::Float;
      d.index = kInputRow + kTexSlot + r.num;
      return true;
    }
    return fail("texkill of a register other than r# or t#");
  }
  if (vs()) {
    if (sm3()) {
      if (r.type != kOutput) return fail("destination register type not allowed");
      if (rel) {
        Operand o;
        if (!relative(r, o)) return false;
        if (!o.relLoop) return fail("output indexed by a register other than aL");
        if (r.num >= 12) return fail("output register out of range");
        d.file = File::RelOutput;
        d.index = r.num;
        // The index is known only at run time, so each declared output from this register up to
        // the last counts as written. For o3[aL] that is slots 3 to 11, each with its declared
        // mask.
        for (uint32_t s = r.num; s < 12; ++s) c_.outputMask[s] |= outputDecl_[s];
        c_.outputLimit = 12;
        return true;
      }
      if (r.num >= 12 || !outputDecl_[r.num]) return fail("undeclared output register");
      return output(r.num, outputDecl_[r.num]);
    }
    switch (r.type) {
      case kRastOut:
        if (r.num > 2) return fail("output register out of range");
        // The three rasterizer outputs are told apart by number: 0 is position, 1 fog and 2 point
        // size.
        return output(r.num == 0 ? kOPos : r.num == 1 ? kOFog : kOPts, 0xF);
      case kAttrOut:
        if (r.num >= 2) return fail("output register out of range");
        return output(kOD0 + r.num, 0xF);
      case kTexCrdOut:
        if (r.num >= 8) return fail("output register out of range");
        return output(kOT0 + r.num, 0xF);
      default:
        return fail("destination register type not allowed");
    }
  }
  if (r.type == kColorOut) {
    if (r.num >= 4) return fail("output register out of range");
    return output(r.num, 0xF);
  }
  if (r.type == kDepthOut) {
    if (r.num != 0) return fail("output register out of range");
    // Set on the mere presence of a depth write, even one inside a branch that may not run.
    p_.writesDepth = true;
    return output(kDepthSlot, 0xF);
  }
  return fail("destination register type not allowed");
}

// Checks a source token and fills the operand. `which` is the place among the sources and decides
// much: in texture instructions place 1 must be a sampler, and labels, i#, b#, aL and p0 are legal
// only in certain places of certain flow instructions. What passes those cases is an ordinary
// readable register.
bool Decoder::source(const RawParam& r, Operand& o, uint16_t opcode, uint32_t which) {
  const uint32_t mod = (r.token >> 24) & 0xF;
  switch (mod) {
    case 0: o.mod = kModNone; break;
    case 1: o.mod = kModNeg; break;
    case 11: o.mod = kModAbs; break;
    case 12: o.mod = kModAbsNeg; break;
    case 13: o.mod = kModNot; break;
    default: return fail("source modifier not allowed in this model");
  }
  // Two bits per component, x first. The identity swizzle is 0xE4, which gives 0, 1, 2, 3; 0x55
  // gives 1 four times, that is .yyyy.
  for (uint32_t c = 0; c < 4; ++c) o.swizzle[c] = (r.token >> (16 + 2 * c)) & 3;
  if (o.mod == kModNot && r.type != kPredicate && r.type != kConstBool)
    return fail("not modifier on a register other than a predicate or bool");
  if ((r.type == kPredicate || r.type == kConstBool) && o.mod != kModNone && o.mod != kModNot)
    return fail("arithmetic modifier on a predicate or bool");

  // Operands of flow control and texture instructions.
  const bool texld = opcode == op::Tex || opcode == op::TexLdp || opcode == op::TexLdb ||
                     opcode == op::TexLdl || opcode == op::TexLdd;
  // Settled before the general cases, so a sampler anywhere else falls through to the final
  // refusal. The coordinates at place 0 are read like any other source.
  if (texld && which == 1) {
    if (r.type != kSampler || r.relative) return fail("texture instruction without a sampler");
    if (r.num >= (vs() ? 4u : kMaxSamplers) || !samplerDecl_[r.num])
      return fail("undeclared sampler");
    o.file = File::Sampler;
    o.index = r.num;
    return true;
  }
  // Constants and inputs pass here; whether the address register suits them is left to relative()
  // and the cases below.
  if (r.relative && !(r.type == kConst || r.type == kInput))
    return fail("relative addressing of a register that has none");
  // i# and b#: register `r.num` of a file of `limit`, counted in `used`.
  auto flowConstant = [&](File file, uint32_t limit, uint32_t& used, const char* outOfRange) {
    if (r.num >= limit) return fail(outOfRange);
    used = std::max(used, r.num + 1);
    o.file = file;
    o.index = r.num;
    return true;
  };
  switch (r.type) {
    case kLabel:
      // A call names its label in the first operand. The label instruction itself uses the same
      // register type to say which number it defines.
      if (!((opcode == op::Call || opcode == op::CallNz) && which == 0) && opcode != op::Label)
        return fail("label operand out of place");
      if (r.num >= labelLimit()) return fail("label number out of range");
      o.file = File::Label;
      o.index = r.num;
      return true;
    case kConstInt:
      if (!((opcode == op::Loop && which == 1) || (opcode == op::Rep && which == 0)))
        return fail("integer constant outside loop or rep");
      return flowConstant(File::IntConst, kMaxIntConsts, p_.intConstants, "integer constant out of range");
    case kConstBool:
      if (!((opcode == op::If && which == 0) || (opcode == op::CallNz && which == 1)))
        return fail("bool constant outside if or callnz");
      return flowConstant(File::BoolConst, kMaxBoolConsts, p_.boolConstants, "bool constant out of range");
    case kLoop:
      // loop names aL explicitly as its first operand, with the integer constant second.
      if (!(opcode == op::Loop && which == 0) || r.num != 0) return fail("aL operand out of place");
      o.file = File::Loop;
      return true;
    case kPredicate:
      if (!((opcode == op::If && which == 0) || (opcode == op::CallNz && which == 1) ||
            (opcode == op::Breakp && which == 0)) || r.num != 0)
        return fail("predicate operand out of place");
      o.file = File::Predicate;
      return true;
    default:
      break;
  }
  // The legal operands of these opcodes have all returned above. Without this stop, `if r0` or
  // `rep c0` would go on to be accepted as an ordinary read. ifc and breakc are not listed, as
  // they compare ordinary registers.
  if (opcode == op::Loop || opcode == op::Rep || opcode == op::If || opcode == op::Call ||
      opcode == op::CallNz || opcode == op::Label || opcode == op::Breakp)
    return fail("flow control operand of the wrong register type");

  switch (r.type) {
    case kTemp:
      if (r.num >= tempLimit()) return fail("temporary register out of range");
      c_.tempCount = std::max(c_.tempCount, r.num + 1);
      o.file = File::Float;
      o.index = kTempRow + r.num;
      return true;
    case kConst:
      if (r.num >= constLimit()) return fail("constant register out of range");
      // A relative read can reach any constant, so the register number is kept as it is, no
      // compact row is assigned, and the count of constants goes to the model's limit.
      if (r.relative) {
        if (!relative(r, o)) return false;
        o.file = File::RelConst;
        o.index = r.num;
        c_.usesRelConst = true;
        p_.floatConstants = constLimit();
        return true;
      }
      // Directly read constants are packed in order of first use. Reading c10, c3 and c10 again
      // gives rows 0, 1 and 0, and constRows holds 10, 3.
      if (constRow_[r.num] < 0) {
        constRow_[r.num] = static_cast<int32_t>(c_.constRows.size());
        c_.constRows.push_back(r.num);
      }
      // Counted by register number, not by packed row, so reading c10 alone makes the count 11.
      p_.floatConstants = std::max(p_.floatConstants, r.num + 1);
      o.file = File::Float;
      o.index = kConstRow + static_cast<uint32_t>(constRow_[r.num]);
      return true;
    case kInput: {
      const uint32_t limit = vs() ? 16 : sm3() ? 10 : 2;
      if (r.num >= limit) return fail("input register out of range");
      if (r.relative) {
        if (!relative(r, o)) return false;
        if (!o.relLoop) return fail("input indexed by a register other than aL");
        o.file = File::RelInput;
        o.index = r.num;
        // Stored for reads through aL, whose final register is known only when the instruction
        // runs.
        c_.inputLimit = limit;
        return true;
      }
      // Holds because declarations must precede code: the table is complete by the time the first
      // operand is decoded.
      if (!inputDecl_[r.num]) return fail("undeclared input register");
      o.file = File::Float;
      o.index = kInputRow + r.num;
      return true;
    }
    // Type 3 is refused for vertex shaders here even when it means a0, so a0 can be written by
    // mova and used as an index but not read as a value.
    case kTexture:  // ps_2 t#; a0 in vertex shaders is only an address
      if (vs() || sm3()) return fail("source register type not allowed");
      if (r.num >= 8 || !inputDecl_[kTexSlot + r.num]) return fail("undeclared t# register");
      o.file = File::Float;
      o.index = kInputRow + kTexSlot + r.num;
      return true;
    case kMisc:
      if (vs() || !sm3() || r.num > 1) return fail("source register type not allowed");
      if (!inputDecl_[r.num == 0 ? kPosSlot : kFaceSlot]) return fail("undeclared vPos or vFace");
      o.file = File::Float;
      // vPos and vFace are read like other inputs, from the slots their declarations filled.
      o.index = kInputRow + (r.num == 0 ? kPosSlot : kFaceSlot);
      return true;
    default:
      return fail("source register type not allowed");
  }
}

// Reads a dcl: a usage token, then the register. The usage token holds the usage in bits 0..4, its
// index in bits 16..19 and, for samplers, the texture type in bits 27..30. Which of these count
// depends on the register, stage and model.
bool Decoder::declaration() {
  if (pos_ >= insEnd_) return fail("dcl without its usage token");
  const uint32_t u = t_[pos_++];
  if (!(u & 0x80000000u)) return fail("dcl usage token without bit 31");
  RawParam r;
  if (!param(r, false)) return false;
  const uint32_t mods = (r.token >> 20) & 0xF;
  // Saturate has no meaning on a declaration, so the mask admits bits 1 and 2 but not bit 0.
  if (mods & ~6u) return fail("dcl with a modifier other than centroid or partial precision");
  const uint8_t mask = (r.token >> 16) & 0xF;
  const uint8_t usageCode = u & 0x1F, usageIndex = (u >> 16) & 0xF;
  // source() and dest() check registers as they decode them, so a late declaration would come
  // after the tests that depend on it.
  if (sawCode_) return fail("dcl after the first instruction");
  auto input = [&](uint32_t slot, uint8_t usage, uint8_t index) {
    if (inputDecl_[slot]) return fail("input declared twice");
    // An empty mask would be stored as zero and read back as undeclared, which would also let the
    // same register be declared again.
    if (mask == 0) return fail("empty declaration mask");
    inputDecl_[slot] = mask;
    p_.inputs.push_back(InputDecl{static_cast<uint8_t>(slot), usage, index, mask, (mods & 4) != 0});
    return true;
  };
  if (r.type == kSampler) {
    if (r.num >= (vs() ? 4u : kMaxSamplers)) return fail("sampler out of range");
    if (vs() && !sm3()) return fail("sampler in a vertex shader before model 3");
    if (samplerDecl_[r.num]) return fail("sampler declared twice");
    uint32_t type = (u >> 27) & 0xF;
    // A declaration without a texture type is taken as type 2.
    if (type == 0) type = 2;
    if (type < 2 || type > 4) return fail("unknown sampler texture type");
    samplerDecl_[r.num] = true;
    p_.samplers.push_back(SamplerDecl{static_cast<uint8_t>(r.num), static_cast<TextureType>(type)});
    return true;
  }
  // Samplers have returned by now; their usage bits are not looked at.
  if (usageCode > usage::Sample) return fail("unknown declaration usage");
  if (vs()) {
    if (r.type == kInput) {
      if (r.num >= 16) return fail("input register out of range");
      return input(r.num, usageCode, usageIndex);
    }
    if (sm3() && r.type == kOutput) {
      if (r.num >= 12) return fail("output register out of range");
      if (outputDecl_[r.num]) return fail("output declared twice");
      if (mask == 0) return fail("empty declaration mask");
      outputDecl_[r.num] = mask;
      p_.outputs.push_back(OutputDecl{static_cast<uint8_t>(r.num), usageCode, usageIndex, mask});
      return true;
    }
    return fail("dcl of a register that takes none");
  }
  if (sm3()) {
    if (r.type == kInput) {
      if (r.num >= 10) return fail("input register out of range");
      return input(r.num, usageCode, usageIndex);
    }
    // The usage token is ignored for these two. vPos gets the position usage, and vFace gets 0xFF,
    // a value that no declared usage can have.
    if (r.type == kMisc && r.num <= 1)
      return r.num == 0 ? input(kPosSlot, usage::Position, 0) : input(kFaceSlot, 0xFF, 0);
    return fail("dcl of a register that takes none");
  }
  if (r.type == kInput) {
    if (r.num >= 2) return fail("input register out of range");
    // Model 2 pixel inputs take their meaning from the register, not from the usage token: v1 is
    // color 1, and t3 below is texture coordinate 3.
    return input(r.num, usage::Color, static_cast<uint8_t>(r.num));
  }
  if (r.type == kTexture) {
    if (r.num >= 8) return fail("input register out of range");
    return input(kTexSlot + r.num, usage::TexCoord, static_cast<uint8_t>(r.num));
  }
  return fail("dcl of a register that takes none");
}

// Reads a def, defi or defb: the register, then the raw value words. The value tokens need no bit
// 31, so they are not read through param().
bool Decoder::definition(uint16_t opcode) {
  RawParam r;
  if (!param(r, false)) return false;
  const uint32_t words = opcode == op::DefB ? 1 : 4;
  // Tested before the words are touched, which keeps the copies below inside the instruction.
  // Together with the register token, def and defi are 5 tokens long and defb is 2.
  if (insEnd_ - pos_ != words) return fail("definition of the wrong length");
  const uint32_t* v = t_ + pos_;
  pos_ += words;
  if (opcode == op::Def) {
    if (r.type != kConst || r.num >= constLimit()) return fail("def of a register out of range");
    FloatDef d{r.num, {}};
    // Copied as bits, so that no conversion can alter the constant.
    std::memcpy(d.value, v, sizeof d.value);
    p_.floatDefs.push_back(d);
    // A definition raises the register count but takes no packed row; that happens when an
    // instruction reads the constant.
    p_.floatConstants = std::max(p_.floatConstants, r.num + 1);
  } else if (opcode == op::DefI) {
    if (r.type != kConstInt || r.num >= kMaxIntConsts) return fail("defi of a register out of range");
    IntDef d{r.num, {}};
    std::memcpy(d.value, v, sizeof d.value);
    p_.intDefs.push_back(d);
    p_.intConstants = std::max(p_.intConstants, r.num + 1);
  } else {
    if (r.type != kConstBool || r.num >= kMaxBoolConsts) return fail("defb of a register out of range");
    p_.boolDefs.push_back(BoolDef{r.num, v[0] != 0});
    p_.boolConstants = std::max(p_.boolConstants, r.num + 1);
  }
  return true;
}

// Tracks block nesting and fills in jump targets. It must run before keep() appends the
// instruction, because c_.ins.size() is then the index the instruction is about to get.
bool Decoder::flow(Instruction& in) {
  const uint32_t at = static_cast<uint32_t>(c_.ins.size());
  auto top = [&]() -> Open* { return open_.empty() ? nullptr : &open_.back(); };
  switch (in.opcode) {
    case op::If: case op::Ifc:
      // Counts all open blocks, loops included: within four nested loops, 20 further if blocks
      // fit.
      if (open_.size() >= 24) return fail("if blocks nested too deep");
      open_.push_back(Open{Block::If, at, false});
      return true;
    case op::Else: {
      Open* o = top();
      if (!o || o->kind != Block::If || o->sawElse) return fail("else without its if");
      // A failing if jumps to the else. The entry then points at the else, so that endif fills in
      // the jump over the second branch. With if, else and endif at 2, 5 and 8, the if gets 5 and
      // the else 8.
      c_.ins[o->at].target = at;
      o->sawElse = true;
      o->at = at;
      return true;
    }
    case op::EndIf: {
      Open* o = top();
      if (!o || o->kind != Block::If) return fail("endif without its if");
      c_.ins[o->at].target = at;
      open_.pop_back();
      return true;
    }
    case op::Loop: case op::Rep:
      if (loopDepth_ >= 4) return fail("loops nested too deep");
      ++loopDepth_;
      if (in.opcode == op::Loop) ++aLoopDepth_;
      open_.push_back(Open{in.opcode == op::Loop ? Block::Loop : Block::Rep, at, false});
      return true;
    case op::EndLoop: case op::EndRep: {
      Open* o = top();
      const Block want = in.opcode == op::EndLoop ? Block::Loop : Block::Rep;
      if (!o || o->kind != want) return fail("end of a loop without its loop");
      // The loop's target is the instruction after its end, and the end points back at the loop.
      // For a loop at 5 ended at 9, the targets are 10 and 5.
      c_.ins[o->at].target = at + 1;
      in.target = o->at;
      --loopDepth_;
      if (want == Block::Loop) --aLoopDepth_;
      open_.pop_back();
      return true;
    }
    case op::Break: case op::Breakc: case op::Breakp:
      if (loopDepth_ == 0) return fail("break outside a loop");
      return true;
    case op::Label:
      if (!open_.empty()) return fail("label inside a block");
      if (inSub_) return fail("label inside a subroutine");
      // A main program without a ret ends where the first label stands.
      if (!mainEnded_) {
        mainEnded_ = true;
        c_.mainEnd = at;
      }
      if (labelAt_[in.src[0].index] >= 0) return fail("label defined twice");
      labelAt_[in.src[0].index] = at;
      inSub_ = true;
      return true;
    case op::Ret:
      if (!open_.empty()) return fail("ret inside a block");
      // The first ret outside a subroutine ends the main program, and mainEnd is the index of that
      // ret. A later one must close a label.
      if (inSub_) {
        inSub_ = false;
      } else if (!mainEnded_) {
        mainEnded_ = true;
        c_.mainEnd = at;
      } else {
        return fail("ret outside a subroutine");
      }
      return true;
    default:  // call, callnz: labels resolved at the end
      return true;
  }
}

// A matrix instruction becomes one dot product per row: dp4 for m4x*, dp3 for m3x*, each
// writing one component. Rows are the registers following the second source; the
// destination may not be one of the registers read, so no row reads a result.
bool Decoder::matrix(const Instruction& in, const RawParam& rows) {
  // The original opcode is kept apart from the dot product's, because it is also passed to
  // source() when the rows are decoded.
  const uint16_t o = in.opcode;
  const uint16_t dot = (o == op::M4x4 || o == op::M4x3) ? op::Dp4 : op::Dp3;
  // m4x3 has three rows of dp4 and m3x4 four rows of dp3: the first digit picks the dot product,
  // the second the number of rows.
  const uint32_t count = (o == op::M4x4 || o == op::M3x4) ? 4 : o == op::M3x2 ? 2 : 3;
  if (in.dst.file == File::Float) {
    const Operand& a = in.src[0];
    if (a.file == File::Float && a.index == in.dst.index)
      return fail("matrix instruction writes its own source");
    // The rows cover index to index + count - 1. In m4x4 r2, r0, r1 they are r1 to r4, so r2 would
    // be overwritten while later rows still need it. The last test limits this to temporaries.
    if (in.src[1].file == File::Float && in.src[1].index <= in.dst.index &&
        in.dst.index < in.src[1].index + count && in.dst.index < kInputRow)
      return fail("matrix instruction writes its own source");
  }
  for (uint32_t c = 0; c < count; ++c) {
    // A component left out of the mask gets no instruction, and its row register is not checked
    // either.
    if (!(in.dst.mask & (1u << c))) continue;
    Instruction row = in;
    row.opcode = dot;
    row.dst.mask = static_cast<uint8_t>(1u << c);
    RawParam r = rows;
    r.num = rows.num + c;
    if (r.num > 0x7FF) return fail("matrix rows out of range");
    // Each row is decoded afresh from the raw token, so it passes its own range and declaration
    // checks, and constants get their packed rows one by one. Adding to the row of the first would
    // not do, as packed constants need not be adjacent.
    if (!source(r, row.src[1], in.opcode, 1)) return false;
    keep(row);
  }
  return true;
}

// Appends a decoded instruction, noting which temporaries it may read before they are
// written (those start at 0 in each batch; the rest need no clearing). A subroutine may
// be called before the main program's writes, so its reads count all as possibly early.
void Decoder::keep(const Instruction& in) {
  auto read = [&](const Operand& o, uint32_t count) {
    // Rows below kInputRow are the temporaries; other rows and files have no part in the clearing.
    if (o.file != File::Float || o.index >= kInputRow) return;
    uint8_t comps = 0;
    for (uint32_t c = 0; c < count; ++c) comps |= static_cast<uint8_t>(1u << o.swizzle[c]);
    const uint8_t written = mainEnded_ ? 0 : tempWritten_[o.index - kTempRow];
    // If only r0.xy was written and r0.xyzw is read, comps is 0xF and written is 0x3, so 0xC is
    // marked: z and w must start at zero. Marks are only added, as a later write cannot help an
    // earlier read.
    c_.tempZero[o.index - kTempRow] |= static_cast<uint8_t>(comps & ~written);
  };
  // A plain texld reads the first three components of its coordinates (u, v, w), never
  // the fourth (texldp, texldb and texldl do).
  for (uint32_t k = 0; k < in.srcCount; ++k) read(in.src[k], in.opcode == op::Tex && k == 0 ? 3 : 4);
  // The register of texkill sits in dst, so it is wrapped as an operand with the identity swizzle
  // and counted as read in full.
  if (in.opcode == op::TexKill) read(Operand{in.dst.file, in.dst.index, {0, 1, 2, 3}, kModNone, false, 0}, 4);
  if (in.opcode == op::Setp || in.predicated || in.src[0].file == File::Predicate ||
      in.src[1].file == File::Predicate)
    c_.usesPredicate = true;
  // Only a constant indexed by a0 needs the address register; one indexed by aL does not.
  for (uint32_t k = 0; k < in.srcCount; ++k)
    if (in.src[k].file == File::RelConst && !in.src[k].relLoop) c_.usesAddress = true;
  if (in.opcode == op::Mova) c_.usesAddress = true;
  // A write inside a block, in a subroutine or under a predicate may be skipped for some lanes, so
  // it does not count as initializing the register.
  const bool definite = open_.empty() && !inSub_ && !mainEnded_ && !in.predicated;
  // Comes after the reads were noted: in add r0, r0, c0 the old r0 is read first, so the write
  // must not hide that read. texkill is left out because its dst is not written.
  if (definite && in.opcode != op::TexKill && in.dst.file == File::Float) {
    if (in.dst.index < kInputRow) tempWritten_[in.dst.index - kTempRow] |= in.dst.mask;
    else if (in.dst.index >= kOutputRow && in.dst.index < kConstRow)
      outputWritten_[in.dst.index - kOutputRow] |= in.dst.mask;
  }
  c_.ins.push_back(in);
}

// Decodes one instruction whose token has just been consumed. Operands follow in a fixed order:
// destination, predicate, sources. dcl and def forms take their own paths and are not appended to
// the code.
bool Decoder::instruction(uint32_t token) {
  uint16_t opcode = token & 0xFFFF;
  const uint32_t control = (token >> 16) & 0xFF;
  const uint32_t length = (token >> 24) & 0xF;
  if (token & 0x80000000u) return fail("instruction token with bit 31 set");
  if (token & 0x40000000u) return fail("co-issue is not allowed in this model");
  // pos_ is at most n_ here, so the subtraction cannot wrap. This one test lets param() and the
  // others compare with insEnd_ alone.
  if (length > n_ - pos_) return fail("instruction runs past the end of the stream");
  insEnd_ = pos_ + length;

  if (opcode == op::Dcl) {
    if (!declaration()) return false;
  } else if (opcode == op::Def || opcode == op::DefI || opcode == op::DefB) {
    if (!definition(opcode)) return false;
  } else {
    if (opcode == op::Tex) {
      // The texld variant becomes an opcode of its own, so that the tables and counters below can
      // tell the three apart without the control bits.
      if (control == 1) opcode = op::TexLdp;
      else if (control == 2) opcode = op::TexLdb;
      else if (control != 0) return fail("unknown texld variant");
    } else if (opcode == op::Ifc || opcode == op::Breakc || opcode == op::Setp) {
      if (control < 1 || control > 6) return fail("unknown comparison");
    } else if (control != 0) {
      return fail("control bits on an instruction that takes none");
    }
    if (!allowed(opcode)) return fail("unknown opcode or one this model lacks: " + std::to_string(opcode));
    // Between subroutines only the next label may stand. Any other instruction would belong to
    // neither the main program nor a subroutine.
    if (mainEnded_ && !inSub_ && opcode != op::Label)
      return fail("instruction after the main program outside a subroutine");
    // From here on dcl is refused. dcl and the def forms do not reach this line, so they can be
    // mixed freely ahead of the code.
    sawCode_ = true;
    Instruction in;
    in.opcode = opcode;
    in.compare = static_cast<uint8_t>(opcode == op::Ifc || opcode == op::Breakc || opcode == op::Setp ? control : 0);
    in.predicated = (token & (1u << 28)) != 0;
    if (in.predicated && (isFlow(opcode) || !(sm3() || sm2x())))
      return fail("predicate on an instruction that takes none");
    if (hasDest(opcode) || opcode == op::TexKill) {
      RawParam r;
      if (!param(r, true) || !dest(r, in.dst, opcode)) return false;
    }
    if (in.predicated) {
      // The predicate token comes between the destination and the sources. Reading it later would
      // shift each source by one place.
      RawParam r;
      if (!param(r, false)) return false;
      if (r.type != kPredicate || r.num != 0) return fail("predicate register other than p0");
      const uint32_t mod = (r.token >> 24) & 0xF;
      if (mod != 0 && mod != 13) return fail("predicate modifier other than not");
      in.pred.file = File::Predicate;
      in.pred.mod = mod == 13 ? kModNot : kModNone;
      for (uint32_t c = 0; c < 4; ++c) in.pred.swizzle[c] = (r.token >> (16 + 2 * c)) & 3;
    }
    const int want = sourceCount(opcode, sm3());
    if (want < 0) return fail("unknown opcode");
    int count = 0;
    // The raw tokens are kept because matrix() needs the second one to derive its further rows.
    RawParam raws[4];
    // Stops at four, the most an opcode takes and the size of the array. Tokens beyond that are
    // caught by the length test at the end.
    while (pos_ < insEnd_ && count < 4) {
      RawParam& r = raws[count];
      if (!param(r, true)) return false;
      if (!source(r, in.src[count], opcode, static_cast<uint32_t>(count))) return false;
      ++count;
    }
    // sincos is taken in either model's form: one source, or model 2's three.
    if (count != want && !(opcode == op::SinCos && (count == 1 || count == 3)))
      return fail("instruction with the wrong number of sources");
    in.srcCount = static_cast<uint8_t>(count);
    if (opcode == op::If && in.src[0].file != File::BoolConst && in.src[0].file != File::Predicate)
      return fail("if on a register other than a bool or p0");
    if (opcode == op::Loop && (in.src[0].file != File::Loop || in.src[1].file != File::IntConst))
      return fail("loop without aL and an integer constant");
    if ((opcode == op::Rep && in.src[0].file != File::IntConst) ||
        ((opcode == op::Call || opcode == op::Label) && in.src[0].file != File::Label) ||
        (opcode == op::CallNz && in.src[0].file != File::Label) ||
        (opcode == op::Breakp && in.src[0].file != File::Predicate))
      return fail("flow control operand of the wrong register type");
    if (opcode == op::CallNz && in.src[1].file != File::BoolConst && in.src[1].file != File::Predicate)
      return fail("callnz on a register other than a bool or p0");
    if (opcode == op::TexKill) p_.usesTexkill = true;
    if (opcode == op::Loop || opcode == op::Rep || opcode == op::Call || opcode == op::CallNz) p_.mayStop = true;
    // These lookups choose their mip level from how the coordinates change between neighboring
    // pixels. texldl and texldd are absent, as they bring their level or gradients with them.
    if (opcode == op::Dsx || opcode == op::Dsy || opcode == op::Tex || opcode == op::TexLdp ||
        opcode == op::TexLdb)
      p_.usesDerivatives = true;
    // Counted once per instruction in the stream, so a matrix instruction adds one here although
    // it is kept as several dot products.
    if (opcode == op::Tex || opcode == op::TexLdp || opcode == op::TexLdb || opcode == op::TexLdl ||
        opcode == op::TexLdd || opcode == op::TexKill)
      ++tex_;
    else if (opcode != op::Nop)
      ++arith_;
    // Before keep(), so that the index flow() records is this instruction's own and a target it
    // sets is in the stored copy.
    if (isFlow(opcode) && !flow(in)) return false;
    // The range test relies on the matrix opcodes being numbered consecutively from m4x4 to m3x2.
    if (opcode >= op::M4x4 && opcode <= op::M3x2) {
      if (!matrix(in, raws[1])) return false;
    } else {
      keep(in);
    }
  }
  // Catches surplus tokens, for instance behind a nop, which would otherwise be taken for the next
  // instruction.
  if (pos_ != insEnd_) return fail("instruction length does not match its parameters");
  return true;
}

// Checks and derives what depends on the whole stream. Targets are resolved before call depth is
// measured through them, and input and output masks are settled before the copy and zero lists are
// made from them.
bool Decoder::finish() {
  if (!open_.empty()) return fail("flow control block left open");
  if (inSub_) return fail("subroutine without ret");
  // Neither ret nor label was seen, so the main program is the whole code.
  if (!mainEnded_) c_.mainEnd = static_cast<uint32_t>(c_.ins.size());
  // Instruction budgets of the models.
  const bool v20 = p_.major == 2 && p_.minor == 0;
  if (!vs() && v20 && (arith_ > 64 || tex_ > 32)) return fail("too many instructions for ps_2_0");
  if (v20 && vs() && arith_ > 256) return fail("too many instructions for vs_2_0");
  if (sm2x() && arith_ + tex_ > 512) return fail("too many instructions for the 2_x model");
  if (arith_ + tex_ > 32768) return fail("too many instructions");
  p_.instructionCount = arith_ + tex_;
  // Calls: labels exist, no recursion, nesting of at most four.
  for (Instruction& in : c_.ins) {
    if (in.opcode != op::Call && in.opcode != op::CallNz) continue;
    const int64_t at = labelAt_[in.src[0].index];
    if (at < 0) return fail("call of a label that is not defined");
    in.target = static_cast<uint32_t>(at);
  }
  // Depth of calls below each label, by repeated relaxation (the graph is small).
  const uint32_t n = static_cast<uint32_t>(c_.ins.size());
  std::vector<uint32_t> owner(n, UINT32_MAX);  // label instruction owning each instruction
  {
    uint32_t cur = UINT32_MAX;
    // Starts at mainEnd because each label stands there or later. A ret that closes the main
    // program comes before the first label and keeps no owner.
    for (uint32_t i = c_.mainEnd; i < n; ++i) {
      if (c_.ins[i].opcode == op::Label) cur = i;
      owner[i] = cur;
    }
  }
  // Per label: deepest chain of calls it starts. Held below four, so that a call from the
  // main program nests four deep at most.
  std::vector<uint32_t> below(n, 0);
  // A chain A, B, C, D gives D 0, C 1, B 2 and A 3, and main calling A makes four levels. Values
  // only grow and stop below four, so the loop ends even when labels call each other in a circle.
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t i = c_.mainEnd; i < n; ++i) {
      const Instruction& in = c_.ins[i];
      if ((in.opcode != op::Call && in.opcode != op::CallNz) || owner[i] == UINT32_MAX) continue;
      const uint32_t d = below[in.target] + 1;
      if (d > below[owner[i]]) {
        // Four levels at most: a subroutine reaching itself grows past that.
        if (d >= 4) return fail("subroutines call themselves or nest too deep");
        below[owner[i]] = d;
        changed = true;
      }
    }
  }
  // Outputs of vs_2 and pixel shaders: what is written, with the usage it stands for.
  if (!(vs() && sm3())) {
    for (uint32_t s = 0; s < kMaxOutputs; ++s) {
      if (!c_.outputMask[s]) continue;
      OutputDecl o{static_cast<uint8_t>(s), 0, 0, c_.outputMask[s]};
      if (!vs()) {
        o.usage = s == kDepthSlot ? usage::Depth : usage::Color;
        o.usageIndex = static_cast<uint8_t>(s == kDepthSlot ? 0 : s);
      } else if (s == kOPos) {
        // The tests that follow depend on the slot order: position, then colors, texture
        // coordinates, fog and point size.
        o.usage = usage::Position;
      } else if (s < kOT0) {
        o.usage = usage::Color;
        o.usageIndex = static_cast<uint8_t>(s - kOD0);
      } else if (s < kOFog) {
        o.usage = usage::TexCoord;
        o.usageIndex = static_cast<uint8_t>(s - kOT0);
      } else {
        o.usage = s == kOFog ? usage::Fog : usage::PSize;
      }
      p_.outputs.push_back(o);
    }
  }
  // A declared slot counts with all four components here, whatever mask it was declared with.
  for (uint32_t s = 0; s < kMaxInputs; ++s)
    c_.inputMask[s] = inputDecl_[s] ? 0xF : 0;
  // The components of each input some instruction may read (its source swizzles, a
  // texkill's register whole); every declared one where an input is read through aL.
  bool relativeInput = false;
  auto readInput = [&](File file, uint32_t index, const uint8_t* swizzle) {
    // Noted before the early return below, since a relative read does not have the Float file and
    // its index is no row.
    if (file == File::RelInput) relativeInput = true;
    if (file != File::Float || index < kInputRow || index >= kInputRow + kMaxInputs) return;
    for (uint32_t c = 0; c < 4; ++c) p_.inputComponents[index - kInputRow] |= static_cast<uint8_t>(1u << swizzle[c]);
  };
  static constexpr uint8_t kWhole[4] = {0, 1, 2, 3};
  for (const Instruction& in : c_.ins) {
    for (uint32_t k = 0; k < in.srcCount; ++k) readInput(in.src[k].file, in.src[k].index, in.src[k].swizzle);
    if (in.opcode == op::TexKill) readInput(in.dst.file, in.dst.index, kWhole);
  }
  // The register read through aL is not known in advance, so this replaces the collected
  // components by all four of each declared slot.
  for (uint32_t s = 0; s < kMaxInputs; ++s)
    if (relativeInput) p_.inputComponents[s] = c_.inputMask[s];
  // Flat component numbers, slot * 4 + component: input 2's z is entry 10. Components that nothing
  // reads are not copied.
  for (uint32_t s = 0; s < kMaxInputs; ++s)
    for (uint32_t c = 0; c < 4; ++c)
      if (p_.inputComponents[s] & (1u << c)) c_.inputCopies.push_back(static_cast<uint8_t>(s * 4 + c));
  // Output components that may be written but are not certain to be. With a mask of 0xF and only
  // .xyz written in straight-line code, 0x8 remains and w is cleared.
  for (uint32_t s = 0; s < kMaxOutputs; ++s)
    c_.outputZero[s] = static_cast<uint8_t>(c_.outputMask[s] & ~outputWritten_[s]);
  // Each temporary that is read has raised tempCount, so this loop misses none of the marks keep()
  // made.
  for (uint32_t t = 0; t < c_.tempCount; ++t)
    for (uint32_t c = 0; c < 4; ++c)
      if (c_.tempZero[t] & (1u << c)) c_.zeroRows.push_back((kTempRow + t) * 4 + c);
  for (uint32_t s = 0; s < kMaxOutputs; ++s)
    for (uint32_t c = 0; c < 4; ++c) {
      if (c_.outputZero[s] & (1u << c)) c_.zeroRows.push_back((kOutputRow + s) * 4 + c);
      if (c_.outputMask[s] & (1u << c)) c_.outputCopies.push_back(s * 4 + c);
    }
  for (Instruction& in : c_.ins) {
    // Row and swizzle are resolved to offsets into the executor's state once here, for destination
    // and sources alike.
    in.dst.rowAt = Executor::State::rowOffset(in.dst.index, 0);
    for (Operand& o : in.src)
      for (uint32_t c = 0; c < 4; ++c) o.rowAt[c] = Executor::State::rowOffset(o.index, o.swizzle[c]);
    // Marks the common texld: full mask, no saturate or predicate, sampler swizzle in order and
    // coordinates without a modifier. The coordinates may still have any swizzle.
    const Operand& coord = in.src[0];
    const uint8_t* sw = in.src[1].swizzle;
    in.plainLookup = in.opcode == op::Tex && in.srcCount >= 2 && in.dst.file == File::Float && in.dst.mask == 0xF &&
                     !in.dst.saturate && !in.predicated && sw[0] == 0 && sw[1] == 1 && sw[2] == 2 && sw[3] == 3 &&
                     coord.file == File::Float && coord.mod == kModNone;
    for (uint32_t k = 0; k < in.srcCount; ++k) {
      const Operand& o = in.src[k];
      // Looks for a component that reads one already overwritten when components are written in
      // order x to w. In mov r0.xy, r0.yx, y takes the old x after x was replaced, so inPlace
      // becomes false; mov r0.xy, r0.yz never looks back and leaves it alone.
      if (o.file != File::Float || o.index != in.dst.index || o.mod != kModNone) continue;
      for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t from = o.swizzle[c];
        if ((in.dst.mask & (1u << c)) && from < c && (in.dst.mask & (1u << from))) in.inPlace = false;
      }
    }
  }
  return true;
}

// Walks the stream token by token until the end token, then lets finish() complete the program.
// Tokens after the end token are not looked at.
bool Decoder::run() {
  // Sized here because the limit depends on the model, and needed before the first label is
  // decoded.
  labelAt_.assign(labelLimit(), -1);
  while (true) {
    if (pos_ >= n_) return fail("stream ends without the end token");
    const uint32_t token = t_[pos_++];
    const uint16_t opcode = token & 0xFFFF;
    // The whole token is compared, not just the opcode bits, so an end opcode with other bits set
    // goes on to instruction() and is refused there.
    if (token == 0x0000FFFFu) break;
    if (opcode == op::Comment) {
      // Comments have a 15-bit length of their own, in place of the four-bit count of
      // instructions, so they must be skipped before instruction() sees them.
      const uint32_t len = (token >> 16) & 0x7FFF;
      if (token & 0x80000000u) return fail("comment token with bit 31 set");
      if (len > n_ - pos_) return fail("comment runs past the end of the stream");
      pos_ += len;
      continue;
    }
    if (!instruction(token)) return false;
  }
  return finish();
}

}  // namespace

// Returns the finished program, or null with the reason in `error`. The error string is cleared
// first, so it is empty after success.
std::shared_ptr<const Program> decode(const void* code, size_t bytes, std::string& error) {
  error.clear();
  // Two tokens are the least a stream can have: the version and the end token.
  if (!code || bytes < 8 || bytes % 4 != 0) {
    error = "shader code is not a whole number of tokens of at least two";
    return nullptr;
  }
  const size_t n = bytes / 4;
  std::vector<uint32_t> tokens(n);
  // The caller's buffer may have any alignment, so the tokens are copied rather than read in
  // place. Only the decoder uses the copy.
  std::memcpy(tokens.data(), code, bytes);
  auto p = std::make_shared<Program>();
  // Must exist before the Decoder is built, as its constructor takes a reference to it.
  p->code = std::make_unique<Program::Code>();
  const uint32_t version = tokens[0];
  const uint32_t kind = version >> 16;
  if (kind != 0xFFFE && kind != 0xFFFF) {
    error = "unknown version token";
    return nullptr;
  }
  p->stage = kind == 0xFFFE ? Stage::Vertex : Stage::Pixel;
  // The version 0xFFFE0201 gives a vertex shader with major 2 and minor 1, which is the 2_x model
  // of the checks above.
  p->major = (version >> 8) & 0xFF;
  p->minor = version & 0xFF;
  if (p->major < 2) {
    error = "shader model 1 is not supported";
    return nullptr;
  }
  // Leaves 2.0, 2.1 and 3.0. The limit functions rely on this, since they tell the models apart by
  // these values alone.
  if (!((p->major == 2 && p->minor <= 1) || (p->major == 3 && p->minor == 0))) {
    error = "unknown shader model";
    return nullptr;
  }
  Decoder d(tokens.data(), n, *p);
  if (!d.run()) {
    error = d.error;
    return nullptr;
  }
  return p;
}

}  // namespace plat::gfx::shader
