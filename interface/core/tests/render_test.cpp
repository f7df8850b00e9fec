#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/core/tests/device_scope.h"
#include "interface/core/tests/ui_fixture.h"
#include "platform/gfx/reference_device.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"

namespace ui_test {
namespace {

namespace gfx = plat::gfx;

// One draw of a control: who, what part, and the scissor rectangle it was drawn under.
struct Drawn {
  std::string what;
  plat::Rect scissor;
};
std::vector<Drawn>& drawn() {
  static std::vector<Drawn> log;
  return log;
}

// Draws one quad for itself and one for its overlay, as a skin would.
class Painted : public Control {
 public:
  void renderSelf(Tvec<short, 2> p) override { paint("self", p); }
  void renderOverlay(Tvec<short, 2> p) override {
    if (overlay) paint("overlay", p);
  }
  bool overlay = false;

 private:
  void paint(const char* part, Tvec<short, 2> p) {
    ResetRenderStates();
    FlushRenderStates();
    struct Vertex {
      float x, y, z, w;
    };
    const float l = p.x - 0.5f, t = p.y - 0.5f, r = l + size.x, b = t + size.y;
    const Vertex quad[4] = {{l, t, 0, 1}, {r, t, 0, 1}, {l, b, 0, 1}, {r, b, 0, 1}};
    g_device->SetFVF(gfx::fvf::XYZRHW);
    g_device->DrawPrimitiveUP(gfx::prim::TriangleStrip, 2, quad, sizeof(Vertex));
    plat::Rect scissor{};
    g_device->GetScissorRect(&scissor);
    drawn().push_back({std::string(name.c_str()) + ":" + part, scissor});
  }
};

Painted* addPainted(Control* parent, const char* name, short x, short y, short w, short h) {
  auto* p = new Painted;
  p->name = name;
  p->pos = {x, y};
  p->size = {w, h};
  parent->appendChild(p);
  return p;
}

std::string names() {
  std::string out;
  for (const Drawn& d : drawn()) out += (out.empty() ? "" : " ") + d.what;
  return out;
}

class RenderControlTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    device_ = std::make_unique<DeviceScope>(200, 100);
    ref = device_->reference;
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(g_renderDevice.viewportWidth, 200);
    g_device->BeginScene();
    drawn().clear();
  }
  void TearDown() override {
    drawn().clear();
    if (ref) {
      g_device->EndScene();
      EXPECT_EQ(ref->misuseCount(), 0u);
    }
    device_.reset();
    UiTest::TearDown();
  }
  std::size_t deviceDraws() const { return ref->currentFrame().draws.size(); }

  gfx::ReferenceDevice* ref = nullptr;

 private:
  std::unique_ptr<DeviceScope> device_;
};

const plat::Rect kScreen{0, 0, 200, 100};

TEST_F(RenderControlTest, CullingKeepsThirtyPixelsOfMargin) {
  Control* w = addPainted(&root(), "w", -40, 10, 10, 10);
  addPainted(w, "c", 50, 0, 10, 10);  // on screen, but its parent is culled below
  RenderControl(&root());
  EXPECT_EQ(names(), "w:self c:self");
  EXPECT_EQ(deviceDraws(), 2u);

  drawn().clear();
  w->pos.x = -41;
  RenderControl(&root());
  EXPECT_EQ(names(), "");
  EXPECT_EQ(deviceDraws(), 2u);

  // The same on the far edges: a 10-pixel control at 230 is drawn, at 231 culled.
  w->pos = {230, 130};
  RenderControl(&root());
  w->pos = {231, 10};
  RenderControl(&root());
  EXPECT_EQ(names(), "w:self");
}

TEST_F(RenderControlTest, ClipChildrenNarrowsTheScissor) {
  Painted* p = addPainted(&root(), "p", 20, 10, 50, 40);
  p->flags |= Control::clipChildren;
  p->overlay = true;
  Painted* c = addPainted(p, "c", 30, 30, 100, 100);  // sticks out of p
  addPainted(c, "g", 0, 0, 5, 5);
  Painted* free = addPainted(&root(), "f", 100, 10, 10, 10);
  addPainted(free, "out", 50, 50, 10, 10);  // outside its parent, not clipped: drawn
  RenderControl(&root());
  EXPECT_EQ(names(), "p:self c:self g:self p:overlay f:self out:self");
  ASSERT_EQ(drawn().size(), 6u);
  const plat::Rect inner{20, 10, 70, 50};
  EXPECT_EQ(drawn()[0].scissor, kScreen);  // a control is drawn under its own clip
  EXPECT_EQ(drawn()[1].scissor, inner);
  EXPECT_EQ(drawn()[2].scissor, inner);
  EXPECT_EQ(drawn()[3].scissor, inner);  // the overlay keeps what the last child left
  EXPECT_EQ(drawn()[5].scissor, kScreen);
}

TEST_F(RenderControlTest, EmptyClipCullsEveryChild) {
  // Within the cull margin, but its rectangle misses the screen: nothing of it is visible.
  Painted* p = addPainted(&root(), "p", -20, 10, 10, 40);
  p->flags |= Control::clipChildren;
  p->overlay = true;
  addPainted(p, "c", 30, 0, 50, 10);  // would reach into the screen
  RenderControl(&root());
  EXPECT_EQ(names(), "p:self p:overlay");
}

TEST_F(RenderControlTest, HiddenSubtreesAreNotDrawn) {
  Painted* h = addPainted(&root(), "h", 0, 0, 50, 50);
  h->overlay = true;
  addPainted(h, "c", 0, 0, 10, 10);
  addPainted(&root(), "v", 0, 0, 10, 10);
  h->setVisible(false);
  RenderControl(&root());
  EXPECT_EQ(names(), "v:self");
}

TEST_F(RenderControlTest, StateSetUpIsPushedAndPopped) {
  using namespace gfx::rs;
  const uint32_t zDefault = g_renderStates.states[ZEnable].defaultValue;
  ASSERT_NE(zDefault, 0u);
  addPainted(&root(), "a", 0, 0, 10, 10);
  Control* offset = new Control;
  offset->pos = {5, 6};
  root().appendChild(offset);
  addPainted(offset, "b", 1, 1, 10, 10);
  RenderControl(offset);  // a subtree, at its absolute position
  RenderControl(&root());
  EXPECT_EQ(names(), "b:self a:self b:self");
  const gfx::FrameLog& frame = ref->currentFrame();
  ASSERT_EQ(frame.draws.size(), 3u);
  for (const gfx::DrawRecord& d : frame.draws) {
    EXPECT_EQ(frame.renderState(d, ZEnable), 0u);
    EXPECT_EQ(frame.renderState(d, ZWriteEnable), 0u);
    EXPECT_EQ(frame.renderState(d, ScissorTestEnable), 1u);
  }
  EXPECT_EQ(g_renderStates.states[ZEnable].defaultValue, zDefault);
  EXPECT_EQ(g_renderStates.states[ScissorTestEnable].defaultValue, 0u);
  EXPECT_EQ(g_renderStates.states[ZWriteEnable].defaultValue, 1u);
}

}  // namespace
}  // namespace ui_test
