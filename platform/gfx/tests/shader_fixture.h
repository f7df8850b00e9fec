// Running decoded shader programs over a batch in tests: inputs given per lane (or one
// value for every lane), outputs read back per lane, on either executor width.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/shader/shader.h"
#include "platform/gfx/tests/shader_asm.h"

namespace shader_test {

using namespace plat::gfx;
using V4 = std::array<float, 4>;

// Output arrays start as this, so components a program does not write show.
inline constexpr float kUntouched = -777.0f;
inline const float kInf = std::numeric_limits<float>::infinity();
inline const float kNaN = std::numeric_limits<float>::quiet_NaN();

inline std::shared_ptr<const shader::Program> build(const std::vector<uint32_t>& tokens) {
  std::string error;
  auto p = shader::decode(tokens.data(), tokens.size() * 4, error);
  EXPECT_TRUE(p) << error;
  return p;
}

struct Outcome {
  float out[shader::kMaxOutputs][4][shader::kMaxLanes];
  uint64_t killed = 0;
  V4 at(uint32_t slot, uint32_t lane) const {
    return {out[slot][0][lane], out[slot][1][lane], out[slot][2][lane], out[slot][3][lane]};
  }
};

struct Scenario {
  uint32_t lanes = 1;
  std::map<uint32_t, std::vector<V4>> inputs;  // slot -> per lane (one entry: every lane)
  std::vector<float> f;                        // float constants, 4 per register
  std::vector<int32_t> i;
  std::vector<int32_t> b;
  uint64_t live = ~0ull;
  shader::TextureSampler* sampler = nullptr;
};

inline Outcome execute(const shader::Program& p, const Scenario& s, raster::Lanes width,
                       shader::Execution how = shader::Execution::Compiled) {
  static thread_local float in[shader::kMaxInputs][4][shader::kMaxLanes];
  for (const auto& [slot, values] : s.inputs)
    for (uint32_t l = 0; l < s.lanes; ++l)
      for (uint32_t c = 0; c < 4; ++c) in[slot][c][l] = values[values.size() == 1 ? 0 : l][c];
  shader::Batch batch;
  batch.lanes = s.lanes;
  batch.live = s.live;
  for (const auto& [slot, values] : s.inputs)
    for (uint32_t c = 0; c < 4; ++c) batch.inputs[slot][c] = in[slot][c];
  Outcome o;
  for (auto& slot : o.out)
    for (auto& comp : slot)
      for (float& v : comp) v = kUntouched;
  for (uint32_t slot = 0; slot < shader::kMaxOutputs; ++slot)
    for (uint32_t c = 0; c < 4; ++c) batch.outputs[slot][c] = o.out[slot][c];
  shader::Constants k;
  k.f = s.f.data();
  k.fCount = static_cast<uint32_t>(s.f.size() / 4);
  k.i = s.i.data();
  k.iCount = static_cast<uint32_t>(s.i.size() / 4);
  k.b = s.b.data();
  k.bCount = static_cast<uint32_t>(s.b.size());
  shader::Executor ex(width, how);
  ex.bind(p, k, s.sampler);
  ex.run(batch);
  o.killed = batch.killed;
  return o;
}

// Where two runs' outputs differ, as bits: the first value, or "" when none does. Which
// NaN an operation of two NaNs gives depends on the order in which the compiler put the
// operands: NaNs are alike.
inline std::string firstDifference(const Outcome& a, const Outcome& b) {
  for (uint32_t slot = 0; slot < shader::kMaxOutputs; ++slot)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < shader::kMaxLanes; ++l) {
        const float x = a.out[slot][c][l], y = b.out[slot][c][l];
        uint32_t xb, yb;
        std::memcpy(&xb, &x, 4);
        std::memcpy(&yb, &y, 4);
        if (xb == yb || (std::isnan(x) && std::isnan(y))) continue;
        char text[96];
        std::snprintf(text, sizeof text, "output %u component %u lane %u: %08x against %08x", slot, c, l, xb, yb);
        return text;
      }
  return a.killed == b.killed ? "" : "killed lanes";
}

// Runs on four lanes and, where the processor has it, eight, each compiled and
// interpreted; all must agree bit for bit.
inline Outcome executeBoth(const shader::Program& p, const Scenario& s) {
  Outcome four = execute(p, s, raster::Lanes::Four);
  EXPECT_EQ("", firstDifference(four, execute(p, s, raster::Lanes::Four, shader::Execution::Interpreted)))
      << "four lanes compiled and interpreted differ";
  shader::Executor probe(raster::Lanes::Eight);
  if (probe.width() == raster::Lanes::Eight) {
    EXPECT_EQ("", firstDifference(four, execute(p, s, raster::Lanes::Eight))) << "four and eight lanes differ";
    EXPECT_EQ("", firstDifference(four, execute(p, s, raster::Lanes::Eight, shader::Execution::Interpreted)))
        << "eight lanes interpreted differ";
  }
  return four;
}

inline bool sameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b));
}

inline ::testing::AssertionResult near4(const V4& got, const V4& want) {
  for (uint32_t c = 0; c < 4; ++c)
    if (!sameFloat(got[c], want[c]))
      return ::testing::AssertionFailure()
             << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
             << ") want (" << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
  return ::testing::AssertionSuccess();
}

}  // namespace shader_test
