// The message panel on the fake game clock: its rows, queue and spacing, the centre title,
// the server timers as on-screen info texts, the duel countdown, and the window taking
// itself away when nothing runs. The window is made the way the session makes it.
#include "windows/inventory/message_form.h"

#include <memory>
#include <string>
#include <vector>

#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/info_texts.h"
#include "logic/records/records.h"
#include "render/device/render_device.h"
#include "windows/inventory/tests/inventory_kit.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::message_form_test {
namespace {

using session_test::utf8;

class MessageFormTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    helpers = std::make_unique<helper_mgr_c>();
    addTimer(7, u"Осада через <time> с");
    addTimer(9, u"Событие: <time>");
  }
  void TearDown() override {
    helpers.reset();
    g_renderDevice.frameDt = 0.0f;
    InventoryTest::TearDown();
  }

  void addTimer(std::uint32_t id, const char16_t* text) {
    auto* record = new logic_timer;
    record->id = id;
    record->t = text;
    logic.table(kTableTimers).append(record);
  }

  // The registered panel, made (or shown) as every poster gets it.
  MessageForm* panel() { return dynamic_cast<MessageForm*>(client->showMessageForm()); }
  // The panel when it is still registered and in the tree.
  MessageForm* openPanel() {
    auto* window = dynamic_cast<MessageForm*>(client->findForm("message"));
    return window && window->parent() ? window : nullptr;
  }

  // One frame at the current time.
  void quantNow() {
    g_renderDevice.frameDt = 0.0f;
    if (MessageForm* window = openPanel()) {
      SharedRef<Control> hold(window);
      window->windowQuant();
    }
  }
  // Frames of stepMs until ms passed: the game clock and the frame time move, the panel
  // runs its quant, then the on-screen info texts their frame step.
  void run(int ms, int stepMs = 100) {
    for (int done = 0; done < ms; done += stepMs) {
      advance(stepMs);
      g_renderDevice.frameDt = static_cast<float>(stepMs) / 1000.0f;
      if (MessageForm* window = openPanel()) {
        SharedRef<Control> hold(window);
        window->windowQuant();
      }
      g_device->BeginScene();
      HelpersFrameStep();
      g_device->EndScene();
    }
  }

  // The rows' texts in list order, space separated.
  static std::string rows(MessageForm& window) {
    std::string out;
    for (Control* row = window.getChild<ListBox>("list")->container->firstChild(); row; row = row->nextSibling())
      out += (out.empty() ? "" : " ") + utf8(row->getChild<Text>("text")->text.view());
    return out;
  }
  static Control& title(MessageForm& window) { return *window.getChild<Control>("location"); }
  static Control& duelChild(MessageForm& window, int i) {
    return *window.getChild<Control>("duel")->getChildAt<Control>(i);
  }

  // The text of the on-screen line of a key; "-" when none is on screen.
  std::string infoLine(const char16_t* key) const {
    for (helper_c* h = helpers->head; h; h = h->next) {
      auto* line = dynamic_cast<helper_screen_info_text_c*>(h);
      if (line && line->x >= 0 && line->key.view() == key) return utf8(line->text.view());
    }
    return "-";
  }

  std::unique_ptr<helper_mgr_c> helpers;
};

// Three rows at most, a second between two new rows, the fourth line waiting until the
// first row's fade (1 s in, 3 s shown, 1 s out) has ended; lines keep their order.
TEST_F(MessageFormTest, RowsQueueBehindTheSpacingAndTheRowLimit) {
  MessageForm* window = panel();
  ASSERT_NE(window, nullptr);
  for (const char16_t* line : {u"a", u"b", u"c", u"d"}) port.addMessage(*window, line, MessageForm::kRow);
  EXPECT_EQ(rows(*window), "a");
  struct Step {
    int atMs;
    const char* rows;
    float firstAlpha;  // the first row's content
  };
  const Step steps[] = {{500, "a", 0.5f},      {900, "a", 0.9f},     {1000, "a b", 1.0f},  {2000, "a b c", 1.0f},
                        {4500, "a b c", 0.5f}, {4900, "a b c", 0.1f}, {5000, "b c", 1.0f}, {5100, "b c d", 0.9f}};
  int now = 0;
  for (const Step& s : steps) {
    run(s.atMs - now);
    now = s.atMs;
    SCOPED_TRACE(now);
    EXPECT_EQ(rows(*window), s.rows);
    Control* first = window->getChild<ListBox>("list")->container->firstChild();
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->firstChild()->alpha, s.firstAlpha, 1e-4f);
  }
  EXPECT_TRUE(window->queue.empty());
  // Every row fades away, then the window goes.
  run(5000);
  EXPECT_EQ(rows(*window), "");
  run(100);
  EXPECT_EQ(openPanel(), nullptr);
}

// The title fades in over 1 s, stays 3 s and fades out over 1 s; it stays when the fade
// ends, and the rows are not touched. Kinds other than 0 and 1 do nothing.
TEST_F(MessageFormTest, TitleFadesBesideTheRowsAndOtherKindsDoNothing) {
  MessageForm* window = panel();
  port.addMessage(*window, u"x", MessageForm::kRow);
  port.addMessage(*window, u"y", MessageForm::kRow);
  run(300);
  EXPECT_TRUE(title(*window).flags & Control::hidden);
  port.addMessage(*window, u"Долина <color=255,0,0,255>теней</color>", MessageForm::kTitle);
  EXPECT_FALSE(title(*window).flags & Control::hidden);
  EXPECT_EQ(utf8(title(*window).getChild<Text>("text")->text.view()), "Долина <color=255,0,0,255>теней</color>");
  EXPECT_EQ(rows(*window), "x");
  const struct {
    int afterMs;
    float alpha;
  } steps[] = {{500, 0.5f}, {500, 1.0f}, {3000, 1.0f}, {500, 0.5f}};
  for (const auto& s : steps) {
    run(s.afterMs);
    EXPECT_NEAR(title(*window).alpha, s.alpha, 1e-4f);
  }
  EXPECT_EQ(rows(*window), "x y");
  EXPECT_EQ(window->queue.size(), 0u);
  run(600);
  EXPECT_FALSE(title(*window).flags & Control::hidden);

  // Kind 2: no row, no queue, no title; with nothing running the window goes.
  run(600);
  ASSERT_EQ(openPanel(), window);
  EXPECT_EQ(rows(*window), "");
  const std::size_t fades = window->fades.size();
  port.addMessage(*window, u"z", 2);
  EXPECT_EQ(rows(*window), "");
  EXPECT_TRUE(window->queue.empty());
  EXPECT_EQ(window->fades.size(), fades);
  run(100);
  EXPECT_EQ(openPanel(), nullptr);
}

// A shown timer counts the frame time down and posts its text under its id with the
// seconds rounded to nearest, ties to even.
TEST_F(MessageFormTest, TimerLinesRoundTheSecondsTiesToEven) {
  const struct {
    std::uint32_t seconds;
    int frameMs;
    const char* line;
  } cases[] = {{13, 600, "Осада через 12 с"}, {13, 500, "Осада через 12 с"}, {14, 500, "Осада через 14 с"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MessageForm* window = panel();
    port.setMessageTimer(*window, 7, 1, c.seconds);
    run(c.frameMs, c.frameMs);
    EXPECT_EQ(infoLine(u"7"), c.line);
    ASSERT_EQ(window->timers.size(), 1u);
    EXPECT_FLOAT_EQ(window->timers[0].seconds, static_cast<float>(c.seconds) - static_cast<float>(c.frameMs) / 1000.0f);
    port.setMessageTimer(*window, 7, 1, 0);  // removed
    EXPECT_TRUE(window->timers.empty());
    run(5000);
  }
}

// Seconds 0 removes a listed timer, whose line goes 5 s after its last refresh; a timer
// not shown neither posts nor counts down and keeps the window open; an id the table
// lacks is ignored; one it holds is added even with 0 seconds and then shown once.
TEST_F(MessageFormTest, TimersAddUpdateRemoveAndHide) {
  MessageForm* window = panel();
  port.setMessageTimer(*window, 7, 1, 100);
  port.setMessageTimer(*window, 9, 0, 30);
  port.setMessageTimer(*window, 1234, 1, 10);
  ASSERT_EQ(window->timers.size(), 2u);
  run(1000);
  EXPECT_EQ(infoLine(u"7"), "Осада через 99 с");
  EXPECT_EQ(infoLine(u"9"), "-");
  EXPECT_FLOAT_EQ(window->timers[1].seconds, 30.0f);

  port.setMessageTimer(*window, 7, 1, 50);  // an update
  run(100);
  EXPECT_EQ(infoLine(u"7"), "Осада через 50 с");
  port.setMessageTimer(*window, 7, 1, 0);
  ASSERT_EQ(window->timers.size(), 1u);
  EXPECT_EQ(window->timers[0].record->id, 9u);
  run(4700);
  EXPECT_EQ(infoLine(u"7"), "Осада через 50 с");
  run(300);
  EXPECT_EQ(infoLine(u"7"), "-");
  // The hidden timer still holds the window.
  EXPECT_EQ(openPanel(), window);

  port.setMessageTimer(*window, 9, 1, 0);  // listed: removed
  port.setMessageTimer(*window, 7, 1, 0);  // not listed, in the table: added with 0 s
  ASSERT_EQ(window->timers.size(), 1u);
  EXPECT_EQ(window->timers[0].record->id, 7u);
  run(100);
  EXPECT_EQ(infoLine(u"7"), "Осада через 0 с");
  EXPECT_TRUE(window->timers.empty());
  run(100);
  EXPECT_EQ(openPanel(), nullptr);
}

// An 8 s duel wait: four children of 2 s each, a quarter of each fading in and a quarter
// fading out, then the duel panel hidden and the window gone.
TEST_F(MessageFormTest, DuelCountdownStepsThroughFourChildren) {
  MessageForm* window = panel();
  port.setDuelCountdown(*window, 8.0f * 0.25f, -1);
  quantNow();
  struct Step {
    int atMs;
    int shown;  // the one visible child, -1 none
    float alpha;
    bool panelShown;
  };
  const Step steps[] = {{0, 0, 0.0f, true},    {250, 0, 0.5f, true},  {600, 0, 1.0f, true},  {1750, 0, 0.5f, true},
                        {2000, 1, 0.0f, true}, {2250, 1, 0.5f, true}, {4000, 2, 0.0f, true}, {6000, 3, 0.0f, true},
                        {7500, 3, 1.0f, true}, {7950, 3, 0.1f, true}, {8000, -1, 0.0f, false}};
  int now = 0;
  for (const Step& s : steps) {
    run(s.atMs - now, 50);
    now = s.atMs;
    SCOPED_TRACE(now);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(!(duelChild(*window, i).flags & Control::hidden), i == s.shown) << i;
    if (s.shown >= 0) {
      EXPECT_NEAR(duelChild(*window, s.shown).alpha, s.alpha, 1e-4f);
    }
    EXPECT_EQ(!(window->getChild<Control>("duel")->flags & Control::hidden), s.panelShown);
  }
  EXPECT_EQ(window->duelStepSeconds, 0.0f);
  run(100);
  EXPECT_EQ(openPanel(), nullptr);
}

// The duel error in the middle hides the child and the panel at once; a countdown started
// again right after begins with its first child at once, though the stopped step had not
// run out.
TEST_F(MessageFormTest, StoppedCountdownHidesAtOnceAndRestartsFromTheFirstChild) {
  MessageForm* window = panel();
  port.setDuelCountdown(*window, 2.0f, -1);
  quantNow();
  run(3000);
  ASSERT_FALSE(duelChild(*window, 1).flags & Control::hidden);
  port.clearDuelPanel(*window);
  EXPECT_TRUE(duelChild(*window, 1).flags & Control::hidden);
  EXPECT_TRUE(window->getChild<Control>("duel")->flags & Control::hidden);
  EXPECT_EQ(window->duelStepSeconds, 0.0f);

  port.setDuelCountdown(*window, 2.0f, -1);
  run(100);
  EXPECT_FALSE(duelChild(*window, 0).flags & Control::hidden);
  EXPECT_TRUE(duelChild(*window, 1).flags & Control::hidden);
  EXPECT_FALSE(window->getChild<Control>("duel")->flags & Control::hidden);
  port.clearDuelPanel(*window);
  run(100);
  EXPECT_EQ(openPanel(), nullptr);
  // The next post makes a new window.
  MessageForm* again = panel();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(openPanel(), again);
}

}  // namespace
}  // namespace inventory_test::message_form_test
