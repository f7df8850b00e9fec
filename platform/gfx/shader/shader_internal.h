// The decoded form of a shader program and the executor's registers, shared by the
// decoder and the two builds of the executor (four and eight lanes).
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/shader/shader.h"

namespace plat::gfx::shader {

// Opcodes of the bytecode the executor runs (their bytecode values).
namespace op {
inline constexpr uint16_t Nop = 0, Mov = 1, Add = 2, Sub = 3, Mad = 4, Mul = 5, Rcp = 6,
                          Rsq = 7, Dp3 = 8, Dp4 = 9, Min = 10, Max = 11, Slt = 12, Sge = 13,
                          Exp = 14, Log = 15, Lit = 16, Dst = 17, Lrp = 18, Frc = 19,
                          M4x4 = 20, M4x3 = 21, M3x4 = 22, M3x3 = 23, M3x2 = 24, Call = 25,
                          CallNz = 26, Loop = 27, Ret = 28, EndLoop = 29, Label = 30, Dcl = 31,
                          Pow = 32, Crs = 33, Sgn = 34, Abs = 35, Nrm = 36, SinCos = 37,
                          Rep = 38, EndRep = 39, If = 40, Ifc = 41, Else = 42, EndIf = 43,
                          Break = 44, Breakc = 45, Mova = 46, DefB = 47, DefI = 48,
                          TexKill = 65, Tex = 66, Expp = 78, Logp = 79, Cnd = 80, Def = 81,
                          Cmp = 88, Dp2Add = 90, Dsx = 91, Dsy = 92, TexLdd = 93, Setp = 94,
                          TexLdl = 95, Breakp = 96, Phase = 0xFFFD, Comment = 0xFFFE,
                          End = 0xFFFF;
// Pseudo opcodes for the texld variants (bits 16.. of the instruction token).
inline constexpr uint16_t TexLdp = 0x1000 | 1, TexLdb = 0x1000 | 2;
}  // namespace op

// Where an operand's values live in the executor.
enum class File : uint8_t {
  None,
  Float,      // a register of the executor's float file (index: first of its 4 rows)
  RelConst,   // float constant `reg` + address per lane
  RelInput,   // input register `reg` + aL
  RelOutput,  // output register `reg` + aL (destinations)
  Address,    // a0 (mova's destination)
  Predicate,  // p0
  IntConst,   // i# (index: register)
  BoolConst,  // b#
  Loop,       // aL (loop's first source)
  Sampler,    // s#
  Label,      // l#
};

inline constexpr uint8_t kModNone = 0, kModNeg = 1, kModAbs = 2, kModAbsNeg = 3, kModNot = 4;

struct Operand {
  File file = File::None;
  uint32_t index = 0;      // Float: register row of the file; others: register number
  uint8_t swizzle[4] = {0, 1, 2, 3};
  uint8_t mod = kModNone;
  // Relative files: the address register and its component.
  bool relLoop = false;    // aL instead of a0
  uint8_t relComp = 0;
  // Float: where each component's row starts in the executor's file (floats from its
  // first row), after the swizzle; set at the end of decoding.
  uint32_t rowAt[4] = {};
};

struct Dest {
  File file = File::None;
  uint32_t index = 0;
  uint8_t mask = 0xF;
  bool saturate = false;
  uint32_t rowAt = 0;      // Float: where the register's x row starts (floats)
};

// Float file rows: temporaries, inputs, outputs, then the constants read directly,
// each broadcast to every lane once per bind.
inline constexpr uint32_t kTempRow = 0, kMaxTemps = 32;
inline constexpr uint32_t kInputRow = kTempRow + kMaxTemps;
inline constexpr uint32_t kOutputRow = kInputRow + kMaxInputs;
inline constexpr uint32_t kConstRow = kOutputRow + kMaxOutputs;

inline constexpr uint32_t kMaxFloatConsts = 256, kMaxIntConsts = 16, kMaxBoolConsts = 16;

struct Instruction {
  uint16_t opcode = 0;     // op::, texld variants as op::TexLdp / op::TexLdb
  uint8_t compare = 0;     // ifc, breakc, setp: 1 gt, 2 eq, 3 ge, 4 lt, 5 ne, 6 le
  uint8_t srcCount = 0;
  bool predicated = false;
  Dest dst;
  Operand pred;
  Operand src[4];
  // Flow control: if/ifc/if-pred: its else or endif; else: its endif; loop/rep: past its
  // end; endloop/endrep: its loop; break/breakc/breakp: unused; call/callnz: the label's
  // instruction.
  uint32_t target = 0;
  // No source reads a component of the destination register after the instruction has
  // written it (components in order x, y, z, w): an elementwise result may go straight
  // into the destination. Worked out once, at decode.
  bool inPlace = true;
  // texld of a register as it is (no modifier) into the whole of a register of the float
  // file with no swizzle, saturation or predicate: where every lane runs, the lookup
  // writes straight into the destination's rows (from a copy of the coordinates where
  // they are that register). Worked out at decode.
  bool plainLookup = false;
};

// A run of instructions [begin, end) of Program::Code::ins compiled to native code. It
// runs `vectors` groups of eight lanes (from lane 0) over the register file's rows and
// the address register's four rows of kMaxLanes ints, reading and writing what those
// instructions would, for every lane (except temporaries nothing after the run reads,
// left unwritten): the interpreter calls it only where every lane of the batch runs.
// Input and output registers are read and written where `io` (Executor::State::io)
// points, the other rows in the file.
using SegmentFn = void (*)(float* rows, int32_t* address, uint32_t vectors, float* const* io);
struct Segment {
  uint32_t begin = 0, end = 0;
  SegmentFn fn = nullptr;
};

// The native code of one program, owned by the process's compiler (compile.cpp).
struct CompiledCode;
void releaseCompiled(CompiledCode* code);
struct CompiledRelease {
  void operator()(CompiledCode* code) const { releaseCompiled(code); }
};

struct Program::Code {
  std::vector<Instruction> ins;
  uint32_t mainEnd = 0;        // one past the main program's instructions
  uint32_t tempCount = 0;      // temporaries used (r0 .. r(n-1))
  // Float constants read directly: register number of each broadcast row, in row order.
  std::vector<uint32_t> constRows;
  uint8_t inputMask[kMaxInputs] = {};    // components read per input slot
  uint8_t outputMask[kMaxOutputs] = {};  // components possibly written per output slot
  // Components that may be read (temporaries) or copied out (outputs) before every lane
  // has written them: cleared at the start of each batch.
  uint8_t tempZero[kMaxTemps] = {};
  uint8_t outputZero[kMaxOutputs] = {};
  bool usesAddress = false;    // a0 read or written
  bool usesPredicate = false;  // p0 read or written
  uint32_t inputLimit = 0;     // register numbers of relative inputs/outputs
  uint32_t outputLimit = 0;
  bool usesRelConst = false;
  // Per batch: float rows (register row * 4 + component) cleared at the start (the
  // temporaries and outputs of tempZero and outputZero), and output rows copied out at
  // the end (outputMask), slot * 4 + component.
  std::vector<uint32_t> zeroRows;
  std::vector<uint32_t> outputCopies;
  // Input components copied in at the start of a batch (Program::inputComponents),
  // slot * 4 + component.
  std::vector<uint8_t> inputCopies;

  // Compiled on the first bind of an executor that compiles (compileSegments()), once for
  // the process; empty when nothing could be compiled. segmentAt[pc] is 1 + the index in
  // `segments` of the segment starting at instruction pc, or 0.
  std::once_flag compileOnce;
  std::vector<Segment> segments;
  std::vector<uint16_t> segmentAt;
  std::unique_ptr<CompiledCode, CompiledRelease> compiled;
};

// Fills code.segments (once; thread-safe). A program nothing of which compiles, or whose
// compilation fails, keeps an empty table and runs interpreted.
void compileSegments(Program::Code& code);

// Numeric rules shared by the interpreter and the compiled code, which calls them per lane.
inline float powRule(float x, float y) {
  if (y == 0.0f) return 1.0f;
  return std::exp2(y * std::log2(std::fabs(x)));
}
// lit's z: pow(y, clamp(w, -128, 128)) where x > 0 and y > 0, otherwise 0.
inline float litPower(float x, float y, float w) {
  const float power = w < -128.0f ? -128.0f : w > 128.0f ? 128.0f : w;
  return x > 0.0f && y > 0.0f ? powRule(y, power) : 0.0f;
}
// Round to nearest with halves away from zero; INT_MIN outside the int range (NaN
// included), written out as x86's conversion gives it. floor(x + 0.5) would round the sum
// first, taking 0.49999997 to 1 and 2^23 + 1 to 2^23 + 2; instead the value is cut toward
// zero and the part cut off, which is exact (below 1, and x and its integer part share
// their sign and exponent or x is below 1), decides the step away from zero. No library
// call, so the loops over lanes stay vectors; the compiled code builds the same steps.
inline int32_t roundAddress(float x) {
  if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
  const int32_t whole = static_cast<int32_t>(x);
  const float cut = x - static_cast<float>(whole);
  return whole + (cut >= 0.5f ? 1 : 0) - (cut <= -0.5f ? 1 : 0);
}

// Everything a run needs; the executor's two builds share it.
struct Executor::State {
  bool eight = false;
  bool compile = true;   // run the program's compiled segments (Execution::Compiled)
  const Program* program = nullptr;
  TextureSampler* sampler = nullptr;
  // Per sampler, as bound: the declared type (Tex2D where none is) and whether its
  // lookups use the level of detail (TextureSampler::needsDerivatives).
  TextureType samplerType[kMaxSamplers] = {};
  bool samplerLod[kMaxSamplers] = {};
  // The request of texld's common lookups (Run::texture): only its lanes, active lanes
  // and coordinates change from one to the next, so it is made once rather than cleared
  // for each lookup.
  SampleRequest plainRequest;
  // The program loops or calls, so a batch may stop before its writes (the budget of
  // executed instructions): its outputs then start at 0 rather than as the rows last
  // held, so what was not reached reads 0 whether written in place or copied out.
  bool mayStop = false;
  std::vector<float> constF;   // kMaxFloatConsts rows of 4, defs applied, then a zero row
  int32_t constI[kMaxIntConsts][4] = {};
  bool constB[kMaxBoolConsts] = {};
  std::vector<float> file;     // rows of kMaxLanes floats, 64-byte aligned start
  float* rows = nullptr;
  // The offsets of rowAt.
  static constexpr uint32_t rowOffset(uint32_t r, uint32_t c) { return (r * 4 + c) * kMaxLanes; }
  float* fileRow(uint32_t r, uint32_t c) { return rows + rowOffset(r, c); }
  // Where the input and output registers' rows are: their rows of the file, or, where
  // the caller's arrays hold whole vectors of eight over the batch (Batch::room), those
  // arrays themselves, so that nothing is copied in or out.
  // Each batch sets the rows it copies in or out; bind() points all at the file.
  static constexpr uint32_t kIoRows = (kConstRow - kInputRow) * 4;
  static constexpr uint32_t kIoFirst = kInputRow * 4;
  float* io[kIoRows] = {};
  // The row starting `offset` floats from the file's first (a rowAt).
  float* at(uint32_t offset) {
    const uint32_t k = offset / kMaxLanes - kIoFirst;  // wraps below the inputs
    return k < kIoRows ? io[k] : rows + offset;
  }
  float* row(uint32_t r, uint32_t c) { return at(rowOffset(r, c)); }
};

void runFour(Executor::State& s, Batch& batch);
void runEight(Executor::State& s, Batch& batch);

}  // namespace plat::gfx::shader
