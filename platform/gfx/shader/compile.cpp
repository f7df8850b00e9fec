// Compiled segments: runs of consecutive arithmetic instructions turned into native code
// through LLVM, so that a run's values stay in vector registers from one instruction to
// the next instead of going through the register file.
//
// A segment's function loops over the batch eight lanes at a time (<8 x float>; where the
// processor has no 256-bit vectors LLVM splits them). In each step it loads the rows the
// run reads before writing them (constants, broadcast in every lane, once before the
// loop), computes every instruction as SSA values and stores the components the run
// writes that anything after it may read (outputs, and temporaries an instruction past
// the run reads, or all where the program loops or calls), so the register file
// afterwards reads as the interpreter's. The operations are the
// interpreter's in the same order, with no fast-math flags and no contraction of
// multiplies and adds; minimum, maximum, comparisons and saturation are selects on the
// same ordered comparisons; what the interpreter computes through the C library (exp2,
// log2, pow, sin, cos, the address register's rounding) is called per lane through the
// same functions. The results are therefore the interpreter's bit for bit.
//
// Texture reads, texkill, derivatives, flow control, predicated instructions, setp and
// relatively addressed operands stay with the interpreter, which also runs a segment's
// instructions itself wherever not every lane of the batch is running.
//
// LLVM's shared library is loaded the first time something compiles, through its C
// interface: a program that draws no shader never loads it. In the optimised builds it
// is loaded into a link-map namespace of its own (dlmopen), with its own C and C++
// libraries: its allocations, from its static constructors on, then stay out of the
// program's allocator, whose leak check at exit would count the thousands it keeps for
// the process. Without the library, or when something fails, programs run interpreted.
// One compiler for the process, made on first use and destroyed at exit; each program's
// code is compiled once, on its first bind, and freed with the program.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <llvm-c/Analysis.h>
#include <llvm-c/Core.h>
#include <llvm-c/Error.h>
#include <llvm-c/LLJIT.h>
#include <llvm-c/Orc.h>
#include <llvm-c/Target.h>
#include <llvm-c/TargetMachine.h>

#include "platform/cpu.h"
#include "platform/gfx/shader/shader_internal.h"
#include "platform/sys_alloc.h"

namespace plat::gfx::shader {

struct CompiledCode {
  LLVMOrcResourceTrackerRef tracker = nullptr;
  uint32_t name = 0;  // its functions' names are "shader<name>_<run>"
};

namespace {

constexpr uint32_t kVector = 8;
// A longer run is split: compile time grows with a function's length, and a run of any
// length from an arbitrary stream must compile in milliseconds.
constexpr uint32_t kMaxSegment = 256;

// ---- The library's entry points

#define SHADER_LLVM_FUNCTIONS(X)                                                                  \
  X(LLVMInitializeX86TargetInfo) X(LLVMInitializeX86Target) X(LLVMInitializeX86TargetMC)          \
  X(LLVMInitializeX86AsmPrinter) X(LLVMGetDefaultTargetTriple) X(LLVMGetTargetFromTriple)         \
  X(LLVMGetHostCPUName) X(LLVMGetHostCPUFeatures) X(LLVMCreateTargetMachine) X(LLVMDisposeMessage) \
  X(LLVMOrcJITTargetMachineBuilderCreateFromTargetMachine) X(LLVMOrcCreateLLJITBuilder)           \
  X(LLVMOrcLLJITBuilderSetJITTargetMachineBuilder) X(LLVMOrcCreateLLJIT) X(LLVMOrcDisposeLLJIT)   \
  X(LLVMOrcLLJITGetMainJITDylib) X(LLVMOrcLLJITGetGlobalPrefix)                                   \
  X(LLVMOrcCreateDynamicLibrarySearchGeneratorForProcess) X(LLVMOrcJITDylibAddGenerator)          \
  X(LLVMOrcJITDylibCreateResourceTracker) X(LLVMOrcResourceTrackerRemove)                         \
  X(LLVMOrcReleaseResourceTracker) X(LLVMOrcCreateNewThreadSafeContext)                           \
  X(LLVMOrcThreadSafeContextGetContext) X(LLVMOrcDisposeThreadSafeContext)                        \
  X(LLVMOrcCreateNewThreadSafeModule) X(LLVMOrcDisposeThreadSafeModule)                           \
  X(LLVMOrcLLJITAddLLVMIRModuleWithRT) X(LLVMOrcLLJITLookup) X(LLVMConsumeError)                  \
  X(LLVMModuleCreateWithNameInContext) X(LLVMDisposeModule) X(LLVMVerifyModule)                   \
  X(LLVMFloatTypeInContext) X(LLVMInt32TypeInContext) X(LLVMInt64TypeInContext)                   \
  X(LLVMVoidTypeInContext) X(LLVMVectorType) X(LLVMPointerType) X(LLVMFunctionType)               \
  X(LLVMAddFunction) X(LLVMGetParam) X(LLVMAppendBasicBlockInContext)                             \
  X(LLVMGetBasicBlockTerminator) X(LLVMCreateBuilderInContext) X(LLVMDisposeBuilder)              \
  X(LLVMPositionBuilderAtEnd) X(LLVMPositionBuilderBefore) X(LLVMGetInsertBlock)                  \
  X(LLVMConstReal) X(LLVMConstInt) X(LLVMConstVector) X(LLVMConstIntToPtr) X(LLVMGetUndef)          \
  X(LLVMBuildFAdd) X(LLVMBuildFSub) X(LLVMBuildFMul) X(LLVMBuildFDiv) X(LLVMBuildFNeg)            \
  X(LLVMBuildFCmp) X(LLVMBuildSelect) X(LLVMBuildBitCast) X(LLVMBuildAnd) X(LLVMBuildAdd)         \
  X(LLVMBuildMul) X(LLVMBuildZExt) X(LLVMBuildICmp) X(LLVMBuildExtractElement)                    \
  X(LLVMBuildSub) X(LLVMBuildFPToSI) X(LLVMBuildSIToFP)                                             \
  X(LLVMBuildInsertElement) X(LLVMBuildShuffleVector) X(LLVMBuildCall2) X(LLVMBuildLoad2)         \
  X(LLVMBuildStore) X(LLVMBuildInBoundsGEP2) X(LLVMBuildPhi) X(LLVMAddIncoming) X(LLVMBuildBr)    \
  X(LLVMBuildCondBr) X(LLVMBuildRetVoid) X(LLVMSetAlignment) X(LLVMLookupIntrinsicID)             \
  X(LLVMGetIntrinsicDeclaration) X(LLVMIntrinsicGetType) X(LLVMCreateStringAttribute)              \
  X(LLVMAddAttributeAtIndex)

struct Llvm {
#define SHADER_LLVM_POINTER(name) decltype(&::name) name = nullptr;
  SHADER_LLVM_FUNCTIONS(SHADER_LLVM_POINTER)
#undef SHADER_LLVM_POINTER
};

// The library's functions, or false when it or one of them is missing.
bool load(Llvm& api) {
#if defined(ORV_SANITIZE)
  // The sanitizers' runtimes see every allocation and keep no leak count of their own.
  void* lib = dlopen("libLLVM-14.so.1", RTLD_NOW | RTLD_LOCAL);
#else
  void* lib = dlmopen(LM_ID_NEWLM, "libLLVM-14.so.1", RTLD_NOW | RTLD_LOCAL);
#endif
  if (!lib) return false;
  bool all = true;
#define SHADER_LLVM_LOAD(name)                                          \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, #name)); \
  all = all && api.name;
  SHADER_LLVM_FUNCTIONS(SHADER_LLVM_LOAD)
#undef SHADER_LLVM_LOAD
  return all;  // the library stays loaded for the process
}

// ---- The process's compiler

std::mutex g_mutex;                // guards everything below
Llvm g_llvm;
LLVMOrcLLJITRef g_jit = nullptr;   // made on first use
bool g_tried = false;              // made (or failed) once; not again after exit
// The numbers in the modules' function names: a released program's number is used
// again. The JIT keeps every symbol name it has seen for the process, so names made
// anew for each program would grow its tables without end while programs come and go
// (a process that decodes programs one after another, such as a fuzzer, would keep a
// block for every one).
// The list lives as long as the process, on the C library's heap: it is not the program's
// memory, which the exit-time leak check counts.
uint32_t g_names = 0;                                              // numbers handed out so far
std::vector<uint32_t, plat::sys_allocator<uint32_t>> g_freeNames;  // numbers of released programs

uint32_t takeName() {
  if (g_freeNames.empty()) return g_names++;
  const uint32_t name = g_freeNames.back();
  g_freeNames.pop_back();
  return name;
}

void destroyJit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_jit) g_llvm.LLVMConsumeError(g_llvm.LLVMOrcDisposeLLJIT(g_jit));
  g_jit = nullptr;
}

// Consumes an error; true when there was one.
bool failed(LLVMErrorRef e) {
  if (!e) return false;
  g_llvm.LLVMConsumeError(e);
  return true;
}

LLVMOrcLLJITRef jit() {
  if (g_tried) return g_jit;
  g_tried = true;
  if (!load(g_llvm)) return nullptr;
  const Llvm& L = g_llvm;
  L.LLVMInitializeX86TargetInfo();
  L.LLVMInitializeX86Target();
  L.LLVMInitializeX86TargetMC();
  L.LLVMInitializeX86AsmPrinter();
  // The host with its features (AVX2 where present), at a level that compiles quickly; a
  // generic x86-64 when the process takes the baseline paths (platform/cpu.h).
  char* triple = L.LLVMGetDefaultTargetTriple();
  char* cpu = L.LLVMGetHostCPUName();
  char* features = L.LLVMGetHostCPUFeatures();
  const bool baseline = plat::baselineProcessor();
  LLVMTargetRef target = nullptr;
  char* error = nullptr;
  LLVMTargetMachineRef machine = nullptr;
  if (!L.LLVMGetTargetFromTriple(triple, &target, &error))
    machine = L.LLVMCreateTargetMachine(target, triple, baseline ? "x86-64" : cpu, baseline ? "" : features,
                                        LLVMCodeGenLevelLess, LLVMRelocDefault, LLVMCodeModelJITDefault);
  if (error) L.LLVMDisposeMessage(error);
  L.LLVMDisposeMessage(triple);
  L.LLVMDisposeMessage(cpu);
  L.LLVMDisposeMessage(features);
  if (!machine) return nullptr;
  LLVMOrcLLJITBuilderRef builder = L.LLVMOrcCreateLLJITBuilder();
  L.LLVMOrcLLJITBuilderSetJITTargetMachineBuilder(builder,
                                                 L.LLVMOrcJITTargetMachineBuilderCreateFromTargetMachine(machine));
  LLVMOrcLLJITRef made = nullptr;
  if (failed(L.LLVMOrcCreateLLJIT(&made, builder))) return nullptr;
  // Library calls the code generator may emit (floorf where the processor has no
  // rounding instruction) resolve in the process; without, such code fails to link and
  // its program runs interpreted.
  LLVMOrcDefinitionGeneratorRef process = nullptr;
  if (!failed(L.LLVMOrcCreateDynamicLibrarySearchGeneratorForProcess(&process, L.LLVMOrcLLJITGetGlobalPrefix(made),
                                                                     nullptr, nullptr)))
    L.LLVMOrcJITDylibAddGenerator(L.LLVMOrcLLJITGetMainJITDylib(made), process);
  g_jit = made;
  std::atexit(destroyJit);
  return g_jit;
}

// ---- Which instructions compile

// Sources an instruction reads (the interpreter's use of them).
uint32_t sourcesRead(uint16_t o) {
  switch (o) {
    case op::Nop:
      return 0;
    case op::Mov: case op::Rcp: case op::Rsq: case op::Exp: case op::Expp: case op::Log:
    case op::Logp: case op::Frc: case op::Abs: case op::Nrm: case op::SinCos: case op::Mova:
    case op::Sgn: case op::Lit:
      return 1;
    case op::Add: case op::Sub: case op::Mul: case op::Min: case op::Max: case op::Slt:
    case op::Sge: case op::Dp3: case op::Dp4: case op::Pow: case op::Crs: case op::Dst:
      return 2;
    case op::Mad: case op::Lrp: case op::Cmp: case op::Cnd: case op::Dp2Add:
      return 3;
    default:
      return UINT32_MAX;
  }
}

bool compiles(const Instruction& in) {
  const uint32_t reads = sourcesRead(in.opcode);
  if (reads == UINT32_MAX || in.predicated || reads > in.srcCount) return false;
  if (in.opcode == op::Nop) return true;
  if (in.dst.file != File::Float && in.dst.file != File::Address) return false;
  for (uint32_t k = 0; k < reads; ++k)
    if (in.src[k].file != File::Float) return false;
  return true;
}

// ---- Code generation

float laneExp2(float x) { return std::exp2(x); }
float laneLog2(float x) { return std::log2(std::fabs(x)); }
float laneCos(float x) { return std::cos(x); }
float laneSin(float x) { return std::sin(x); }
float lanePow(float x, float y) { return powRule(x, y); }
float laneLit(float x, float y, float w) { return litPower(x, y, w); }

class SegmentWriter {
 public:
  SegmentWriter(const Llvm& api, LLVMContextRef ctx, LLVMModuleRef module)
      : L(api), ctx_(ctx), module_(module), b_(L.LLVMCreateBuilderInContext(ctx)),
        entry_(L.LLVMCreateBuilderInContext(ctx)), f32_(L.LLVMFloatTypeInContext(ctx)),
        i32_(L.LLVMInt32TypeInContext(ctx)), i64_(L.LLVMInt64TypeInContext(ctx)),
        vf_(L.LLVMVectorType(f32_, kVector)), vi_(L.LLVMVectorType(i32_, kVector)) {}
  ~SegmentWriter() {
    L.LLVMDisposeBuilder(b_);
    L.LLVMDisposeBuilder(entry_);
  }
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // `kept`: per temporary row (register * 4 + component), whether it is read after the
  // run; the run's writes of the others stay in vector registers.
  void write(const std::string& name, const Instruction* first, const Instruction* last,
             const std::vector<bool>& kept);

 private:
  using Value = LLVMValueRef;

  Value splat(float v) {
    Value lanes[kVector];
    for (Value& l : lanes) l = L.LLVMConstReal(f32_, static_cast<double>(v));
    return constVector(lanes);
  }
  Value constVector(Value* lanes) { return L.LLVMConstVector(lanes, kVector); }
  Value i32(uint64_t v) { return L.LLVMConstInt(i32_, v, 0); }
  Value i64(uint64_t v) { return L.LLVMConstInt(i64_, v, 0); }
  // A pointer to eight lanes at `offset` elements (and the step's lane) from base.
  Value at(Value base, LLVMTypeRef element, LLVMTypeRef vector, uint32_t offset) {
    Value index = L.LLVMBuildAdd(b_, lane_, i64(offset), "");
    Value p = L.LLVMBuildInBoundsGEP2(b_, element, base, &index, 1, "");
    return L.LLVMBuildBitCast(b_, p, L.LLVMPointerType(vector, 0), "");
  }
  // The current value of the row at `offset` floats from the file's start.
  Value row(uint32_t offset);
  // A pointer to the step's eight lanes of that row: in the file, or for an input or
  // output register where the io table points (a caller's array, aligned to its floats).
  Value rowAddress(uint32_t offset, bool* inFile);
  Value source(const Instruction& in, uint32_t k, uint32_t c);
  void result(const Instruction& in, Value const r[4], uint8_t mask);
  bool instruction(const Instruction& in);

  Value add(Value a, Value b) { return L.LLVMBuildFAdd(b_, a, b, ""); }
  Value sub(Value a, Value b) { return L.LLVMBuildFSub(b_, a, b, ""); }
  Value mul(Value a, Value b) { return L.LLVMBuildFMul(b_, a, b, ""); }
  Value div(Value a, Value b) { return L.LLVMBuildFDiv(b_, a, b, ""); }
  Value neg(Value a) { return L.LLVMBuildFNeg(b_, a, ""); }
  Value cmp(LLVMRealPredicate p, Value a, Value b) { return L.LLVMBuildFCmp(b_, p, a, b, ""); }
  Value select(Value cond, Value a, Value b) { return L.LLVMBuildSelect(b_, cond, a, b, ""); }
  Value vabs(Value v) {
    Value lanes[kVector];
    for (Value& l : lanes) l = i32(0x7FFFFFFF);
    Value bits = L.LLVMBuildAnd(b_, L.LLVMBuildBitCast(b_, v, vi_, ""), constVector(lanes), "");
    return L.LLVMBuildBitCast(b_, bits, vf_, "");
  }
  Value vsat(Value v) {
    Value low = select(cmp(LLVMRealOLT, v, splat(1.0f)), v, splat(1.0f));
    return select(cmp(LLVMRealOGT, v, splat(0.0f)), low, splat(0.0f));
  }
  // roundAddress on whole vectors, in its steps: the lanes outside the int range (NaN
  // included) are converted from 0 and take INT_MIN afterwards.
  Value roundToAddress(Value v) {
    Value inRange = L.LLVMBuildAnd(b_, cmp(LLVMRealOGE, v, splat(-2147483648.0f)),
                                   cmp(LLVMRealOLT, v, splat(2147483648.0f)), "");
    Value safe = select(inRange, v, splat(0.0f));
    Value whole = L.LLVMBuildFPToSI(b_, safe, vi_, "");
    Value cut = sub(safe, L.LLVMBuildSIToFP(b_, whole, vf_, ""));
    Value up = L.LLVMBuildZExt(b_, cmp(LLVMRealOGE, cut, splat(0.5f)), vi_, "");
    Value down = L.LLVMBuildZExt(b_, cmp(LLVMRealOLE, cut, splat(-0.5f)), vi_, "");
    Value rounded = L.LLVMBuildSub(b_, L.LLVMBuildAdd(b_, whole, up, ""), down, "");
    Value lanes[kVector];
    for (Value& l : lanes) l = i32(0x80000000u);
    return select(inRange, rounded, constVector(lanes));
  }
  Value intrinsic(const char* name, Value v);
  Value perLane(const void* fn, bool toInt, std::initializer_list<Value> args);

  const Llvm& L;
  LLVMContextRef ctx_;
  LLVMModuleRef module_;
  LLVMBuilderRef b_;      // the loop's body
  LLVMBuilderRef entry_;  // before the loop
  LLVMTypeRef f32_, i32_, i64_, vf_, vi_;
  Value rows_ = nullptr;
  Value address_ = nullptr;
  Value io_ = nullptr;
  Value lane_ = nullptr;
  std::map<uint32_t, Value> values_;     // row offset -> current vector
  std::map<uint32_t, Value> written_;    // rows to store at the end of the step
  std::map<uint32_t, Value> addresses_;  // address component -> vector of ints
  std::map<uint32_t, Value> ioRows_;     // io table entry -> its pointer, loaded before the loop
};

LLVMValueRef SegmentWriter::rowAddress(uint32_t offset, bool* inFile) {
  const uint32_t k = offset / kMaxLanes - Executor::State::kIoFirst;
  *inFile = k >= Executor::State::kIoRows;
  if (*inFile) return at(rows_, f32_, vf_, offset);
  Value& base = ioRows_[k];
  if (!base) {
    LLVMTypeRef pointer = L.LLVMPointerType(f32_, 0);
    Value index = i64(k);
    base = L.LLVMBuildLoad2(entry_, pointer, L.LLVMBuildInBoundsGEP2(entry_, pointer, io_, &index, 1, ""), "");
  }
  return at(base, f32_, vf_, offset % kMaxLanes);
}


LLVMValueRef SegmentWriter::row(uint32_t offset) {
  auto found = values_.find(offset);
  if (found != values_.end()) return found->second;
  Value v;
  if (offset >= Executor::State::rowOffset(kConstRow, 0)) {
    // A constant row holds one value in every lane: one load before the loop.
    Value index = i64(offset);
    Value p = L.LLVMBuildInBoundsGEP2(entry_, f32_, rows_, &index, 1, "");
    Value x = L.LLVMBuildLoad2(entry_, f32_, p, "");
    Value one = L.LLVMBuildInsertElement(entry_, L.LLVMGetUndef(vf_), x, i32(0), "");
    Value zeros[kVector];
    for (Value& z : zeros) z = i32(0);
    v = L.LLVMBuildShuffleVector(entry_, one, L.LLVMGetUndef(vf_), constVector(zeros), "");
  } else {
    bool inFile = true;
    v = L.LLVMBuildLoad2(b_, vf_, rowAddress(offset, &inFile), "");
    L.LLVMSetAlignment(v, inFile ? 32 : 4);
  }
  values_[offset] = v;
  return v;
}

// Component c of source k, after swizzle and modifier.
LLVMValueRef SegmentWriter::source(const Instruction& in, uint32_t k, uint32_t c) {
  const Operand& o = in.src[k];
  Value v = row(o.rowAt[c]);
  switch (o.mod) {
    case kModNeg: return neg(v);
    case kModAbs: return vabs(v);
    case kModAbsNeg: return neg(vabs(v));
    default: return v;
  }
}

// The destination's components of `mask` take r's, saturated when asked; the address
// register's are rounded to ints (roundToAddress).
void SegmentWriter::result(const Instruction& in, Value const r[4], uint8_t mask) {
  const Dest& d = in.dst;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(d.mask & mask & (1u << c))) continue;
    Value v = r[c];
    if (d.file == File::Address) {
      addresses_[c] = roundToAddress(v);
      continue;
    }
    if (d.saturate) v = vsat(v);
    const uint32_t offset = d.rowAt + c * kMaxLanes;
    values_[offset] = v;
    written_[offset] = v;
  }
}

LLVMValueRef SegmentWriter::intrinsic(const char* name, Value v) {
  const unsigned id = L.LLVMLookupIntrinsicID(name, std::strlen(name));
  LLVMTypeRef types[1] = {vf_};
  Value fn = L.LLVMGetIntrinsicDeclaration(module_, id, types, 1);
  return L.LLVMBuildCall2(b_, L.LLVMIntrinsicGetType(ctx_, id, types, 1), fn, &v, 1, "");
}

// fn (a float or int32_t function of floats) over each lane of the vector arguments.
LLVMValueRef SegmentWriter::perLane(const void* fn, bool toInt, std::initializer_list<Value> args) {
  LLVMTypeRef params[3] = {f32_, f32_, f32_};
  LLVMTypeRef type = L.LLVMFunctionType(toInt ? i32_ : f32_, params, static_cast<unsigned>(args.size()), 0);
  Value callee = L.LLVMConstIntToPtr(i64(reinterpret_cast<uintptr_t>(fn)), L.LLVMPointerType(type, 0));
  Value out = L.LLVMGetUndef(toInt ? vi_ : vf_);
  for (uint32_t l = 0; l < kVector; ++l) {
    Value lane[3];
    unsigned n = 0;
    for (Value a : args) lane[n++] = L.LLVMBuildExtractElement(b_, a, i32(l), "");
    out = L.LLVMBuildInsertElement(b_, out, L.LLVMBuildCall2(b_, type, callee, lane, n, ""), i32(l), "");
  }
  return out;
}

bool SegmentWriter::instruction(const Instruction& in) {
  Value r[4] = {};
  auto a = [&](uint32_t c) { return source(in, 0, c); };
  auto b = [&](uint32_t c) { return source(in, 1, c); };
  auto cc = [&](uint32_t c) { return source(in, 2, c); };
  const uint8_t mask = in.dst.mask;
  // Elementwise: each component of the mask from the sources' same components.
  auto each = [&](auto&& f) {
    for (uint32_t c = 0; c < 4; ++c)
      if (mask & (1u << c)) r[c] = f(c);
  };
  auto all = [&](Value v) { r[0] = r[1] = r[2] = r[3] = v; };
  auto lane = [&](auto* fn, std::initializer_list<Value> args) {
    return perLane(reinterpret_cast<const void*>(fn), false, args);
  };
  Value zero = splat(0.0f);
  Value one = splat(1.0f);
  uint8_t writes = 0xF;
  switch (in.opcode) {
    case op::Nop: return true;
    case op::Mov: case op::Mova: each([&](uint32_t c) { return a(c); }); break;
    case op::Abs: each([&](uint32_t c) { return vabs(a(c)); }); break;
    case op::Add: each([&](uint32_t c) { return add(a(c), b(c)); }); break;
    case op::Sub: each([&](uint32_t c) { return sub(a(c), b(c)); }); break;
    case op::Mul: each([&](uint32_t c) { return mul(a(c), b(c)); }); break;
    case op::Mad: each([&](uint32_t c) { return add(mul(a(c), b(c)), cc(c)); }); break;
    case op::Min:
      each([&](uint32_t c) { Value x = a(c), y = b(c); return select(cmp(LLVMRealOLT, x, y), x, y); });
      break;
    case op::Max:
      each([&](uint32_t c) { Value x = a(c), y = b(c); return select(cmp(LLVMRealOGT, x, y), x, y); });
      break;
    case op::Slt: each([&](uint32_t c) { return select(cmp(LLVMRealOLT, a(c), b(c)), one, zero); }); break;
    case op::Sge: each([&](uint32_t c) { return select(cmp(LLVMRealOGE, a(c), b(c)), one, zero); }); break;
    case op::Lrp:
      each([&](uint32_t c) {
        Value z = cc(c);
        return add(mul(a(c), sub(b(c), z)), z);
      });
      break;
    case op::Cmp: each([&](uint32_t c) { return select(cmp(LLVMRealOGE, a(c), zero), b(c), cc(c)); }); break;
    case op::Cnd: each([&](uint32_t c) { return select(cmp(LLVMRealOGT, a(c), splat(0.5f)), b(c), cc(c)); }); break;
    case op::Frc: each([&](uint32_t c) { Value x = a(c); return sub(x, intrinsic("llvm.floor", x)); }); break;
    case op::Sgn:
      each([&](uint32_t c) {
        Value x = a(c);
        Value negative = select(cmp(LLVMRealOLT, x, zero), splat(-1.0f), zero);
        return select(cmp(LLVMRealOGT, x, zero), one, negative);
      });
      break;
    case op::Rcp: all(div(one, a(0))); break;
    case op::Rsq: all(div(one, intrinsic("llvm.sqrt", vabs(a(0))))); break;
    case op::Exp: case op::Expp: all(lane(&laneExp2, {a(0)})); break;
    case op::Log: case op::Logp: all(lane(&laneLog2, {a(0)})); break;
    case op::Pow: all(lane(&lanePow, {a(0), b(0)})); break;
    case op::Dp3: case op::Dp4: {
      Value sum = add(add(mul(a(0), b(0)), mul(a(1), b(1))), mul(a(2), b(2)));
      if (in.opcode == op::Dp4) sum = add(sum, mul(a(3), b(3)));
      all(sum);
      break;
    }
    case op::Dp2Add: all(add(add(mul(a(0), b(0)), mul(a(1), b(1))), cc(0))); break;
    case op::Crs: {
      Value ax = a(0), ay = a(1), az = a(2), bx = b(0), by = b(1), bz = b(2);
      r[0] = sub(mul(ay, bz), mul(az, by));
      r[1] = sub(mul(az, bx), mul(ax, bz));
      r[2] = sub(mul(ax, by), mul(ay, bx));
      writes = 0x7;
      break;
    }
    case op::Nrm: {
      Value ax = a(0), ay = a(1), az = a(2);
      Value len2 = add(add(mul(ax, ax), mul(ay, ay)), mul(az, az));
      Value scale = select(cmp(LLVMRealOEQ, len2, zero), zero, div(one, intrinsic("llvm.sqrt", len2)));
      each([&](uint32_t c) { return mul(a(c), scale); });
      break;
    }
    case op::SinCos: {
      Value x = a(0);
      r[0] = lane(&laneCos, {x});
      r[1] = lane(&laneSin, {x});
      writes = 0x3;
      break;
    }
    case op::Lit: {
      Value x = a(0), y = a(1), w = a(3);
      r[0] = r[3] = one;
      r[1] = select(cmp(LLVMRealOGT, x, zero), x, zero);
      r[2] = lane(&laneLit, {x, y, w});
      break;
    }
    case op::Dst:
      r[0] = one;
      r[1] = mul(a(1), b(1));
      r[2] = a(2);
      r[3] = b(3);
      break;
    default:
      return false;
  }
  result(in, r, writes);
  return true;
}

// void name(float* rows, int32_t* address, uint32_t vectors, float* const* io): the
// instructions [first, last) over `vectors` groups of eight lanes.
void SegmentWriter::write(const std::string& name, const Instruction* first, const Instruction* last,
                          const std::vector<bool>& kept) {
  LLVMTypeRef params[4] = {L.LLVMPointerType(f32_, 0), L.LLVMPointerType(i32_, 0), i32_,
                           L.LLVMPointerType(L.LLVMPointerType(f32_, 0), 0)};
  LLVMTypeRef type = L.LLVMFunctionType(L.LLVMVoidTypeInContext(ctx_), params, 4, 0);
  Value fn = L.LLVMAddFunction(module_, name.c_str(), type);
  // The code has no unwind information the process's unwinder knows (the compiler's
  // library registers it with its own): with a frame pointer, a crash report's call
  // stack still finds the function that called it (core/diag/crash_log.cpp).
  L.LLVMAddAttributeAtIndex(fn, LLVMAttributeFunctionIndex,
                            L.LLVMCreateStringAttribute(ctx_, "frame-pointer", 13, "all", 3));
  rows_ = L.LLVMGetParam(fn, 0);
  address_ = L.LLVMGetParam(fn, 1);
  Value vectors = L.LLVMGetParam(fn, 2);
  io_ = L.LLVMGetParam(fn, 3);
  LLVMBasicBlockRef start = L.LLVMAppendBasicBlockInContext(ctx_, fn, "start");
  LLVMBasicBlockRef loop = L.LLVMAppendBasicBlockInContext(ctx_, fn, "loop");
  LLVMBasicBlockRef done = L.LLVMAppendBasicBlockInContext(ctx_, fn, "done");
  L.LLVMPositionBuilderAtEnd(entry_, start);
  L.LLVMBuildCondBr(entry_, L.LLVMBuildICmp(entry_, LLVMIntEQ, vectors, i32(0), ""), done, loop);
  L.LLVMPositionBuilderBefore(entry_, L.LLVMGetBasicBlockTerminator(start));

  L.LLVMPositionBuilderAtEnd(b_, loop);
  Value step = L.LLVMBuildPhi(b_, i32_, "");
  lane_ = L.LLVMBuildZExt(b_, L.LLVMBuildMul(b_, step, i32(kVector), ""), i64_, "");
  values_.clear();
  written_.clear();
  addresses_.clear();
  ioRows_.clear();
  for (const Instruction* in = first; in != last; ++in) instruction(*in);
  for (const auto& [offset, v] : written_) {
    const uint32_t row = offset / kMaxLanes;
    if (row < kMaxTemps * 4 && !kept[row]) continue;
    bool inFile = true;
    Value to = rowAddress(offset, &inFile);
    L.LLVMSetAlignment(L.LLVMBuildStore(b_, v, to), inFile ? 32 : 4);
  }
  for (const auto& [c, v] : addresses_)
    L.LLVMSetAlignment(L.LLVMBuildStore(b_, v, at(address_, i32_, vi_, c * kMaxLanes)), 32);
  Value next = L.LLVMBuildAdd(b_, step, i32(1), "");
  Value zero = i32(0);
  LLVMBasicBlockRef from[2] = {start, L.LLVMGetInsertBlock(b_)};
  Value incoming[2] = {zero, next};
  L.LLVMAddIncoming(step, incoming, from, 2);
  L.LLVMBuildCondBr(b_, L.LLVMBuildICmp(b_, LLVMIntULT, next, vectors, ""), loop, done);
  L.LLVMPositionBuilderAtEnd(b_, done);
  L.LLVMBuildRetVoid(b_);
}

// Per temporary row (register * 4 + component), whether an instruction at `from` or
// after may read it: a run ending there must leave it in the register file. Every row is
// kept where the program loops or calls (an earlier instruction may run again).
std::vector<bool> readFrom(const Program::Code& code, uint32_t from) {
  std::vector<bool> read(kMaxTemps * 4, false);
  const uint32_t n = static_cast<uint32_t>(code.ins.size());
  auto registerRead = [&](uint32_t index) {
    if (index >= kTempRow + kMaxTemps) return;
    for (uint32_t c = 0; c < 4; ++c) read[(index - kTempRow) * 4 + c] = true;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t o = code.ins[i].opcode;
    if (o == op::Loop || o == op::Rep || o == op::Call || o == op::CallNz)
      return std::vector<bool>(kMaxTemps * 4, true);
  }
  for (uint32_t i = from; i < n; ++i) {
    const Instruction& in = code.ins[i];
    for (const Operand& o : in.src)
      if (o.file == File::Float) registerRead(o.index);
    // texkill reads the register it names as its destination.
    if (in.opcode == op::TexKill && in.dst.file == File::Float) registerRead(in.dst.index);
  }
  return read;
}

}  // namespace

void releaseCompiled(CompiledCode* code) {
  if (!code) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // After the compiler is gone at exit, its trackers went with it.
    if (g_jit) {
      failed(g_llvm.LLVMOrcResourceTrackerRemove(code->tracker));
      g_llvm.LLVMOrcReleaseResourceTracker(code->tracker);
      g_freeNames.push_back(code->name);  // its functions are gone from the JIT
    }
  }
  delete code;
}

void compileSegments(Program::Code& code) {
  std::call_once(code.compileOnce, [&code] {
    // The runs: consecutive instructions that compile, cut at kMaxSegment and where the
    // main program ends.
    std::vector<Segment> runs;
    const uint32_t n = static_cast<uint32_t>(code.ins.size());
    for (uint32_t i = 0; i < n;) {
      if (!compiles(code.ins[i])) {
        ++i;
        continue;
      }
      uint32_t end = i + 1;
      while (end < n && end != code.mainEnd && end - i < kMaxSegment && compiles(code.ins[end])) ++end;
      runs.push_back(Segment{i, end, nullptr});
      i = end;
    }
    if (runs.empty() || n > UINT16_MAX) return;

    std::lock_guard<std::mutex> lock(g_mutex);
    LLVMOrcLLJITRef j = jit();
    if (!j) return;
    const Llvm& L = g_llvm;
    LLVMOrcThreadSafeContextRef tsc = L.LLVMOrcCreateNewThreadSafeContext();
    LLVMContextRef ctx = L.LLVMOrcThreadSafeContextGetContext(tsc);
    LLVMModuleRef module = L.LLVMModuleCreateWithNameInContext("shader", ctx);
    const uint32_t name = takeName();
    const std::string prefix = "shader" + std::to_string(name) + "_";
    {
      SegmentWriter writer(L, ctx, module);
      for (size_t k = 0; k < runs.size(); ++k)
        writer.write(prefix + std::to_string(k), &code.ins[runs[k].begin], &code.ins[runs[k].end],
                     readFrom(code, runs[k].end));
    }
    char* message = nullptr;
    const bool broken = L.LLVMVerifyModule(module, LLVMReturnStatusAction, &message);
    if (message) L.LLVMDisposeMessage(message);
    if (broken) {
      L.LLVMDisposeModule(module);
      L.LLVMOrcDisposeThreadSafeContext(tsc);
      g_freeNames.push_back(name);
      return;
    }
    LLVMOrcThreadSafeModuleRef tsm = L.LLVMOrcCreateNewThreadSafeModule(module, tsc);
    L.LLVMOrcDisposeThreadSafeContext(tsc);  // the module holds the context
    auto compiled = std::make_unique<CompiledCode>();
    compiled->name = name;
    compiled->tracker = L.LLVMOrcJITDylibCreateResourceTracker(L.LLVMOrcLLJITGetMainJITDylib(j));
    auto drop = [&] {
      failed(L.LLVMOrcResourceTrackerRemove(compiled->tracker));
      L.LLVMOrcReleaseResourceTracker(compiled->tracker);
      g_freeNames.push_back(name);
    };
    if (failed(L.LLVMOrcLLJITAddLLVMIRModuleWithRT(j, compiled->tracker, tsm))) {
      drop();
      return;
    }
    for (size_t k = 0; k < runs.size(); ++k) {
      LLVMOrcExecutorAddress address = 0;
      if (failed(L.LLVMOrcLLJITLookup(j, &address, (prefix + std::to_string(k)).c_str())) || !address) {
        drop();
        return;
      }
      runs[k].fn = reinterpret_cast<SegmentFn>(static_cast<uintptr_t>(address));
    }
    code.segmentAt.assign(n, 0);
    for (size_t k = 0; k < runs.size(); ++k) code.segmentAt[runs[k].begin] = static_cast<uint16_t>(k + 1);
    code.segments = std::move(runs);
    code.compiled.reset(compiled.release());
  });
}

}  // namespace plat::gfx::shader
