// DrawImage, shared textures by plain name, picture boxes and the animated-picture effect.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

#include "interface/core/form.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/icon_renderer.h"
#include "interface/skin/picture_box.h"
#include "interface/skin/tests/picture_fixture.h"
#include "render/draw/immediate_mode.h"
#include "render/device/state_cache.h"
#include "render/shaders/shader_constants.h"
#include "render/textures/shared_textures.h"

namespace picture_test {
namespace {

namespace gfx = plat::gfx;

// Read as column, row, columns, rows: column 0 of 1 and row 0 of 1, so u and v both run from 0 to
// 1.
constexpr short kWhole[4] = {0, 0, 1, 1};

class DrawImageTest : public DeviceUiTest {};

TEST_F(DrawImageTest, ToneSelectsTheShaderOrFades) {
  struct Case {
    float tone;
    bool shader;
    float constant0, constant1;
    std::uint32_t alphaByte;
  };
  // Tones 0.5 and 0 must go through the tone shader with two constants; 1 needs no shader. The
  // negative tone takes no shader either and works on the vertex alpha instead: 128/255 is byte
  // 0x80, and -0.5 brings it to 0x40.
  const Case cases[] = {
      {0.5f, true, 0.5f, 0.4f, 0x80},
      {0.0f, true, 0.0f, 1.0f, 0x80},
      {1.0f, false, 0, 0, 0x80},
      {-0.5f, false, 0, 0, 0x40},  // the alpha halved
  };
  const float rect[4] = {0, 0, 10, 10};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tone);
    // A text drawn before leaves the premultiplied blend requested: a picture's texels are
    // not premultiplied, so its translucent parts must still blend by their alpha.
    SetRenderState(gfx::rs::SrcBlend, gfx::val::BlendOne);
    SetRenderState(gfx::rs::DestBlend, gfx::val::BlendOne);
    DrawImage(rect, nullptr, c.tone, 0.0f, kWhole, 1.0f, 1.0f, 1.0f, 128.0f / 255.0f);
    const gfx::DrawRecord& d = log().draws.back();
    EXPECT_EQ(d.pixelShader, c.shader ? PixelShaderOfRow(kToneShaderRow) : nullptr);
    if (c.shader) {
      EXPECT_FLOAT_EQ(PSConstF().deviceCopy[0][0], c.constant0);
      EXPECT_FLOAT_EQ(PSConstF().deviceCopy[0][1], c.constant1);
    }
    // The last four vertices are the quad just drawn, and the alpha sits in the top byte of the
    // colour.
    EXPECT_EQ(GetImmediateMode().vertices[GetImmediateMode().count - 4].colour >> 24, c.alphaByte);
    EXPECT_EQ(log().renderState(d, gfx::rs::AlphaBlendEnable), 1u);
    EXPECT_EQ(log().renderState(d, gfx::rs::SrcBlend), gfx::val::BlendSrcAlpha);
    EXPECT_EQ(log().renderState(d, gfx::rs::DestBlend), gfx::val::BlendInvSrcAlpha);
    EXPECT_EQ(log().samplerState(d, 0, gfx::samp::MagFilter), gfx::filter::Linear);
  }
}

TEST_F(DrawImageTest, ColorMatrixInItsRegistersIdentityWithout) {
  const float rect[4] = {0, 0, 10, 10};
  const float matrix[3][4] = {{0.5f, 0, 0, 0.1f}, {0, 2, 0, 0.2f}, {0.3f, 0.3f, 0.3f, 0}};
  const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  // The order matters: the custom matrix is drawn first, so its values are still in the registers
  // when the draw without a matrix comes. That draw passes only if it writes the identity itself.
  for (const auto* expected : {&matrix, &identity}) {
    DrawImage(rect, nullptr, 1.0f, 0.0f, kWhole, 1, 1, 1, 1, expected == &matrix ? matrix : nullptr);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(PSConstF().deviceCopy[kColorMatrixRegister + r][k], (*expected)[r][k]) << r << "," << k;
  }
}

TEST_F(DrawImageTest, CellAndRotatedCorners) {
  const float rect[4] = {10, 20, 50, 40};
  // Column 2 of 4 in the only row, so u runs from 2/4 to 3/4 and v over the full height.
  const short cell[4] = {2, 0, 4, 1};
  DrawImage(rect, nullptr, 1.0f, 0.0f, cell, 1, 1, 1, 1);
  // The first draw of the test starts at vertex 0, which makes v[0] and v[3] its opposite corners.
  const ImmediateVertex* v = GetImmediateMode().vertices;
  EXPECT_FLOAT_EQ(v[0].u, 0.5f);  // the third quarter from the left
  EXPECT_FLOAT_EQ(v[3].u, 0.75f);
  EXPECT_FLOAT_EQ(v[0].v, 0.0f);
  EXPECT_FLOAT_EQ(v[3].v, 1.0f);

  const float angle = 1.5707964f;
  DrawImage(rect, nullptr, 1.0f, angle, cell, 1, 1, 1, 1);
  const gfx::DrawRecord& d = log().draws.back();
  EXPECT_EQ(d.type, gfx::prim::TriangleStrip);
  EXPECT_EQ(d.primitiveCount, 2u);
  // Directly: the corners about the centre minus half a pixel.
  const double cx = 29.5, cy = 29.5, hw = 20, hh = 10, c = std::cos(double(angle)), s = std::sin(double(angle));
  // Each row is x, y, u, v in strip order: top left, bottom left, top right, bottom right before
  // turning. An offset (dx, dy) from the centre turns to (dx*c - dy*s, dx*s + dy*c). At a quarter
  // turn the first corner (-20, -10) becomes (10, -20) and lands on (39.5, 9.5).
  const double expected[4][4] = {{cx - hw * c + hh * s, cy - hw * s - hh * c, 0.5, 0},
                                 {cx - hw * c - hh * s, cy - hw * s + hh * c, 0.5, 1},
                                 {cx + hw * c + hh * s, cy + hw * s - hh * c, 0.75, 0},
                                 {cx + hw * c - hh * s, cy + hw * s + hh * c, 0.75, 1}};
  const ImmediateVertex* strip = &GetImmediateMode().vertices[GetImmediateMode().count - 4];
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(strip[i].x, expected[i][0], 1e-4);
    EXPECT_NEAR(strip[i].y, expected[i][1], 1e-4);
    EXPECT_FLOAT_EQ(strip[i].u, float(expected[i][2]));
    EXPECT_FLOAT_EQ(strip[i].v, float(expected[i][3]));
  }
  // A quarter turn of a 40 x 20 rectangle stands 20 wide and 40 high.
  EXPECT_NEAR(strip[0].x, 39.5, 1e-4);
  EXPECT_NEAR(strip[0].y, 9.5, 1e-4);
}

// Guards g_picks in the hook, in SetUp() and in the test that counts, which lets the hook run on
// another thread than the test's.
std::mutex g_picksLock;
std::vector<std::string> g_picks;
// Keeps duplicates, so the count of a name tells how often the loader picked it.
void countPick(const char* name) {
  std::lock_guard<std::mutex> lk(g_picksLock);
  g_picks.emplace_back(name);
}

Bytes png40x10() { return EncodePng(40, 10, std::vector<std::uint32_t>(400, 0xFFFFFFFFu)); }

class PictureTest : public LoaderUiTest {
 protected:
  void SetUp() override {
    LoaderUiTest::SetUp();
    writeData("ui/images/pic.png", png40x10());
    writeData("ui/images/fx.png", fixture("loop.png"));
    // The list is emptied before the hook goes in, so a test counts only its own picks.
    std::lock_guard<std::mutex> lk(g_picksLock);
    g_picks.clear();
    loader_pick_hook = countPick;
  }
  void TearDown() override {
    // The hook goes first, so that nothing picked while the loader fixture shuts down is recorded.
    loader_pick_hook = nullptr;
    LoaderUiTest::TearDown();
    // A texture left in the cache would answer the next test's request without a pick and upset
    // its count.
    GetSharedTextureCache().clear();
  }
  // A form of 100 x 50 holding what the text lists as its children.
  Form* form(const std::string& children) {
    auto* f = new Form;
    root().appendChild(f);
    const std::string t = "form=w {\nsize=100,50\nchildren {\n" + children + "\n}\n}\n";
    f->loadFromText(t.data(), int(t.size()), 0, {0, 0}, true);
    return f;
  }
};

TEST_F(PictureTest, SharedTexturesByPlainName) {
  SharedRef<SharedTexture> a, b;
  SetTextureByName("ui/images/pic.png", true, a);
  SetTextureByName("ui/images/pic.png", true, b);
  // One object for both requests. Nothing waits for the loader here, so with true the size and the
  // texture must be there when the call returns.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->width, 40);
  EXPECT_NE(a->texture, nullptr);
  auto* node = GetSharedTextureCache().find(TString<char>("ui/images/pic.png"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->value.get(), a.get());  // the one cache of the render core
  std::lock_guard<std::mutex> lk(g_picksLock);
  // Two requests, one pick: the second was answered from the cache.
  EXPECT_EQ(std::count(g_picks.begin(), g_picks.end(), "ui/images/pic.png"), 1);
  // An empty name: a texture of its own that never loads.
  SharedRef<SharedTexture> none;
  SetTextureByName("", true, none);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->texture, nullptr);
}

TEST_F(PictureTest, LayoutKeysAlignmentAndCells) {
  Form* f = form(
      "picturebox=p {\nsize=100,50\nimage=ui/images/pic.png\nsubImage=2,0,4,1\ncolor=255,128,0\nangle=90\n}\n"
      "picturebox=c {\nsize=100,50\nimage=ui/images/pic.png\nalignLeft=1\nalignRight=1\nalignBottom=1\n}\n"
      "picturebox=k {\nsize=100,50\nimage=ui/images/pic.png\nkeepSize=1\nnoHit=1\n}\n");
  auto* p = f->getChild<PictureBox>("p");
  auto* c = f->getChild<PictureBox>("c");
  auto* k = f->getChild<PictureBox>("k");
  // Children are indexed from 0 in the order of the text.
  EXPECT_EQ(f->getChildAt<PictureBox>(1), c);
  ASSERT_EQ(p->name, "p");
  EXPECT_EQ((std::array<short, 4>{p->cell[0], p->cell[1], p->cell[2], p->cell[3]}), (std::array<short, 4>{2, 0, 4, 1}));
  // The three numbers are red, green and blue; the alpha is filled in as 0xFF.
  EXPECT_EQ(p->colour, 0xFFFF8000u);
  EXPECT_FLOAT_EQ(p->angle, 90 * 0.017453292f);
  // The 40 x 10 picture split into 4 columns and 1 row.
  EXPECT_EQ(p->cellSize(), (Tvec<short, 2>{10, 10}));
  float r[4];
  c->pictureRect({0, 0}, r);
  // Left and right together centre the picture: (100 - 40) / 2 = 30. Bottom puts it at 50 - 10 =
  // 40.
  EXPECT_EQ((std::array<float, 4>{r[0], r[1], r[2], r[3]}), (std::array<float, 4>{30, 40, 70, 50}));
  ui().scale = 150;
  c->pictureRect({0, 0}, r);
  // At 150 percent the picture counts as 60 x 15, while the box laid out earlier stays 100 x 50: x
  // is (100 - 60) / 2 = 20 and y is 50 - 15 = 35.
  EXPECT_EQ((std::array<float, 4>{r[0], r[1], r[2], r[3]}), (std::array<float, 4>{20, 35, 80, 50}));
  ui().scale = 100;
  p->pictureRect({5, 5}, r);
  // Without an alignment key the picture fills the whole box, shifted by the position passed in.
  EXPECT_EQ((std::array<float, 4>{r[0], r[1], r[2], r[3]}), (std::array<float, 4>{5, 5, 105, 55}));
  // keepSize replaces the 100 x 50 of the text with the picture's own size.
  EXPECT_EQ(k->designSize, (Tvec<short, 2>{40, 10}));
  EXPECT_FALSE(k->hitTest({1, 1}));
  // The point lies in the box but outside the picture at (30, 40), so the hit test goes by the
  // box.
  EXPECT_TRUE(c->hitTest({1, 1}));
  // Drawn: the box's colour and alpha, its cell.
  p->alpha = 0.5f;
  const std::size_t before = log().draws.size();
  p->renderSelf({0, 0});
  ASSERT_EQ(log().draws.size(), before + 1);
  EXPECT_EQ(log().draws.back().textures[0], p->texture->texture);
}

TEST_F(PictureTest, EffectPlaysOnceAndRemovesItself) {
  Form* f = form("picturebox=p {\nsize=30,20\nimage=ui/images/fx.png\nanimated=1\n}\n");
  auto* p = f->getChild<PictureBox>("p");
  ASSERT_TRUE(p->animation);
  EXPECT_EQ(p->animation->size(), (Tvec<short, 2>{3, 2}));
  EXPECT_EQ(AnimPictureCache().find("fx.png")->value.get(), p->animation.get());  // keyed without the folder
  p->spawnEffect();
  // The effect is inserted as a sibling directly before the box, not as its child.
  ASSERT_EQ(f->firstChild() ? f->firstChild()->nextSibling() : nullptr, p);
  auto* effect = dynamic_cast<AnimPictureEffect*>(f->firstChild());
  ASSERT_NE(effect, nullptr);
  // The box is 30 x 20 and a frame 3 x 2, so both sides give a factor of 10.
  EXPECT_FLOAT_EQ(effect->scale, 10.0f);
  settle();
  // Turns null once the effect is destroyed, so the loop below can watch for its removal without
  // touching a dead control.
  const SafePtr<Control> watch(effect);
  g_renderDevice.frameDt = 0.02f;
  int frames = 0;
  // The limit of 20 ends the loop even if the effect never goes away; the check below wants it
  // gone within 4 passes.
  for (; frames < 20 && watch.get(); ++frames) {
    ++g_renderDevice.frameCounter;
    RenderControl(&root());
    root().quantTree();
  }
  EXPECT_EQ(watch.get(), nullptr);
  EXPECT_LE(frames, 4);
  // The box's own (shared) picture loops on.
  EXPECT_EQ(p->animation->player.playsLeft, -1);
}

TEST_F(PictureTest, FinishedPrivateAnimationHidesTheBox) {
  writeData("ui/images/three.png", fixture("offset_first.png"));  // three plays of one frame
  auto* box = new PictureBox;
  box->size = box->designSize = {20, 20};
  // The flags are in place before setImage() takes the picture, since they decide that it is
  // animated and kept out of the shared cache.
  box->flags |= PictureBox::animated | PictureBox::privateAnimation | PictureBox::hideWhenFinished;
  root().appendChild(box);
  box->setImage("ui/images/three.png", true, false);
  settle();
  EXPECT_EQ(AnimPictureCache().find("three.png"), nullptr);  // not shared
  // Gives the box the mouse capture, so the end of the test can show that hiding it also lets the
  // capture go.
  ui().setCapture(box, false);
  g_renderDevice.frameDt = 0.02f;
  // Three plays of one frame need three draws: the box is still visible before each of them, and
  // the third one hides it.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_FALSE(box->flags & Control::hidden) << frame;
    ++g_renderDevice.frameCounter;
    box->renderSelf({0, 0});
  }
  EXPECT_TRUE(box->flags & Control::hidden);
  EXPECT_EQ(ui().capture.get(), nullptr);
}

TEST_F(PictureTest, MapIconsThroughTheInterfaceImages) {
  InterfaceIconRenderer icons;
  void* still = icons.loadTexture("ui/images/pic.png");
  void* player = icons.loadAnimation("ui/images/fx.png");
  settle();
  ASSERT_NE(icons.animationFrame(player), nullptr);  // the current frame once decoded
  const std::size_t before = log().draws.size();
  // The second of two cells in one row: the right half of the picture, top to bottom.
  icons.drawImage({0, 0, 8, 8, still, {1, 1, 1, 1}, 1.0f, 0.0f, {1, 0, 2, 1}});
  // The starting values lie outside 0 to 1, so the first vertex replaces them, and taking extremes
  // keeps the check free of the corner order.
  float uMin = 2, uMax = -1, vMin = 2, vMax = -1;
  for (int i = GetImmediateMode().count - 4; i < GetImmediateMode().count; ++i) {
    const auto& vertex = GetImmediateMode().vertices[i];
    uMin = std::min(uMin, vertex.u), uMax = std::max(uMax, vertex.u);
    vMin = std::min(vMin, vertex.v), vMax = std::max(vMax, vertex.v);
  }
  EXPECT_FLOAT_EQ(uMin, 0.5f);
  EXPECT_FLOAT_EQ(uMax, 1.0f);
  EXPECT_FLOAT_EQ(vMin, 0.0f);
  EXPECT_FLOAT_EQ(vMax, 1.0f);
  icons.drawImage({0, 0, 8, 8, icons.animationFrame(player), {1, 1, 1, 1}, -0.5f, 0.0f, {}});
  ASSERT_EQ(log().draws.size(), before + 2);
  // Both handles are Image objects behind a void pointer: a still picture uses its shared texture,
  // an animated one its animation.
  const auto* image = static_cast<InterfaceIconRenderer::Image*>(player);
  EXPECT_EQ(log().draws[before].textures[0], static_cast<InterfaceIconRenderer::Image*>(still)->shared->texture);
  EXPECT_EQ(log().draws[before + 1].textures[0], image->animation->currentTexture());
  // 255 * 0.5 = 127.5, cut to 127.
  EXPECT_EQ(GetImmediateMode().vertices[GetImmediateMode().count - 4].colour >> 24, 0x7Fu);  // faded
  EXPECT_EQ(image->animation->player.framesLeft, 1);  // advanced as drawn
  icons.resetAnimation(player);
  EXPECT_EQ(image->animation->player.framesLeft, 2);
  ui().scale = 125;
  EXPECT_EQ(icons.scalePercent(), 125);
  icons.releaseTexture(still);
}

}  // namespace
}  // namespace picture_test
