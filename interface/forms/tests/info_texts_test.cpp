/*
 * Checks the on-screen info texts: where lines stand, how a used key is replaced, when lines run
 * out, and how they are rebuilt, drawn and deleted. The fixture owns a helper manager, created
 * after the base SetUp and released before the base TearDown. Tests add texts with
 * ShowScreenInfoText, let time pass with step and read the manager's list, newest first, through
 * lines(). Draw order goes into one static vector that outlives a test, so it is cleared before
 * use.
 */
#include "interface/forms/info_texts.h"

#include <string>
#include <vector>

#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/form_links.h"
#include "interface/forms/tests/forms_fixture.h"
#include "render/device/render_device.h"
#include "render/draw/immediate_mode.h"

namespace forms_test {
namespace {

std::vector<std::string>& drawOrder() {
  static std::vector<std::string> order;
  return order;
}
// A control of the window tree that notes when it is drawn.
struct TreeMark : Control {
  void renderSelf(Tvec<short, 2>) override { drawOrder().push_back("tree"); }
};
// Installed as g_interfaceOverlayStep by the drawing test. It steps the helpers after noting the
// call, so the info text is drawn inside the overlay part of the frame.
void overlayStep() {
  drawOrder().push_back("overlay");
  HelpersFrameStep();
}

class InfoTextsTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    manager = std::make_unique<helper_mgr_c>();
  }
  void TearDown() override {
    manager.reset();
    // The hook is a global; left set, it would step helpers in frames drawn after this fixture's
    // manager is gone.
    g_interfaceOverlayStep = nullptr;
    FormsTest::TearDown();
  }
  // The info texts newest first as "key:y" words.
  std::string lines() const {
    std::string s;
    for (helper_c* h = manager->head; h; h = h->next) {
      auto* t = dynamic_cast<helper_screen_info_text_c*>(h);
      // A text that handed its content to an older helper waits in the list at x -100 until the
      // next update; skipping it leaves the visible lines.
      if (!t || t->x < 0) continue;
      std::string key;
      for (char16_t c : t->key.view()) key += static_cast<char>(c);
      s += key + ":" + std::to_string(t->y) + " ";
    }
    return s;
  }
  static void step(float seconds) {
    // Setting the frame time by hand ages the texts by an exact amount; the step runs inside a
    // scene because it also draws.
    g_renderDevice.frameDt = seconds;
    g_device->BeginScene();
    HelpersFrameStep();
    g_device->EndScene();
  }

  std::unique_ptr<helper_mgr_c> manager;
};

TEST_F(InfoTextsTest, LinesStackReplaceAndCloseTheGap) {
  for (bool started : {true, false}) {
    SCOPED_TRACE(started);
    SetGameInterfaceStarted(started);
    manager->clear();
    ShowScreenInfoText(u"a", u"one");
    ShowScreenInfoText(u"b", u"two");
    ShowScreenInfoText(u"c", u"three");
    // Lines are 14 apart and the first stands one step below the top: 90 + 14 = 104 once the game
    // has started, 14 before.
    const int top = started ? 90 : 0;
    EXPECT_EQ(lines(), "c:" + std::to_string(top + 42) + " b:" + std::to_string(top + 28) + " a:" +
                           std::to_string(top + 14) + " ");
    EXPECT_EQ(static_cast<helper_screen_info_text_c*>(manager->head)->x, 5);
  }
  // "a" at 104, "b" at 118, "c" at 132 (the game has not started in this pass: 14, 28, 42).
  step(3.0f);
  // The key "b" is in use, so the new helper at the head passes its text to the one already
  // holding the line. That line starts again at 5 s, while "a" and "c" have 2 s left.
  ShowScreenInfoText(u"b", u"again");
  auto* replacing = static_cast<helper_screen_info_text_c*>(manager->head);
  EXPECT_EQ(replacing->x, -100);
  auto* second = replacing->replacedBy;
  ASSERT_NE(second, replacing);
  EXPECT_EQ(second->text.view(), u"again");
  EXPECT_FLOAT_EQ(second->timeLeft, 5.0f);
  EXPECT_EQ(lines(), "c:42 b:28 a:14 ");  // no fourth line
  SafePtr<helper_c> gone(replacing);
  step(0.5f);
  EXPECT_EQ(gone.get(), nullptr);  // the replaced text went at the next update
  step(2.0f);                      // "a" and "c" run out (5.5 s); "b" has 2.5 s left
  EXPECT_EQ(lines(), "b:14 ");
}

TEST_F(InfoTextsTest, FirstLineExpiringMovesTheOthersUp) {
  SetGameInterfaceStarted(true);
  ShowScreenInfoText(u"a", u"one");
  step(1.0f);
  ShowScreenInfoText(u"b", u"two");
  ShowScreenInfoText(u"c", u"three");
  EXPECT_EQ(lines(), "c:132 b:118 a:104 ");
  // "a" is now 5.5 s old and gone; "b" and "c" are 4.5 s old and stay, each moving up by 14.
  step(4.5f);
  EXPECT_EQ(lines(), "c:118 b:104 ");
}

TEST_F(InfoTextsTest, ScaleChangeRebuildsTheLinesInPlace) {
  ShowScreenInfoText(u"a", u"one");
  ShowScreenInfoText(u"b", u"two");
  auto* newest = static_cast<helper_screen_info_text_c*>(manager->head);
  const Text* before = newest->line.get();
  configLinks().resetScreenInfoTexts = &ResetScreenInfoTexts;
  Config::global().apply_ui_scale();
  EXPECT_NE(newest->line.get(), before);
  EXPECT_EQ(newest->line->size, (Tvec<short, 2>{800, 20}));
  EXPECT_EQ(lines(), "b:28 a:14 ");
}

TEST_F(InfoTextsTest, DrawsWithTheColourPrefixAboveTheWindowsBelowTheCursor) {
  ShowScreenInfoText(u"k", u"<b>hi");
  auto* t = static_cast<helper_screen_info_text_c*>(manager->head);
  t->color = 0x80FF1002u;  // A 128, R 255, G 16, B 2
  ui_test::addProbe<TreeMark>(&root(), "mark", 0, 0, 10, 10);
  g_interfaceOverlayStep = &overlayStep;
  drawOrder().clear();
  g_renderDevice.frameDt = 0.0f;
  g_device->BeginScene();
  // A batch of immediate drawing still pending: the line flushes it before it draws.
  ImmediateMode& im = GetImmediateMode();
  im.begin(5, true);
  for (int i = 0; i < 4; ++i) im.addVertices(float(i % 2) * 10, float(i / 2) * 10, 0, 1);
  const std::size_t before = draws();
  ui().renderFrame();
  g_device->EndScene();
  EXPECT_EQ(drawOrder(), (std::vector<std::string>{"tree", "overlay"}));
  // Alpha is the top byte of the packed colour but the last number of the tag; the text's own
  // markup follows the prefix.
  EXPECT_EQ(t->line->text.view(), u"<color=255,16,2,128><b>hi");
  EXPECT_EQ(t->line->pos, (Tvec<short, 2>{5, 14}));
  EXPECT_EQ(im.primitive, 0);
  const auto& log = device->reference->currentFrame().draws;
  ASSERT_EQ(draws(), before + 2);
  EXPECT_EQ(log[before].fvf, kImmediateFvf);                         // the pending batch first
  EXPECT_EQ(log[before + 1].textures[0], t->line->texture.texture);  // then the line
  // A text whose content went elsewhere draws nothing.
  t->x = -100;
  EXPECT_FALSE(t->draw());
  t->x = 5;
}

TEST_F(InfoTextsTest, ClearDeletesEveryHelperOnce) {
  ShowScreenInfoText(u"a", u"one");
  ShowScreenInfoText(u"b", u"two");
  SafePtr<helper_c> a(manager->head->next);
  SafePtr<helper_c> b(manager->head);
  a->remove();  // asked twice: deleted once
  a->remove();
  manager->clear();
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_EQ(manager->head, nullptr);
  EXPECT_EQ(manager->doomedCount, 0);
  // The doomed array grows past its first 16 entries.
  for (int i = 0; i < 40; ++i) ShowScreenInfoText(TString<char16_t>(u"k" + std::u16string(1, char16_t(u'a' + i % 26))), u"x");
  // Reading h->next after remove() works because remove() just queues the helper; deletion waits
  // for deleteDoomed. The 14 texts whose keys repeat (40 shown, 26 letters) are helpers of their
  // own too, so 40 are queued.
  for (helper_c* h = manager->head; h; h = h->next) h->remove();
  EXPECT_EQ(manager->doomedCount, 40);
  EXPECT_GE(manager->doomedCapacity, 40);
  manager->deleteDoomed();
  EXPECT_EQ(manager->head, nullptr);
}

}  // namespace
}  // namespace forms_test
