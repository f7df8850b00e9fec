#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/tests/shader_asm.h"
#include "refl/DamagedInput.h"
#include "render/tests/render_core_fixture.h"

namespace render_test {
namespace {

class ShaderTableTest : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
  }
  // The reference device behind the bound shader of a kind.
  bool deviceShaderIs(int32_t kind, const ShaderVariantRef& ref) {
    const ShaderRow& row = ShaderRows()[ref.row];
    Object* expected = ref.variant >= 0 ? row.shaderOf(static_cast<uint32_t>(ref.variant)) : nullptr;
    Object* bound = nullptr;
    if (kind == kVertexShaderKind) {
      VertexShader* s = nullptr;
      ref_->GetVertexShader(&s);
      bound = s;
    } else {
      PixelShader* s = nullptr;
      ref_->GetPixelShader(&s);
      bound = s;
    }
    if (bound) bound->Release();
    return bound == expected;
  }
  ReferenceDevice*& ref_ = ref;
};

TEST_F(ShaderTableTest, EveryRowIsLoadedWithItsFixedKind) {
  ShaderFile file;
  for (int32_t i = 0; i < kShaderRows; ++i) {
    RecordFixture& r = file.rows[static_cast<size_t>(i)];
    r.registerTableSize = static_cast<uint32_t>(i % 5 + 1);
    r.constantIndex[35] = 0;
    r.variants.clear();
    for (int32_t v = 0; v <= i % 3; ++v) {
      r.variants.push_back({{static_cast<uint8_t>(i + v)}, v != 1});  // variant 1 is empty
    }
    for (int32_t o = 0; o < i % 3; ++o) r.options.push_back(identityOption(static_cast<uint32_t>(o + 2), 7));
  }
  const uint32_t before = ref->liveResourceCount();
  ASSERT_TRUE(loadShaderBytes(file.bytes()));
  uint32_t shaders = 0;
  for (int32_t i = 0; i < kShaderRows; ++i) {
    SCOPED_TRACE(i);
    const ShaderRow& row = ShaderRows()[i];
    const RecordFixture& r = file.rows[static_cast<size_t>(i)];
    EXPECT_EQ(row.kind, ShaderRowKind(i));
    EXPECT_EQ(row.registerTableSize, r.registerTableSize);
    ASSERT_EQ(row.variantCount, r.variants.size());
    EXPECT_EQ(std::memcmp(row.constantIndex, r.constantIndex, sizeof row.constantIndex), 0);
    ASSERT_EQ(row.options.count(), static_cast<int>(r.options.size()));
    for (int o = 0; o < row.options.count(); ++o) {
      EXPECT_EQ(std::memcmp(&row.options[o], &r.options[static_cast<size_t>(o)], sizeof(ShaderOption)), 0);
    }
    for (uint32_t v = 0; v < row.variantCount; ++v) {
      EXPECT_EQ(row.registersOf(v)[0], i + static_cast<int32_t>(v));
      for (uint32_t k = 1; k < row.registerTableSize; ++k) EXPECT_EQ(row.registersOf(v)[k], 255);
      EXPECT_EQ(row.shaderOf(v) != nullptr, v != 1);
      shaders += row.shaderOf(v) != nullptr;
      // Each variant binds as the shader of its row's kind.
      const ShaderVariantRef ref{i, static_cast<int32_t>(v)};
      BindShader(ref);
      EXPECT_TRUE(deviceShaderIs(row.kind, ref));
    }
  }
  // The reference device accepted every code as its row's kind.
  EXPECT_EQ(ref->misuseCount(), 0u);
  EXPECT_EQ(ref->liveResourceCount(), before + shaders);
  EXPECT_EQ(std::string(kCompiledShadersFile), "compiled_shaders.bin");

  ReleaseCompiledShaders();
  EXPECT_EQ(ref->liveResourceCount(), before);  // bound ones included
  for (int32_t i = 0; i < kShaderRows; ++i) {
    EXPECT_EQ(ShaderRows()[i].variantCount, 0u);
    EXPECT_EQ(ShaderRows()[i].options.count(), 0);
  }
}

TEST_F(ShaderTableTest, VariantIndexAndOptionValues) {
  ShaderFile file;
  // Row 3: options of 2, 3 and 2 values; 12 variants.
  RecordFixture& mixed = file.rows[3];
  mixed.options = {identityOption(2), identityOption(3), identityOption(2)};
  mixed.options[1].digit[5] = 7;  // a digit past the option's value count
  mixed.variants.assign(12, VariantFixture{{3, 255}, true});
  // Row 4: one option of 4 values whose digit of -1 (3) differs from every other digit;
  // the digit of value 0 is 1, so the values read as 0 show.
  RecordFixture& single = file.rows[4];
  ShaderOption o{};
  o.valueCount = 4;
  o.digitOfMinusOne = 3;
  o.digit[0] = 1;
  o.digit[1] = 2;
  o.digit[32] = 2;
  single.options = {o};
  single.variants.assign(4, VariantFixture{{4, 255}, true});
  // Row 6: nine options of two values; the ninth reads as unset (its digit of 0 is 1).
  RecordFixture& nine = file.rows[6];
  for (int i = 0; i < 9; ++i) nine.options.push_back(identityOption(2));
  nine.options[8].digit[0] = 1;
  nine.variants.assign(512, VariantFixture{{6, 255}, false});
  ASSERT_TRUE(loadShaderBytes(file.bytes()));

  EXPECT_EQ(GetShaderVariant(3, 1, 2, 0), (ShaderVariantRef{3, 5}));
  EXPECT_EQ(GetShaderVariant(3, 1, 2, 1), (ShaderVariantRef{3, 11}));

  struct Case {
    int32_t value;
    int32_t variant;
  };
  const Case cases[] = {
      {-1, 3},                 // the option's own digit of -1
      {kShaderOptionUnset, 1},  // the marker reads as value 0
      {33, 1}, {-2, 1}, {INT32_MAX, 1},  // out of range: value 0
      {0, 1}, {1, 2}, {2, 0}, {32, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(GetShaderVariant(4, c.value).variant, c.variant);
  }
  EXPECT_EQ(GetShaderVariant(6, 0, 0, 0, 0, 0, 0, 0, 0).variant, 256);

  // An index beyond the variants gives the empty variant: row 3 with a digit past its
  // value count (1 + 7 x 2 + 1 x 6 = 21), and rows beyond the table.
  ShaderOption wide = identityOption(33);
  const int32_t values[8] = {32, 32, 32, 32, 32, 32, 32, 32};
  Array<ShaderOption> options;
  for (int i = 0; i < 8; ++i) options.push(wide);
  EXPECT_EQ(ComputeShaderVariantIndex(options, values), UINT32_MAX);  // saturated
  EXPECT_EQ(GetShaderVariant(3, 1, 5, 1), (ShaderVariantRef{3, -1}));
  EXPECT_EQ(GetShaderVariant(44), ShaderVariantRef{});
  EXPECT_EQ(GetShaderVariant(-1), ShaderVariantRef{});
}

TEST_F(ShaderTableTest, BindingCallsTheDeviceOnlyForAChange) {
  ASSERT_TRUE(loadShaderBytes(ShaderFile().bytes()));
  const ShaderVariantRef vs{0, 0}, ps{3, 0};
  ASSERT_EQ(ShaderRowKind(0), kVertexShaderKind);
  ASSERT_EQ(ShaderRowKind(3), kPixelShaderKind);
  device->clearLog();
  BindShader(vs);
  BindShader(vs);
  BindShader(ps);
  BindShader(ps);
  EXPECT_EQ(device->calls.setVertexShader, 1u);
  EXPECT_EQ(device->calls.setPixelShader, 1u);
  EXPECT_TRUE(deviceShaderIs(kVertexShaderKind, vs));
  EXPECT_TRUE(deviceShaderIs(kPixelShaderKind, ps));
  EXPECT_EQ(BoundVertexShader(), vs);
  EXPECT_EQ(BoundPixelShader(), ps);

  // The device reset clears the shaders and the table forgets them: bound again.
  ASSERT_TRUE(g_renderDevice.reset());
  device->clearLog();
  BindShader(vs);
  BindShader(ps);
  EXPECT_EQ(device->calls.setVertexShader, 1u);
  EXPECT_EQ(device->calls.setPixelShader, 1u);
  EXPECT_TRUE(deviceShaderIs(kVertexShaderKind, vs));

  // So does the 2D set-up.
  ResetDeviceFor2D(false);
  EXPECT_EQ(BoundVertexShader(), ShaderVariantRef{});
  device->clearLog();
  BindShader(vs);
  BindShader(ps);
  EXPECT_EQ(device->calls.setVertexShader, 1u);
  EXPECT_EQ(device->calls.setPixelShader, 1u);

  // The empty variant binds no shader.
  BindShader({0, -1});
  EXPECT_TRUE(deviceShaderIs(kVertexShaderKind, {0, -1}));
}

TEST_F(ShaderTableTest, ConstantRegistersOfTheBoundVariant) {
  ShaderFile file;
  RecordFixture& r = file.rows[0];  // vertex row
  r.registerTableSize = 3;
  r.constantIndex[0] = 0;
  r.constantIndex[1] = 1;   // 255 in the variant
  r.constantIndex[2] = 3;   // at K: beyond the table
  r.constantIndex[3] = 2;
  r.constantIndex[4] = 1000;
  r.variants = {{{17, 255, 200}, true}};
  RecordFixture& p = file.rows[3];  // pixel row
  p.constantIndex[7] = 0;
  p.variants = {{{9, 255}, true}};
  ASSERT_TRUE(loadShaderBytes(file.bytes()));

  EXPECT_EQ(ShaderConstRegisterVS(0), -1);  // nothing bound yet
  BindShader({0, 0});
  BindShader({3, 0});
  const struct {
    int32_t constant, reg;
  } cases[] = {{0, 17}, {1, -1}, {2, -1}, {3, 200}, {4, -1}, {5, -1}, {-1, -1}, {36, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constant);
    EXPECT_EQ(ShaderConstRegisterVS(c.constant), c.reg);
  }
  EXPECT_EQ(ShaderConstRegisterPS(7), 9);
  EXPECT_EQ(ShaderConstRegisterPS(0), 9);   // the default record's constant 0
  EXPECT_EQ(ShaderConstRegisterPS(3), -1);
  BindShader({0, -1});
  EXPECT_EQ(ShaderConstRegisterVS(0), -1);  // the empty variant uses no constant
}

TEST_F(ShaderTableTest, EveryTruncationLoadsTheRowsBeforeTheFault) {
  ShaderFile file;
  // Short records keep the number of truncations small: no second constant, K = 1.
  for (RecordFixture& r : file.rows) {
    r.constantIndex[1] = -1;
    r.registerTableSize = 1;
  }
  file.rows[2].options = {identityOption(2)};
  file.rows[2].variants = {{{2}, true}, {{2}, false}};
  std::vector<size_t> ends;
  const std::vector<uint8_t> bytes = file.bytes(&ends);
  const uint32_t before = ref->liveResourceCount();
  for (size_t len = 0; len < bytes.size(); ++len) {
    SCOPED_TRACE(len);
    int32_t faulty = 0;
    while (ends[static_cast<size_t>(faulty)] <= len) ++faulty;
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    std::string fault;
    EXPECT_FALSE(loadShaderBytes(cut, &fault));
    EXPECT_EQ(fault, "row " + std::to_string(faulty) +
                         (len < (faulty ? ends[static_cast<size_t>(faulty) - 1] : 0) + 160 ? " is missing or cut short"
                                                                                           : " does not fit its record"));
    for (int32_t i = 0; i < kShaderRows; ++i) {
      const ShaderRow& row = ShaderRows()[i];
      ASSERT_EQ(row.variantCount, i < faulty ? file.rows[static_cast<size_t>(i)].variants.size() : 0u) << i;
    }
    ReleaseCompiledShaders();
  }
  EXPECT_EQ(ref->liveResourceCount(), before);
}

TEST_F(ShaderTableTest, OversizedCountsAndSizesEmptyTheRowAndTheRest) {
  const std::vector<uint8_t> good = ShaderFile().bytes();
  std::vector<size_t> ends;
  ShaderFile().bytes(&ends);
  const size_t row5 = ends[4];
  struct Case {
    const char* what;
    size_t offset;  // within record 5
    uint32_t value;
  };
  const size_t code = 160 + 2;  // B of the only variant
  const Case cases[] = {
      {"record size beyond the file", 0, 0xFFFFFFF0u},
      {"record size below its header", 0, 12},
      {"record size of zero", 0, 0},
      {"register table beyond the record", 148, 0x7FFFFFFFu},
      {"variant count beyond the record", 152, 0xFFFFFFFFu},
      {"variant count of one more", 152, 2},
      {"option count beyond the record", 156, 0x10000000u},
      {"code size beyond the record", code, 0xFFFFFFFFu},
      {"code size one past the record", code, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + row5 + c.offset, &c.value, 4);
    std::string fault;
    EXPECT_FALSE(loadShaderBytes(bytes, &fault));
    EXPECT_EQ(fault, "row 5 does not fit its record");
    for (int32_t i = 0; i < kShaderRows; ++i) {
      EXPECT_EQ(ShaderRows()[i].variantCount, i < 5 ? 1u : 0u) << i;
    }
    // An empty row binds no shader and has no constants.
    BindShader(GetShaderVariant(5));
    EXPECT_EQ(ShaderConstRegisterVS(0), -1);
    ReleaseCompiledShaders();
  }
}

// Without its shader table the game has nothing to draw with: the device's creation
// takes the damaged-data fatal path (one box naming the file, the game ended) and fails
// with every row empty.
TEST_F(ShaderTableTest, AMissingFileFailsTheDeviceWithABoxNamingIt) {
  g_renderHooks.loadCompiledShaders = &LoadCompiledShaders;
  refl::forgetNamedDamagedFiles();
  boxes.clear();
  EXPECT_FALSE(createDeviceWithHooks(AdapterConfig::typical()));  // no data folder here
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Error");
  EXPECT_EQ(boxes[0].text,
            u"Cannot load compiled_shaders.bin: not found or not readable: nothing can be drawn without the shader "
            u"table; the game cannot go on");
  EXPECT_TRUE(refl::endedByDamagedData());
  for (int32_t i = 0; i < kShaderRows; ++i) EXPECT_EQ(ShaderRows()[i].variantCount, 0u);
  refl::forgetNamedDamagedFiles();
}

// The damaged-input reports made while it lives, as "where: what".
class DamageReports {
 public:
  DamageReports() {
    previous_ = refl::setDamagedInputSink(
        [this](const char* where, const char* what) { lines.push_back(std::string(where) + ": " + what); });
  }
  ~DamageReports() { refl::setDamagedInputSink(std::move(previous_)); }
  std::vector<std::string> lines;

 private:
  refl::DamagedInputSink previous_;
};

// Code the device refuses leaves its variant empty and the rest of the table loaded;
// each row with refused code is told once, naming the file, the row, the first refused
// variant and the decoder's reason, with the number of others.
TEST_F(ShaderTableTest, RefusedProgramsAreToldOncePerRowWithTheReason) {
  using namespace shader_asm;
  const std::vector<uint32_t> whole = Asm(kVs3)
                                          .dcl(0, 0, dst(V, 0))
                                          .dcl(0, 0, dst(O, 0))
                                          .ins(Mov, {dst(O, 0), src(V, 0)})
                                          .end();
  const std::vector<uint32_t> cut(whole.begin(), whole.end() - 2);
  const std::vector<uint32_t> noEnd(whole.begin(), whole.end() - 1);
  const std::vector<uint32_t> farRegister = Asm(kVs3).ins(Mov, {dst(R, 40), src(R, 0)}).end();
  // Five calls deep: main calls l0, l0 calls l1, ... l4.
  Asm deep(kVs3);
  deep.ins(Call, {src(Lbl, 0)}).ins(Ret, {});
  for (uint32_t l = 0; l < 5; ++l) {
    deep.ins(Label, {src(Lbl, l)});
    if (l < 4) deep.ins(Call, {src(Lbl, l + 1)});
    deep.ins(Ret, {});
  }
  const std::vector<uint32_t> tooDeep = deep.end();
  const std::vector<uint32_t> pixelCode = Asm(kPs3).def(0, 1, 1, 1, 1).ins(Mov, {dst(OC, 0), src(C, 0)}).end();
  const struct {
    int32_t row;  // vertex rows
    std::vector<uint32_t> code;
    const char* reason;
  } cases[] = {
      {0, cut, "instruction runs past the end of the stream"},
      {1, noEnd, "stream ends without the end token"},
      {2, farRegister, "temporary register out of range"},
      {5, tooDeep, "subroutines call themselves or nest too deep"},
      {7, pixelCode, "a pixel shader's code"},
  };
  ShaderFile file;
  for (const auto& c : cases) file.rows[static_cast<size_t>(c.row)].variants[0].code = c.code;
  // Row 9: a good variant between two refused ones; one report for the row.
  file.rows[9].variants = {{{9, 255}, true, noEnd}, {{9, 255}, true, whole}, {{9, 255}, true, cut}};
  DamageReports reports;
  ASSERT_TRUE(loadShaderBytes(file.bytes()));
  ASSERT_EQ(reports.lines.size(), std::size(cases) + 1) << ::testing::PrintToString(reports.lines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].reason);
    const std::string& line = reports.lines[i];
    EXPECT_EQ(line.rfind("compiled_shaders.bin, row " + std::to_string(cases[i].row) + ": variant 0: ", 0), 0u)
        << line;
    EXPECT_NE(line.find(cases[i].reason), std::string::npos) << line;
    EXPECT_EQ(ShaderRows()[cases[i].row].shaderOf(0), nullptr);
  }
  EXPECT_EQ(reports.lines.back().rfind("compiled_shaders.bin, row 9: variant 0: ", 0), 0u) << reports.lines.back();
  EXPECT_NE(reports.lines.back().find("(and 1 more)"), std::string::npos) << reports.lines.back();
  EXPECT_NE(ShaderRows()[9].shaderOf(1), nullptr);
  EXPECT_NE(ShaderRows()[3].shaderOf(0), nullptr);  // the other rows load as they are
  ref->clearMisuse();
}

// A legal program of four nested loops of 255 runs past the device's instruction
// budget: the draw writes nothing, the row is told once (not again on later frames),
// and its later draws are skipped.
TEST_F(ShaderTableTest, AProgramPastTheBudgetIsToldOnceAndItsDrawsSkipped) {
  using namespace shader_asm;
  Asm looping(kPs3);
  looping.defi(0, 255, 0, 0, 0).def(0, 1, 1, 1, 1);
  for (int i = 0; i < 4; ++i) looping.ins(Loop, {src(AL, 0), src(I, 0)});
  looping.ins(Add, {dst(R, 0), src(R, 0), src(C, 0)});
  for (int i = 0; i < 4; ++i) looping.ins(EndLoop, {});
  looping.ins(Mov, {dst(OC, 0), src(R, 0)});
  ShaderFile file;
  file.rows[3].variants[0].code = looping.end();
  ASSERT_TRUE(loadShaderBytes(file.bytes()));

  struct Corner {
    float x, y, z, rhw;
  };
  const Corner screen[4] = {{-0.5f, -0.5f, 0, 1}, {63.5f, -0.5f, 0, 1}, {-0.5f, 47.5f, 0, 1}, {63.5f, 47.5f, 0, 1}};
  const uint32_t clearColour = 0xFF203040u;
  DamageReports reports;
  // Row 4's program (nothing but its end) draws black, row 3's would draw white.
  auto drawWith = [&](int32_t row) -> uint32_t {
    g_device->BeginScene();
    g_device->SetRenderState(rs::ZEnable, 0);
    g_device->SetRenderState(rs::CullMode, val::CullNone);
    g_device->Clear(0, nullptr, clear::Target, clearColour, 1.0f, 0);
    BindNoVertexShader();
    BindShader({row, 0});
    g_device->SetFVF(fvf::XYZRHW);
    g_device->DrawPrimitiveUP(prim::TriangleStrip, 2, screen, sizeof screen[0]);
    g_device->EndScene();
    ref->flushDraws();
    Surface* back = nullptr;
    EXPECT_EQ(ref->GetBackBuffer(0, 0, kBackBufferMono, &back), kOk);
    back->Release();
    EXPECT_EQ(ref->pixel32(back, 10, 10), ref->pixel32(back, 63, 47));
    return ref->pixel32(back, 10, 10);
  };
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(drawWith(4), 0xFF000000u);
    EXPECT_EQ(drawWith(3), clearColour);
    ReportShadersPastBudget();
    ASSERT_EQ(reports.lines.size(), 1u);
  }
  EXPECT_EQ(reports.lines[0],
            "compiled_shaders.bin, row 3: variant 0: runs past the device's instruction budget; its draws are "
            "skipped");
  EXPECT_TRUE(shaderRanPastBudget(static_cast<PixelShader*>(ShaderRows()[3].shaderOf(0))));
  EXPECT_FALSE(shaderRanPastBudget(static_cast<VertexShader*>(ShaderRows()[0].shaderOf(0))));
}

// ---- Constant caches -------------------------------------------------------------------

class ShaderConstantsTest : public ShaderTableTest {
 public:
  // The vertex-float writes of the last draw.
  std::vector<ConstWrite> drawAndTakeWrites() {
    draw();
    const FrameLog& log = ref->currentFrame();
    const auto writes = log.constWritesOf(log.draws.back());
    return {writes.begin(), writes.end()};
  }
  static const float* value(float x) {
    static float v[4];
    v[0] = v[1] = v[2] = v[3] = x;
    return v;
  }
};

TEST_F(ShaderConstantsTest, RunsFollowTheGapRule) {
  struct Case {
    int32_t a, b;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // {start, count}
  };
  const Case cases[] = {
      {3, 30, {{3, 1}, {30, 1}}},  // 26 equal registers between: two uploads
      {3, 20, {{3, 18}}},          // 16 between: one run
      {3, 24, {{3, 22}}},          // 20 between: still one run
      {3, 25, {{3, 1}, {25, 1}}},  // 21 between: two
      {7, 7, {{7, 1}}},
  };
  float x = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    SetVSFloat4Register(c.a, value(x));
    SetVSFloat4Register(c.b, value(x));
    x += 1;
    const std::vector<ConstWrite> writes = drawAndTakeWrites();
    ASSERT_EQ(writes.size(), c.runs.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].file, ConstFile::VertexF);
      EXPECT_EQ(writes[i].start, c.runs[i].first);
      EXPECT_EQ(writes[i].count, c.runs[i].second);
    }
    EXPECT_EQ(VSConstF().dirtyBegin, kConstRangeEmptyBegin);
    EXPECT_EQ(VSConstF().dirtyEnd, kConstRangeEmptyEnd);
  }
  // The device holds what was uploaded.
  float onDevice[4] = {};
  ref->GetVertexShaderConstantF(7, onDevice, 1);
  EXPECT_EQ(onDevice[0], x - 1);
}

TEST_F(ShaderConstantsTest, UnchangedValuesAndZerosAfterAResetUploadNothing) {
  SetVSFloat4Register(5, value(2));
  EXPECT_EQ(drawAndTakeWrites().size(), 1u);
  SetVSFloat4Register(5, value(2));  // what the device holds
  EXPECT_EQ(drawAndTakeWrites().size(), 0u);

  // Values in all six caches, then a reset: a zero uploads nothing, the old value again
  // uploads.
  const int32_t ints[4] = {1, 2, 3, 4};
  VSConstI().set(1, 1, ints);
  PSConstI().set(2, 1, ints);
  VSConstB().set(3, 1, ints);
  PSConstB().set(4, 1, ints);
  SetPSFloat4Register(6, value(3));
  EXPECT_EQ(drawAndTakeWrites().size(), 5u);
  ASSERT_TRUE(g_renderDevice.reset());
  for (int32_t r : {5}) {
    EXPECT_EQ(VSConstF().deviceCopy[r][0], 0.0f);
    EXPECT_EQ(VSConstF().pending[r][0], 0.0f);
  }
  EXPECT_EQ(PSConstB().deviceCopy[4][0], 0);
  SetVSFloat4Register(5, value(0));
  SetPSFloat4RegisterScalar(6, 0);
  const int32_t zeros[4] = {};
  VSConstI().set(1, 1, zeros);
  EXPECT_EQ(drawAndTakeWrites().size(), 0u);
  SetVSFloat4Register(5, value(2));
  EXPECT_EQ(drawAndTakeWrites().size(), 1u);
}

TEST_F(ShaderConstantsTest, DrawsFlushTheSixCachesInOrder) {
  const int32_t ints[4] = {1, 1, 1, 1};
  // Written in another order than the flush's.
  PSConstB().set(0, 1, ints);
  VSConstB().set(0, 1, ints);
  PSConstI().set(0, 1, ints);
  VSConstI().set(0, 1, ints);
  SetPSFloat4Register(0, value(1));
  SetVSFloat4Register(0, value(1));
  std::vector<ConstWrite> writes = drawAndTakeWrites();
  const ConstFile order[] = {ConstFile::VertexF, ConstFile::PixelF, ConstFile::VertexI,
                             ConstFile::PixelI,  ConstFile::VertexB, ConstFile::PixelB};
  ASSERT_EQ(writes.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(writes[i].file, order[i]) << i;

  // The indexed wrapper flushes too.
  SetVSFloat4Register(1, value(4));
  g_device->SetIndices(indexBuffer());
  g_device->BeginScene();
  DrawIndexedTrianglesFlushed(0, 3, 1);
  g_device->EndScene();
  const FrameLog& log = ref->currentFrame();
  EXPECT_EQ(log.constWritesOf(log.draws.back()).size(), 1u);
}

TEST_F(ShaderConstantsTest, ConstantsByNumberAndRegisterBounds) {
  ShaderFile file;
  file.rows[0].variants = {{{250, 255}, true}};  // constant 0 at register 250
  file.rows[3].variants = {{{30, 255}, true}};   // pixel constant 0 at register 30
  ASSERT_TRUE(loadShaderBytes(file.bytes()));
  BindShader({0, 0});
  BindShader({3, 0});

  // A constant the variant lacks is dropped and leaves the range as it was.
  SetVSFloat4(1, value(9));
  SetPSFloat4(1, value(9));
  EXPECT_EQ(VSConstF().dirtyBegin, kConstRangeEmptyBegin);
  EXPECT_EQ(PSConstF().dirtyBegin, kConstRangeEmptyBegin);

  // Ten registers from 250 fit six; from pixel register 30 two fit.
  float values[40];
  for (int i = 0; i < 40; ++i) values[i] = static_cast<float>(i + 1);
  SetVSFloat4ArrayById(0, values, 10);
  SetPSFloat4ArrayById(0, values, 10);
  EXPECT_EQ(VSConstF().dirtyBegin, 250);
  EXPECT_EQ(VSConstF().dirtyEnd, 256);
  EXPECT_EQ(PSConstF().dirtyEnd, 32);
  // Registers outside the file are dropped whole.
  SetVSFloat4Register(-1, value(5));
  SetVSFloat4Register(256, value(5));
  SetPSFloat4Register(32, value(5));
  int32_t ints[16];
  std::fill(std::begin(ints), std::end(ints), 1);
  VSConstB().set(15, 2, ints);
  VSConstI().set(-3, 4, ints);
  VSConstI().set(16, 1, ints);
  VSConstF().set(-2, 3, values);  // only register 0, with the third float4
  std::vector<ConstWrite> writes = drawAndTakeWrites();
  EXPECT_EQ(ref->misuseCount(), 0u);
  const FrameLog& log = ref->currentFrame();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0].start, 0u);  // vertex float 0, then 250 .. 255 in a run of its own
  EXPECT_EQ(log.wordsOf(writes[0])[0], std::bit_cast<uint32_t>(9.0f));
  EXPECT_EQ(writes[1].start, 250u);
  EXPECT_EQ(writes[1].count, 6u);
  EXPECT_EQ(log.wordsOf(writes[1])[20], std::bit_cast<uint32_t>(21.0f));
  EXPECT_EQ(writes[2].file, ConstFile::PixelF);
  EXPECT_EQ(writes[2].start, 30u);
  EXPECT_EQ(writes[2].count, 2u);
  EXPECT_EQ(writes[3].file, ConstFile::VertexI);
  EXPECT_EQ(writes[3].start, 0u);
  EXPECT_EQ(writes[3].count, 1u);
  EXPECT_EQ(writes[4].file, ConstFile::VertexB);
  EXPECT_EQ(writes[4].start, 15u);
  EXPECT_EQ(writes[4].count, 1u);
}

}  // namespace
}  // namespace render_test
