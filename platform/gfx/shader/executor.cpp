// The executor's state and the choice between its four- and eight-lane builds.
#include <algorithm>
#include <cstring>

#include "platform/cpu.h"
#include "platform/gfx/shader/shader_internal.h"

namespace plat::gfx::shader {

Executor::Executor() : Executor(raster::lanes()) {}

Executor::Executor(raster::Lanes width, Execution how) : s_(std::make_unique<State>()) {
  // Eight lanes need both the request and AVX2. Asking for Eight on a processor without it quietly
  // gives the four-lane build, so read width() for what was chosen.
  s_->eight = width == raster::Lanes::Eight && plat::processorHasAvx2();
  s_->compile = how == Execution::Compiled;
  // 257 rows of 4 floats. bind() copies at most 256 registers, so row 256 stays zero.
  s_->constF.assign((kMaxFloatConsts + 1) * 4, 0.0f);  // and a zero row
}

Executor::~Executor() = default;

raster::Lanes Executor::width() const { return s_->eight ? raster::Lanes::Eight : raster::Lanes::Four; }

void Executor::bind(const Program& program, const Constants& constants, TextureSampler* sampler) {
  State& s = *s_;
  s.program = &program;
  s.sampler = sampler;
  Program::Code& code = *program.code;
  if (s.compile) compileSegments(code);
  for (uint32_t u = 0; u < kMaxSamplers; ++u) {
    s.samplerType[u] = TextureType::Tex2D;
    // Without a sampler this is false for each unit, and the virtual call is not made.
    s.samplerLod[u] = sampler && sampler->needsDerivatives(u);
  }
  s.mayStop = program.mayStop;
  // The last declaration of a register counts.
  for (const SamplerDecl& d : program.samplers)
    if (d.reg < kMaxSamplers) s.samplerType[d.reg] = d.type;

  // Order matters: clearing first makes registers past fCount read 0, and copying the program's
  // defs last lets them win over the caller's values.
  std::fill(s.constF.begin(), s.constF.end(), 0.0f);
  if (constants.f)
    std::memcpy(s.constF.data(), constants.f, std::min(constants.fCount, kMaxFloatConsts) * 4 * sizeof(float));
  for (const FloatDef& d : program.floatDefs) std::memcpy(&s.constF[d.reg * 4], d.value, sizeof d.value);
  std::memset(s.constI, 0, sizeof s.constI);
  if (constants.i)
    std::memcpy(s.constI, constants.i, std::min(constants.iCount, kMaxIntConsts) * 4 * sizeof(int32_t));
  for (const IntDef& d : program.intDefs) std::memcpy(s.constI[d.reg], d.value, sizeof d.value);
  for (uint32_t r = 0; r < kMaxBoolConsts; ++r) s.constB[r] = constants.b && r < constants.bCount && constants.b[r] != 0;
  for (const BoolDef& d : program.boolDefs) s.constB[d.reg] = d.value;

  // The register file, its first row on a 64-byte boundary, with the directly read
  // constants broadcast to every lane.
  const size_t rows = kConstRow + code.constRows.size();
  const size_t floats = rows * 4 * kMaxLanes;
  // The 16 spare floats leave room for the alignment shift below, at most 15 floats. The file only
  // grows, so a smaller program reuses it with its old contents.
  if (s.file.size() < floats + 16) s.file.assign(floats + 16, 0.0f);
  const uintptr_t at = reinterpret_cast<uintptr_t>(s.file.data());
  // For example, at % 64 = 16 gives 48 bytes, so rows starts 12 floats in.
  s.rows = s.file.data() + ((64 - at % 64) % 64) / sizeof(float);
  for (uint32_t k = 0; k < State::kIoRows; ++k) s.io[k] = s.rows + static_cast<size_t>(State::kIoFirst + k) * kMaxLanes;
  for (size_t k = 0; k < code.constRows.size(); ++k)
    for (uint32_t c = 0; c < 4; ++c) {
      float* row = s.fileRow(static_cast<uint32_t>(kConstRow + k), c);
      // With constRows[0] = 5 and c = 2, constF[22] fills all 64 lanes of that row.
      std::fill(row, row + kMaxLanes, s.constF[code.constRows[k] * 4 + c]);
    }
}

void Executor::run(Batch& batch) {
  State& s = *s_;
  // Cleared before the early return, so a batch that runs nothing doesn't keep an earlier run's
  // results.
  batch.killed = 0;
  batch.stopped = false;
  if (!s.program || batch.lanes == 0) return;
  if (batch.lanes > kMaxLanes) batch.lanes = kMaxLanes;
  if (s.eight)
    runEight(s, batch);
  else
    runFour(s, batch);
}

}  // namespace plat::gfx::shader
