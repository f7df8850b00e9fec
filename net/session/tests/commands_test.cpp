// The player's commands: input actions against the session's state, its windows and a
// recording player; and screenshots written into the test's folder on the fake clocks.
#include <cstddef>
#include <cstdio>
// After <cstdio>: the JPEG header needs FILE and size_t.
#include <jpeglib.h>

#include <ctime>
#include <functional>

#include "app/events/input_services.h"
#include "app/input/input_module.h"
#include "app/state/app_state.h"
#include "core/image/bitmap.h"
#include "core/image/screenshot.h"
#include "logic/records/storage_id.h"
#include "net/link/message_ids.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

using Strings = std::vector<std::string>;

// A player whose state the tests set and whose calls they record.
class CmdPlayer : public session_stub::StubPlayer {
 public:
  // The log is kept by reference, so entries from the player land in the fixture's calls in the
  // order the client makes them. The player has server id 1.
  CmdPlayer(Strings& log) : StubPlayer(1, 0x44), log_(log) {}
  // One shared bit in either half is enough to pass. A query with both masks 0 gives false
  // whatever the player holds.
  bool hasPrivilege(std::uint32_t low, std::uint32_t high) const override {
    return (privileges & low) != 0 || (privilegesHigh & high) != 0;
  }
  bool isCasting() const override { return casting; }
  // A duration above 0 starts a cast and any other value ends it. Cancelling therefore logs
  // "cast:0,0.000000", since std::to_string prints a float with six decimals.
  void setCasting(std::uint32_t a, float d) override {
    casting = d > 0;
    log_.push_back("cast:" + std::to_string(a) + "," + std::to_string(d));
  }
  // A null target is logged as id 0, so "target:0" in a row means that the target was dropped.
  void setTarget(SessionEntity* e) override {
    targetEntity = e;
    log_.push_back("target:" + std::to_string(e ? e->serverId() : 0));
  }
  // The source id is split into its storage kind and slot so that a row can name the slot it
  // expects: "use:5/10,0,1" is kind 5, slot 10, destination 0 and a true flag.
  bool useItem(std::uint32_t source, std::uint32_t destination, bool flag) override {
    log_.push_back("use:" + std::to_string(storageKind(source)) + "/" + std::to_string(storageSlot(source)) + "," +
                   std::to_string(destination) + "," + std::to_string(flag));
    return true;
  }
  void useAbility(std::uint32_t id) override { log_.push_back("ability:" + std::to_string(id)); }
  bool cursorMoveFlag() const override { return flag; }
  std::uint32_t guildId() const override { return guild; }
  void cursorAction() override { log_.push_back("cursorAction"); }
  void stopMoving(bool b) override { log_.push_back("stop:" + std::to_string(b)); }
  void setPosition(float px, float py) override {
    log_.push_back("place:" + std::to_string(px) + "," + std::to_string(py));
  }
  void sendMove(std::uint32_t f) override { log_.push_back("sendMove:" + std::to_string(f)); }

  // Both halves start at 0, so a row has to grant each privilege that it relies on.
  std::uint32_t privileges = 0;
  std::uint32_t privilegesHigh = 0;
  bool casting = false;
  bool flag = false;
  std::uint32_t guild = 0;

 private:
  Strings& log_;
};

// Adds a recording player, injected keys and a fake location to the session fixture. Input
// services, application flags and the mouse position are global, so what SetUp and the tests
// change there is put back in TearDown.
class CommandsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    set_input_services(&keys);
    holder.held = &location;
    windows.kinds["qBar"] = IS_QBAR;
    // The escape level of each window by name. A window whose name is not listed here, such as the
    // quick bar, is not closed by Escape.
    windows.escape = {{"level3", 3}, {"level2", 2}, {"level1", 1}};
    app_state().flags |= kAppInterfaceVisible;
  }
  void TearDown() override {
    // The services point at a member of this fixture, so the pointer has to go before the fixture
    // does.
    set_input_services(nullptr);
    shell_window().hwnd = nullptr;
    // The flag is global and one test hides the interface; without this line the next test could
    // start with it hidden.
    app_state().flags |= kAppInterfaceVisible;
    ui().mousePos = {};
    SessionTest::TearDown();
  }

  // State 1 is a press and 0 a release. The handler has to return 0 for every action sent through
  // here, including those that have no effect.
  void press(int action, std::uint8_t state = 1) {
    gmessage_param_s p = gmessage_param_s::of(input_event_s{action, state});
    EXPECT_EQ(client->gmessage_input(p), 0u);
  }

  // The client is handed the raw pointer. Tests use the returned one to set fields and do not
  // delete it.
  CmdPlayer* addPlayer() {
    auto* p = new CmdPlayer(calls);
    client->setPlayer(p);
    client->state = ClientState::InGame;
    return p;
  }

  Form* addWindow(std::string_view name) {
    GameWindowArgs args;
    args.name = name;
    return client->addForm(windows.create(GameWindow::Plain, args));
  }

  // The names of the registered windows that are alive and visible.
  Strings shown() {
    Strings out;
    // A closed window can leave a dead handle in the list, for which get() gives null. The names
    // come out in the order of registration, so expected lists depend on that order.
    for (const SafePtr<Form>& f : client->forms)
      if (Form* w = f.get(); w && !(w->flags & Control::hidden)) out.emplace_back(w->name.c_str());
    return out;
  }

  // Each frame becomes its decimal id, a colon and the payload in hex, so a frame without payload
  // reads "73:". Reading also empties the queue, and the next call shows only newer frames.
  Strings sentText() {
    Strings out;
    for (const Frame& f : sent()) out.push_back(std::to_string(f.id) + ":" + hex(f.payload));
    return out;
  }

  // Returns the player's calls first and the windows' calls after them, whatever their real order
  // was. That is why "goToCursor:map" stands behind "sendMove:4" in the map row.
  Strings take() {
    Strings out = std::move(calls);
    // A moved-from vector has no specified content, so it is emptied explicitly before it is used
    // again.
    calls.clear();
    // Searching with rfind at position 0 tests for a prefix. Lines that begin with "rebuild:" are
    // dropped because the rows do not state them.
    for (const std::string& line : windows.log)
      if (line.rfind("rebuild:", 0) != 0) out.push_back(line);
    windows.log.clear();
    return out;
  }

  injected_input_c keys;
  FakeLocation location;
  Strings calls;
};

// Each row gets a new client, runs its setup, discards what the setup caused, sends one input
// action and compares three things: the frames queued, the calls made and the windows left
// visible.
TEST_F(CommandsTest, ActionsByStateWindowsAndPlayer) {
  struct Case {
    const char* what;
    // May be null, as in the bug report row, which then runs with the client in the login state
    // and no player.
    std::function<void()> setup;
    int action;
    std::uint8_t pressed;
    Strings sent;      // frames queued
    Strings effects;   // the player's calls and the windows' port calls
    Strings windowsShown;
  };
  // The player in the game with a quick bar and the window of each escape level.
  const auto inGame = [this](std::function<void(CmdPlayer&)> more) {
    // The returned function runs long after this call, so it holds its own copy of more. A window
    // that more adds is registered after the standing four and comes last in the expected names.
    return [this, more] {
      CmdPlayer* p = addPlayer();
      client->openQBar();
      for (const char* name : {"level1", "level2", "level3"}) addWindow(name);
      if (more) more(*p);
    };
  };
  // The same order in which inGame registers the windows: the quick bar first, then the levels
  // from 1 to 3.
  const Strings all = {"qBar", "level1", "level2", "level3"};
  const auto withWindows = [&all](Strings more) {
    Strings out = all;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  // Privilege rows come in pairs. One grants the needed bit, such as 0x10 for bit 4 or 0x2000 for
  // bit 13; the other grants every low bit except that one, which shows that no other bit opens
  // the action. Skill keys count slots from 0, so the eleventh key uses slot 10.
  const Case cases[] = {
      {"reset-target with no cast and no target closes nothing", inGame(nullptr), G_PL_RESET_TARGET, 1, {}, {}, all},
      {"reset-target drops the target", inGame([](CmdPlayer& p) { p.targetEntity = &p; }), G_PL_RESET_TARGET, 1, {},
       {"target:0"}, all},
      {"Escape closes only the windows of level 3", inGame(nullptr), G_PL_ESCAPE, 1, {}, {},
       {"qBar", "level1", "level2"}},
      {"Escape while casting cancels the cast and closes nothing", inGame([](CmdPlayer& p) { p.casting = true; }),
       G_PL_ESCAPE, 1, {"73:"}, {"cast:0,0.000000"}, all},
      {"Escape with a target drops it and closes nothing", inGame([](CmdPlayer& p) { p.targetEntity = &p; }),
       G_PL_ESCAPE, 1, {}, {"target:0"}, all},
      {"a release does nothing", inGame([](CmdPlayer& p) { p.casting = true; }), G_PL_ESCAPE, 0, {}, {}, all},
      {"Escape in the game with nothing to close toggles the main menu",
       [this] {
         addPlayer();
         // The quick bar has no escape level and there is no target or cast, so Escape falls
         // through to the main menu.
         client->openQBar();
       },
       G_PL_ESCAPE, 1, {}, {}, {"qBar", "mainMenu"}},
      {"Escape while connecting goes to the login", [this] { client->state = ClientState::Connecting; }, G_PL_ESCAPE,
       1, {}, {}, {"login"}},
      {"G_PL_SKILL11 uses quick-bar slot 10", inGame(nullptr), G_PL_SKILL1 + 10, 1, {}, {"use:5/10,0,1"}, all},
      {"G_PL_SKILL24 uses slot 23", inGame(nullptr), G_PL_SKILL24, 1, {}, {"use:5/23,0,1"}, all},
      {"a skill key without a quick bar is ignored", [this] { addPlayer(); }, G_PL_SKILL1, 1, {}, {}, {}},
      {"a skill key with the chat input open is ignored", inGame([this](CmdPlayer&) { client->chatInputOpen = true; }),
       G_PL_SKILL1, 1, {}, {}, all},
      {"the rest key uses ability 154", inGame(nullptr), G_PL_SKILL_REST, 1, {}, {"ability:154"}, all},
      {"the bag key", inGame(nullptr), G_PL_TOGGLE_BAG, 1, {}, {}, withWindows({"bag"})},
      {"the map key", inGame(nullptr), G_PL_TOGGLE_MAP, 1, {}, {}, withWindows({"map"})},
      {"the options key", inGame(nullptr), G_PL_TOGGLE_OPTIONS, 1, {}, {}, withWindows({"options"})},
      {"the bug report opens at any time", nullptr, A_SEND_BUG, 1, {}, {}, {"postBug"}},
      {"the guild key asks the server for the player's guild", inGame([](CmdPlayer& p) { p.guild = 5; }),
       G_PL_TOGGLE_GUILD, 1, {"186:00000000"}, {}, all},
      {"the guild key without a guild does nothing", inGame(nullptr), G_PL_TOGGLE_GUILD, 1, {}, {}, all},
      {"the guild key closes the open guild window", inGame([this](CmdPlayer& p) {
         // The player has a guild, so the key could ask the server; the empty frame list shows
         // that closing the open window takes the place of the request.
         p.guild = 5;
         addWindow("guild");
       }),
       G_PL_TOGGLE_GUILD, 1, {}, {}, all},
      {"the shop key asks for the remote shop", inGame(nullptr), G_PL_TOGGLE_SHOP, 1, {"147:0000000001000000"}, {},
       all},
      {"the shop key closes the remote shop and stops",
       inGame([this](CmdPlayer&) { windows.operations[addWindow("npcShop")] = 0; }), G_PL_TOGGLE_SHOP, 1, {}, {}, all},
      {"the shop key closes an NPC's shop and asks for the remote one",
       inGame([this](CmdPlayer&) { windows.operations[addWindow("npcShop")] = 3; }), G_PL_TOGGLE_SHOP, 1,
       {"147:0000000001000000"}, {}, all},
      {"resurrection: dead with privilege bit 4", inGame([](CmdPlayer& p) {
         // Clearing all flags removes the alive mark. The row for a living player leaves the flags
         // as the stub sets them.
         p.flags = 0;
         p.privileges = 0x10;
       }),
       G_RESURRECT, 1, {"103:"}, {}, all},
      {"resurrection without the bit", inGame([](CmdPlayer& p) {
         p.flags = 0;
         p.privileges = ~0x10u;
       }),
       G_RESURRECT, 1, {}, {}, all},
      {"resurrection while alive", inGame([](CmdPlayer& p) { p.privileges = 0x10; }), G_RESURRECT, 1, {}, {}, all},
      {"the item shop with privilege bit 13", inGame([](CmdPlayer& p) { p.privileges = 0x2000; }), G_ITEM_SHOP, 1, {},
       {}, withWindows({"itemShop"})},
      {"the item shop without it", inGame([](CmdPlayer& p) { p.privileges = ~0x2000u; }), G_ITEM_SHOP, 1, {}, {}, all},
      {"\"stat\"", inGame(nullptr), G_DBG_SHOW_STATS_PLAYERS, 1, {"242:05007374617400"}, {}, all},
      {"move to cursor with privilege bit 7: the cursor action", inGame([](CmdPlayer& p) { p.privileges = 0x80; }),
       G_MOVE_TO_CURSOR, 1, {}, {"target:0", "stop:0", "cursorAction", "sendMove:4"}, all},
      {"move to cursor with bit 8 and the player's flag", inGame([](CmdPlayer& p) {
         p.privileges = 0x100;
         p.flag = true;
       }),
       G_MOVE_TO_CURSOR, 1, {}, {"target:0", "stop:0", "cursorAction", "sendMove:4"}, all},
      {"move to cursor with bit 8 without the flag", inGame([](CmdPlayer& p) { p.privileges = 0x100; }),
       G_MOVE_TO_CURSOR, 1, {}, {}, all},
      {"move to cursor never in a location of kind 2", inGame([this](CmdPlayer& p) {
         p.privileges = 0x80;
         // Bit 7 would be enough elsewhere, so the empty result comes from the location's kind
         // alone. The loop sets the kind back to 1 for the next row.
         location.kindValue = 2;
       }),
       G_MOVE_TO_CURSOR, 1, {}, {}, all},
      {"move to cursor through the open map window", inGame([this](CmdPlayer& p) {
         p.privileges = 0x80;
         client->toggleMapForm();
       }),
       G_MOVE_TO_CURSOR, 1, {}, {"target:0", "stop:0", "sendMove:4", "goToCursor:map"}, withWindows({"map"})},
      {"move to cursor over the minimap places the player", inGame([this](CmdPlayer& p) {
         p.privileges = 0x80;
         Form* mini = addWindow("miniMap");
         // The area starts at 100 + 10 = 110 and 20 + 10 = 30. The mouse at 135, 55 is then 25, 25
         // inside it, which is 25/100 = 0.25 across and 25/50 = 0.5 down, the fractions in
         // "minimapPoint".
         mini->pos = {100, 20};
         auto* area = new DControl;
         area->name = "map";
         area->pos = {10, 10};
         area->size = {100, 50};
         mini->appendChild(area);
         client->setHeldForm(kHeldMiniMap, mini);
         ui().mousePos = {135, 55};
       }),
       G_MOVE_TO_CURSOR, 1, {},
       {"target:0", "stop:0", "place:25.000000,50.000000", "sendMove:4", "minimapPoint:0.250000,0.500000"},
       withWindows({"miniMap"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old client is destroyed before the new one is built. Assigning straight from make_unique
    // would have both alive for a moment, sharing the window and the control tree.
    client.reset();
    ui().root.removeChildren();
    ui().mousePos = {};
    location.kindValue = 1;
    holder.held = &location;
    // The map is keyed by window address. An entry left from an earlier row could match a new
    // window that happens to get the same address.
    windows.operations.clear();
    client = std::make_unique<Client>(s_window, linkKey());
    client->state = ClientState::Login;
    if (c.setup) c.setup();
    // Both queues are emptied after the setup, so the comparisons below see only what the input
    // action caused.
    sent();
    take();
    press(c.action, c.pressed);
    EXPECT_EQ(sentText(), c.sent);
    EXPECT_EQ(take(), c.effects);
    EXPECT_EQ(shown(), c.windowsShown);
  }
}

TEST_F(CommandsTest, EscapeGoesDownTheLevelsThenAsksToQuit) {
  // Gives the close request a window to go to; TearDown clears it again.
  shell_window().hwnd = s_window;
  plat::Message m;
  // Drains messages that are already waiting, so that a later peek can only find one that the quit
  // question posted.
  while (plat::peekMessage(m, s_window)) {
  }
  client->state = ClientState::Login;
  for (const char* name : {"level1", "level2", "level3"}) addWindow(name);
  press(G_PL_ESCAPE);
  EXPECT_EQ(shown(), (Strings{"level1", "level2"}));
  press(G_PL_ESCAPE);
  EXPECT_EQ(shown(), Strings{"level1"});
  press(G_PL_ESCAPE);
  EXPECT_EQ(shown(), Strings{});
  // The press that closed the last window did not also open the question; that takes one more
  // press.
  EXPECT_EQ(windows.boxAction.get(), nullptr);
  press(G_PL_ESCAPE);
  ASSERT_NE(windows.boxAction.get(), nullptr);
  EXPECT_FALSE(plat::peekMessage(m, s_window));
  // Answering no must post nothing. The same action is then run with yes, which posts the close
  // message to the shell window.
  windows.boxAction->exec(false);
  EXPECT_FALSE(plat::peekMessage(m, s_window));
  windows.boxAction->exec(true);
  ASSERT_TRUE(plat::peekMessage(m, s_window));
  EXPECT_EQ(m.message, plat::WM_CLOSE);
}

TEST_F(CommandsTest, EscapeShowsTheHiddenInterfaceAndTheUiKeyHidesIt) {
  addPlayer();
  client->openQBar();
  press(G_PL_TOGGLE_UI);
  EXPECT_EQ(app_state().flags & kAppInterfaceVisible, 0u);
  EXPECT_NE(ui().root.flags & Control::hidden, 0u);
  // The interface comes back through the reset-target action. Two places have to agree each time:
  // the application's visible flag and the hidden flag of the root control.
  press(G_PL_RESET_TARGET);
  EXPECT_NE(app_state().flags & kAppInterfaceVisible, 0u);
  EXPECT_EQ(ui().root.flags & Control::hidden, 0u);
}

// ---- screenshots ----

// A back buffer of 5 × 3 pixels, every alpha byte 0.
class FakeBackBuffer : public servlib::backbuffer_source_i {
 public:
  // Colour bytes are the index times 7, cut to eight bits: byte 37 is 259 and becomes 3. Alpha
  // stays 0, so an opaque pixel in a saved picture can only come from the screenshot code.
  FakeBackBuffer() {
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0 : i * 7);
  }
  bool acquire(servlib::captured_surface_s& out) override {
    // Width 5, height 3 and 20 bytes to a row of four-byte pixels, which makes up the 60 bytes of
    // the array.
    out = {pixels.data(), 5, 3, 20};
    return true;
  }
  void release() override {}
  std::array<std::uint8_t, 60> pixels;
};

// A file that cannot be opened gives the same empty result as an empty file. A test that needs the
// file to exist has to check the folder as well.
std::vector<std::uint8_t> readFile(const std::string& name) {
  std::vector<std::uint8_t> out;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    // An int holds every byte value as well as EOF; in a char, the byte 0xff could be mistaken for
    // the end.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  return out;
}

// Noon keeps the local calendar day equal to the given one for offsets from UTC-12 up to just
// under UTC+12, so the date in the file name does not depend on the machine's zone.
std::int64_t utc(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  return static_cast<std::int64_t>(timegm(&t));
}

class ScreenshotTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    servlib::set_backbuffer_source(&backBuffer);
    Config::global().screenShotsType = SCREENSHOT_PNG;
    clock_.setUnixTime(utc(2020, 1, 1));
    std::filesystem::create_directories("screenshots");
  }
  void TearDown() override {
    servlib::set_backbuffer_source(nullptr);
    CommandsTest::TearDown();
  }

  // Creates the file empty, or empties one that exists. ASSERT_NE needs a function that returns
  // void, and on failure leaves only this helper.
  static void touchPlain(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  static void touch(const std::string& name) { touchPlain("screenshots/" + name); }
  // The files of the folder, by name.
  static std::set<std::string> files() {
    // A set makes the comparison independent of the order in which the directory is listed, which
    // is unspecified.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("screenshots")) out.insert(e.path().filename().string());
    return out;
  }
  // A new screenshot after the cool-down.
  void shoot() {
    // 300 ms is longer than the 250 ms cool-down, so a shot taken through here is not held back by
    // the one before.
    advance(300);
    press(A_SCREENSHOT);
  }

  FakeBackBuffer backBuffer;
};

TEST_F(ScreenshotTest, TheNumberFollowsTheLargestOfTheDay) {
  struct Case {
    const char* what;
    std::int64_t date;
    Strings existing;
    const char* expected;  // the new file; null: none written
  };
  // Only PNG names count towards the number. Names 004 and 002 of the day give 005, and 009 of the
  // day before is passed over. 4294967296 does not fit 32 bits and is skipped, while 4294967295
  // fits but has no successor, so nothing is written.
  const Case cases[] = {
      {"no PNG at all gives 0", utc(2020, 1, 1), {"screen_200101_007.jpg"}, "screen_200101_000.png"},
      {"the largest of the day plus 1", utc(2020, 1, 1),
       {"screen_200101_004.png", "screen_200101_002.png", "screen_191231_009.png"}, "screen_200101_005.png"},
      {"another day starts at 1", utc(2020, 1, 2), {"screen_200101_004.png", "screen_191231_009.png"},
       "screen_200102_001.png"},
      {"a number that does not parse counts as 0", utc(2020, 1, 1), {"screen_200101_x.png"},
       "screen_200101_001.png"},
      {"numbers past 32 bits are ignored", utc(2020, 1, 1), {"screen_200101_4294967296.png", "screen_200101_006.png"},
       "screen_200101_007.png"},
      {"after 4294967295 no number is left", utc(2020, 1, 1), {"screen_200101_4294967295.png", "screen_200101_000.png"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("screenshots");
    std::filesystem::create_directories("screenshots");
    for (const std::string& name : c.existing) touch(name);
    clock_.setUnixTime(c.date);
    shoot();
    std::set<std::string> expected(c.existing.begin(), c.existing.end());
    if (c.expected) expected.insert(c.expected);
    EXPECT_EQ(files(), expected);
    // Nothing was overwritten: the files that were there stay empty.
    for (const std::string& name : c.existing) EXPECT_TRUE(readFile("screenshots/" + name).empty()) << name;
  }
}

TEST_F(ScreenshotTest, CoolDownFolderAndFormats) {
  std::filesystem::remove_all("screenshots");
  press(A_SCREENSHOT);  // the folder is made
  advance(100);
  press(A_SCREENSHOT);  // within 250 ms: nothing
  EXPECT_EQ(files(), std::set<std::string>{"screen_200101_000.png"});
  // 100 + 150 = 250 ms after the first shot, so the cool-down ends exactly at its limit. It also
  // shows that the refused press in between did not start it again.
  advance(150);
  press(A_SCREENSHOT);
  EXPECT_EQ(files().size(), 2u);

  // Shift: a BMP setting gives JPEG, a JPEG setting PNG.
  Config::global().screenShotsType = SCREENSHOT_BMP;
  keys.set_key_down(vkey::lshift, true);
  shoot();
  // Numbers are counted for each extension: the first JPEG is 000 although two PNG files exist,
  // and the next PNG below is 002.
  EXPECT_EQ(files().count("screen_200101_000.jpg"), 1u);
  Config::global().screenShotsType = SCREENSHOT_JPG;
  keys.set_key_down(vkey::lshift, false);
  keys.set_key_down(vkey::rshift, true);
  shoot();
  EXPECT_EQ(files().count("screen_200101_002.png"), 1u);
  keys.set_key_down(vkey::rshift, false);
  Config::global().screenShotsType = SCREENSHOT_BMP;
  shoot();
  EXPECT_EQ(files().count("screen_200101_000.bmp"), 1u);

  // Each format decodes to the back buffer's size with opaque pixels.
  for (const char* name : {"screen_200101_000.png", "screen_200101_000.bmp"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = readFile(std::string("screenshots/") + name);
    servlib::bitmap_c picture;
    ASSERT_TRUE(picture.load(bytes.data(), bytes.size()));
    EXPECT_EQ(picture.width(), 5);
    EXPECT_EQ(picture.height(), 3);
    picture.to32();
    ASSERT_EQ(picture.bytes_per_pixel(), 4);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(picture.row(y)[x * 4 + 3], 0xff) << x << "," << y;
  }
  const std::vector<std::uint8_t> jpeg = readFile("screenshots/screen_200101_000.jpg");
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  // The library reports through this manager, so it has to be set before the decompressor is
  // created. Only the header is read, which is enough for the size.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  EXPECT_EQ(d.image_width, 5u);
  EXPECT_EQ(d.image_height, 3u);
  jpeg_destroy_decompress(&d);
}

TEST_F(ScreenshotTest, AFileThatCannotBeOpenedIsSkippedQuietly) {
  // A file where the folder would be: neither the folder nor the picture can be made.
  std::filesystem::remove_all("screenshots");
  touchPlain("screenshots");
  shoot();
  // The plain file has to survive the attempt; it is neither deleted nor replaced by a folder.
  EXPECT_TRUE(std::filesystem::is_regular_file("screenshots"));
  EXPECT_TRUE(windows.created.empty());
  EXPECT_TRUE(sent().empty());
  // The folder back: the next one is written.
  std::filesystem::remove("screenshots");
  std::filesystem::create_directories("screenshots");
  shoot();
  // The failed attempt used up no number: the first picture that can be written is 000.
  EXPECT_EQ(files(), std::set<std::string>{"screen_200101_000.png"});
}

}  // namespace
