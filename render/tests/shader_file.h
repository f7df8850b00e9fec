// A writer of small compiled-shader-table files for the render core's tests and
// benchmarks: records of chosen constants, registers, options and variants.
#pragma once
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/gfx.h"
#include "render/shaders/shader_table.h"

namespace render_test {

using plat::gfx::pixelShaderVersion;
using plat::gfx::vertexShaderVersion;

// One variant of a record: its register bytes and whether it has code; the code is the
// smallest program of the row's kind unless given.
struct VariantFixture {
  std::vector<uint8_t> registers;
  bool hasCode = true;
  std::vector<uint32_t> code;
};

struct RecordFixture {
  int32_t constantIndex[kShaderConstants];
  uint32_t registerTableSize = 0;
  std::vector<ShaderOption> options;
  std::vector<VariantFixture> variants;

  RecordFixture() {
    for (int32_t& c : constantIndex) c = -1;
  }
};

// An option of n values whose digits are the values themselves (values from n on: 0);
// value -1 has the digit minusOne.
inline ShaderOption identityOption(uint32_t n, uint32_t minusOne = 0) {
  ShaderOption o{};
  o.valueCount = n;
  o.digitOfMinusOne = minusOne;
  for (uint32_t v = 0; v < n && v < kShaderOptionValues; ++v) o.digit[v] = v;
  return o;
}

inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

// The smallest code the reference device accepts for the row's kind: the version token
// and the end token.
inline void putCode(std::vector<uint8_t>& out, int32_t row) {
  putU32(out, 8);
  putU32(out, ShaderRowKind(row) == kVertexShaderKind ? vertexShaderVersion(3, 0)
                                                       : pixelShaderVersion(3, 0));
  putU32(out, 0x0000FFFFu);
}

inline std::vector<uint8_t> writeRecord(int32_t row, const RecordFixture& r) {
  std::vector<uint8_t> out;
  putU32(out, 0);  // the record size, filled in below
  for (int32_t c : r.constantIndex) putU32(out, static_cast<uint32_t>(c));
  putU32(out, r.registerTableSize);
  putU32(out, static_cast<uint32_t>(r.variants.size()));
  putU32(out, static_cast<uint32_t>(r.options.size()));
  for (const ShaderOption& o : r.options) {
    const size_t at = out.size();
    out.resize(at + sizeof o);
    std::memcpy(out.data() + at, &o, sizeof o);
  }
  for (const VariantFixture& v : r.variants) {
    std::vector<uint8_t> regs = v.registers;
    regs.resize(r.registerTableSize, 255);
    out.insert(out.end(), regs.begin(), regs.end());
    if (v.hasCode && !v.code.empty()) {
      putU32(out, static_cast<uint32_t>(v.code.size() * 4));
      for (uint32_t word : v.code) putU32(out, word);
    } else if (v.hasCode) {
      putCode(out, row);
    } else {
      putU32(out, 0);
    }
  }
  const uint32_t size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data(), &size, 4);
  return out;
}

// Row r by default: constants 0 and 1 at table positions 0 and 1, K = 2, one variant
// with registers r and 255 (constant 1 unused in it), no options.
inline RecordFixture defaultRecord(int32_t row) {
  RecordFixture r;
  r.constantIndex[0] = 0;
  r.constantIndex[1] = 1;
  r.registerTableSize = 2;
  r.variants.push_back({{static_cast<uint8_t>(row), 255}, true, {}});
  return r;
}

// A record with options of these value counts (digits = values; value -1 takes the
// digit in minusOne), every variant present (with code or not) and each listed constant
// {number, register} at its register in every variant.
inline RecordFixture optionRecord(const std::vector<uint32_t>& counts,
                                  const std::vector<uint32_t>& minusOne,
                                  const std::vector<std::pair<int32_t, uint8_t>>& registers,
                                  bool hasCode) {
  RecordFixture r;
  r.registerTableSize = kShaderConstants;
  uint32_t variants = 1;
  for (size_t i = 0; i < counts.size(); ++i) {
    r.options.push_back(identityOption(counts[i], i < minusOne.size() ? minusOne[i] : 0));
    variants *= counts[i];
  }
  VariantFixture v;
  v.registers.assign(kShaderConstants, 255);
  v.hasCode = hasCode;
  for (const auto& [constant, reg] : registers) {
    r.constantIndex[constant] = constant;
    v.registers[static_cast<size_t>(constant)] = reg;
  }
  r.variants.assign(variants, v);
  return r;
}

struct ShaderFile {
  std::vector<RecordFixture> rows;
  ShaderFile() {
    for (int32_t i = 0; i < kShaderRows; ++i) rows.push_back(defaultRecord(i));
  }
  std::vector<uint8_t> bytes(std::vector<size_t>* recordEnds = nullptr) const {
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < kShaderRows; ++i) {
      const std::vector<uint8_t> rec = writeRecord(i, rows[static_cast<size_t>(i)]);
      out.insert(out.end(), rec.begin(), rec.end());
      if (recordEnds) recordEnds->push_back(out.size());
    }
    return out;
  }
};

// Loads the bytes from a block of exactly their size, so a read beyond them is seen.
inline bool loadShaderBytes(const std::vector<uint8_t>& bytes, std::string* fault = nullptr) {
  std::vector<uint8_t> exact(bytes);
  exact.shrink_to_fit();
  return LoadCompiledShadersFromBytes(exact.data(), exact.size(), kCompiledShadersFile, fault);
}

}  // namespace render_test
