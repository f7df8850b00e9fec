// Programmable stages of the reference device: shader model 2 and 3 bytecode (vs_2_0,
// vs_2_x, vs_3_0, ps_2_0, ps_2_x, ps_3_0) decoded and checked once into a Program, and an
// Executor that runs a Program over a batch of up to 64 lanes.
//
// The executor keeps registers in structure-of-arrays form (one float array per register
// component) and runs the batch instruction by instruction: the decoding and dispatch
// of an instruction is paid once per batch, its arithmetic runs over the lanes four at a
// time (SSE2) or eight at a time (AVX2), following raster::lanes() when the executor is
// made. Both widths give the same results bit for bit: only IEEE operations that are
// exact per lane are done in vectors, the rest (exp, log, sin, cos, pow) per lane with
// the same library calls.
//
// Runs of arithmetic instructions between texture reads and flow control are compiled
// to native code the first time a program is bound (see compile.cpp): such a run keeps
// its values in vector registers over eight lanes at a time instead of going through
// the register file instruction by instruction, with the same operations in the same
// order, so its results are the interpreter's bit for bit.
//
// Numeric rules:
//   The scalar instructions (rcp, rsq, exp, expp, log, logp, pow, sincos, and the
//   comparisons of ifc, breakc, if p0 and callnz p0) read the first component of the
//   source's swizzle (compilers give them a replicate swizzle) and write the result to
//   every component of the mask.
//   rcp x         1/x: rcp(+0) = +inf, rcp(-0) = -inf, rcp(inf) = 0; rcp(1) = 1 exactly.
//   rsq x         1/sqrt(|x|): rsq(0) = +inf.
//   log, logp x   log2(|x|): log(0) = -inf.
//   exp, expp x   2^x.
//   pow x, y      2^(y * log2(|x|)), except y = 0 gives 1 for every x.
//   min, max      a < b ? a : b and a > b ? a : b: a NaN in either gives b.
//   slt, sge      a < b and a >= b give 1, otherwise 0 (a NaN gives 0 for both).
//   cmp a, b, c   a >= 0 ? b : c (NaN: c).     cnd a, b, c   a > 0.5 ? b : c (NaN: c).
//   sgn           -1, 0 or 1 (0 for a NaN).
//   frc           x - floor(x).
//   lit           (1, max(x, 0), x > 0 ? (y > 0 ? pow(y, clamp(w, -128, 128)) : 0) : 0, 1)
//                 with pow(0, 0) = 1 as above.
//   dst           (1, a.y * b.y, a.z, b.w).
//   lrp a, b, c   a * (b - c) + c.
//   nrm           x * rsq(dot3(x, x)), except a vector of length 0 gives 0.
//   sincos        x = cos, y = sin of the replicated source (radians).
//   mova          round to nearest, halves away from zero; a NaN or a value outside the
//                 int range gives INT_MIN.
//   Relatively addressed constants, inputs and outputs: a register number outside the
//   model's file reads (0, 0, 0, 0) and writes nothing, per lane.
//   dsx, dsy      within each 2x2 quad of a pixel batch: dsx is right minus left of the
//                 lane's row, dsy is bottom minus top of the lane's column. In a vertex
//                 batch they give 0 (the checker refuses them in vertex shaders anyway).
//   texkill       kills the lane when any component in its write mask is < 0.
//   texld without a sampler bound to the executor reads (0, 0, 0, 0).
//   Loops: loop and rep run clamp(i.x, 0, 255) times; aL starts at i.y and steps by
//   i.z (wrapping). Temporaries start at 0 in every batch. A batch stops after 262,144
//   executed instructions (four times what a model 3 device must allow): Batch::stopped
//   says so, and its outputs, as far as they got, are not to be used.
//   Saturate clamps to [0, 1] (a NaN gives 0). Partial precision is computed in full
//   precision. Source modifiers: negate, abs, abs-negate (and not on predicates).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/raster.h"

namespace plat::gfx::shader {

enum class Stage : uint8_t { Vertex, Pixel };

// Texture types of sampler declarations (the values of the bytecode).
enum class TextureType : uint8_t { Unknown = 0, Tex2D = 2, Cube = 3, Volume = 4 };

// Declaration usages (the values of the bytecode and of vertex declarations).
namespace usage {
inline constexpr uint8_t Position = 0, BlendWeight = 1, BlendIndices = 2, Normal = 3,
                         PSize = 4, TexCoord = 5, Tangent = 6, Binormal = 7, TessFactor = 8,
                         PositionT = 9, Color = 10, Fog = 11, Depth = 12, Sample = 13;
}  // namespace usage

inline constexpr uint32_t kMaxLanes = 64;
inline constexpr uint32_t kMaxInputs = 16;
inline constexpr uint32_t kMaxOutputs = 13;
inline constexpr uint32_t kMaxSamplers = 16;

// Input slots. A vertex shader's input v# is slot #. A pixel shader's: v0 and v1 (ps_2)
// or v0..v9 (ps_3) are slots 0..9; ps_2's t0..t7 are slots kTexSlot..+7; ps_3's vPos
// (x, y of the pixel centre) is kPosSlot and vFace (> 0 front, < 0 back, in x) kFaceSlot.
inline constexpr uint32_t kTexSlot = 2, kPosSlot = 10, kFaceSlot = 11;

// Output slots. vs_2: oPos, oD0..oD1, oT0..oT7, oFog (x), oPts (x); vs_3: o# is slot #.
// Pixel: oC0..oC3 are slots 0..3, oDepth is slot kDepthSlot (x).
inline constexpr uint32_t kOPos = 0, kOD0 = 1, kOT0 = 3, kOFog = 11, kOPts = 12;
inline constexpr uint32_t kDepthSlot = 4;

// A declared input. ps_2's v# report usage Color with index #, its t# TexCoord with
// index #; vPos reports Position 0 and vFace usage 0xFF.
struct InputDecl {
  uint8_t slot;
  uint8_t usage;
  uint8_t usageIndex;
  uint8_t mask;      // components declared: bit 0 x .. bit 3 w
  bool centroid;
};

// An output the program has: vs_3's declared o# with their usage; vs_2's registers
// written, with the usage they stand for (oPos Position 0, oD# Color #, oT# TexCoord #,
// oFog Fog 0, oPts PSize 0); a pixel shader's oC# (Color #) and oDepth (Depth 0).
struct OutputDecl {
  uint8_t slot;
  uint8_t usage;
  uint8_t usageIndex;
  uint8_t mask;      // vs_3: declared components; otherwise the components written
};

struct SamplerDecl {
  uint8_t reg;       // s#
  TextureType type;  // ps_2_0 without a declaration of type: Tex2D
};

struct FloatDef {
  uint32_t reg;
  float value[4];
};
struct IntDef {
  uint32_t reg;
  int32_t value[4];
};
struct BoolDef {
  uint32_t reg;
  bool value;
};

struct Instruction;  // decoded form, private to the executor

// A decoded and checked program; immutable and shared by whoever runs it.
class Program {
 public:
  Stage stage = Stage::Vertex;
  uint32_t major = 0, minor = 0;  // 2.0, 2.1 (the _2_x models) or 3.0

  std::vector<InputDecl> inputs;
  std::vector<OutputDecl> outputs;
  std::vector<SamplerDecl> samplers;
  bool writesDepth = false;
  bool usesTexkill = false;
  bool usesDerivatives = false;   // dsx, dsy or a texld/texldp/texldb (level from the quad)
  // Per input slot, the components the program may read (bit 0 x .. bit 3 w); a batch's
  // other input components are not looked at.
  uint8_t inputComponents[kMaxInputs] = {};

  // One past the highest register read from each constant file (the whole file when
  // read through relative addressing); def'd registers included.
  uint32_t floatConstants = 0, intConstants = 0, boolConstants = 0;
  // Constants the program defines: they replace the device's values of those registers.
  std::vector<FloatDef> floatDefs;
  std::vector<IntDef> intDefs;
  std::vector<BoolDef> boolDefs;

  uint32_t instructionCount = 0;  // arithmetic, texture and flow instructions
  // It loops or calls, so a batch may run past the instruction budget.
  bool mayStop = false;

  ~Program();

  // Whether a batch of the program ran past the instruction budget (marked by whoever
  // ran it, on any thread). Its results are then of no use: the device skips its draws.
  bool ranPastBudget() const { return pastBudget_.load(std::memory_order_relaxed); }
  void markPastBudget() const { pastBudget_.store(true, std::memory_order_relaxed); }

  // Executor's view of the decoded code.
  struct Code;
  std::unique_ptr<Code> code;

 private:
  mutable std::atomic<bool> pastBudget_{false};
};

// Decodes and checks `bytes` bytes of tokens. Refuses (nullptr, with the reason in
// `error`) shader model 1, unknown opcodes or registers, registers outside the model's
// files, unbalanced flow control, undeclared inputs, outputs or samplers where the model
// needs declarations, streams cut short or without the end token, and sizes that are
// not whole tokens. Never reads past `bytes`.
std::shared_ptr<const Program> decode(const void* code, size_t bytes, std::string& error);

// The device's stored constants a batch reads; the program's def values replace theirs.
// Registers past a count read 0.
struct Constants {
  const float* f = nullptr;    // 4 floats per register
  uint32_t fCount = 0;
  const int32_t* i = nullptr;  // 4 ints per register
  uint32_t iCount = 0;
  const int32_t* b = nullptr;  // 1 word per register, nonzero is true
  uint32_t bCount = 0;
};

// One texture lookup over a batch; every array holds `lanes` floats.
struct SampleRequest {
  uint32_t lanes = 0;
  uint64_t active = 0;            // lanes whose result is used (others may be skipped)
  const float* coord[3] = {};     // u, v, w (w: cube and volume), already projected
  // Level of detail, one of:
  const float* lod = nullptr;     // texldl: the level per lane
  const float* ddx[3] = {};       // otherwise the coordinates' derivatives per lane
  const float* ddy[3] = {};       //   (texldd: the given ones; texld: from the quad)
  const float* bias = nullptr;    // texldb: added to the level from the derivatives
};

// The device's texture units. rgba[c] receives `lanes` floats of component c.
class TextureSampler {
 public:
  virtual ~TextureSampler() = default;
  virtual void sample(uint32_t sampler, TextureType type, const SampleRequest& request,
                      float* const rgba[4]) = 0;
  // Whether a lookup through `sampler` uses the level of detail. Where it does not, a
  // texld or texldb hands no derivatives (they are not worked out). Asked when a
  // program is bound; the answer holds for the runs that follow.
  virtual bool needsDerivatives(uint32_t /*sampler*/) const { return true; }
};

// One batch of lanes: vertices, or pixels laid out as 2x2 quads (lanes 4q+0..4q+3 are
// (x, y), (x+1, y), (x, y+1), (x+1, y+1)).
struct Batch {
  uint32_t lanes = 0;                       // 1..kMaxLanes; pixels: a multiple of 4
  const float* inputs[kMaxInputs][4] = {};  // slot, component: `lanes` floats;
                                            //   nullptr reads 0 (w: 1)
  float* outputs[kMaxOutputs][4] = {};      // slot, component: `lanes` floats written;
                                            //   nullptr: dropped. Components the program
                                            //   writes nowhere are left as they were.
                                            //   No output array may overlap an input's
                                            //   or another output's.
  // Floats each input and output array holds where that is more than `lanes`. Arrays
  // that hold the lanes rounded up to eight are read and written where they are (no
  // copy in or out), the lanes past `lanes` of the outputs then overwritten.
  uint32_t room = 0;
  uint64_t live = ~0ull;                    // pixels covered; the others are helpers
  uint64_t killed = 0;                      // out: live lanes discarded by texkill
  bool stopped = false;                     // out: the instruction budget ran out before
                                            //   the program ended
};

// How an executor runs the arithmetic between texture reads and flow control: through
// native code compiled once per program (the default; a program that cannot be compiled
// runs interpreted), or always instruction by instruction. Both give the same results
// bit for bit.
enum class Execution : uint8_t { Compiled, Interpreted };

// Runs programs; holds the registers, so one per thread.
class Executor {
 public:
  Executor();  // width from raster::lanes()
  explicit Executor(raster::Lanes width, Execution how = Execution::Compiled);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The program, constants and sampler of the following runs (all must outlive them).
  // The constants are copied here: set them again after they change.
  void bind(const Program& program, const Constants& constants, TextureSampler* sampler);
  void run(Batch& batch);

  raster::Lanes width() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace plat::gfx::shader
