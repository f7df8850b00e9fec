/*
 * Drives RoutePumpMessage and TranslateInputMessage with hand-built messages and checks both their
 * answers and what the four key and mouse lists were given. Logging receivers sit on lists 11 to
 * 14 and append each record to global vectors, while the injected input object supplies key states
 * and counts desktop requests. The two functions answer in opposite senses: a consumed message is
 * false from the pump's routing and true from the handler's.
 */
#include "app/events/input_routing.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/events/input_services.h"
#include "app/events/system_events.h"

namespace {

struct key_seen {
  int list;
  plat::WindowHandle window;
  std::uint32_t key;
  std::uint8_t down;
};
struct mouse_seen {
  int list;
  sevt_mouse_s record;
};

std::vector<key_seen> g_keys;
std::vector<mouse_seen> g_mice;

// Adds the number of its own list to each record, so that two loggers can share g_keys and a test
// can still tell them apart. Answers are used up front to back, one per call; an empty queue
// answers 0.
class key_logger : public system_event_receiver_c {
 public:
  explicit key_logger(int list) : system_event_receiver_c(list) {}
  std::uint32_t handle(const void* record) override {
    const auto* k = static_cast<const sevt_key_s*>(record);
    g_keys.push_back({list(), k->window, k->key, k->down});
    // Answers with the answer queued for this call, if any.
    if (answers.empty()) return 0;
    const std::uint32_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void removed() override {}
  std::vector<std::uint32_t> answers;
};

class mouse_logger : public system_event_receiver_c {
 public:
  explicit mouse_logger(int list) : system_event_receiver_c(list) {}
  std::uint32_t handle(const void* record) override {
    g_mice.push_back({list(), *static_cast<const sevt_mouse_s*>(record)});
    return answer;
  }
  void removed() override {}
  std::uint32_t answer = 0;
};

// In these lparams bits 16 to 22 hold the scan code, bit 24 the extended flag, bit 29 the Alt
// state, and bits 30 and 31 are both set on a release. Print Screen's 0x37 is 55, and the extended
// flag adds 128, which gives the code 183 expected below.
constexpr std::intptr_t kPrintScreenUp = std::intptr_t(0xC1370001);  // scan 0x37, extended
constexpr std::intptr_t kF4Down = 0x003E0001;
constexpr std::intptr_t kDDown = 0x00200001;
constexpr std::intptr_t kMUp = std::intptr_t(0xC0320001);
constexpr std::intptr_t kAltDown = 0x20380001;

// The loggers are members, so they join their lists when the fixture is built, before SetUp
// enables dispatching, and leave when it is destroyed after each test.
class InputRouting : public testing::Test {
 protected:
  void SetUp() override {
    g_keys.clear();
    g_mice.clear();
    injected_input().reset();
    sevt_enable_lists(true);
    plat::WindowCreateParams p;
    p.title = u"main";
    p.rect = {100, 50, 740, 530};
    main_ = plat::createWindow(p);
    ASSERT_NE(main_, nullptr);
  }
  void TearDown() override {
    plat::destroyWindow(main_);
    // Empties the message queue, so that a WM_CLOSE or a message from the window's destruction
    // cannot reach the next test.
    plat::Message m;
    while (plat::peekMessage(m)) {
    }
    sevt_enable_lists(false);
    injected_input().reset();
  }
  plat::Message key(std::uint32_t message, std::uintptr_t vk, std::intptr_t lparam) const {
    plat::Message m;
    m.window = main_;
    m.message = message;
    m.wParam = vk;
    m.lParam = lparam;
    return m;
  }
  // Reads the queue to its end rather than stopping at the first match, so a second call reports
  // only a close posted since the first.
  bool close_posted() {
    plat::Message m;
    bool found = false;
    while (plat::peekMessage(m))
      if (m.message == plat::WM_CLOSE && m.window == main_) found = true;
    return found;
  }
  plat::WindowHandle main_ = nullptr;
  key_logger pump_keys_{sevt_pump_key};
  key_logger keys_{sevt_key};
  mouse_logger pump_mouse_{sevt_pump_mouse};
  mouse_logger mouse_{sevt_mouse};
};

TEST_F(InputRouting, PrintScreenBecomesPressAndRelease) {
  // Only a key-up arrives; the list sees a press and a release of code 183.
  EXPECT_TRUE(RoutePumpMessage(key(plat::WM_KEYUP, 0x2C, kPrintScreenUp), main_));
  ASSERT_EQ(g_keys.size(), 2u);
  EXPECT_EQ(g_keys[0].list, sevt_pump_key);
  EXPECT_EQ(g_keys[0].key, 183u);
  EXPECT_EQ(g_keys[0].down, 1);
  EXPECT_EQ(g_keys[1].down, 0);

  // A bit 4 on either call keeps the message from being dispatched.
  for (int which = 0; which < 2; ++which) {
    // The routing makes two list calls per message, so the first queued answer meets the press and
    // the second the release. With which at 0 the press is consumed, with 1 the release, and
    // either is enough.
    pump_keys_.answers = {which == 0 ? sevt_consumed : 0u, which == 1 ? sevt_consumed : 0u};
    EXPECT_FALSE(RoutePumpMessage(key(plat::WM_KEYUP, 0x2C, kPrintScreenUp), main_)) << which;
    keys_.answers = {which == 0 ? sevt_consumed : 0u, which == 1 ? sevt_consumed : 0u};
    EXPECT_TRUE(TranslateInputMessage(main_, plat::WM_KEYDOWN, 0x2C, 0x01370001)) << which;
  }
  g_keys.clear();
  // Both queued answers are used up by now, so the logger answers 0 and the message is not
  // consumed.
  EXPECT_FALSE(TranslateInputMessage(main_, plat::WM_KEYUP, 0x2C, kPrintScreenUp));
  ASSERT_EQ(g_keys.size(), 2u);
  EXPECT_EQ(g_keys[0].list, sevt_key);
  EXPECT_EQ(g_keys[0].window, main_);
}

TEST_F(InputRouting, AltF4ClosesThroughWmCloseAndF4AloneReachesTheLists) {
  // Alt is taken from the injected key state; while it is up, the same message is an ordinary key
  // with code 0x3E = 62.
  EXPECT_TRUE(RoutePumpMessage(key(plat::WM_SYSKEYDOWN, 0x73, kF4Down), main_));
  EXPECT_FALSE(close_posted());
  ASSERT_EQ(g_keys.size(), 1u);
  EXPECT_EQ(g_keys[0].key, 62u);

  g_keys.clear();
  injected_input().set_key_down(vkey::menu, true);
  EXPECT_FALSE(RoutePumpMessage(key(plat::WM_SYSKEYDOWN, 0x73, kF4Down), main_));
  EXPECT_TRUE(close_posted());
  EXPECT_TRUE(TranslateInputMessage(main_, plat::WM_SYSKEYDOWN, 0x73, kF4Down));
  EXPECT_TRUE(close_posted());
  EXPECT_TRUE(g_keys.empty());

  // Its release is an ordinary key; so is Alt itself.
  EXPECT_TRUE(RoutePumpMessage(key(plat::WM_SYSKEYUP, 0x73, kF4Down | std::intptr_t(0xC0000000)), main_));
  EXPECT_TRUE(RoutePumpMessage(key(plat::WM_SYSKEYDOWN, 0x12, kAltDown), main_));
  // Alt is still set down here, yet neither the release of F4 nor Alt's own press posts a close.
  EXPECT_FALSE(close_posted());
  ASSERT_EQ(g_keys.size(), 2u);
  EXPECT_EQ(g_keys[1].key, 56u);
}

TEST_F(InputRouting, WinDAndWinMMinimiseAndToggleTheDesktop) {
  struct Case {
    int win_vk;
    std::uint32_t message;
    std::uintptr_t vk;
    std::intptr_t lparam;
  } cases[] = {
      {vkey::lwin, plat::WM_KEYDOWN, 'D', kDDown},
      {vkey::rwin, plat::WM_KEYUP, 'M', kMUp},
  };
  int toggles = 0;
  for (const Case& c : cases) {
    injected_input().reset();
    EXPECT_TRUE(RoutePumpMessage(key(c.message, c.vk, c.lparam), main_));  // no Windows key: ordinary
    EXPECT_EQ(injected_input().desktop_toggles(), 0);
    injected_input().set_key_down(c.win_vk, true);
    g_keys.clear();
    EXPECT_FALSE(RoutePumpMessage(key(c.message, c.vk, c.lparam), main_));
    EXPECT_TRUE(TranslateInputMessage(main_, c.message, c.vk, c.lparam));
    EXPECT_TRUE(g_keys.empty());
    // One minimise comes from the pump's routing and one from the handler's; the desktop toggles
    // pair up the same way, which makes 4 over the two cases.
    EXPECT_EQ(injected_input().minimize_count(), 2);
    EXPECT_EQ(injected_input().last_minimized(), main_);
    toggles += injected_input().desktop_toggles();
  }
  EXPECT_EQ(toggles, 4);
}

TEST_F(InputRouting, KeyRecordsAndConsumption) {
  // The pump's record carries the message's window, the handler's the main window.
  plat::Message m = key(plat::WM_KEYDOWN, 'A', 0x001E0001);
  m.window = nullptr;
  EXPECT_TRUE(RoutePumpMessage(m, main_));
  EXPECT_FALSE(TranslateInputMessage(main_, plat::WM_KEYUP, 'A', std::intptr_t(0xC01E0001)));
  ASSERT_EQ(g_keys.size(), 2u);
  EXPECT_EQ(g_keys[0].window, nullptr);
  EXPECT_EQ(g_keys[0].key, 30u);
  EXPECT_EQ(g_keys[0].down, 1);
  EXPECT_EQ(g_keys[1].window, main_);
  EXPECT_EQ(g_keys[1].down, 0);

  pump_keys_.answers = {sevt_consumed};
  EXPECT_FALSE(RoutePumpMessage(key(plat::WM_KEYDOWN, 'A', 0x001E0001), main_));
  // Only bit 4 consumes a key, so an answer of 1 leaves the message unconsumed.
  keys_.answers = {sevt_stop};
  EXPECT_FALSE(TranslateInputMessage(main_, plat::WM_KEYDOWN, 'A', 0x001E0001));

  // Characters and other messages are dispatched and never consumed.
  EXPECT_TRUE(RoutePumpMessage(key(plat::WM_CHAR, 'a', 0), main_));
  EXPECT_FALSE(TranslateInputMessage(main_, plat::WM_CHAR, 'a', 0));
  EXPECT_TRUE(RoutePumpMessage(key(plat::WM_SIZE, 0, 0), main_));
}

// The low word 0x000A is 10 and the high word 0xFFFB is -5 as a signed 16-bit number, so the
// window origin (100, 50) gives (110, 45). Reading the words as unsigned would put y at 65581.
TEST_F(InputRouting, MouseCoordinatesAreScreenCoordinates) {
  // Client (10, -5) of a window at (100, 50); the wheel is already in screen units.
  const std::intptr_t client = std::intptr_t(0xFFFB000A);
  plat::Message m = key(plat::WM_LBUTTONDOWN, 1, client);
  EXPECT_TRUE(RoutePumpMessage(m, main_));
  m.message = plat::WM_MOUSEWHEEL;
  m.wParam = std::uintptr_t(0xFF880000);  // -120
  m.lParam = 0x00C80190;                  // (400, 200)
  EXPECT_TRUE(RoutePumpMessage(m, main_));
  mouse_.answer = sevt_consumed;
  EXPECT_TRUE(TranslateInputMessage(main_, plat::WM_RBUTTONUP, 0, client));
  mouse_.answer = 0;
  EXPECT_FALSE(TranslateInputMessage(main_, plat::WM_MOUSEMOVE, 0, client));

  ASSERT_EQ(g_mice.size(), 4u);
  EXPECT_EQ(g_mice[0].list, sevt_pump_mouse);
  EXPECT_EQ(g_mice[0].record.message, plat::WM_LBUTTONDOWN);
  EXPECT_EQ(g_mice[0].record.x, 110);
  EXPECT_EQ(g_mice[0].record.y, 45);
  EXPECT_EQ(g_mice[1].record.x, 400);
  EXPECT_EQ(g_mice[1].record.y, 200);
  EXPECT_EQ(g_mice[1].record.wparam, 0xFF880000u);
  EXPECT_EQ(g_mice[2].list, sevt_mouse);
  EXPECT_EQ(g_mice[2].record.x, 110);

  // With the lists disabled a mouse message is not consumed and nobody is called.
  g_mice.clear();
  sevt_enable_lists(false);
  mouse_.answer = sevt_consumed;
  EXPECT_FALSE(TranslateInputMessage(main_, plat::WM_LBUTTONDOWN, 0, client));
  EXPECT_TRUE(g_mice.empty());
}

TEST(InputServices, InstalledObjectAnswersUntilRemoved) {
  struct all_down : input_services_c {
    bool key_down(int) override { return true; }
    plat::WindowHandle window_from_point(plat::Point) override { return nullptr; }
    void minimize_window(plat::WindowHandle) override {}
    void toggle_desktop() override {}
  } fake;
  EXPECT_FALSE(input_services().key_down(vkey::menu));
  EXPECT_EQ(set_input_services(&fake), &injected_input());
  EXPECT_TRUE(input_services().key_down(vkey::menu));
  // Putting null back matters beyond this check: fake lives on the stack, and the installed
  // pointer would outlive it.
  EXPECT_EQ(set_input_services(nullptr), &fake);
  EXPECT_EQ(&input_services(), &injected_input());
}

}  // namespace
