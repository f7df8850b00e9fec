// The render device fixture with the render core's hooks installed as the shell
// installs them, a writer of small shader-table files, and a tear-down that gives back
// everything the render core's static objects and shader table hold before the device
// goes.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/strings/static_object.h"
#include "render/draw/render_queue.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/render_fixture.h"

namespace render_test {

// One variant of a record: its register bytes and whether it has code.
struct VariantFixture {
  std::vector<uint8_t> registers;
  bool hasCode = true;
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
    if (v.hasCode) {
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
  r.variants.push_back({{static_cast<uint8_t>(row), 255}, true});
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
inline bool loadShaderBytes(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> exact(bytes);
  exact.shrink_to_fit();
  return LoadCompiledShadersFromBytes(exact.data(), exact.size(), kCompiledShadersFile);
}

class RenderCoreTest : public RenderDeviceTest {
 public:
  void SetUp() override {
    RenderDeviceTest::SetUp();
    installHooks();
  }
  void TearDown() override {
    if (g_device) ReleaseCompiledShaders();
    // The static objects give back their device objects, as at the engine shut-down.
    StaticObjectBase::resetAll();
    while (g_renderListHead) g_renderListHead->object->removeFromRenderQueue();
    RenderOps().clear();
    RenderDeviceTest::TearDown();
  }
  void installHooks() {
    g_renderHooks.flushShaderConstants = &FlushShaderConstants;
    g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
  }
  bool createDeviceWithHooks(const AdapterConfig& config, uint32_t msType = 0) {
    if (!createDevice(config, true, 0, msType, 0, 0)) return false;
    installHooks();
    return true;
  }
};

}  // namespace render_test
