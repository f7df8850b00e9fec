/*
 * Drives one input module with hand-made key and mouse records and checks both things it produces:
 * the active state of each action, read at once, and the queued events, read after they have gone
 * out on the bus. A test presses and releases codes, then calls the fixture's drain, which sends
 * the queue and returns what the log receiver saw, in order. State and events are checked
 * separately because they can differ: an action can be active without a report, and a full queue
 * loses events but not state. The expected values rest on the default binding table, which one
 * test spells out in full.
 */
#include "app/input/input_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/events/input_services.h"
#include "app/modules/messenger.h"
#include "platform/window.h"

namespace {

// Scan codes used below.
constexpr int kA = 30, kZ = 44, kQ = 16, kE = 18, kF3 = 61, kOne = 2, kTab = 15;

struct action_event {
  int action;
  int state;
  bool operator==(const action_event&) const = default;
};
// Lets a failed comparison print readable events, such as G_PL_ROTLEFT+ for active and
// G_PL_ROTLEFT- for inactive. A number outside the action range prints as G_CAM_GAME_NORTH,
// because action_name falls back to that name.
std::ostream& operator<<(std::ostream& os, const action_event& e) {
  return os << module_input_c::action_name(e.action) << (e.state ? "+" : "-");
}
using events = std::vector<action_event>;

// Records every bus message 3 and answers with the answer queued for its action.
class action_log : public gmessage_receiver_c {
 public:
  action_log() : gmessage_receiver_c(gmsg_input) {}
  std::uint32_t handle(gmessage_param_s& param) override {
    const auto e = param.get<input_event_s>();
    seen.push_back({e.action, e.state});
    // The answer is given only for the chosen action in the chosen state. With the default
    // answer_action of -1 no real action matches, so every event is answered with 0.
    return e.action == answer_action && e.state == answer_state ? answer : 0;
  }
  events seen;
  int answer_action = -1;
  int answer_state = 1;
  std::uint32_t answer = 0;
};

// Gives each test a fresh module with the default bindings. Member order matters: the module list
// and the bus are built before the receiver and the input module, and are destroyed after them.
class InputModule : public testing::Test {
 protected:
  // The injected key state lives outside the fixture, so it is reset on both sides of a test;
  // otherwise a key set as down in one test could reach the next.
  void SetUp() override { injected_input().reset(); }
  void TearDown() override { injected_input().reset(); }

  // The record holds the window, the key code and 1 for down or 0 for up. The result of key_event
  // is passed on, so a test can tell a key taken by the interceptor (1) from one that changed an
  // action.
  std::uint32_t press(int code) { return input_.key_event(sevt_key_s{nullptr, std::uint32_t(code), 1}); }
  std::uint32_t release(int code) { return input_.key_event(sevt_key_s{nullptr, std::uint32_t(code), 0}); }
  // The events queued since the last call, as the frame sends them.
  events drain() {
    // The log keeps growing across sends, so it is cleared first to return only this batch. The
    // skip answer of drain_events is dropped here; a test that needs it calls drain_events itself
    // and clears the log by hand.
    log_.seen.clear();
    input_.drain_events();
    return log_.seen;
  }

  basemodule_list_c modules_;
  gmessenger_c bus_;
  action_log log_;
  module_input_c input_;
};

TEST_F(InputModule, ActionNames) {
  EXPECT_STREQ(module_input_c::action_name(G_PL_SKILL1), "G_PL_SKILL1");
  EXPECT_STREQ(module_input_c::action_name(G_PL_SKILL24), "G_PL_SKILL24");
  EXPECT_STREQ(module_input_c::action_name(G_PL_SKILL_REST), "G_PL_SKILL_REST");
  EXPECT_STREQ(module_input_c::action_name(A_SCREENSHOT), "A_SCREENSHOT");
  EXPECT_STREQ(module_input_c::action_name(53), "G_DBG_SHOW_STATS_PLAYERS");
  // An action number out of range gives the name of action 0 and not null, so the name alone does
  // not show that the number was wrong. 54 is the first number past the end.
  for (int outside : {0, -1, 54, 1000}) EXPECT_STREQ(module_input_c::action_name(outside), "G_CAM_GAME_NORTH");
  EXPECT_EQ(module_input_c::instance(), &input_);
  EXPECT_EQ(input_.id(), 4);
}

TEST_F(InputModule, DefaultBindings) {
  struct Case {
    // Skill rows count from the first action of their group: G_PL_SKILL1 + 9 is the tenth skill,
    // on code 11 (the 0 key), and G_PL_SKILL13 + 11 is G_PL_SKILL24, on code 13 with either Alt
    // (238).
    int action, which, key, m1, m2, m3;
  } cases[] = {
      {G_CAM_GAME_NOLIMIT, 0, 33, 46, 68, 0},  {G_PL_PICK_ITEM, 1, kZ, 0, 0, 0},
      {G_PL_SKILL1 + 9, 0, 11, 0, 0, 0},        {G_PL_SKILL13 + 11, 0, 13, 238, 0, 0},
      {G_PL_TOGGLE_UI, 0, 57, 239, 249, 0},     {G_PL_TOGGLE_UI, 1, kZ, 238, 0, 0},
      {G_PL_ENTER, 0, 242, 0, 0, 0},            {G_FULLSCREEN, 0, 28, 238, 0, 0},
      {G_CHATTYPE, 0, kTab, 239, 0, 0},         {A_SCREENSHOT, 0, 183, 0, 0, 0},
      {G_DBG_SHOW_STATS_PLAYERS, 0, kF3, 29, 0, 0},
  };
  for (const Case& c : cases) {
    int k, m1, m2, m3;
    ASSERT_TRUE(input_.get_binding(c.which, c.action, k, m1, m2, m3)) << c.action;
    EXPECT_EQ((std::vector<int>{k, m1, m2, m3}), (std::vector<int>{c.key, c.m1, c.m2, c.m3})) << c.action;
  }
  int k, m1, m2, m3;
  EXPECT_FALSE(input_.get_binding(1, G_PL_ESCAPE, k, m1, m2, m3));
  // A slot of -1 asks about both slots, so the primary binding alone makes it true while slot 1 is
  // still unbound.
  EXPECT_TRUE(input_.is_bound(G_PL_ESCAPE, -1));
  EXPECT_FALSE(input_.is_bound(G_PL_ESCAPE, 1));
}

// Every action's name and both default bindings, written out from the binding table
// (key, then the modifiers in slot order; an empty row is unbound).
TEST_F(InputModule, EveryActionNameAndDefaultBinding) {
  struct Row {
    const char* name;
    std::vector<int> primary, secondary;
  };
  const Row rows[input_action_count] = {
      {"G_CAM_GAME_NORTH", {232}, {}},
      {"G_CAM_GAME_ROTATE", {231}, {}},
      {"G_CAM_GAME_NOLIMIT", {33, 46, 68}, {}},
      {"G_PL_LMB", {230}, {}},
      {"G_PL_RMB", {231}, {}},
      {"G_PL_ROTLEFT", {30}, {}},
      {"G_PL_ROTRITE", {32}, {}},
      {"G_PL_PICK_ITEM", {57}, {44}},
      {"G_PL_SKILL1", {2}, {}},
      {"G_PL_SKILL2", {3}, {}},
      {"G_PL_SKILL3", {4}, {}},
      {"G_PL_SKILL4", {5}, {}},
      {"G_PL_SKILL5", {6}, {}},
      {"G_PL_SKILL6", {7}, {}},
      {"G_PL_SKILL7", {8}, {}},
      {"G_PL_SKILL8", {9}, {}},
      {"G_PL_SKILL9", {10}, {}},
      {"G_PL_SKILL10", {11}, {}},
      {"G_PL_SKILL11", {12}, {}},
      {"G_PL_SKILL12", {13}, {}},
      {"G_PL_SKILL13", {2, 238}, {}},
      {"G_PL_SKILL14", {3, 238}, {}},
      {"G_PL_SKILL15", {4, 238}, {}},
      {"G_PL_SKILL16", {5, 238}, {}},
      {"G_PL_SKILL17", {6, 238}, {}},
      {"G_PL_SKILL18", {7, 238}, {}},
      {"G_PL_SKILL19", {8, 238}, {}},
      {"G_PL_SKILL20", {9, 238}, {}},
      {"G_PL_SKILL21", {10, 238}, {}},
      {"G_PL_SKILL22", {11, 238}, {}},
      {"G_PL_SKILL23", {12, 238}, {}},
      {"G_PL_SKILL24", {13, 238}, {}},
      {"G_PL_SKILL_REST", {210}, {}},
      {"G_PL_TOGGLE_UI", {57, 239, 249}, {44, 238}},
      {"G_PL_TOGGLE_BAG", {48}, {23}},
      {"G_PL_TOGGLE_EQUIP", {46}, {}},
      {"G_PL_TOGGLE_ABILITIES", {37}, {}},
      {"G_PL_TOGGLE_MAP", {50}, {16}},
      {"G_PL_TOGGLE_PVP", {25}, {}},
      {"G_PL_TOGGLE_OPTIONS", {24}, {}},
      {"G_PL_TOGGLE_GUILD", {34}, {}},
      {"G_PL_TOGGLE_BUDDY", {33}, {}},
      {"G_PL_TOGGLE_SHOP", {31}, {}},
      {"G_PL_ESCAPE", {1}, {}},
      {"G_PL_RESET_TARGET", {41}, {}},
      {"G_PL_ENTER", {242}, {}},
      {"G_FULLSCREEN", {28, 238}, {}},
      {"G_CHATTYPE", {15, 239}, {}},
      {"A_SCREENSHOT", {183}, {}},
      {"A_SEND_BUG", {18, 238}, {}},
      {"G_MOVE_TO_CURSOR", {16, 239}, {}},
      {"G_RESURRECT", {19, 239}, {}},
      {"G_ITEM_SHOP", {31, 239}, {}},
      {"G_DBG_SHOW_STATS_PLAYERS", {61, 29}, {}},
  };
  for (int a = 0; a < input_action_count; ++a) {
    EXPECT_STREQ(module_input_c::action_name(a), rows[a].name) << a;
    for (int which = 0; which < 2; ++which) {
      const std::vector<int>& want = which == 0 ? rows[a].primary : rows[a].secondary;
      int k, m1, m2, m3;
      const bool bound = input_.get_binding(which, a, k, m1, m2, m3);
      EXPECT_EQ(bound, !want.empty()) << rows[a].name << " slot " << which;
      std::vector<int> got;
      // The four values are read even when get_binding returned false. An unbound slot therefore
      // matches its empty row only if the call stores 0 in all four outputs in that case too.
      for (int code : {k, m1, m2, m3})
        if (code != 0) got.push_back(code);
      EXPECT_EQ(got, want) << rows[a].name << " slot " << which;
    }
  }
}

TEST_F(InputModule, RightButtonDrivesTwoActions) {
  // The right button's code 231 is the primary key of both actions. Neither has modifiers, so
  // neither chord is longer and both become active, reported in action order.
  sevt_mouse_s m{plat::WM_RBUTTONDOWN, 0, 5, 5};
  EXPECT_EQ(input_.mouse_event(m), sevt_consumed);
  EXPECT_TRUE(input_.is_action_active(G_CAM_GAME_ROTATE));
  EXPECT_TRUE(input_.is_action_active(G_PL_RMB));
  m.message = plat::WM_RBUTTONUP;
  input_.mouse_event(m);
  EXPECT_EQ(drain(), (events{{G_CAM_GAME_ROTATE, 1}, {G_PL_RMB, 1}, {G_CAM_GAME_ROTATE, 0}, {G_PL_RMB, 0}}));
  m.message = plat::WM_MOUSEMOVE;
  EXPECT_EQ(input_.mouse_event(m), 0u);
}

TEST_F(InputModule, LongerChordOnTheSameKeySuppressesTheShorter) {
  // The chord is bound to the generic Ctrl (239) and Shift (249), so left Ctrl and right Shift
  // both count. It has two modifiers against none for G_PL_PICK_ITEM on the same key, and the
  // binding with more modifiers wins.
  press(key_lctrl);
  press(key_rshift);
  EXPECT_EQ(press(key_space), sevt_consumed);
  EXPECT_TRUE(input_.is_action_active(G_PL_TOGGLE_UI));
  EXPECT_FALSE(input_.is_action_active(G_PL_PICK_ITEM));
  EXPECT_EQ(drain(), (events{{G_PL_TOGGLE_UI, 1}}));

  release(key_lctrl);
  EXPECT_EQ(drain(), (events{{G_PL_TOGGLE_UI, 0}}));
  EXPECT_TRUE(input_.is_action_active(G_PL_PICK_ITEM));  // now unsuppressed, but not reported
  // Space's list is looked at again only by its own release.
  release(key_space);
  // The inactive event arrives although no active event was ever sent for this action, so a
  // receiver of message 3 must cope with an unpaired 0.
  EXPECT_EQ(drain(), (events{{G_PL_PICK_ITEM, 0}}));
}

TEST_F(InputModule, AltEnterAltDigitsAndPadEnter) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // pressed in order, released in reverse
    events pressed;         // events of the presses
  } cases[] = {
      {"Alt + main Enter switches full screen and is no Enter", {key_lalt, key_enter}, {{G_FULLSCREEN, 1}}},
      {"right Alt + main Enter", {key_ralt, key_enter}, {{G_FULLSCREEN, 1}}},
      {"main Enter alone", {key_enter}, {{G_PL_ENTER, 1}}},
      {"Alt + 1 is the second skill row", {key_lalt, kOne}, {{G_PL_SKILL13, 1}}},
      {"right Alt counts as Alt", {key_ralt, kOne}, {{G_PL_SKILL13, 1}}},
      {"1 alone", {kOne}, {{G_PL_SKILL1, 1}}},
      {"Alt + Pad Enter is no full-screen chord", {key_lalt, key_pad_enter}, {{G_PL_ENTER, 1}}},
      {"Pad Enter alone", {key_pad_enter}, {{G_PL_ENTER, 1}}},
  };
  for (const Case& c : cases) {
    for (int k : c.keys) press(k);
    EXPECT_EQ(drain(), c.pressed) << c.what;
    // Releasing in reverse lets go of the main key while Alt is still down. With Alt released
    // first, the shorter binding on the same key would lose its suppression in between.
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) release(*it);
    drain();
    // All rows run on the same module, so a row that left an action active would spoil the next
    // one.
    for (int a = 0; a < input_action_count; ++a) EXPECT_FALSE(input_.is_action_active(a)) << c.what << " " << a;
  }
}

// Enter's binding sits on the generic code of either Enter, full screen's on the main
// Enter: the longer chord on the physical key suppresses the shorter on its generic code.
TEST_F(InputModule, AltEnterHeldIsNoEnterUntilPressedAgainAlone) {
  press(key_lalt);
  press(key_enter);
  // A repeated press of a held key must not queue a second active event; the drain below finds a
  // single pair.
  press(key_enter);  // the key's repeat
  EXPECT_TRUE(input_.is_action_active(G_FULLSCREEN));
  EXPECT_FALSE(input_.is_action_active(G_PL_ENTER));
  release(key_enter);
  EXPECT_EQ(drain(), (events{{G_FULLSCREEN, 1}, {G_FULLSCREEN, 0}}));

  press(key_enter);  // Alt still down: full screen again, still no Enter
  release(key_lalt);
  EXPECT_EQ(drain(), (events{{G_FULLSCREEN, 1}, {G_FULLSCREEN, 0}}));
  release(key_enter);
  // Throws away whatever the release queued, so that the next check sees only the press of Enter
  // without Alt.
  drain();
  press(key_enter);
  EXPECT_EQ(drain(), (events{{G_PL_ENTER, 1}}));
  release(key_enter);
  EXPECT_EQ(drain(), (events{{G_PL_ENTER, 0}}));
}

TEST_F(InputModule, WheelNotchesArePressReleasePairs) {
  // No default binding uses the wheel, so the two wheel codes go into secondary slots that are
  // empty by default.
  input_.set_binding(key_wheel_down, G_PL_ROTLEFT, 1, 0, 0, 0);
  input_.set_binding(key_wheel_up, G_PL_ROTRITE, 1, 0, 0, 0);
  struct Case {
    int delta;
    int action;
    // One notch is a delta of 120, and part of a notch counts as a whole one: 30 gives 1 pair and
    // 180 gives 2. The count stops at 10, so 2400, which is 20 notches, gives 10 pairs. Those 20
    // events still fit in the queue, which is emptied after each row.
    int pairs;
  } cases[] = {{-360, G_PL_ROTLEFT, 3}, {120, G_PL_ROTRITE, 1}, {30, G_PL_ROTRITE, 1},
               {-1, G_PL_ROTLEFT, 1},   {180, G_PL_ROTRITE, 2}, {2400, G_PL_ROTRITE, 10},
               {-30000, G_PL_ROTLEFT, 10}, {0, G_PL_ROTLEFT, 0}};
  for (const Case& c : cases) {
    // The delta is a signed 16-bit number in the high word of wparam: -360 is 0xFE98 and becomes
    // 0xFE980000.
    const std::uint32_t wparam = std::uint32_t(std::uint16_t(std::int16_t(c.delta))) << 16;
    input_.mouse_event(sevt_mouse_s{plat::WM_MOUSEWHEEL, wparam, 0, 0});
    events expected;
    for (int i = 0; i < c.pairs; ++i) {
      expected.push_back({c.action, 1});
      expected.push_back({c.action, 0});
    }
    EXPECT_EQ(drain(), expected) << c.delta;
  }
}

TEST_F(InputModule, MouseButtonsAndTheWindowUnderThePoint) {
  struct Case {
    std::uint32_t down, up, wparam;
    int code;
  } cases[] = {{plat::WM_LBUTTONDOWN, plat::WM_LBUTTONUP, 0, key_mouse_left},
               {plat::WM_MBUTTONDOWN, plat::WM_MBUTTONUP, 0, key_mouse_middle},
               {plat::WM_XBUTTONDOWN, plat::WM_XBUTTONUP, 1u << 16, key_mouse_4},
               {plat::WM_XBUTTONDOWN, plat::WM_XBUTTONUP, 2u << 16, key_mouse_5}};
  for (const Case& c : cases) {
    // Each row overwrites the same secondary slot, so the action follows only the button under
    // test, besides its default primary key.
    input_.set_binding(c.code, G_PL_SKILL_REST, 1, 0, 0, 0);
    input_.mouse_event(sevt_mouse_s{c.down, c.wparam, 1, 2});
    EXPECT_TRUE(input_.is_action_active(G_PL_SKILL_REST)) << c.code;
    input_.mouse_event(sevt_mouse_s{c.up, c.wparam, 1, 2});
    EXPECT_FALSE(input_.is_action_active(G_PL_SKILL_REST)) << c.code;
  }
  // The key record of a mouse event names the window under the point.
  struct spy : input_services_c {
    bool key_down(int) override { return false; }
    plat::WindowHandle window_from_point(plat::Point p) override {
      asked = p;
      return nullptr;
    }
    void minimize_window(plat::WindowHandle) override {}
    void toggle_desktop() override {}
    // Starts at a point the test never sends, so a lookup that did not happen fails the
    // comparison.
    plat::Point asked{-1, -1};
  } s;
  set_input_services(&s);
  input_.mouse_event(sevt_mouse_s{plat::WM_LBUTTONDOWN, 0, 300, 400});
  // The spy is a local object, so it has to be taken out again before the test returns and leaves
  // a dangling pointer behind.
  set_input_services(nullptr);
  EXPECT_EQ(s.asked, (plat::Point{300, 400}));
}

TEST_F(InputModule, DisabledGameActionsLeaveOnlyScreenshotAndBugReport) {
  input_.enable_action(false);
  // The casts give the list a single element type; enumerators mixed with int constants would not
  // compile here.
  for (int k : {int(key_esc), int(key_space), kOne, kA}) {
    press(k);
    release(k);
  }
  EXPECT_EQ(drain(), events{});
  press(key_print_screen);
  release(key_print_screen);
  press(key_lalt);
  press(kE);
  // Only the two names starting with "A_" survive the switch. Alt by itself queues nothing, as it
  // is just the modifier of the bug report chord.
  EXPECT_EQ(drain(), (events{{A_SCREENSHOT, 1}, {A_SCREENSHOT, 0}, {A_SEND_BUG, 1}}));
  release(kE);
  release(key_lalt);
  drain();

  input_.enable_action(true);
  press(key_esc);
  EXPECT_EQ(drain(), (events{{G_PL_ESCAPE, 1}}));
}

TEST_F(InputModule, ChordCaptureOrdersKeysThenModifiers) {
  struct Case {
    const char* what;
    std::vector<int> pressed;
    std::vector<int> chord;
    // Such a row skips the check for a running capture and the closing release, because its last
    // press has already finished the chord.
    bool four = false;  // the fourth key ends the capture on its press
  } cases[] = {
      {"left Ctrl then Q", {key_lctrl, kQ}, {kQ, key_ctrl, 0, 0}},
      {"both Ctrl keys stay as they are", {key_rctrl, key_lctrl, kA}, {kA, key_lctrl, key_rctrl, 0}},
      {"modifier order: Ctrl, Alt, Shift, Windows", {key_rwin, key_lshift, key_ralt, key_lctrl},
       {key_ctrl, key_alt, key_shift, key_win}, true},
      {"keys by code first", {kZ, key_lalt, kA}, {kA, kZ, key_alt, 0}},
      {"Esc, Enter and the left and right buttons are not captured",
       {key_esc, key_enter, key_pad_enter, key_mouse_left, key_mouse_right, kQ}, {kQ, 0, 0, 0}},
      {"a repeated press is captured once", {kA, kA, kQ}, {kQ, kA, 0, 0}},
  };
  for (const Case& c : cases) {
    input_.begin_capture();
    // Every press is taken during a capture, including Esc, Enter and the two main buttons, which
    // are kept from the bindings but not added to the chord.
    for (int k : c.pressed) EXPECT_EQ(press(k), 1u) << c.what;
    int k1, k2, k3, k4;
    if (!c.four) {
      EXPECT_FALSE(input_.get_captured_chord(k1, k2, k3, k4)) << c.what;  // still capturing
      EXPECT_EQ(release(c.pressed.back()), 1u) << c.what;                  // the first release ends it
    }
    EXPECT_FALSE(input_.capturing());
    ASSERT_TRUE(input_.get_captured_chord(k1, k2, k3, k4)) << c.what;
    EXPECT_EQ((std::vector<int>{k1, k2, k3, k4}), c.chord) << c.what;
    // The capture is over, so these releases go to the bindings. They queue nothing, since the
    // matching presses never got there.
    for (int k : c.pressed) release(k);
  }
  EXPECT_EQ(drain(), events{});  // nothing captured reached the bindings

  // Four keys end the capture at once; a release with nothing captured goes on.
  input_.begin_capture();
  for (int k : {kA, kQ, kZ}) press(k);
  EXPECT_TRUE(input_.capturing());
  press(kE);
  EXPECT_FALSE(input_.capturing());
  input_.begin_capture();
  // A key held since before the capture may be released during it. With nothing captured yet, that
  // release is passed on (0) and must not end the capture with an empty chord.
  EXPECT_EQ(release(kA), 0u);
  EXPECT_TRUE(input_.capturing());
  EXPECT_EQ(press(key_esc), 1u);
  EXPECT_TRUE(input_.capturing());
  // This capture never finished. Capturing means just that an interceptor is set, so clearing it
  // ends the capture.
  input_.set_interceptor(nullptr, nullptr);
}

TEST_F(InputModule, FullRingDropsNewEventsAndStateStaysRight) {
  for (int i = 0; i < 20; ++i) {
    press(kA);
    release(kA);
  }
  // Equal read and write positions mean an empty ring, so only 31 of the 32 places can be used.
  // The loop makes 40 events, of which the first 31 stay and the last 9 are dropped.
  EXPECT_EQ(input_.pending_events(), 31);
  const events seen = drain();
  ASSERT_EQ(seen.size(), 31u);
  // Active events have even indexes, so the last one kept is a press whose release was dropped. A
  // receiver would think the action still active, while is_action_active, which does not depend on
  // the ring, gives the right answer.
  EXPECT_EQ(seen[30], (action_event{G_PL_ROTLEFT, 1}));
  EXPECT_FALSE(input_.is_action_active(G_PL_ROTLEFT));
  press(kA);
  EXPECT_EQ(drain(), (events{{G_PL_ROTLEFT, 1}}));
}

TEST_F(InputModule, DrainAnswersSkipAndTakenPressesReleaseHeldKeys) {
  press(kA);      // G_PL_ROTLEFT
  press(kOne);    // G_PL_SKILL1
  log_.answer_action = G_PL_SKILL1;
  // The stop bit skips the frame but not the rest of the queue, and the handled bit on an active
  // event makes the module let go of all held keys.
  log_.answer = gmsg_handled | gmsg_stop;
  log_.seen.clear();
  EXPECT_TRUE(input_.drain_events());  // bit 1: the frame is skipped
  EXPECT_EQ(log_.seen, (events{{G_PL_ROTLEFT, 1}, {G_PL_SKILL1, 1}}));
  // The taken press released every held key; their releases come next frame.
  EXPECT_FALSE(input_.is_action_active(G_PL_ROTLEFT));
  EXPECT_FALSE(input_.is_action_active(G_PL_SKILL1));
  log_.answer = 0;
  // The held keys are released in order of their codes and not of their presses: 1 has code 2 and
  // comes before A with code 30.
  EXPECT_EQ(drain(), (events{{G_PL_SKILL1, 0}, {G_PL_ROTLEFT, 0}}));  // by key code
  EXPECT_FALSE(input_.drain_events());

  // A taken release does not release anything.
  press(kA);
  drain();
  log_.answer_action = G_PL_ESCAPE;
  log_.answer_state = 0;
  log_.answer = gmsg_handled;
  press(key_esc);
  release(key_esc);
  drain();
  EXPECT_TRUE(input_.is_action_active(G_PL_ROTLEFT));
}

TEST_F(InputModule, DeactivationReleasesEveryHeldKey) {
  // The notice goes through the system event lists, as it would in the running program, and not
  // straight to release_all. The lists are switched on for this and off again afterwards.
  sevt_enable_lists(true);
  press(key_lctrl);
  press(kQ);
  press(kA);
  drain();
  const std::uint8_t inactive = 0, active = 1;
  DispatchSystemEvent(sevt_activate, &active);
  EXPECT_TRUE(input_.is_action_active(G_PL_ROTLEFT));
  DispatchSystemEvent(sevt_activate, &inactive);
  sevt_enable_lists(false);
  for (int a = 0; a < input_action_count; ++a) EXPECT_FALSE(input_.is_action_active(a)) << a;
  events seen = drain();
  // Q alone is also the secondary key of G_PL_TOGGLE_MAP, held back by the longer Ctrl+Q chord.
  // Exactly two events means that undoing the chord did not add a stray one for the map.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), action_event{G_MOVE_TO_CURSOR, 0}), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), action_event{G_PL_ROTLEFT, 0}), seen.end());
}

TEST_F(InputModule, StuckKeyCheckReleasesOneCodePerFrame) {
  press(kA);
  press(kZ);
  // The injected state is indexed by virtual key, hence 'Z' and not the scan code kZ.
  injected_input().set_key_down('Z', true);  // Z is still down, A's release was lost
  drain();
  // Each call checks one code, and the first call checks code 1, so these 29 calls stop just short
  // of A's code 30.
  for (int frame = 1; frame < kA; ++frame) input_.before_frame();
  EXPECT_TRUE(input_.is_action_active(G_PL_ROTLEFT));
  input_.before_frame();  // code 30 is checked
  EXPECT_FALSE(input_.is_action_active(G_PL_ROTLEFT));
  // Brings the total to 256 calls, a full round of the 8-bit counter. Z's code 44 is checked on
  // the way and left alone, because its key is really down.
  for (int frame = kA + 1; frame <= 256; ++frame) input_.before_frame();
  EXPECT_TRUE(input_.is_action_active(G_PL_PICK_ITEM));
  EXPECT_EQ(drain(), (events{{G_PL_ROTLEFT, 0}}));

  // Enter has no virtual key and is never released this way.
  press(key_enter);
  for (int frame = 0; frame < 256; ++frame) input_.before_frame();
  EXPECT_TRUE(input_.is_action_active(G_PL_ENTER));
}

TEST_F(InputModule, MouseDeltaFollowsTheCursorSource) {
  // The cursor source is a plain function pointer, so the lambda cannot capture anything; a static
  // variable can be used without a capture.
  static plat::Point cursor{10, 20};
  input_.set_cursor_source([] { return cursor; });
  // Sets the starting position; the delta of this first call is not checked.
  input_.before_frame();
  cursor = {13, 15};
  input_.before_frame();
  EXPECT_EQ(input_.mouse_dx(), 3);
  EXPECT_EQ(input_.mouse_dy(), -5);
  // The cursor has not moved since the last call, so the delta drops to 0: it covers one frame and
  // does not add up.
  input_.before_frame();
  EXPECT_EQ(input_.mouse_dx(), 0);
}

TEST_F(InputModule, RebindingMovesTheActionToItsNewKeys) {
  input_.set_binding(kQ, G_PL_ESCAPE, 0, key_lshift, 0, 0);
  int k, m1, m2, m3;
  ASSERT_TRUE(input_.get_binding(0, G_PL_ESCAPE, k, m1, m2, m3));
  // set_binding keeps the left Shift code as given and does not widen it to the generic Shift,
  // unlike a captured chord.
  EXPECT_EQ((std::vector<int>{k, m1, m2, m3}), (std::vector<int>{kQ, key_lshift, 0, 0}));
  press(key_esc);
  EXPECT_EQ(drain(), events{});
  press(key_lshift);
  press(kQ);
  EXPECT_EQ(drain(), (events{{G_PL_ESCAPE, 1}}));
  release(kQ);
  release(key_lshift);
  release(key_esc);
  drain();

  // A binding replaced while its key is held does not stay active.
  press(kA);
  input_.set_binding(kZ, G_PL_ROTLEFT, 0, 0, 0, 0);
  EXPECT_FALSE(input_.is_action_active(G_PL_ROTLEFT));
  input_.unbind(G_PL_ROTLEFT, -1);
  EXPECT_FALSE(input_.is_bound(G_PL_ROTLEFT, -1));
  EXPECT_FALSE(input_.get_binding(0, G_PL_ROTLEFT, k, m1, m2, m3));
  // A was bound to this action only, so its list must be empty once the old record is unlinked; a
  // record left behind would still react to the key.
  EXPECT_EQ(input_.key_list(kA), nullptr);
}

TEST_F(InputModule, VirtualKeysForTheStuckKeyCheck) {
  struct Case {
    int code, vk;
  } cases[] = {{1, vkey::escape}, {2, '1'}, {11, '0'}, {16, 'Q'}, {28, 0}, {29, vkey::lcontrol}, {41, vkey::oem_3},
               {57, vkey::space}, {59, vkey::f1}, {87, vkey::f1 + 10}, {156, 0}, {157, vkey::rcontrol},
               {181, vkey::divide}, {183, 0}, {184, vkey::rmenu}, {210, vkey::insert}, {219, vkey::lwin},
               {230, vkey::lbutton}, {234, vkey::xbutton2}, {236, 0}, {238, 0}, {242, 0}};
  for (const Case& c : cases) EXPECT_EQ(input_.virtual_key(c.code), c.vk) << c.code;
}

}  // namespace
