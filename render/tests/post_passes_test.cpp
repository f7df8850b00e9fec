// The screen-space passes on the reference device: what each draws, read from the draw
// log (targets, textures, states, shader variants and constants) and from pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/config/applied_settings.h"
#include "core/archive/loader.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "render/draw/post_effects.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "render/tests/render_core_fixture.h"

// The graphics device's names in a namespace of this file's own: the file compiles in
// a batch with the other tests of the program (cmake/unity.cmake).
namespace render_test::post_passes_test {
namespace {

using namespace plat::gfx;
using Float4 = std::array<float, 4>;

// Rows of the passes, every variant with code so that the draw log names it; rows 38
// and 39 hold constant 12 (pixel register 4, vertex register 8).
ShaderFile passShaders() {
  ShaderFile file;
  // Fills one row with as many variants as the product of its option counts: {2, 2} gives 4, and
  // row 27 gets one variant for each number of glow taps. A variant without code would leave no
  // shader object for the draw log to name.
  auto withOptions = [&](int32_t row, std::vector<uint32_t> counts, uint8_t reg12) {
    RecordFixture& r = file.rows[static_cast<size_t>(row)];
    r = RecordFixture{};
    r.constantIndex[12] = 0;
    r.registerTableSize = 1;
    uint32_t variants = 1;
    for (uint32_t n : counts) {
      r.options.push_back(identityOption(n));
      variants *= n;
    }
    r.variants.assign(variants, VariantFixture{{reg12}, true});
  };
  withOptions(27, {kGlowMaxTaps}, 255);
  withOptions(38, {2, 2}, 4);
  withOptions(39, {2, 2}, 8);
  return file;
}

// The shader object a draw of the variant records.
const void* pixelShaderOf(const ShaderVariantRef& ref) {
  return static_cast<PixelShader*>(ShaderRows()[ref.row].shaderOf(static_cast<uint32_t>(ref.variant)));
}
const void* vertexShaderOf(const ShaderVariantRef& ref) {
  return static_cast<VertexShader*>(ShaderRows()[ref.row].shaderOf(static_cast<uint32_t>(ref.variant)));
}

// A render object that draws one screen quad with the states it finds (after a reset of
// the requests) and notes the pass flags it was drawn under.
class QuadObject : public RenderObject {
 public:
  explicit QuadObject(std::vector<std::string>* log = nullptr, std::string name = "") : log_(log), name_(std::move(name)) {}
  // Logs name, argument and flags in one string, such as "a 7 1", so a test can compare the order
  // and the parameters of the calls in one step.
  void render(uintptr_t argument, uint32_t flags) override {
    if (log_) log_->push_back(name_ + " " + std::to_string(argument) + " " + std::to_string(flags));
    passFlags = g_renderDevice.passFlags;
    // The reset drops single requests, so the draw record shows the defaults that the running pass
    // has pushed. The outline test relies on this to see the colour write mask of the masked
    // objects.
    ResetStateRequests();
    FlushStateRequests();
    GetImmediateMode().drawQuad(0, 0, 4, 4, 1, 1, 0, 0);
  }
  // Starts at a value that the passes here do not use, so an object that was never drawn cannot be
  // taken for one drawn under flags 0.
  uint32_t passFlags = 0xFFFF;

 private:
  // Not owned: the vector must outlive the object. Null means that nothing is logged.
  std::vector<std::string>* log_;
  std::string name_;
};

// A shared texture with a device texture, loaded or not as the test says.
class OverlayTexture : public SharedTexture {
 public:
  explicit OverlayTexture(bool isLoaded) {
    // Takes the reference for the raw pointer that the test stores in the overlay; the test ends
    // by handing that pointer to SharedTextureRef::clear().
    addRef();
    loaded_ = isLoaded;
    plat::gfx::Texture* t = nullptr;
    g_device->CreateTexture(4, 4, 1, 0, fmt::A8R8G8B8, pool::Managed, &t);
    texture = t;
  }
  void markLoaded() { loaded_ = true; }
};

// Fixture for the tests that need a device. It creates the device, loads the shader rows, sets the
// camera and opens a scene, in that order, and the draw, clear and copy counts are then read from
// the current frame's log. Derived fixtures choose another device by setting the protected fields
// in their constructors, since SetUp() reads them before it creates the device.
class PostPasses : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    AdapterConfig config = AdapterConfig::typical();
    if (largestTarget_) config.caps.maxTextureWidth = config.caps.maxTextureHeight = largestTarget_;
    ASSERT_TRUE(createDeviceWithHooks(config, multisampleType_));
    ASSERT_TRUE(loadShaderBytes(passShaders().bytes()));
    w = g_renderDevice.viewportWidth;
    h = g_renderDevice.viewportHeight;
    ASSERT_GT(w, 16);
    // With the identity view the camera looks along negative z: the tests put what should be seen
    // near z = -10 and what should be behind the camera at positive z. The near plane is at
    // distance 1.
    SetProjection(1.0f, static_cast<float>(w) / h, 1.0f, 100.0f);
    SetView(identity());
    g_device->BeginScene();
  }
  void TearDown() override {
    g_device->EndScene();
    // Makes each test of the fixture fail on wrong use of the device as well, even if its own
    // expectations hold. The message quotes the first misuse only.
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    // These records are shared by the whole program, so what one test writes has to go back to the
    // defaults before the next one starts.
    screenOverlay() = ScreenOverlay{};
    screenColourMatrix() = ScreenColourMatrix{};
    g_outlineColourOf = nullptr;
    RenderCoreTest::TearDown();
  }
  static Mat4f identity() {
    Mat4f m;
    m.setUniform(1);
    return m;
  }
  const FrameLog& frame() const { return ref->currentFrame(); }
  size_t draws() const { return frame().draws.size(); }
  const DrawRecord& drawAt(size_t i) const { return frame().draws[i]; }

  // The float register of a file as it stood at draw d (the writes of the frame up to it).
  Float4 constAt(size_t d, ConstFile file, uint32_t reg) const {
    Float4 v{};
    const DrawRecord& last = frame().draws[d];
    // Replays the writes from the start of the frame to the end of those belonging to draw d, so
    // the last write to the register wins. A register that was not written in the frame reads as
    // zeros.
    for (uint32_t i = 0; i < last.constWriteBegin + last.constWriteCount; ++i) {
      const ConstWrite& cw = frame().constWrites[i];
      if (cw.file != file || reg < cw.start || reg >= cw.start + cw.count) continue;
      // Four words make a register: for register 6 in a write that starts at 4, the copy begins at
      // word (6 - 4) * 4 = 8.
      std::memcpy(v.data(), frame().wordsOf(cw).data() + (reg - cw.start) * 4, sizeof v);
    }
    return v;
  }
  Float4 psAt(size_t d, uint32_t reg) const { return constAt(d, ConstFile::PixelF, reg); }

  // The back buffer: black with white odd columns, so that a halving copy shows its filter.
  void stripeBackBuffer() {
    // Painted with clears and not with a draw, so the indices into the draw log stay as the tests
    // expect. The clear count does change.
    g_device->Clear(0, nullptr, clear::Target, 0xFF000000u, 1.0f, 0);
    std::vector<Rect> columns;
    // The right edge is exclusive, so {1, 0, 2, h} is column 1 alone.
    for (int32_t x = 1; x < w; x += 2) columns.push_back({x, 0, x + 1, h});
    g_device->Clear(static_cast<uint32_t>(columns.size()), columns.data(), clear::Target, 0xFFFFFFFFu,
                    1.0f, 0);
  }
  // The blue channel of a pixel of the screen copy.
  uint32_t copyBlue(uint32_t x, uint32_t y) const {
    return ref->pixel32(ScreenCopy().surface, x, y) & 0xFF;
  }

  uint16_t w = 0, h = 0;

 protected:
  uint32_t multisampleType_ = 0;
  uint32_t largestTarget_ = 0;  // the device's largest texture side; 0: the typical one
};

class MultisampledPostPasses : public PostPasses {
 public:
  // Set in the constructor because SetUp() already needs the sample count to create the device.
  MultisampledPostPasses() { multisampleType_ = 4; }
};

void expectFloat4(const Float4& got, const Float4& want, float tolerance = 1e-6f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[static_cast<size_t>(i)], want[static_cast<size_t>(i)], tolerance) << i;
}

// ---- Glow --------------------------------------------------------------------------------

TEST(GlowBlur, SigmaTapsAndWeights) {
  struct Case {
    uint16_t height;
    float sigma;
    int32_t taps;
  } cases[] = {{768, 5.376f, 11}, {10, 0.07f, 1}, {0, 0, 1}, {4000, 28.0f, 14}, {1080, 7.56f, 14}};
  // The spread is 0.007 of the height, 768 giving 5.376. The taps grow with it but stay between 1
  // and 14: heights 0 and 10 still get one tap, and 1080 and 4000 both stop at 14.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    float sigma = 0;
    int32_t taps = 0;
    GlowBlurSize(c.height, sigma, taps);
    EXPECT_NEAR(sigma, c.sigma, 1e-4);
    EXPECT_EQ(taps, c.taps);
  }
  float weights[kGlowMaxTaps];
  // The raw weights are 1 and e^-0.5 = 0.6065. The side tap is used on both sides, so the sum is
  // 2.213 and the results are about 0.452 and 0.274. Slots past the tap count must be written as
  // 0, as the array starts uninitialised.
  GlowWeights(1.0f, 2, weights);
  const double e = std::exp(-0.5);
  EXPECT_NEAR(weights[0], 1 / (2 * e + 1), 1e-6);
  EXPECT_NEAR(weights[1], e / (2 * e + 1), 1e-6);
  EXPECT_EQ(weights[2], 0);
  // Any spread: the centre and both sides sum to 1; sigma 0 weighs every tap alike.
  for (float sigma : {0.0f, 5.376f}) {
    // Sigma 0 must not end in a division by zero: with 11 taps there are 1 + 2 * 10 = 21 samples,
    // each weighing 1/21.
    GlowWeights(sigma, 11, weights);
    double sum = weights[0];
    for (int i = 1; i < 11; ++i) sum += 2.0 * weights[i];
    EXPECT_NEAR(sum, 1.0, 1e-6) << sigma;
  }
  // Reads what the last turn of the loop left, so 5.376 has to stay the last sigma in the list.
  // Tap 10 is 10 pixels out, hence the 100, and weighs about 0.18 of the centre.
  EXPECT_FLOAT_EQ(weights[10], weights[0] * std::exp(-0.5f * 100 / (5.376f * 5.376f)));
}

// The glow rectangles of boxes by the rule, evaluated in double precision.
struct GlowExpect {
  // All three start inverted, so the first box replaces them and later boxes widen them. uv holds
  // parts of the screen, intRect full-size pixels and pixel those of the half-size buffer.
  double uv[4] = {1e300, 1e300, -1e300, -1e300};
  int32_t intRect[4] = {INT32_MAX, INT32_MAX, INT32_MIN + 1, INT32_MIN + 1};
  int32_t pixel[4] = {0x7FFF, 0x7FFF, -0x7FFF, -0x7FFF};

  // Projects the eight corners of the box, turns their bounds into texture coordinates with a
  // margin for the blur, rounds them outwards to half-size pixels and merges the result into the
  // three totals. It does not clip, so it holds only for boxes wholly in front of the camera;
  // GlowScreenRect is tested apart for the others.
  void add(const Aabb& box, const Mat4f& vp, int w, int h, int taps) {
    double rect[4] = {1e300, 1e300, -1e300, -1e300};
    for (int k = 0; k < 8; ++k) {
      // The bits of k choose the minimum or maximum on each axis: k = 5 takes the maximum x, the
      // minimum y and the maximum z.
      const double p[3] = {(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                           (k & 4) ? box.max.z : box.min.z};
      double c[4];
      for (int j = 0; j < 4; ++j) c[j] = p[0] * vp.m[0][j] + p[1] * vp.m[1][j] + p[2] * vp.m[2][j] + vp.m[3][j];
      const double x = c[0] / c[3], y = c[1] / c[3];
      rect[0] = std::min(rect[0], x), rect[1] = std::min(rect[1], y);
      rect[2] = std::max(rect[2], x), rect[3] = std::max(rect[3], y);
    }
    // The margin is 2 * taps full-size pixels, which is one pixel of the half-size buffer for each
    // tap.
    const double du = 2.0 * taps / w, dv = 2.0 * taps / h;
    // Clip space y points up and texture v points down, so the top edge comes from the largest y,
    // rect[3], and the bottom edge from the smallest.
    const double tex[4] = {0.5 * rect[0] + 0.5 - du, 0.5 - 0.5 * rect[3] - dv, 0.5 * rect[2] + 0.5 + du,
                           0.5 - 0.5 * rect[1] + dv};
    int px[4] = {static_cast<int>(tex[0] * w), static_cast<int>(tex[1] * h), static_cast<int>(tex[2] * w),
                 static_cast<int>(tex[3] * h)};
    px[0] = std::max(px[0], 0), px[1] = std::max(px[1], 0), px[2] = std::min(px[2], w), px[3] = std::min(px[3], h);
    // Minimums round down and maximums round up, so the half-size rectangle still covers the
    // full-size one: pixels 5 to 9 become 2 to 5, which is 4 to 10 at full size.
    const int half[4] = {px[0] / 2, px[1] / 2, (px[2] + 1) / 2, (px[3] + 1) / 2};
    // The blur reads up to taps pixels beyond what it writes, so this rectangle is wider by that
    // much on each side before it is doubled to full size and cut at the screen. With 11 taps, a
    // half-size left edge of 2 gives -18 and so 0.
    const int blur[4] = {std::max(2 * (half[0] - taps), 0), std::max(2 * (half[1] - taps), 0),
                         std::min(2 * (half[2] + taps), w), std::min(2 * (half[3] + taps), h)};
    const double huv[4] = {2.0 * half[0] / w, 2.0 * half[1] / h, 2.0 * half[2] / w, 2.0 * half[3] / h};
    for (int i = 0; i < 2; ++i) {
      uv[i] = std::min(uv[i], huv[i]), uv[i + 2] = std::max(uv[i + 2], huv[i + 2]);
      intRect[i] = std::min(intRect[i], blur[i]), intRect[i + 2] = std::max(intRect[i + 2], blur[i + 2]);
      pixel[i] = std::min(pixel[i], half[i]), pixel[i + 2] = std::max(pixel[i + 2], half[i + 2]);
    }
  }
  void check(const Glower& g) const {
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(g.uvRect[i], uv[i], 1e-5) << i;
      EXPECT_EQ(g.intRect[i], intRect[i]) << i;
    }
    EXPECT_EQ(g.pixelRect.x0, pixel[0]);
    EXPECT_EQ(g.pixelRect.y0, pixel[1]);
    EXPECT_EQ(g.pixelRect.x1, pixel[2]);
    EXPECT_EQ(g.pixelRect.y1, pixel[3]);
  }
};

TEST_F(PostPasses, GlowRectanglesOfBoxesInFrontBehindAndAcrossTheNearPlane) {
  Glower& g = GetGlower();
  const Mat4f vp = g_renderView.viewProjection;
  const Aabb first{{-1.3f, -1.1f, -12}, {0.7f, 0.4f, -8}};
  const Aabb second{{1.6f, -2.1f, -10}, {2.7f, -0.7f, -9}};
  const size_t clearsBefore = frame().clears;
  g.addObject(first, identity());
  EXPECT_FALSE(g.composed);
  float sigma;
  int32_t taps;
  GlowBlurSize(h, sigma, taps);
  // The expected rectangles below are built from this tap count, so a difference here would
  // explain failures in all of them.
  EXPECT_EQ(g.taps, taps);
  GlowExpect expect;
  expect.add(first, vp, w, h, taps);
  expect.check(g);
  g.addObject(second, identity());
  expect.add(second, vp, w, h, taps);
  expect.check(g);
  EXPECT_EQ(frame().clears, clearsBefore + 1);  // only the frame's first object clears
  // addObject() leaves the device ready for the object's own glow: the screen copy is the target
  // and blending adds, so objects that overlap add up.
  EXPECT_EQ(g_renderDevice.boundRenderTargets[0], ScreenCopy().surface);
  uint32_t blend = 0;
  g_device->GetRenderState(rs::AlphaBlendEnable, &blend);
  EXPECT_EQ(blend, 1u);
  g_device->GetRenderState(rs::DestBlend, &blend);
  EXPECT_EQ(blend, val::BlendOne);

  float rect[4];
  GlowScreenRect({{-1, -1, 8}, {1, 1, 12}}, identity(), rect);
  // A box wholly behind the camera gives a rectangle of zeros, not an inverted one.
  for (float v : rect) EXPECT_EQ(v, 0);
  // Across the near plane: only the part in view, so inside the screen.
  GlowScreenRect({{-0.2f, -0.2f, -5}, {0.2f, 0.2f, 5}}, identity(), rect);
  // Corners behind the eye have a negative w, and dividing by it would throw them to the opposite
  // side, often far off the screen. The bounds leave a little room for rounding at the clipped
  // edges.
  for (float v : rect) {
    EXPECT_GE(v, -1.0001f);
    EXPECT_LE(v, 1.0001f);
  }
  // A rectangle of zeros would pass the range check too, so this shows that the visible part was
  // found.
  EXPECT_LT(rect[0], rect[2]);
  // A moved transform moves the rectangle like a moved box.
  Mat4f moved = identity();
  // A shift of 2.9 takes the box's x range from -1.3..0.7 to 1.6..3.6, the box written out below.
  moved.m[3][0] = 1.6f + 1.3f;
  float a[4], b[4];
  GlowScreenRect(first, moved, a);
  GlowScreenRect({{1.6f, -1.1f, -12}, {3.6f, 0.4f, -8}}, identity(), b);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1e-5);
  // The glower is shared between tests; rendering composes what was collected here, so the next
  // test starts with nothing pending.
  g.render();
}

TEST_F(PostPasses, GlowRendersOnceWithTheBlurPassesAndTheAdditiveComposite) {
  Glower& g = GetGlower();
  g.render();  // nothing collected: composed from the start
  EXPECT_EQ(draws(), 0u);
  g.addObject({{-1, -1, -10}, {1, 1, -9}}, identity());
  const size_t first = draws();
  g.render();
  ASSERT_EQ(draws(), first + 3);
  // Without a new object the second call must not add the same glow to the picture twice.
  g.render();
  EXPECT_EQ(draws(), first + 3);
  EXPECT_TRUE(g.composed);

  float weights[kGlowMaxTaps];
  GlowWeights(g.sigma, g.taps, weights);
  const DrawRecord& horizontal = drawAt(first);
  const DrawRecord& vertical = drawAt(first + 1);
  const DrawRecord& composite = drawAt(first + 2);
  // Variants of row 27 are numbered by tap count less one, so the composite further down, with its
  // single tap, uses variant 0.
  EXPECT_EQ(horizontal.pixelShader, pixelShaderOf(GetShaderVariant(27, g.taps - 1)));
  EXPECT_EQ(horizontal.vertexShader, nullptr);
  // The step between taps is one pixel of the half-size buffer, 2 / w of the texture's width.
  expectFloat4(psAt(first, 0), {2.0f / w, 0, 0, 0});
  for (int32_t i = 0; i < g.taps; ++i) {
    // The weights are packed four to a register from register 1 on: tap 5 is the second component
    // of register 2.
    EXPECT_FLOAT_EQ(psAt(first, 1 + static_cast<uint32_t>(i) / 4)[static_cast<size_t>(i % 4)], weights[i]) << i;
  }
  EXPECT_EQ(horizontal.textures[0], ScreenCopy().texture);
  EXPECT_EQ(horizontal.depthStencil, nullptr);
  SurfaceDesc desc{};
  const_cast<Surface*>(horizontal.renderTargets[0])->GetDesc(&desc);
  EXPECT_EQ(desc.format, fmt::X8R8G8B8);
  EXPECT_EQ(desc.width, w / 2u);
  EXPECT_EQ(desc.height, h / 2u);
  EXPECT_EQ(frame().samplerState(horizontal, 0, samp::MinFilter), filter::Linear);
  EXPECT_EQ(frame().samplerState(horizontal, 0, samp::MipFilter), filter::None);

  // The two blur passes swap their textures: the first reads the screen copy and writes the
  // half-size buffer, the second goes back the other way, so neither samples the surface it draws
  // to.
  EXPECT_EQ(vertical.renderTargets[0], ScreenCopy().surface);
  EXPECT_NE(vertical.textures[0], nullptr);
  EXPECT_NE(vertical.textures[0], ScreenCopy().texture);  // the half-size buffer
  expectFloat4(psAt(first + 1, 0), {0, 1.0f / (h / 2), 0, 0});

  EXPECT_EQ(composite.renderTargets[0], g_renderDevice.defaultRenderTarget);
  EXPECT_EQ(composite.pixelShader, pixelShaderOf(GetShaderVariant(27, 0)));
  EXPECT_EQ(composite.textures[0], ScreenCopy().texture);
  // With one tap the only weight is the intensity itself, so the pass scales the blurred glow and
  // the ONE/ONE blend adds it to the picture.
  expectFloat4(psAt(first + 2, 1), {g.intensity, g.intensity, g.intensity, g.intensity});
  EXPECT_EQ(frame().renderState(composite, rs::AlphaBlendEnable), 1u);
  EXPECT_EQ(frame().renderState(composite, rs::SrcBlend), val::BlendOne);
  EXPECT_EQ(frame().renderState(composite, rs::DestBlend), val::BlendOne);
  EXPECT_EQ(g_renderDevice.boundDepthStencil, g_renderDevice.defaultDepthStencil);

  // A new frame's first object clears again.
  const uint32_t clears = frame().clears;
  g.addObject({{-1, -1, -10}, {1, 1, -9}}, identity());
  EXPECT_EQ(frame().clears, clears + 1);
  g.render();
}

TEST_F(MultisampledPostPasses, GlowResolvesTheMultisampledTargetOverItsBlurRectangle) {
  Glower& g = GetGlower();
  g.addObject({{-0.5f, -0.5f, -10}, {0.5f, 0.5f, -9}}, identity());
  ASSERT_NE(ScreenCopy().multisampledSurface, nullptr);
  EXPECT_EQ(g_renderDevice.boundRenderTargets[0], ScreenCopy().multisampledSurface);
  g_device->Clear(0, nullptr, clear::Target, 0xFF0000FFu, 1.0f, 0);  // the object's glow
  const int32_t r[4] = {g.intRect[0], g.intRect[1], g.intRect[2], g.intRect[3]};
  // The probes below also read one pixel to the left and one to the right of the rectangle, so it
  // must not touch the edges of the screen.
  ASSERT_GT(r[0], 0);
  ASSERT_LT(r[2], w);
  const uint32_t copies = frame().stretchRects;
  g.render();
  EXPECT_EQ(frame().stretchRects, copies + 1);
  // Inside the rectangle the resolved glow; outside it nothing was copied. (The blur
  // passes draw with shaders, which the reference device records without drawing.)
  const uint32_t y = static_cast<uint32_t>(r[1]);
  EXPECT_EQ(copyBlue(static_cast<uint32_t>(r[0]), y), 0xFFu);
  // The right edge is exclusive: r[2] - 1 is the last column copied and r[2] the first one left
  // alone.
  EXPECT_EQ(copyBlue(static_cast<uint32_t>(r[2]) - 1, y), 0xFFu);
  EXPECT_EQ(copyBlue(static_cast<uint32_t>(r[0]) - 1, y), 0u);
  EXPECT_EQ(copyBlue(static_cast<uint32_t>(r[2]), y), 0u);
}

// ---- Composite, overlay and distortion ---------------------------------------------------

TEST_F(PostPasses, CompositeCopiesOnlyWithWorkAndDrawsTheOverlayThenTheQueue) {
  PostWorldComposite();
  EXPECT_EQ(frame().stretchRects, 0u);
  EXPECT_EQ(draws(), 0u);

  ScreenOverlay& overlay = screenOverlay();
  OverlayTexture* first = new OverlayTexture(true);
  OverlayTexture* second = new OverlayTexture(false);
  overlay.textures[0] = first;
  overlay.textures[1] = second;
  // The three numbers are the left, top and bottom edges as parts of the viewport; the right edge
  // mirrors the left one, 1 - 0.25 = 0.75.
  overlay.rect[0] = 0.25f, overlay.rect[1] = 0.5f, overlay.rect[2] = 0.75f;
  overlay.factors[0] = 2, overlay.factors[1] = 3, overlay.factors[2] = 0.5f;
  // The count is also the strength of the blend: below 1 the overlay is blended and the value
  // reaches the shader in the last component of register 2.
  overlay.count = 0.5f;
  PostWorldComposite();  // the second texture has not loaded
  EXPECT_EQ(frame().stretchRects, 0u);

  second->markLoaded();
  // A viewport half the back buffer's width: the copy halves the striped columns, and
  // LINEAR gives grey where a point copy would give white.
  stripeBackBuffer();
  g_renderDevice.viewportWidth = static_cast<uint16_t>(w / 2);
  std::vector<std::string> log;
  QuadObject a(&log, "a"), b(&log, "b");
  NewDistortingObjectRenderOp() = {7, &a, 1};
  NewDistortingObjectRenderOp() = {8, &b, 2};
  PostWorldComposite();
  g_renderDevice.viewportWidth = w;
  // One copy of the screen serves the overlay and both queued objects.
  EXPECT_EQ(frame().stretchRects, 1u);
  // Pixel 3 of the halved copy covers source columns 6, black, and 7, white, so an even mix is
  // near 0x80. The bounds leave room for rounding.
  const uint32_t grey = copyBlue(3, 5);
  EXPECT_GT(grey, 0x70u);
  EXPECT_LT(grey, 0x90u);
  EXPECT_EQ(log, (std::vector<std::string>{"a 7 1", "b 8 2"}));
  EXPECT_TRUE(DistortionQueue().empty());

  ASSERT_EQ(draws(), 3u);
  const DrawRecord& d = drawAt(0);
  const float fw = w / 2, fh = h;
  const Rect16 r = OverlayPixelRect(overlay, w / 2, h);
  EXPECT_EQ(r.x0, static_cast<int16_t>(fw * 0.25f));
  EXPECT_EQ(r.x1, static_cast<int16_t>(fw * 0.75f));
  EXPECT_EQ(r.y1, static_cast<int16_t>(fh * 0.75f));
  EXPECT_EQ(d.pixelShader, pixelShaderOf(GetShaderVariant(43)));
  EXPECT_EQ(d.vertexShader, nullptr);
  // Size first, then the offset with y before x: the shader gets width, height, top and left as
  // parts of the viewport, computed from the truncated pixel edges and not from the original
  // fractions.
  expectFloat4(psAt(0, 0), {r.x1 / fw - r.x0 / fw, r.y1 / fh - r.y0 / fh, r.y0 / fh, r.x0 / fw});
  // Each texture's factor is corrected for the shape of the viewport: the first is scaled by width
  // over height in x, the second by height over width.
  expectFloat4(psAt(0, 1), {2 * fw / fh, 2, 0.5f, 0});
  expectFloat4(psAt(0, 2), {3 * fh / fw, 3, 0, 0.5f});
  EXPECT_EQ(d.textures[0], ScreenCopy().texture);
  EXPECT_EQ(d.textures[1], first->texture);
  EXPECT_EQ(d.textures[2], second->texture);
  EXPECT_EQ(d.renderTargets[0], g_renderDevice.defaultRenderTarget);
  EXPECT_EQ(frame().renderState(d, rs::ZEnable), 0u);
  EXPECT_EQ(frame().renderState(d, rs::ZWriteEnable), 0u);
  EXPECT_EQ(frame().renderState(d, rs::AlphaBlendEnable), 1u);
  for (uint32_t s = 0; s < 3; ++s) {
    EXPECT_EQ(frame().samplerState(d, s, samp::MinFilter), filter::Linear) << s;
    EXPECT_EQ(frame().samplerState(d, s, samp::MipFilter), filter::None) << s;
  }
  EXPECT_EQ(frame().samplerState(d, 1, samp::AddressU), val::AddressClamp);
  EXPECT_EQ(frame().samplerState(d, 2, samp::AddressU), val::AddressWrap);
  EXPECT_EQ(frame().samplerState(d, 2, samp::AddressV), val::AddressWrap);

  // A count of 1 or more draws without blending.
  overlay.count = 1;
  // Called directly, without the composite, so it adds just one draw: index 3, after the overlay
  // and the two queued objects.
  WorldScreenOverlay();
  EXPECT_EQ(frame().renderState(drawAt(3), rs::AlphaBlendEnable), 0u);
  SharedTextureRef::clear(overlay.textures[0]);
  SharedTextureRef::clear(overlay.textures[1]);
}

TEST(OverlayRectangle, FarOutOfRangeCoordinatesKeepTheLow16Bits) {
  ScreenOverlay o;
  struct Case {
    float rect[3];
    Rect16 expected;
  } cases[] = {
      {{0.25f, 0.5f, 0.75f}, {25, 50, 75, 75}},
      // 100 x 1000 = 100000: its low 16 bits; 1 - 1000 gives -99900.
      {{1000, 0, 1}, {static_cast<short>(100000 & 0xFFFF), 0, static_cast<short>(-99900 & 0xFFFF), 100}},
      // Beyond the int32 range: INT_MIN, whose low 16 bits are 0.
      {{1e30f, -1e30f, NAN}, {0, 0, 0, 0}},
  };
  // As signed shorts the second case has its left edge at 100000 - 65536 - 65536 = -31072 and its
  // right edge at -99900 + 131072 = 31172.
  for (const Case& c : cases) {
    std::memcpy(o.rect, c.rect, sizeof o.rect);
    const Rect16 r = OverlayPixelRect(o, 100, 100);
    EXPECT_EQ(r.x0, c.expected.x0);
    EXPECT_EQ(r.y0, c.expected.y0);
    EXPECT_EQ(r.x1, c.expected.x1);
    EXPECT_EQ(r.y1, c.expected.y1);
  }
}

TEST_F(PostPasses, DistortingQuadsQueueInCornerOrderUnlessOutOfView) {
  DistortingQuad quad;
  quad.update({0, 0, -10}, 2);
  EXPECT_TRUE(quad.oriented);
  AddDistortingObject(quad);
  ASSERT_EQ(DistortionQueue().count(), 1);
  EXPECT_EQ(DistortionQueue()[0].object, &quad);
  EXPECT_EQ(DistortionQueue()[0].argument, 0u);
  EXPECT_EQ(DistortionQueue()[0].flags, 0u);
  // Left top, left bottom, right top, right bottom: the zigzag a triangle strip needs to cover the
  // quad with two triangles.
  const float expected[4][3] = {{-2, 2, -10}, {-2, -2, -10}, {2, 2, -10}, {2, -2, -10}};
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(quad.corners[i][c], expected[i][c]) << i << c;
  }
  DistortingQuad behind;
  // Positive z is behind the camera, so adding this quad must leave the queue as it was.
  behind.update({0, 0, 10}, 2);
  AddDistortingObject(behind);
  EXPECT_EQ(DistortionQueue().count(), 1);
  {
    // A quad that goes while queued leaves nothing the pass would call.
    DistortingQuad brief;
    brief.update({0, 0, -10}, 1);
    AddDistortingObject(brief);
  }
  // The entry stays in its place with a null object, so the positions of the others do not shift,
  // and whoever walks the queue has to skip nulls.
  EXPECT_EQ(DistortionQueue()[1].object, nullptr);
  DistortionQueue().clear();
}

TEST_F(PostPasses, DistortingQuadDrawsItsVariantsConstantsAndStates) {
  const Mat4f& vp = g_renderView.viewProjection;
  struct Case {
    bool oriented;
    float forwardShift;
    int32_t variant;
    bool depthTested;
  } cases[] = {{true, 0.5f, 1, false}, {true, 0, 2, true}, {false, 0.5f, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.oriented) + " " + std::to_string(c.forwardShift));
    DistortingQuad quad;
    quad.update({0.5f, 0, -10}, 3);
    quad.oriented = c.oriented;
    quad.forwardShift = c.forwardShift;
    quad.variant = c.variant;
    quad.depthTested = c.depthTested;
    quad.strength = 0.25f;
    quad.scale = 4;
    AddDistortingObject(quad);
    const Float4 sentinel{9, 9, 9, 9};
    // Marks register 1 beforehand: a quad without a shift must leave the mark in place, which
    // shows that the pass writes this register only for the shifted variant.
    SetPSFloat4Register(1, sentinel.data());
    FlushPSConstantsF();
    const size_t d = draws();
    PostWorldComposite();
    ASSERT_EQ(draws(), d + 1);
    const DrawRecord& draw = drawAt(d);
    // A shift counts only for an oriented quad; the third case has one of 0.5 but is not oriented,
    // and must use the plain shaders.
    const bool shifted = c.oriented && c.forwardShift > 0;
    EXPECT_EQ(draw.vertexShader, vertexShaderOf(GetShaderVariant(39, shifted, 0)));
    EXPECT_EQ(draw.pixelShader, pixelShaderOf(GetShaderVariant(38, shifted, c.variant != 1)));
    EXPECT_EQ(draw.type, prim::TriangleStrip);
    expectFloat4(constAt(d, ConstFile::VertexF, 0), {0.5f, 0, -10, 1});
    for (uint32_t r = 0; r < 4; ++r) {
      expectFloat4(constAt(d, ConstFile::VertexF, 8 + r), {vp.m[r][0], vp.m[r][1], vp.m[r][2], vp.m[r][3]});
    }
    // Pixel registers 4 to 7 take a point to screen-copy texture coordinates times w.
    const float p[4] = {0.3f, -0.2f, -7, 1};
    double clip[4];
    for (int j = 0; j < 4; ++j) clip[j] = p[0] * vp.m[0][j] + p[1] * vp.m[1][j] + p[2] * vp.m[2][j] + vp.m[3][j];
    double tex[4];
    for (uint32_t r = 0; r < 4; ++r) {
      const Float4 row = constAt(d, ConstFile::PixelF, 4 + r);
      tex[r] = row[0] * p[0] + row[1] * p[1] + row[2] * p[2] + row[3] * p[3];
    }
    // Tests the matrix by what it does to a point and not element by element: x goes from -1..1 to
    // 0..1, and y does the same upside down, as texture rows run downwards.
    EXPECT_NEAR(tex[0] / tex[3], (clip[0] / clip[3] + 1) / 2, 1e-5);
    EXPECT_NEAR(tex[1] / tex[3], (1 - clip[1] / clip[3]) / 2, 1e-5);
    // w comes through unchanged, which leaves the perspective division to be done after the
    // matrix.
    EXPECT_NEAR(tex[3], clip[3], 1e-4);
    // Strength, then twice the scale and its negative, then the variant. Used as factor and
    // offset, 8 and -4 take 0..1 to -4..4.
    expectFloat4(psAt(d, 0), {0.25f, 8, -4, static_cast<float>(c.variant)});
    const Float4 reg1{PSConstF().deviceCopy[1][0], PSConstF().deviceCopy[1][1], PSConstF().deviceCopy[1][2],
                      PSConstF().deviceCopy[1][3]};
    if (shifted) {
      // Forward is (0, 0, -1), so a size of 3 and a shift of 0.5 give -1.5 in z.
      expectFloat4(reg1, {0, 0, -3 * c.forwardShift, 0}, 1e-5f);  // forward x side length x shift
    } else {
      expectFloat4(reg1, sentinel);
    }
    EXPECT_EQ(frame().renderState(draw, rs::ZEnable), c.depthTested ? 1u : 0u);
    EXPECT_EQ(frame().renderState(draw, rs::ZWriteEnable), 0u);
    EXPECT_EQ(frame().renderState(draw, rs::AlphaBlendEnable), 1u);
    EXPECT_EQ(draw.textures[0], ScreenCopy().texture);
    EXPECT_EQ(draw.textures[1], nullptr);
    for (uint32_t s = 0; s < 2; ++s) EXPECT_EQ(frame().samplerState(draw, s, samp::MipFilter), filter::None);
  }
}

TEST(DistortingQuadTexture, AsksForTheLaFileWithoutMips) {
  {
    // The inner scope ends the quad before the shared cache is cleared below.
    DistortingQuad quad;
    quad.setTexture("fx/heat.tga");
    ASSERT_NE(quad.normalMap, nullptr);
    EXPECT_EQ(std::string(quad.normalMap->name().view()), "fx/heat_la.dds");
    EXPECT_FALSE(quad.normalMap->mipmapped);
    quad.setTexture("");
    EXPECT_EQ(quad.normalMap, nullptr);
  }
  GetSharedTextureCache().clear();
}

// ---- Outlines ----------------------------------------------------------------------------

TEST_F(PostPasses, OutlinePassRunsOnlyWithOutlinesToDraw) {
  QuadObject model;
  AdvancedEdgeDetector& detector = GetAdvancedEdgeDetector();
  struct Case {
    const char* what;
    int outlined, masked;
    uint32_t colour;  // of every outlined op; 0: no hook
    bool draws;
  } cases[] = {
      {"nothing outlined", 0, 2, 0xFF00FF00u, false},
      {"outlined without masks or colour", 1, 0, 0, false},
      {"outlined, colour alpha 0", 2, 0, 0x00FFFFFFu, false},
      {"outlined with a coloured outline", 1, 0, 0x01000000u, true},
      {"outlined and masked", 1, 1, 0, true},
  };
  // Static because the hook is a plain function pointer: the lambda can capture nothing, yet may
  // use a variable with static storage.
  static uint32_t colour = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    colour = c.colour;
    // The plus sign turns the lambda into a function pointer, which the conditional needs to find
    // a common type with nullptr.
    g_outlineColourOf = c.colour ? +[](const RenderOp& op) { return op.kind == kRenderOpObject ? colour : 0u; }
                                 : nullptr;
    for (int i = 0; i < c.outlined; ++i) NewRenderOp(detector.outlined) = {kRenderOpObject, 0, 0, &model, 0};
    for (int i = 0; i < c.masked; ++i) NewRenderOp(detector.masked) = {kRenderOpObject, 0, 0, &model, 0};
    const size_t d = draws();
    detector.render();
    EXPECT_EQ(draws() > d, c.draws);
    // Both queues must empty even when the pass decides not to draw, or this frame's ops would
    // still be there in the next one.
    EXPECT_TRUE(detector.outlined.empty());
    EXPECT_TRUE(detector.masked.empty());
  }
}

TEST_F(PostPasses, OutlinePassSequence) {
  std::vector<std::string> log;
  QuadObject outlined(&log, "outlined"), masked(&log, "masked");
  AdvancedEdgeDetector& detector = GetAdvancedEdgeDetector();
  NewRenderOp(detector.outlined) = {kRenderOpObject, 3, 0, &outlined, 0x20000};
  NewRenderOp(detector.masked) = {kRenderOpObject, 4, 0, &masked, 5};
  plat::gfx::Texture* bound = nullptr;
  g_device->CreateTexture(4, 4, 1, 0, fmt::A8R8G8B8, pool::Managed, &bound);
  // Leaves textures bound at the first stage, one in the middle and stage 14, so that the check on
  // the outlined draw shows the pass unbinding them.
  for (uint32_t s : {0u, 9u, 14u}) g_device->SetTexture(s, bound);
  const uint32_t clears = frame().clears;
  detector.render();
  EXPECT_EQ(log, (std::vector<std::string>{"outlined 3 131072", "masked 4 5"}));
  // The outlined objects are drawn under the unlit flag, and the pass has to restore the flags, or
  // later draws would be taken for unlit ones too.
  EXPECT_EQ(outlined.passFlags, kPassUnlit);
  EXPECT_EQ(g_renderDevice.passFlags, 0u);
  EXPECT_EQ(frame().clears, clears + 1);
  ASSERT_EQ(draws(), 3u);
  const DrawRecord& o = drawAt(0);
  const DrawRecord& m = drawAt(1);
  const DrawRecord& edge = drawAt(2);
  EXPECT_EQ(o.renderTargets[0], ScreenCopy().surface);
  EXPECT_EQ(o.depthStencil, detector.depth.surface);
  for (const BaseTexture* t : o.textures) EXPECT_EQ(t, nullptr);
  EXPECT_EQ(frame().renderState(o, rs::ColorWriteEnable), 0xFu);
  // The value 8 is the alpha bit alone, so masked objects change only alpha and leave the colour
  // of the outlined ones as it is.
  EXPECT_EQ(frame().renderState(m, rs::ColorWriteEnable), 8u);  // pushed as the default
  EXPECT_EQ(edge.renderTargets[0], g_renderDevice.defaultRenderTarget);
  EXPECT_EQ(edge.depthStencil, g_renderDevice.defaultDepthStencil);
  EXPECT_EQ(edge.pixelShader, pixelShaderOf(GetShaderVariant(25)));
  EXPECT_EQ(edge.vertexShader, nullptr);
  EXPECT_EQ(frame().renderState(edge, rs::ColorWriteEnable), 0xFu);
  EXPECT_EQ(frame().renderState(edge, rs::ZEnable), 0u);
  EXPECT_EQ(frame().renderState(edge, rs::ZWriteEnable), 0u);
  expectFloat4(psAt(2, 0), {1.0f / w, 0, 1.0f / h, 0});
  expectFloat4(psAt(2, 1), {1, 1, 1, 1});
  EXPECT_EQ(edge.textures[0], ScreenCopy().texture);
  SurfaceDesc desc{};
  ScreenCopy().surface->GetDesc(&desc);
  EXPECT_EQ(desc.format, fmt::A8R8G8B8);
  EXPECT_EQ(desc.width, w);
  EXPECT_TRUE(detector.outlined.empty());
  EXPECT_TRUE(detector.masked.empty());
  // Unbinds the test's texture from the stages it was set on before the test gives up its own
  // reference.
  for (uint32_t s = 0; s < 15; ++s) g_device->SetTexture(s, nullptr);
  bound->Release();
}

// A device whose largest target is narrower than the back buffer: no screen copy.
class UncopiedPostPasses : public PostPasses {
 public:
  // SetUp() uses this as the limit for both the width and the height of a texture, so a copy as
  // large as the viewport cannot be created.
  UncopiedPostPasses() { largestTarget_ = 16; }
};

// Every pass that works through the screen copy leaves the picture as drawn when the
// copy cannot be made: nothing cleared, nothing drawn over the back buffer.
TEST_F(UncopiedPostPasses, ThePassesLeaveThePictureAsDrawnWithoutTheScreenCopy) {
  ASSERT_GT(w, 16u);
  GetGlower().composed = true;  // no glow collected before
  QuadObject model;
  static constexpr float kSepia[4][4] = {{0.4f, 0.7f, 0.2f, 0}, {0.3f, 0.6f, 0.1f, 0}, {0.2f, 0.5f, 0.1f, 0.5f},
                                         {0, 0, 0, 1}};
  // Each pass is a lambda without captures, held as a plain function pointer. kSepia is static
  // constexpr so that its lambda can use it all the same.
  const struct Case {
    const char* what;
    void (*pass)(QuadObject& model);
  } cases[] = {
      {"the colour matrix", [](QuadObject&) { ApplyScreenColourMatrix(kSepia); }},
      {"the outlines",
       [](QuadObject& m) {
         AdvancedEdgeDetector& detector = GetAdvancedEdgeDetector();
         NewRenderOp(detector.outlined) = {kRenderOpObject, 0, 0, &m, 0};
         NewRenderOp(detector.masked) = {kRenderOpObject, 0, 0, &m, 0};
         detector.render();
         // The ops point to objects that may not live beyond the frame, so they must be dropped
         // even though nothing could be drawn with them.
         EXPECT_TRUE(detector.outlined.empty());
         EXPECT_TRUE(detector.masked.empty());
       }},
      {"the glow",
       [](QuadObject&) {
         // The false result tells the caller that no glow target was set up; the back buffer is
         // still bound, and a glow drawn now would land in the picture.
         EXPECT_FALSE(GetGlower().addObject(Aabb{{-1.3f, -1.1f, -12}, {0.7f, 0.4f, -8}}, identity()));
       }},
      {"the distortions",
       [](QuadObject& m) {
         NewDistortingObjectRenderOp() = DistortingObjectRenderOp{0, &m, 0};
         PostWorldComposite(screenOverlay());
         EXPECT_TRUE(DistortionQueue().empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives the picture a known colour. The counters are read after this clear, so they show only
    // what the pass itself does.
    g_device->Clear(0, nullptr, clear::Target, 0xFF336699u, 1.0f, 0);
    const uint32_t clears = frame().clears;
    const size_t drawn = draws();
    c.pass(model);
    EXPECT_EQ(ScreenCopy().surface, nullptr);
    EXPECT_EQ(frame().clears, clears);
    EXPECT_EQ(draws(), drawn);
    EXPECT_EQ(g_renderDevice.boundRenderTargets[0], g_renderDevice.defaultRenderTarget);
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{w / 2u, h / 2u}, std::pair{w - 1u, h - 1u}})
      EXPECT_EQ(ref->pixel32(g_renderDevice.defaultRenderTarget, x, y), 0xFF336699u) << x << "," << y;
  }
}

// ---- Colour matrix -----------------------------------------------------------------------

TEST_F(PostPasses, ColourMatrixPassRunsForAnyMatrixButTheIdentity) {
  const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float nearly[4][4];
  std::memcpy(nearly, identity, sizeof nearly);
  // Within the tolerance of MatricesNearlyEqual, so the pass treats it as the identity and saves
  // both the copy and the draw.
  nearly[1][2] = 0.0009f;
  ApplyScreenColourMatrix(identity);
  ApplyScreenColourMatrix(nearly);
  EXPECT_EQ(frame().stretchRects, 0u);
  EXPECT_EQ(draws(), 0u);

  // With alpha to coverage usable even the identity runs.
  appliedSettings().ptransparencyQuality = 2;
  alphaToCoverageMode = kAlphaToCoverageCachedState;
  // Only the recorded parameters claim four samples; the device itself stays without
  // multisampling. The field goes back to 0 right after the call, so the next pass runs as usual.
  g_renderDevice.presentParameters.multiSampleType = 4;
  ApplyScreenColourMatrix(identity);
  g_renderDevice.presentParameters.multiSampleType = 0;
  alphaToCoverageMode = kAlphaToCoverageNone;
  EXPECT_EQ(draws(), 1u);

  // Another matrix: a copy without filtering (the halved stripes stay white) and row 40
  // with the first three rows.
  float sepia[4][4] = {{0.4f, 0.7f, 0.2f, 0}, {0.3f, 0.6f, 0.1f, 0}, {0.2f, 0.5f, 0.1f, 0.5f}, {0, 0, 0, 1}};
  stripeBackBuffer();
  g_renderDevice.viewportWidth = static_cast<uint16_t>(w / 2);
  ApplyScreenColourMatrix(sepia);
  g_renderDevice.viewportWidth = w;
  // The centre of pixel 3 in the halved copy falls on source column 7, a white one. A linear
  // filter would have mixed it with black column 6, as in the composite.
  EXPECT_EQ(copyBlue(3, 5), 0xFFu);
  ASSERT_EQ(draws(), 2u);
  const DrawRecord& d = drawAt(1);
  EXPECT_EQ(d.pixelShader, pixelShaderOf(GetShaderVariant(40)));
  EXPECT_EQ(d.vertexShader, nullptr);
  // The 0.5 in the third row sits in the fourth column, so it is an offset added to the result.
  // The fourth row is not sent to the shader.
  for (uint32_t r = 0; r < 3; ++r) expectFloat4(psAt(1, r), {sepia[r][0], sepia[r][1], sepia[r][2], sepia[r][3]});
  EXPECT_EQ(d.textures[0], ScreenCopy().texture);
  EXPECT_EQ(d.depthStencil, nullptr);
  EXPECT_EQ(d.renderTargets[0], g_renderDevice.defaultRenderTarget);
  // The pass draws without a depth surface and has to bind the default one again for whatever is
  // drawn next.
  EXPECT_EQ(g_renderDevice.boundDepthStencil, g_renderDevice.defaultDepthStencil);
}

TEST(ScreenColourMatrixRecord, StartsAsTheIdentity) {
  const ScreenColourMatrix fresh;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(fresh.m[r][c], r == c ? 1.0f : 0.0f);
  }
  // Also shows that the shared record is the identity at this point, as the fixture's TearDown()
  // leaves it after each of its tests.
  EXPECT_EQ(std::memcmp(&fresh, &screenColourMatrix(), sizeof fresh), 0);
}

}  // namespace
}  // namespace render_test::post_passes_test
