// The hot-key button and its dialog, driven by injected keys, clicks and the fake clock
// through the real message path.
#include "widgets/hotkey.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/window.h"
#include "widgets/tests/test_support.h"

namespace {

using ww_test::pump;

constexpr int kShift = ww::KEY_MOD_SHIFT;

// Every key the button reported, in order.
class Catches : public sig::has_slots {
 public:
  // The signal carries no value, so the slot reads the button's key() while the signal is being
  // emitted. The button pointer therefore has to be set before the slot is connected.
  void caught() { keys.push_back(button->key().value); }
  ww::HotkeyButton* button = nullptr;
  std::vector<int> keys;
};

class HotkeyButtonTest : public ww_test::HostedWidgetTest {
 protected:
  void SetUp() override {
    HostedWidgetTest::SetUp();
    button = new ww::HotkeyButton(0);
    catches.button = button.get();
    button->signalKeyCaught.connect(&catches, &Catches::caught);
    host(button.get());
    plat::setFocus(native());
    pump();
  }
  plat::WindowHandle native() const { return button->impl()->handle(); }
  void key(uint32_t vk, bool down) {
    plat::injectKey(vk, 0, false, down);
    pump();
  }
  // Ticks of the button's timer.
  void ticks(int n) {
    // Each period is advanced and pumped on its own. A single jump over several periods would not
    // deliver one tick per period, and the countdown would come out short.
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(ww::HotkeyButtonImpl::kTimerPeriodMs);
      pump();
    }
  }
  // The clock is declared before useClock, which keeps its address. Members are destroyed in
  // reverse order, so the scope ends while the clock still exists.
  plat::FakeClock clock{1000000};
  plat::ScopedClock useClock{&clock};
  refl::SharedPtr<ww::HotkeyButton> button;
  Catches catches;
};

TEST_F(HotkeyButtonTest, KeysAreCaughtOnKeyDownAndModifiersAloneOnRelease) {
  EXPECT_EQ(button->minimalSize(), ww::Vect2(220, 24));
  // The release of a key pressed before the button saw anything (the one that opened it).
  key('Q', false);
  // A release with no earlier key-down leaves the button unarmed, so nothing is reported.
  EXPECT_TRUE(catches.keys.empty());
  EXPECT_FALSE(button->impl()->armed);

  key(plat::VK_SHIFT, true);
  EXPECT_TRUE(catches.keys.empty());
  key('A', true);
  key('A', true);  // auto-repeat
  key('A', false);
  key(plat::VK_SHIFT, false);
  // 'A' is 0x41 and the Shift bit 0x200, so the first press and its auto-repeat each give 0x241,
  // while the release of A adds nothing. Shift's own release then gives 0x10 | 0x200 = 0x210, even
  // though Shift already took part in a catch.
  EXPECT_EQ(catches.keys, (std::vector<int>{'A' | kShift, 'A' | kShift, int(plat::VK_SHIFT) | kShift}));

  // Shift alone: caught on its release only.
  catches.keys.clear();
  key(plat::VK_SHIFT, true);
  key(plat::VK_SHIFT, false);
  ASSERT_EQ(catches.keys.size(), 1u);
  EXPECT_EQ(catches.keys[0] & 0xFF, int(plat::VK_SHIFT));
  EXPECT_EQ(ww::KeyPress(catches.keys[0]).key(), int(plat::VK_SHIFT));
}

TEST_F(HotkeyButtonTest, SystemKeysAndTheCancelKeyTwice) {
  key(plat::VK_MENU, true);  // Alt alone: no catch on its key-down
  EXPECT_TRUE(catches.keys.empty());
  EXPECT_TRUE(button->impl()->armed);
  key('X', true);
  ASSERT_EQ(catches.keys.size(), 1u);
  // 0x58 for X plus the Alt bit 0x400 gives 0x458. Alt stays held for the next step.
  EXPECT_EQ(catches.keys[0], 'X' | ww::KEY_MOD_ALT);
  catches.keys.clear();
  key(0x03, true);  // Ctrl+Break while Alt is held arrives as a system key
  ASSERT_EQ(catches.keys.size(), 2u);
  EXPECT_EQ(catches.keys[0] & 0xFF, 3);
  EXPECT_EQ(catches.keys[1], catches.keys[0]);
}

TEST_F(HotkeyButtonTest, AClickIsCaughtThirtyTicksAfterItsReleaseUnlessAKeyCameFirst) {
  ww_test::clickOn(native());
  EXPECT_EQ(plat::focusWindow(), native());
  EXPECT_EQ(button->key().key(), int(plat::VK_LBUTTON));
  // key() already names the mouse button at the release, but the signal waits for the countdown:
  // 29 ticks leave it at 1 and the 30th emits.
  EXPECT_EQ(button->impl()->mouseCountdown, 30);
  ticks(29);
  EXPECT_TRUE(catches.keys.empty());
  ticks(1);
  EXPECT_EQ(catches.keys, (std::vector<int>{int(plat::VK_LBUTTON)}));
  ticks(40);
  EXPECT_EQ(catches.keys.size(), 1u);

  // A key within the three seconds wins; the timer then emits nothing.
  catches.keys.clear();
  ww_test::clickOn(native());
  ticks(10);
  key('K', true);
  ticks(30);
  // After ten ticks 20 are left. The key is reported at once and ends the countdown, so the 30
  // ticks that follow, more than were left, add no mouse entry.
  EXPECT_EQ(catches.keys, (std::vector<int>{'K'}));
  EXPECT_EQ(button->impl()->mouseCountdown, 0);
}

TEST_F(HotkeyButtonTest, AButtonReleasedBeforeAnyPressOfItsOwnIsNotCaught) {
  plat::Rect r;
  plat::getClientRect(native(), r);
  plat::Point p{r.width() / 2, r.height() / 2};
  plat::clientToScreen(native(), p);
  plat::injectMouseMove(p);
  plat::injectMouseButton(1, false);
  pump();
  // -1 means that no click was ever counted, unlike the 0 left behind by a finished or cancelled
  // countdown. The 31 ticks below are one more than a real click would need.
  EXPECT_EQ(button->impl()->mouseCountdown, -1);
  ticks(31);
  EXPECT_TRUE(catches.keys.empty());
}

TEST_F(HotkeyButtonTest, TheDialogCatchesEnterAndEscapeAsKeysAndEndsWithOk) {
  for (uint32_t vk : {plat::VK_RETURN, plat::VK_ESCAPE, uint32_t('F')}) {
    refl::SharedPtr<ww::HotkeyDialog> dialog(new ww::HotkeyDialog(button.get(), ww::KeyPress('Z', 0)));
    // The key passed to the constructor is not taken as the result: key() stays 0 until something
    // is caught.
    EXPECT_EQ(dialog->key().value, 0);
    EXPECT_FALSE(dialog->resizeable());
    EXPECT_FALSE(dialog->minimizeable());
    EXPECT_FALSE(dialog->showTitleBar());
    EXPECT_EQ(dialog->buttonBox()->elements().size(), 0u);
    refl::SharedPtr<ww_test::Stepper> stepper(new ww_test::Stepper);
    // The step is queued before showModal(), which does not return until the dialog ends. The
    // handle is looked up inside the step, when the dialog is already running.
    stepper->then([&] {
      plat::setFocus(dialog->button()->impl()->handle());
      ww_test::injectPress(vk);
    });
    EXPECT_EQ(dialog->showModal(), ww::Dialog::RESPONSE_OK) << vk;
    EXPECT_EQ(dialog->key(), ww::KeyPress(int(vk), 0)) << vk;
    // What is left of the press must not reach the dialog of the next round.
    ww_test::dropQueue();
  }
}

TEST_F(HotkeyButtonTest, ClosingTheDialogIsTheCancelResponse) {
  refl::SharedPtr<ww::HotkeyDialog> dialog(new ww::HotkeyDialog(button.get(), ww::KeyPress()));
  refl::SharedPtr<ww_test::Stepper> stepper(new ww_test::Stepper);
  stepper->then([&] { plat::sendMessage(dialog->handle(), plat::WM_CLOSE, 0, 0); });
  EXPECT_EQ(dialog->showModal(), ww::Dialog::RESPONSE_CANCEL);
  EXPECT_EQ(dialog->key().value, 0);
}

}  // namespace
