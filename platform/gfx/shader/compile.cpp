// Compiled segments: runs of consecutive arithmetic instructions turned into native code
// through LLVM, so that a run's values stay in vector registers from one instruction to
// the next instead of going through the register file.
//
// A segment's function loops over the batch eight lanes at a time (<8 x float>; where the
// processor has no 256-bit vectors LLVM splits them). In each step it loads the rows the
// run reads before writing them (constants, broadcast in every lane, once before the
// loop), computes every instruction as SSA values and stores every component the run
// writes, so the register file afterwards is the interpreter's. The operations are the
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
// One compiler for the process, made on first use and destroyed at exit; each program's
// code is compiled once, on its first bind, and freed with the program.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <type_traits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/shader/shader_internal.h"

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/TargetSelect.h>

namespace plat::gfx::shader {

struct CompiledCode {
  llvm::orc::ResourceTrackerSP tracker;
};

namespace {

constexpr uint32_t kVector = 8;
// A longer run is split: compile time grows with a function's length, and a run of any
// length from an arbitrary stream must compile in milliseconds.
constexpr uint32_t kMaxSegment = 256;

// ---- The process's compiler

std::mutex g_mutex;                 // guards everything below
llvm::orc::LLJIT* g_jit = nullptr;  // made on first use
bool g_tried = false;               // made (or failed) once; not again after exit
uint64_t g_modules = 0;             // names of the modules' functions

void destroyJit() {
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_jit;
  g_jit = nullptr;
}

llvm::orc::LLJIT* jit() {
  if (g_tried) return g_jit;
  g_tried = true;
  llvm::InitializeNativeTarget();
  llvm::InitializeNativeTargetAsmPrinter();
  auto machine = llvm::orc::JITTargetMachineBuilder::detectHost();  // with its features
  if (!machine) {
    llvm::consumeError(machine.takeError());
    return nullptr;
  }
  machine->setCodeGenOptLevel(llvm::CodeGenOpt::Less);
  machine->getOptions().AllowFPOpFusion = llvm::FPOpFusion::Strict;  // no fused multiply-add
  auto made = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*machine)).create();
  if (!made) {
    llvm::consumeError(made.takeError());
    return nullptr;
  }
  // Library calls the code generator may emit (floorf where the processor has no
  // rounding instruction) resolve in the process.
  auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(
      (*made)->getDataLayout().getGlobalPrefix());
  if (!process) {
    llvm::consumeError(process.takeError());
    return nullptr;
  }
  (*made)->getMainJITDylib().addGenerator(std::move(*process));
  g_jit = made->release();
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
int32_t laneAddress(float x) { return roundAddress(x); }

class SegmentWriter {
 public:
  SegmentWriter(llvm::LLVMContext& ctx, llvm::Module& module)
      : ctx_(ctx), module_(module), b_(ctx), f32_(llvm::Type::getFloatTy(ctx)),
        i32_(llvm::Type::getInt32Ty(ctx)), i64_(llvm::Type::getInt64Ty(ctx)),
        vf_(llvm::FixedVectorType::get(f32_, kVector)), vi_(llvm::FixedVectorType::get(i32_, kVector)) {}

  void write(const std::string& name, const Instruction* first, const Instruction* last);

 private:
  using Value = llvm::Value;

  Value* splat(float v) { return llvm::ConstantFP::get(vf_, static_cast<double>(v)); }
  Value* at(Value* base, llvm::Type* element, uint32_t offset) {
    Value* index = b_.CreateAdd(lane_, llvm::ConstantInt::get(i64_, offset));
    Value* p = b_.CreateInBoundsGEP(element, base, index);
    return b_.CreateBitCast(p, element == f32_ ? vf_->getPointerTo() : vi_->getPointerTo());
  }
  // The current value of the row at `offset` floats from the file's start.
  Value* row(uint32_t offset);
  Value* source(const Instruction& in, uint32_t k, uint32_t c);
  void result(const Instruction& in, const Value* const r[4], uint8_t mask);
  bool instruction(const Instruction& in);

  Value* vabs(Value* v) {
    Value* bits = b_.CreateAnd(b_.CreateBitCast(v, vi_), llvm::ConstantInt::get(vi_, 0x7FFFFFFF));
    return b_.CreateBitCast(bits, vf_);
  }
  Value* select(Value* cond, Value* a, Value* b) { return b_.CreateSelect(cond, a, b); }
  Value* vsat(Value* v) {
    Value* low = select(b_.CreateFCmpOLT(v, splat(1.0f)), v, splat(1.0f));
    return select(b_.CreateFCmpOGT(v, splat(0.0f)), low, splat(0.0f));
  }
  template <typename Fn>
  Value* perLane(Fn* fn, std::initializer_list<Value*> args);
  Value* intrinsic(llvm::Intrinsic::ID id, Value* v) {
    return b_.CreateIntrinsic(id, {vf_}, {v});
  }

  llvm::LLVMContext& ctx_;
  llvm::Module& module_;
  llvm::IRBuilder<> b_;
  llvm::IRBuilder<>* entry_ = nullptr;
  llvm::Type *f32_, *i32_, *i64_;
  llvm::FixedVectorType *vf_, *vi_;
  Value* rows_ = nullptr;
  Value* address_ = nullptr;
  Value* lane_ = nullptr;
  std::map<uint32_t, Value*> values_;     // row offset -> current vector
  std::map<uint32_t, Value*> written_;    // rows to store at the end of the step
  std::map<uint32_t, Value*> addresses_;  // address component -> vector of ints
};

llvm::Value* SegmentWriter::row(uint32_t offset) {
  auto found = values_.find(offset);
  if (found != values_.end()) return found->second;
  Value* v;
  if (offset >= Executor::State::rowOffset(kConstRow, 0)) {
    // A constant row holds one value in every lane: one load before the loop.
    Value* p = entry_->CreateInBoundsGEP(f32_, rows_, llvm::ConstantInt::get(i64_, offset));
    Value* x = entry_->CreateLoad(f32_, p);
    v = entry_->CreateVectorSplat(kVector, x);
  } else {
    v = b_.CreateAlignedLoad(vf_, at(rows_, f32_, offset), llvm::Align(32));
  }
  values_[offset] = v;
  return v;
}

// Component c of source k, after swizzle and modifier.
llvm::Value* SegmentWriter::source(const Instruction& in, uint32_t k, uint32_t c) {
  const Operand& o = in.src[k];
  Value* v = row(o.rowAt[c]);
  switch (o.mod) {
    case kModNeg: return b_.CreateFNeg(v);
    case kModAbs: return vabs(v);
    case kModAbsNeg: return b_.CreateFNeg(vabs(v));
    default: return v;
  }
}

// The destination's components of `mask` take r's, saturated when asked; the address
// register's are rounded per lane.
void SegmentWriter::result(const Instruction& in, const Value* const r[4], uint8_t mask) {
  const Dest& d = in.dst;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(d.mask & mask & (1u << c))) continue;
    Value* v = const_cast<Value*>(r[c]);
    if (d.file == File::Address) {
      addresses_[c] = perLane(&laneAddress, {v});
      continue;
    }
    if (d.saturate) v = vsat(v);
    const uint32_t offset = d.rowAt + c * kMaxLanes;
    values_[offset] = v;
    written_[offset] = v;
  }
}

// fn over each lane of the vector arguments.
template <typename Fn>
llvm::Value* SegmentWriter::perLane(Fn* fn, std::initializer_list<Value*> args) {
  const bool toInt = std::is_same_v<Fn, int32_t(float)>;
  std::vector<llvm::Type*> params(args.size(), f32_);
  llvm::FunctionType* type = llvm::FunctionType::get(toInt ? i32_ : f32_, params, false);
  Value* callee = llvm::ConstantExpr::getIntToPtr(
      llvm::ConstantInt::get(i64_, reinterpret_cast<uint64_t>(fn)), type->getPointerTo());
  Value* out = llvm::UndefValue::get(toInt ? static_cast<llvm::Type*>(vi_) : vf_);
  for (uint32_t l = 0; l < kVector; ++l) {
    std::vector<Value*> lane;
    for (Value* a : args) lane.push_back(b_.CreateExtractElement(a, l));
    out = b_.CreateInsertElement(out, b_.CreateCall(type, callee, lane), l);
  }
  return out;
}

bool SegmentWriter::instruction(const Instruction& in) {
  Value* r[4] = {};
  auto a = [&](uint32_t c) { return source(in, 0, c); };
  auto b = [&](uint32_t c) { return source(in, 1, c); };
  auto cc = [&](uint32_t c) { return source(in, 2, c); };
  const uint8_t mask = in.dst.mask;
  // Elementwise: each component of the mask from the sources' same components.
  auto each = [&](auto&& f) {
    for (uint32_t c = 0; c < 4; ++c)
      if (mask & (1u << c)) r[c] = f(c);
  };
  auto all = [&](Value* v) { r[0] = r[1] = r[2] = r[3] = v; };
  Value* zero = splat(0.0f);
  Value* one = splat(1.0f);
  uint8_t writes = 0xF;
  switch (in.opcode) {
    case op::Nop: return true;
    case op::Mov: case op::Mova: each([&](uint32_t c) { return a(c); }); break;
    case op::Abs: each([&](uint32_t c) { return vabs(a(c)); }); break;
    case op::Add: each([&](uint32_t c) { return b_.CreateFAdd(a(c), b(c)); }); break;
    case op::Sub: each([&](uint32_t c) { return b_.CreateFSub(a(c), b(c)); }); break;
    case op::Mul: each([&](uint32_t c) { return b_.CreateFMul(a(c), b(c)); }); break;
    case op::Mad:
      each([&](uint32_t c) { return b_.CreateFAdd(b_.CreateFMul(a(c), b(c)), cc(c)); });
      break;
    case op::Min:
      each([&](uint32_t c) { Value *x = a(c), *y = b(c); return select(b_.CreateFCmpOLT(x, y), x, y); });
      break;
    case op::Max:
      each([&](uint32_t c) { Value *x = a(c), *y = b(c); return select(b_.CreateFCmpOGT(x, y), x, y); });
      break;
    case op::Slt: each([&](uint32_t c) { return select(b_.CreateFCmpOLT(a(c), b(c)), one, zero); }); break;
    case op::Sge: each([&](uint32_t c) { return select(b_.CreateFCmpOGE(a(c), b(c)), one, zero); }); break;
    case op::Lrp:
      each([&](uint32_t c) {
        Value* z = cc(c);
        return b_.CreateFAdd(b_.CreateFMul(a(c), b_.CreateFSub(b(c), z)), z);
      });
      break;
    case op::Cmp: each([&](uint32_t c) { return select(b_.CreateFCmpOGE(a(c), zero), b(c), cc(c)); }); break;
    case op::Cnd:
      each([&](uint32_t c) { return select(b_.CreateFCmpOGT(a(c), splat(0.5f)), b(c), cc(c)); });
      break;
    case op::Frc:
      each([&](uint32_t c) { Value* x = a(c); return b_.CreateFSub(x, intrinsic(llvm::Intrinsic::floor, x)); });
      break;
    case op::Sgn:
      each([&](uint32_t c) {
        Value* x = a(c);
        Value* neg = select(b_.CreateFCmpOLT(x, zero), splat(-1.0f), zero);
        return select(b_.CreateFCmpOGT(x, zero), one, neg);
      });
      break;
    case op::Rcp: all(b_.CreateFDiv(one, a(0))); break;
    case op::Rsq: all(b_.CreateFDiv(one, intrinsic(llvm::Intrinsic::sqrt, vabs(a(0))))); break;
    case op::Exp: case op::Expp: all(perLane(&laneExp2, {a(0)})); break;
    case op::Log: case op::Logp: all(perLane(&laneLog2, {a(0)})); break;
    case op::Pow: all(perLane(&lanePow, {a(0), b(0)})); break;
    case op::Dp3: case op::Dp4: {
      Value* sum = b_.CreateFAdd(b_.CreateFMul(a(0), b(0)), b_.CreateFMul(a(1), b(1)));
      sum = b_.CreateFAdd(sum, b_.CreateFMul(a(2), b(2)));
      if (in.opcode == op::Dp4) sum = b_.CreateFAdd(sum, b_.CreateFMul(a(3), b(3)));
      all(sum);
      break;
    }
    case op::Dp2Add: {
      Value* sum = b_.CreateFAdd(b_.CreateFMul(a(0), b(0)), b_.CreateFMul(a(1), b(1)));
      all(b_.CreateFAdd(sum, cc(0)));
      break;
    }
    case op::Crs: {
      Value *ax = a(0), *ay = a(1), *az = a(2), *bx = b(0), *by = b(1), *bz = b(2);
      r[0] = b_.CreateFSub(b_.CreateFMul(ay, bz), b_.CreateFMul(az, by));
      r[1] = b_.CreateFSub(b_.CreateFMul(az, bx), b_.CreateFMul(ax, bz));
      r[2] = b_.CreateFSub(b_.CreateFMul(ax, by), b_.CreateFMul(ay, bx));
      writes = 0x7;
      break;
    }
    case op::Nrm: {
      Value *ax = a(0), *ay = a(1), *az = a(2);
      Value* len2 = b_.CreateFAdd(b_.CreateFMul(ax, ax), b_.CreateFMul(ay, ay));
      len2 = b_.CreateFAdd(len2, b_.CreateFMul(az, az));
      Value* scale = b_.CreateFDiv(one, intrinsic(llvm::Intrinsic::sqrt, len2));
      scale = select(b_.CreateFCmpOEQ(len2, zero), zero, scale);
      each([&](uint32_t c) { return b_.CreateFMul(a(c), scale); });
      break;
    }
    case op::SinCos: {
      Value* x = a(0);
      r[0] = perLane(&laneCos, {x});
      r[1] = perLane(&laneSin, {x});
      writes = 0x3;
      break;
    }
    case op::Lit: {
      Value *x = a(0), *y = a(1), *w = a(3);
      r[0] = r[3] = one;
      r[1] = select(b_.CreateFCmpOGT(x, zero), x, zero);
      r[2] = perLane(&laneLit, {x, y, w});
      break;
    }
    case op::Dst:
      r[0] = one;
      r[1] = b_.CreateFMul(a(1), b(1));
      r[2] = a(2);
      r[3] = b(3);
      break;
    default:
      return false;
  }
  result(in, r, writes);
  return true;
}

// void name(float* rows, int32_t* address, uint32_t vectors): the instructions [first,
// last) over `vectors` groups of eight lanes.
void SegmentWriter::write(const std::string& name, const Instruction* first, const Instruction* last) {
  llvm::Type* types[3] = {f32_->getPointerTo(), i32_->getPointerTo(), i32_};
  llvm::FunctionType* type = llvm::FunctionType::get(llvm::Type::getVoidTy(ctx_), types, false);
  llvm::Function* fn = llvm::Function::Create(type, llvm::Function::ExternalLinkage, name, module_);
  fn->addFnAttr(llvm::Attribute::NoUnwind);
  rows_ = fn->getArg(0);
  address_ = fn->getArg(1);
  Value* vectors = fn->getArg(2);
  llvm::BasicBlock* start = llvm::BasicBlock::Create(ctx_, "start", fn);
  llvm::BasicBlock* loop = llvm::BasicBlock::Create(ctx_, "loop", fn);
  llvm::BasicBlock* done = llvm::BasicBlock::Create(ctx_, "done", fn);
  llvm::IRBuilder<> entry(start);
  entry.CreateCondBr(entry.CreateICmpEQ(vectors, llvm::ConstantInt::get(i32_, 0)), done, loop);
  entry.SetInsertPoint(start->getTerminator());
  entry_ = &entry;

  b_.SetInsertPoint(loop);
  llvm::PHINode* step = b_.CreatePHI(i32_, 2);
  step->addIncoming(llvm::ConstantInt::get(i32_, 0), start);
  lane_ = b_.CreateZExt(b_.CreateMul(step, llvm::ConstantInt::get(i32_, kVector)), i64_);
  values_.clear();
  written_.clear();
  addresses_.clear();
  for (const Instruction* in = first; in != last; ++in) instruction(*in);
  for (const auto& [offset, v] : written_) b_.CreateAlignedStore(v, at(rows_, f32_, offset), llvm::Align(32));
  for (const auto& [c, v] : addresses_)
    b_.CreateAlignedStore(v, at(address_, i32_, c * kMaxLanes), llvm::Align(32));
  Value* next = b_.CreateAdd(step, llvm::ConstantInt::get(i32_, 1));
  step->addIncoming(next, b_.GetInsertBlock());
  b_.CreateCondBr(b_.CreateICmpULT(next, vectors), loop, done);
  b_.SetInsertPoint(done);
  b_.CreateRetVoid();
  entry_ = nullptr;
}

}  // namespace

void releaseCompiled(CompiledCode* code) {
  if (!code) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_jit) llvm::consumeError(code->tracker->remove());
  }
  delete code;
}

void compileSegments(Program::Code& code) {
  std::call_once(code.compileOnce, [&code] {
    // The runs: consecutive instructions that compile, cut at kMaxSegment.
    std::vector<Segment> runs;
    const uint32_t n = static_cast<uint32_t>(code.ins.size());
    for (uint32_t i = 0; i < n;) {
      if (!compiles(code.ins[i])) {
        ++i;
        continue;
      }
      uint32_t end = i + 1;
      while (end < n && end - i < kMaxSegment && compiles(code.ins[end])) ++end;
      runs.push_back(Segment{i, end, nullptr});
      i = end;
    }
    if (runs.empty() || n > UINT16_MAX) return;

    std::lock_guard<std::mutex> lock(g_mutex);
    llvm::orc::LLJIT* j = jit();
    if (!j) return;
    auto ctx = std::make_unique<llvm::LLVMContext>();
    auto module = std::make_unique<llvm::Module>("shader", *ctx);
    module->setDataLayout(j->getDataLayout());
    const std::string prefix = "shader" + std::to_string(g_modules++) + "_";
    SegmentWriter writer(*ctx, *module);
    for (size_t k = 0; k < runs.size(); ++k)
      writer.write(prefix + std::to_string(k), &code.ins[runs[k].begin], &code.ins[runs[k].end]);
    if (llvm::verifyModule(*module)) return;

    auto compiled = std::make_unique<CompiledCode>();
    compiled->tracker = j->getMainJITDylib().createResourceTracker();
    if (llvm::Error e = j->addIRModule(compiled->tracker, llvm::orc::ThreadSafeModule(std::move(module), std::move(ctx)))) {
      llvm::consumeError(std::move(e));
      return;
    }
    for (size_t k = 0; k < runs.size(); ++k) {
      auto symbol = j->lookup(prefix + std::to_string(k));
      if (!symbol) {
        llvm::consumeError(symbol.takeError());
        llvm::consumeError(compiled->tracker->remove());
        return;
      }
      runs[k].fn = reinterpret_cast<SegmentFn>(symbol->getAddress());
    }
    code.segmentAt.assign(n, 0);
    for (size_t k = 0; k < runs.size(); ++k) code.segmentAt[runs[k].begin] = static_cast<uint16_t>(k + 1);
    code.segments = std::move(runs);
    code.compiled.reset(compiled.release());
  });
}

}  // namespace plat::gfx::shader
