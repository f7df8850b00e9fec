/*
 * Exercises panels, tabs, progress bars, grid rows, sound references and the world-to-screen
 * projection by loading controls, sending mouse events, drawing, and then reading flags, positions
 * and counts. Controls built from layout text go through load(), which attaches them to the parent
 * before the text is read. Interface scale, render view and damage sink are shared state, so a
 * test that changes one of them puts it back or holds a guard for it. Some flags follow drawing,
 * and those are read after renderSelf.
 */
#include "interface/controls/panel.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/math/matrix.h"
#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"
#include "platform/tests/scoped_restore.h"
#include "refl/DamagedInput.h"
#include "render/device/render_device.h"

namespace {

using ui_test::ControlsTest;

class PanelTest : public ui_test::ControlsLoaderTest {
 protected:
  // A control of the type loaded from layout text under parent, laid out.
  template <class T>
  T* load(Control* parent, const char* typeName, const char* text) {
    Control* c = CreateControl(typeName);
    EXPECT_NE(c, nullptr);
    parent->appendChild(c);
    c->loadFromText(text, int(std::strlen(text)), 0, {0, 0}, true);
    auto* typed = dynamic_cast<T*>(c);
    EXPECT_NE(typed, nullptr);
    return typed;
  }
};

TEST_F(PanelTest, PanelWithoutSkinIsLookedThrough) {
  // The child sits at 20,20 inside a panel at 10,10, so it covers 30 to 59 in window coordinates:
  // the press at 35,35 lands on it, while 100,100 is in the panel but outside the child.
  auto* panel = load<Panel>(window, "panel", "panel=p,10,10 {\nsize=200,200\nchildren {\ncontrol=kid,20,20 {\nsize=30,30\n}\n}\n}\n");
  EXPECT_EQ(panel->flags & (Control::passThrough | Control::childrenLoaded),
            Control::passThrough | Control::childrenLoaded);
  EXPECT_FALSE(panel->flags & Panel::hitTestInsideRect);
  auto* kid = panel->findChild("kid", false);
  ASSERT_NE(kid, nullptr);
  kid->listeners[int(MouseEventType::lbDown)] =
      new ui_test::FunctionListener([](MouseEventType, Control*) { ui_test::note("kid:lbDown"); });
  panel->listeners[int(MouseEventType::lbDown)] =
      new ui_test::FunctionListener([](MouseEventType, Control*) { ui_test::note("panel:lbDown"); });
  mouse(MouseEventType::lbDown, 100, 100);  // the panel's own area: the window under it
  mouse(MouseEventType::lbDown, 35, 35);    // its child
  // The panel has a listener too, yet it leaves no entry: a press on its empty area falls through
  // to the window, and a press on the child goes to the child.
  EXPECT_EQ(ui_test::eventLog(), "window:lbDown@100,100 kid:lbDown");
  EXPECT_FALSE(panel->hitTest({5, 5}));
  EXPECT_EQ(window->getChild<Panel>("p"), panel);
  // The rectangle option, edges included.
  panel->flags |= Panel::hitTestInsideRect;
  EXPECT_TRUE(panel->hitTest({200, 200}));
  EXPECT_FALSE(panel->hitTest({201, 0}));
  // The layout keys.
  auto* closed = load<Panel>(
      window, "panel", "panel=q {\npassThrough=0\nhitTestInsideRect=1\nclipChildren=1\nlockChildren=1\n}\n");
  EXPECT_EQ(closed->flags & 0x1F0u, Panel::hitTestInsideRect | Control::clipChildren | Control::lockChildren |
                                        Control::childrenLoaded);
}

TEST_F(PanelTest, TabsShowOnePageAtATime) {
  auto* tabs = load<TabControl>(window, "tabcontrol",
                                "tabcontrol=tabs,0,0 {\nsize=200,100\nchildren {\npanel=taba {}\npanel=tabb {}\n"
                                "tabbutton=a,0,0 {\nsize=50,20\nchecked=1\nradio=1\n}\n"
                                "tabbutton=b,60,0 {\nsize=50,20\n}\n}\n}\n");
  // Pages are looked up by the button's name: "a" finds the panel called taba, not the button a,
  // and a name without a page gives null.
  Control* pageA = tabs->findPage("a");
  Control* pageB = tabs->findPage("b");
  auto* a = tabs->getChild<TabControl::TabButton>("a");
  auto* b = tabs->getChild<TabControl::TabButton>("b");
  ASSERT_TRUE(pageA && pageB);
  EXPECT_EQ(window->getChild<TabControl>("tabs"), tabs);
  EXPECT_EQ(tabs->findPage("x"), nullptr);
  EXPECT_FALSE(a->flags & (CheckButton::checked | CheckButton::radio));  // not read by tab buttons
  // After loading, the page of b, the last button in the layout, is the one shown, although the
  // text marks a as checked.
  EXPECT_TRUE(pageA->flags & Control::hidden);
  EXPECT_FALSE(pageB->flags & Control::hidden);
  EXPECT_EQ(pageA->size, (Tvec<short, 2>{200, 100}));
  EXPECT_EQ(pageB->anchors[3], 100);
  // Drawing brings the checked flag in line with the selected tab, so both buttons are drawn
  // before the flags are compared.
  a->renderSelf({0, 0});
  b->renderSelf({60, 0});
  EXPECT_FALSE(a->flags & CheckButton::checked);
  EXPECT_TRUE(b->flags & CheckButton::checked);

  const auto click = [&](short x) {
    mouse(MouseEventType::mouseMove, x, 10);
    mouse(MouseEventType::lbDown, x, 10);
    mouse(MouseEventType::lbUp, x, 10);
  };
  // The second round clicks the tab that is already selected, which must leave it selected and not
  // toggle it off.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    click(10);
    EXPECT_FALSE(pageA->flags & Control::hidden);
    EXPECT_TRUE(pageB->flags & Control::hidden);
    EXPECT_EQ(tabs->lastChild(), a);
    EXPECT_EQ(ui().capture.get(), nullptr);
  }
  a->renderSelf({0, 0});
  b->renderSelf({60, 0});
  EXPECT_TRUE(a->flags & CheckButton::checked);
  EXPECT_FALSE(b->flags & CheckButton::checked);
  // Pressed draws checked too, until released.
  mouse(MouseEventType::mouseMove, 70, 10);
  mouse(MouseEventType::lbDown, 70, 10);
  b->renderSelf({60, 0});
  EXPECT_TRUE(b->flags & CheckButton::checked);
  mouse(MouseEventType::lbUp, 70, 10);
  EXPECT_FALSE(pageB->flags & Control::hidden);
  EXPECT_TRUE(pageA->flags & Control::hidden);

  // A tab button outside a tab control only comes to the front.
  auto* stray = new TabControl::TabButton;
  window->appendChild(stray);
  // With another control appended after it, stray is not the last child beforehand; otherwise the
  // check below would pass even if selectTab did nothing.
  window->appendChild(new Control);
  TabControl::selectTab(nullptr, stray);
  EXPECT_EQ(window->lastChild(), stray);
}

TEST_F(PanelTest, ProgressFillUnderItsScissor) {
  defineSkins({"fill"});
  g_device->BeginScene();
  // At progress 0.25 the fill is 200 * 0.25 = 50 wide, from 100 to 150. Its scissor reaches 20
  // above and below the bar at scale 100 (80 to 130) and 30 at scale 150 (70 to 140), and is then
  // cut by the clip: {120, 95, 640, 105} leaves {120, 95, 150, 105}. A clip starting at x = 160
  // leaves nothing of the fill.
  struct Case {
    const char* name;
    int scale;
    float progress;
    plat::Rect clip;
    bool filled;
    plat::Rect scissor;
  };
  // The bar is drawn at (100, 100), 200 x 10 at every scale.
  const Case cases[] = {
      {"quarter", 100, 0.25f, {0, 0, 640, 480}, true, {100, 80, 150, 130}},
      {"margins scaled", 150, 0.25f, {0, 0, 640, 480}, true, {100, 70, 150, 140}},
      {"clipped", 100, 0.25f, {120, 95, 640, 105}, true, {120, 95, 150, 105}},
      {"clipped away", 100, 0.25f, {160, 0, 640, 480}, false, {}},
      {"empty", 100, 0.0f, {0, 0, 640, 480}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui().scale = c.scale;
    auto* bar = load<ProgressBar>(window, "progressbar", "progressbar=bar {\nsize=200,10\nrrect=fill\nrrect_progress=fill\n}\n");
    EXPECT_FLOAT_EQ(bar->progress, 0.5f);
    bar->size = {200, 10};
    bar->setProgress(c.progress);
    // A rectangle that differs from the expected scissors shows whether render set one: with
    // nothing to fill, it must still be on the device afterwards.
    const plat::Rect untouched{1, 2, 3, 4};
    g_device->SetScissorRect(&untouched);
    const std::size_t before = draws();
    bar->render({100, 100}, c.clip);
    // One draw is made in all five cases; the second is the fill, skipped when progress is 0 or
    // the clip leaves no part of it.
    EXPECT_EQ(draws(), before + (c.filled ? 2 : 1));
    plat::Rect scissor;
    g_device->GetScissorRect(&scissor);
    const plat::Rect expected = c.filled ? c.scissor : untouched;
    EXPECT_EQ(scissor.left, expected.left);
    EXPECT_EQ(scissor.top, expected.top);
    EXPECT_EQ(scissor.right, expected.right);
    EXPECT_EQ(scissor.bottom, expected.bottom);
    window->removeChild(bar);
  }
  g_device->EndScene();
  ui().scale = 100;
  ProgressBar bar;
  for (float v : {-0.5f, 1.5f}) {
    bar.setProgress(v);
    EXPECT_FLOAT_EQ(bar.progress, v < 0 ? 0.0f : 1.0f);
  }
  auto* loaded = load<ProgressBar>(window, "progressbar", "progressbar=p {\nprogress=3\n}\n");
  EXPECT_FLOAT_EQ(loaded->progress, 1.0f);
  EXPECT_EQ(window->getChild<ProgressBar>("p"), loaded);
}

TEST_F(PanelTest, GridsAndCentredRows) {
  writeData("ui/cell.panel", "panel=cell,2,3 {\nsize=40,20\n}\n");
  Control* grid = ui_test::addProbe(window, "grid", 0, 0, 10, 10);
  // A cell is the size in the file plus the position in the file, so 2,3 acts as a gap: 40 + 2 by
  // 20 + 3. The grid has three columns and two rows, but the count of 4 stops it after the first
  // cell of the second row; its design size still covers 3 * 42 by 2 * 23.
  grid->fillGridPanels(3, 2, "ui/cell.panel", 4);
  std::vector<Tvec<short, 2>> at;
  for (Control* c = grid->firstChild(); c; c = c->nextSibling()) {
    EXPECT_EQ(c->typeId(), Panel::kTypeId);
    at.push_back(c->pos);
  }
  // Cells of 42 x 23: (0,0), (1,0), (2,0), (0,1).
  EXPECT_EQ(at, (std::vector<Tvec<short, 2>>{{0, 0}, {42, 0}, {84, 0}, {0, 23}}));
  EXPECT_EQ(grid->designSize, (Tvec<short, 2>{126, 46}));
  EXPECT_EQ(grid->getChildAt<Panel>(3), grid->lastChild());
  // A count of 0 fills the whole grid, here 2 * 2 cells.
  grid->fillGridPanels(2, 2, "ui/cell.panel", 0);  // the old children go
  int count = 0;
  for (Control* c = grid->firstChild(); c; c = c->nextSibling()) ++count;
  EXPECT_EQ(count, 4);

  Control* row = ui_test::addProbe(window, "row", 0, 0, 100, 10);
  Control* kids[3];
  // The widths are 20, 30 and 40. The hidden middle child takes no room, so the third starts right
  // after the first, at 20 + 20, and the hidden one keeps its design position.
  for (int i = 0; i < 3; ++i) kids[i] = ui_test::addProbe(row, "k", 0, 0, short(20 + 10 * i), 10);
  kids[1]->flags |= Control::hidden;
  row->centerChildrenRow();
  // 20 + 40 visible: x starts at (100 - 60) / 2.
  EXPECT_EQ(kids[0]->pos.x, 20);
  EXPECT_EQ(kids[2]->pos.x, 40);
  EXPECT_EQ(kids[1]->designPos.x, 0);
}

// A grid row's file left out or cut short is named once however many rows read it (the
// rows are left empty); a whole one is not named and gives the rows its size.
TEST_F(PanelTest, AGridPanelsFileLeftOutOrCutIsNamedOnce) {
  const struct {
    const char* file;
    const char* text;   // null: no such file
    const char* named;  // a part of the one report; null: none
    Tvec<short, 2> cell;
    bool buy;  // the row has its button (what a cut file holds before the cut is kept)
  } cases[] = {
      {"ui/row.panel", "panel=row {\nsize=40,20\nchildren {\nbutton=buy {\nsize=10,10\n}\n}\n}\n", nullptr, {40, 20}, true},
      {"ui/gone.panel", nullptr, "missing", {0, 0}, false},
      {"ui/cut.panel", "panel=row {\nsize=40,20\nchildren {\nbutton=buy {\nsiz", "cut short", {40, 20}, true},
  };
  std::vector<std::pair<std::string, std::string>> reports;
  auto sinkBack = test_support::Install(
      refl::setDamagedInputSink, [&](const char* where, const char* what) { reports.emplace_back(where, what); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.text) writeData(c.file, c.text);
    reports.clear();
    Control* grid = ui_test::addProbe(window, "grid", 0, 0, 1, 1);
    // Both calls return a panel even when the file is missing or cut, so callers get an empty or
    // partial row instead of null.
    Panel* first = grid->addGridPanel({0, 0}, c.file);
    Panel* second = grid->addGridPanel({1, 0}, c.file);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->designSize, c.cell);
    EXPECT_EQ(second->parent(), grid);
    EXPECT_EQ(first->findChild("buy", false) != nullptr, c.buy);
    if (!c.named) {
      // The streamed message is evaluated only if the expectation fails, which means reports has
      // an entry, so front() is not called on an empty vector.
      EXPECT_TRUE(reports.empty()) << reports.front().second;
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, c.file);
    EXPECT_NE(reports[0].second.find(c.named), std::string::npos) << reports[0].second;
  }
}

TEST_F(PanelTest, SoundReferenceAndFactory) {
  auto* ref = load<SoundRefControl>(window, "soundref", "soundref=click {\nsound=ui/click.wav\n}\n");
  EXPECT_NE(ref->sound.file(), nullptr);
  EXPECT_EQ(load<SoundRefControl>(window, "soundref", "soundref=silent {}\n")->sound.file(), nullptr);
  EXPECT_EQ(window->getChild<SoundRefControl>("click"), ref);
  EXPECT_EQ(window->getChildAt<SoundRefControl>(0), ref);
  EXPECT_NE(window->getChildAt<Panel>(0), static_cast<Control*>(ref));
  const struct {
    const char* name;
    int id;
  } types[] = {{"panel", 10}, {"tabcontrol", 11}, {"tabbutton", 12}, {"progressbar", 14}, {"soundref", 17}};
  for (const auto& t : types) {
    Control* c = CreateControl(t.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->typeId(), t.id);
    EXPECT_STREQ(c->typeName(), t.name);
    // These controls were not given a parent, so the test deletes them itself.
    delete c;
  }
}

TEST_F(PanelTest, WorldToScreen) {
  test_support::Restore keepView(g_renderView);
  Mat4f identity;
  identity.setUniform(1);
  Mat4f perspective = identity;  // w = z
  perspective.m[2][3] = 1;
  perspective.m[3][3] = 0;
  // With w = z, this makes the depth 0.5z / z = 0.5 for any z but 0. The point at z = -2 therefore
  // has a valid depth, and it is the negative w that must get it rejected.
  perspective.m[2][2] = 0.5f;
  struct Case {
    const char* name;
    const Mat4f* matrix;
    Vect3f world;
    bool visible;
    Vect2f screen;
    float w = 0;
  };
  // The back buffer is 640 x 480.
  const Case cases[] = {
      {"centre", &identity, {0, 0, 0.5f}, true, {320, 240}, 1},
      {"corner", &identity, {-1, 1, 0.5f}, true, {0, 0}, 1},
      {"behind the camera", &perspective, {0, 0, -2}, false, {}},
      {"divided by w", &perspective, {2, -1, 4}, true, {480, 300}, 4},
      {"depth 0", &identity, {0, 0, 0}, false, {}},
      {"depth 1", &identity, {0, 0, 1}, false, {}},
      // Up to 2000 pixels beyond each edge of the back buffer.
      {"2000 pixels right", &identity, {7.25f, 0, 0.5f}, false, {}},
      {"just inside right", &identity, {7.2f, 0, 0.5f}, true, {2624, 240}, 1},
      {"2000 pixels left", &identity, {-7.25f, 0, 0.5f}, false, {}},
      {"just inside left", &identity, {-7.2f, 0, 0.5f}, true, {-1984, 240}, 1},
      {"2000 pixels below", &identity, {0, -9.34f, 0.5f}, false, {}},
      {"just inside below", &identity, {0, -9.3f, 0.5f}, true, {320, 2472}, 1},
      {"2000 pixels above", &identity, {0, 9.34f, 0.5f}, false, {}},
      {"just inside above", &identity, {0, 9.3f, 0.5f}, true, {320, -1992}, 1},
      {"near the far corner", &identity, {7.2f, -9.3f, 0.5f}, true, {2624, 2472}, 1},
  };
  // Screen x is (x / w + 1) * 320 and y is (1 - y / w) * 240, so {2, -1, 4} gives 1.5 * 320 = 480
  // and 1.25 * 240 = 300. The limit itself is outside: 7.25 gives 2640, exactly 2000 past 640, and
  // is refused, while 7.2 gives 2624 and is accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_renderView.viewProjection = *c.matrix;
    Vect2f screen{-1, -1};
    Vect3f clip;
    EXPECT_EQ(WorldToScreen(c.world, &clip, screen), c.visible);
    if (!c.visible) continue;
    EXPECT_NEAR(screen.x, c.screen.x, 0.01f);
    EXPECT_NEAR(screen.y, c.screen.y, 0.01f);
    // The clip and w outputs are optional: passing null or leaving w out must not change the
    // result.
    EXPECT_TRUE(WorldToScreen(c.world, nullptr, screen));
    float w = 0;
    EXPECT_TRUE(WorldToScreen(c.world, nullptr, screen, &w));
    EXPECT_FLOAT_EQ(w, c.w);
  }
}

}  // namespace
