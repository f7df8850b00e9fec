/*
 * Drives the character selection and creation windows through a simulated client and checks what
 * they show and send. A test opens a window, hands it server messages with receive, clicks
 * controls and runs frames, then compares the shown panels, the saved character index and the
 * messages gathered in queued. The windows act on input during a frame, so a step is usually
 * followed by frame before its result is checked. Config::global(), prm(), the render hooks and
 * the name test port are shared by the whole process, so the tests set what they need first and
 * put shared tables and hooks back when done.
 */
#include "net/login/char_forms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>
#include <string>

#include "app/config/prm.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/text/markup.h"
#include "core/memory/pools.h"
#include "logic/records/tests/record_fixture.h"
#include "interface/skin/draw_image.h"
#include "interface/skin/picture_box.h"
#include "net/login/tests/login_fixture.h"
#include "render/device/render_hooks.h"
#include "render/draw/immediate_mode.h"
#include "render/draw/post_effects.h"
#include "render/shaders/shader_constants.h"
#include "render/tests/shader_file.h"
#include "platform/tests/scoped_restore.h"

namespace login_test {
namespace {

// One account slot as the tests describe it. An id of 0 makes the slot empty, and the other fields
// are then ignored.
struct Character {
  std::uint32_t id = 0;
  std::string name{};
  std::uint8_t sex = 0;
  // Pairs of equipment slot and item id, in the order they are sent.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> worn{};
};

void putRecord(Bytes& b, const Character& c) {
  b.u32(c.id);
  // An empty slot is its zero id and nothing more. Further fields here would be read as the start
  // of the next slot's record.
  if (c.id == 0) return;
  b.u16(2).u8(c.sex).u16(17);
  b.u32(0).u32(0).u32(0);
  b.u32(1).u32(0).u32(0).u32(3).u32(4).str(c.name);
  // The count goes ahead of the pairs as 16 bits, while each pair is two 32-bit values.
  b.u16(static_cast<std::uint16_t>(c.worn.size()));
  for (const auto& [slot, item] : c.worn) b.u32(slot).u32(item);
}

// Builds the SA_AUTH_OK payload: the premium end as 64 bits, two 32-bit values, the 16-bit slot
// count and then one record per slot. Without slots it ends at a count of 0.
std::vector<std::uint8_t> authOk(const std::vector<Character>& slots, std::int64_t premiumEnd = 0) {
  Bytes b;
  b.u64(static_cast<std::uint64_t>(premiumEnd)).u32(0).u32(77).u16(static_cast<std::uint16_t>(slots.size()));
  for (const Character& c : slots) putRecord(b, c);
  return b.b;
}

// Names refused by the tests the fixture sets.
struct FakeNameTests : NameTestsPort {
  // True means the name is accepted. This test and the word test look for different substrings, so
  // a name can fail one, the other or both: "BadWrong" fails both. The search is case-sensitive.
  bool checkNamePatterns(const char* utf8, std::size_t size) override {
    return std::string(utf8, size).find("Wrong") == std::string::npos;
  }
  bool checkNameWords(const char* utf8, std::size_t size, char* work1, char* work2) override {
    // Overwritten by each call, so it tells about the latest word test alone.
    buffersGiven = work1 != nullptr && work2 != nullptr;
    return std::string(utf8, size).find("Bad") == std::string::npos;
  }
  bool buffersGiven = false;
};

class CharFormsTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    setNameTests(&names);
    Config::global().charIndex = 0;
    // The markup in the world's name lets PremiumPanel see that the window escapes it before
    // display.
    Config::global().worldName = u"<b>World";
  }
  void TearDown() override {
    // The port is cleared while the names member still exists. The fixture object is destroyed
    // after TearDown, and a port left set would then point to freed memory.
    setNameTests(nullptr);
    LoginTest::TearDown();
  }
  // Null when no such window is open, which the tests use to check that a window is absent.
  SelectCharForm* select() { return dynamic_cast<SelectCharForm*>(client->findForm("selectChar")); }
  CreateCharForm* create() { return dynamic_cast<CreateCharForm*>(client->findForm("createChar")); }
  // The hidden character window given the account's slots.
  SelectCharForm* openWith(const std::vector<Character>& slots, std::int64_t premiumEnd = 0) {
    // The window is opened before the slots arrive, and one frame runs after them so that callers
    // find the rows filled. The returned pointer is plain: a test in which the window may close
    // itself keeps a SafePtr beside it.
    SelectCharForm* window = dynamic_cast<SelectCharForm*>(client->openSelectChar());
    receive(SA_AUTH_OK, authOk(slots, premiumEnd));
    frame(10, false);
    return window;
  }
  // The panel that stands for a slot's state. A row holds all four panels and shows the one that
  // fits, so the first shown one is taken. Null when the row is missing or shows none of them.
  static Control* slotPanel(SelectCharForm* window, int slot) {
    ListBox::Item* row = window->getChild<ListBox>("list")->findItem(slot);
    if (!row) return nullptr;
    for (const char* name : {"portrait", "portraitDisabled", "empty", "emptyDisabled"})
      if (Control* panel = row->findChild(name, false); panel && shown(panel)) return panel;
    return nullptr;
  }
  // Turns a missing panel into an empty string, so a wrong state fails as a readable comparison
  // instead of a null access.
  static std::string panelName(SelectCharForm* window, int slot) {
    Control* panel = slotPanel(window, slot);
    return panel ? std::string(panel->name.view()) : "";
  }
  // Returns copies and leaves queued as it is. Counts therefore grow over a test until something
  // clears the queue.
  std::vector<Frame> framesOf(std::uint16_t id) {
    std::vector<Frame> out;
    for (const Frame& f : queued)
      if (f.id == id) out.push_back(f);
    return out;
  }
  // Empty text also means that no message box is held.
  std::u16string boxText() {
    Form* box = client->heldForm(kHeldMessageBox, true);
    return box ? gameWindows().text(*box, "text") : u"";
  }

  FakeNameTests names;
};

TEST_F(CharFormsTest, SlotsWithoutPremium) {
  // Index 3 holds a character but lies beyond the two slots usable without premium, so the window
  // cannot play it unasked.
  Config::global().charIndex = 3;
  SelectCharForm* window = openWith({{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}});
  // The window removes itself once it has asked to play. The handle then gives null, where the
  // plain pointer would dangle.
  SafePtr<Control> held(window);
  EXPECT_EQ(window->availableSlots, 2);
  EXPECT_EQ(panelName(window, 0), "portrait");
  EXPECT_EQ(panelName(window, 1), "portrait");
  EXPECT_EQ(panelName(window, 2), "portraitDisabled");
  EXPECT_EQ(panelName(window, 3), "portraitDisabled");
  for (int slot = 0; slot < 4; ++slot)  // one set of the panel's controls per row
    EXPECT_EQ(childNames(window->getChild<ListBox>("list")->findItem(slot)),
              (std::vector<std::string>{"portrait", "portraitDisabled", "empty", "emptyDisabled"}))
        << slot;
  // The saved slot needs premium: the hidden window shows itself and tells once.
  frame(10, false);
  frame(10, false);
  EXPECT_NE(held.get(), nullptr);
  EXPECT_TRUE(shown(window));
  EXPECT_EQ(boxText(), u"Слот доступен для премиум-аккаунта");
  EXPECT_TRUE(framesOf(CQ_SELECT_CHAR).empty());
  // A handle, not the address: a box made after this one is gone may get its address.
  const SafePtr<Form> box(client->heldForm(kHeldMessageBox, true));
  ASSERT_NE(box.get(), nullptr);
  frame(10, false);
  EXPECT_EQ(client->heldForm(kHeldMessageBox, true), box.get());  // not asked again
  // Played by the player: the notice again, nothing sent.
  click(window, "ok");
  frame(10, false);
  Form* again = client->heldForm(kHeldMessageBox, true);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, box.get());
  EXPECT_TRUE(framesOf(CQ_SELECT_CHAR).empty());
  // Slot 1 plays.
  click(slotPanel(window, 1), "button");
  frame(10, false);
  EXPECT_EQ(Config::global().charIndex, 1);
  click(window, "ok");
  frame(10, false);
  ASSERT_EQ(framesOf(CQ_SELECT_CHAR).size(), 1u);
  // The request carries the slot index 1, not the character's id 2, followed by a zero.
  EXPECT_EQ(framesOf(CQ_SELECT_CHAR)[0].payload, Bytes().u32(1).u32(0).b);
  EXPECT_EQ(held.get(), nullptr);
}

// Each case gives the saved index and the slots, then whether the hidden window plays without
// being shown and which index is left in the config.
TEST_F(CharFormsTest, HiddenWindowPlaysTheSavedSlotOnlyWhenItHoldsACharacter) {
  struct Case {
    const char* what;
    int charIndex;
    std::vector<Character> slots;
    bool plays;
    int index;  // "charIndex" after the list
  } cases[] = {
      {"a character in the saved slot", 1, {{1, "A"}, {2, "B"}}, true, 1},
      {"a new account: every slot empty", 0, {{0}, {0}, {0}}, false, 0},
      {"no slots at all", 4, {}, false, 0},
      {"an index beyond the list is clamped", 7, {{1, "A"}, {2, "B"}, {3, "C"}}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    // Set before the slots arrive, because the arriving list clamps it: 7 over three slots becomes
    // 2, and 4 over no slots becomes 0.
    Config::global().charIndex = c.charIndex;
    // Premium running for another 1000 seconds keeps the slot limit out of these cases, so a
    // window that waits does so because of the slot or the index.
    SelectCharForm* window = openWith(c.slots, plat::unixTime() + 1000);
    SafePtr<Control> held(window);
    frame(10, false);
    EXPECT_EQ(framesOf(CQ_SELECT_CHAR).size(), c.plays ? 1u : 0u);
    EXPECT_EQ(held.get() == nullptr, c.plays);
    EXPECT_EQ(Config::global().charIndex, c.index);
    // A window that did not play must be visible. In the clamped case slot 2 holds a character, so
    // its buttons are enabled, yet the window still leaves the choice to the player.
    if (held.get()) {
      EXPECT_TRUE(shown(window));
      // The emptiness test comes first, since with no slots the index is 0 and reading slots[0]
      // would be out of range.
      const bool character = !c.slots.empty() && c.slots[static_cast<std::size_t>(c.index)].id != 0;
      EXPECT_EQ((window->findChild("ok", true)->flags & Control::disabled) == 0, character);
      EXPECT_EQ((window->findChild("delete", true)->flags & Control::disabled) == 0, character);
    }
    // The next case counts its CQ_SELECT_CHAR messages from zero again.
    queued.clear();
  }
}

// A click anywhere on a character's row selects that character, as the mouse gives it
// (the row's controls on top of its check button let it through): on the name, the class
// line, the location, the class icon, the free space and the check square. Playing
// then plays the character clicked.
TEST_F(CharFormsTest, AClickAnywhereOnACharactersRowSelectsIt) {
  Config::global().charIndex = 2;  // the empty slot: the window shows itself
  SelectCharForm* window = openWith({{1, "A"}, {2, "B"}, {0}}, plat::unixTime() + 1000);
  frame(10, false);
  ASSERT_TRUE(shown(window));
  if (Control* own = ui().root.findChild("window", false)) own->flags |= Control::hidden;  // the fixture's, in front
  const struct {
    const char* what;
    Tvec<short, 2> at;  // in the row
  } points[] = {{"the name", {40, 10}},          {"the class line", {40, 30}},      {"the location", {40, 50}},
                {"the class icon", {180, 10}},   {"beside the texts", {192, 30}},  {"the check square", {218, 30}},
                {"the row's corner", {244, 58}}, {"the row's other corner", {1, 1}}};
  // Flipped before each click, so the clicks go to slots 0, 1, 0, 1 and so on. Every click has to
  // change the selection, and a point that ignored the mouse would leave the previous slot
  // selected and fail.
  int slot = 1;
  for (const auto& p : points) {
    SCOPED_TRACE(p.what);
    slot = 1 - slot;
    Control* row = slotPanel(window, slot);
    ASSERT_NE(row, nullptr);
    const Tvec<short, 2> at = row->getAbsolutePos() + p.at;
    mouse(MouseEventType::mouseMove, at.x, at.y);
    mouse(MouseEventType::lbDown, at.x, at.y);
    mouse(MouseEventType::lbUp, at.x, at.y);
    frame(10, false);
    EXPECT_EQ(Config::global().charIndex, slot);
    // The check buttons of the two rows behave as one group: selecting a row must also uncheck the
    // other.
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ((slotPanel(window, k)->findChild("button", false)->flags & CheckButton::checked) != 0, k == slot) << k;
  }
  click(window, "ok");
  frame(10, false);
  ASSERT_EQ(framesOf(CQ_SELECT_CHAR).size(), 1u);
  // Eight points starting from 1 end at slot 1, so the character played is the one clicked last.
  EXPECT_EQ(framesOf(CQ_SELECT_CHAR)[0].payload, Bytes().u32(std::uint32_t(slot)).u32(0).b);
}

TEST_F(CharFormsTest, EmptySlotOpensTheCreationWindowOrTellsAboutPremium) {
  // Without premium two of the three empty slots are usable: 0 and 1 can create a character, 2
  // cannot.
  SelectCharForm* window = openWith({{0}, {0}, {0}});
  EXPECT_EQ(panelName(window, 0), "empty");
  EXPECT_EQ(panelName(window, 2), "emptyDisabled");
  click(slotPanel(window, 2), "button");
  frame(10, false);
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(boxText(), u"Слот доступен для премиум-аккаунта");
  click(slotPanel(window, 1), "button");
  frame(10, false);
  ASSERT_NE(create(), nullptr);
  // The creation window is bound to the clicked slot, which it later sends with its request.
  EXPECT_EQ(create()->slot, 1u);
}

TEST_F(CharFormsTest, CreatedAndDeletedCharacters) {
  Config::global().charIndex = 1;  // an empty slot: the window shows itself
  SelectCharForm* window = openWith({{5, "A"}, {0}, {6, "<i>C"}}, plat::unixTime() + 1000);
  // Opened directly for slot 1, so that the answers below have a creation window to close or to
  // leave open.
  client->addForm(new CreateCharForm(1));
  // A slot the list lacks is refused, the message consumed.
  Bytes bad;
  // The list has slots 0 to 2, so 3 is the first index outside it.
  bad.u32(3);
  putRecord(bad, {9, "X"});
  receive(SA_CREATE_CHAR, bad.b);
  frame(10, false);
  EXPECT_EQ(window->records.size(), 3u);
  EXPECT_NE(create(), nullptr);
  Bytes good;
  good.u32(1);
  putRecord(good, {9, "New"});
  receive(SA_CREATE_CHAR, good.b);
  frame(10, false);
  EXPECT_EQ(window->records[1].id, 9u);
  EXPECT_EQ(window->records[1].name, u"New");
  // The new character lands in the slot that was already selected, and the creation window closes
  // because its request succeeded.
  EXPECT_EQ(Config::global().charIndex, 1);
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(panelName(window, 1), "portrait");

  // Deleting slot 2 asks with the name as it is, and sends the digest and the slot.
  Config::global().passwordHash = "0123456789abcdef0123456789abcdef";
  click(slotPanel(window, 2), "button");
  frame(10, false);
  click(window, "delete");
  frame(10, false);
  // The record keeps the name raw, while the box text is markup. Unescaped, the "<i>" of the name
  // would act as a tag instead of being shown.
  EXPECT_EQ(boxText(), u"Удалить персонажа " + EscapeMarkup(u"<i>C") + u"?");
  ASSERT_NE(windows.boxAction.get(), nullptr);
  // Running the box's action with true stands for the player's consent. The delete request is
  // expected only after it.
  windows.boxAction->exec(true);
  ASSERT_EQ(framesOf(CQ_DELETE_CHAR).size(), 1u);
  EXPECT_EQ(framesOf(CQ_DELETE_CHAR)[0].payload, Bytes().str("0123456789abcdef0123456789abcdef").u32(2).b);
  // The index expected after each answer. Deleting slot 2 moves the selection to 1, deleting slot
  // 0 moves it to 0 although slot 1 still holds a character, and 9 lies outside the list and
  // changes nothing.
  const struct {
    std::uint8_t slot;
    int index;
  } deletes[] = {{2, 1}, {0, 0}, {9, 0}};
  for (const auto& d : deletes) {
    receive(SA_DELETE_CHAR, Bytes().u8(d.slot).b);
    frame(10, false);
    EXPECT_EQ(Config::global().charIndex, d.index) << int(d.slot);
  }
  // A deleted record stays in place with id 0, so the indices of the other slots do not shift.
  EXPECT_EQ(window->records[0].id, 0u);
  EXPECT_EQ(window->records[2].id, 0u);
}

// A preview model that logs what it is given, over models whose part kind is known.
struct WearingModel : PreviewCharacter {
  // Clearing empties the log, so worn ends up holding just what was equipped since the last clear.
  void clearEquipment() override { worn.clear(); }
  void equipSlot(std::uint32_t slot, std::uint32_t item) override { worn.push_back({slot, item}); }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> worn;
};
struct PartKinds : ModelsPort {
  // Model 500 is of kind 3 and model 600 of kind 1. Any other model gives -1.
  std::int32_t modelPartType(std::uint32_t model) override { return model == 500 ? 3 : model == 600 ? 1 : -1; }
};

TEST_F(CharFormsTest, HeadGearLeftOffWhileTheSettingIsOff) {
  servlib::initialize();  // the record tables' pools
  resetLogicStorageState();
  {
    // The storage and its folders live in this inner block so that they are destroyed before the
    // reset and before shutdown takes the record pools away.
    basemodule_list_c modules;
    module_logic_storage_c storage;
    servlib::storage_folder_c root;
    servlib::storage_folder_c* items = logic_test::addFolder(root, "items");
    // Both items are added with the same arguments apart from id and model. What is left off must
    // therefore be decided by the model's part kind.
    logic_test::addUint(logic_test::addItem(*items, 10, 3, 7), "modelId", 500);  // a helmet
    logic_test::addUint(logic_test::addItem(*items, 11, 3, 7), "modelId", 600);  // armour
    ASSERT_TRUE(storage.loadRoot(root).ok);
    ASSERT_NE(findItem(10), nullptr);
    PartKinds kinds;
    // The former port is kept because kinds is local to this block. The checks that can end the
    // test early all stand above this line, so the restore below is reached.
    ModelsPort* was = setModelsPort(&kinds);
    CharacterRecord record;
    record.id = 1;
    record.equipment = {{1, 10}, {2, 11}};
    using Worn = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    for (const bool headGear : {true, false}) {
      SCOPED_TRACE(headGear);
      Config::global().headGear = headGear;
      WearingModel model;
      ApplyCharacterRecord(record, model);
      // With the setting off, item 10 is dropped for its model 500 of kind 3, while item 11 is
      // still worn in its own slot.
      EXPECT_EQ(model.worn, headGear ? (Worn{{1, 10}, {2, 11}}) : (Worn{{2, 11}}));
    }
    Config::global().headGear = true;
    setModelsPort(was);
  }
  resetLogicStorageState();
  servlib::shutdown();
}

TEST_F(CharFormsTest, PremiumPanel) {
  const struct {
    // The extra 30 seconds keep the value from falling below a whole hour or day while the test
    // runs. One day and five hours reads as 29 hours, three days reads as days, and 600 seconds is
    // under an hour.
    std::int64_t seconds;  // remaining
    std::u16string left;
  } cases[] = {
      {3 * 86400 + 30, u"3 " + FormatDays(3)},
      {86400 + 5 * 3600 + 30, u"29 " + FormatHours(29)},
      {2 * 3600 + 30, u"2 " + FormatHours(2)},
      {600, u"меньше часа"},
  };
  SelectCharForm* window = openWith({{1, "A"}, {2, "B"}, {3, "C"}});
  window->show(true);  // waits for the player
  EXPECT_FALSE(shown(window->findChild("premium", true)));
  EXPECT_EQ(window->getChild<Control>("buyPremium")->getCaptionText()->text.view(), u"Купить премиум");
  for (const auto& c : cases) {
    // Changing the client's value alone must be enough: the window reads it again at the next
    // frame, without a new slot list.
    client->premiumEnd = plat::unixTime() + c.seconds;
    frame(10, false);
    EXPECT_TRUE(shown(window->findChild("premium", true)));
    EXPECT_EQ(window->getChild<Text>("premiumTime")->text.view(), u"Осталось " + c.left);
    EXPECT_EQ(window->getChild<Control>("buyPremium")->getCaptionText()->text.view(), u"Продлить премиум");
  }
  // Premium changes the usable slots at the next frame.
  EXPECT_EQ(window->availableSlots, 3);
  EXPECT_EQ(window->getChild<Text>("serverName")->text.view(), EscapeMarkup(u"<b>World"));
}

class CreateCharTest : public CharFormsTest {
 protected:
  CreateCharForm* openCreate(std::uint32_t slot = 1) {
    return static_cast<CreateCharForm*>(client->addForm(new CreateCharForm(slot)));
  }
  void type(CreateCharForm* window, const char16_t* name) { window->getChild<EditBox>("name")->setText(name, true); }
  // The names asked about since the last call, decoded from the queued checks.
  std::vector<std::u16string> checks() {
    std::vector<std::u16string> out;
    for (const Frame& f : framesOf(CQ_CHECK_NAME)) {
      PacketReader r(nullptr, 0);
      // PacketReader expects a frame with its header, which the queued payload lacks. Four zero
      // bytes fill that place so that reading starts at the string.
      std::vector<std::uint8_t> framed{0, 0, 0, 0};
      framed.insert(framed.end(), f.payload.begin(), f.payload.end());
      PacketReader reader(framed.data(), framed.size());
      out.push_back(reader.readString());
    }
    // Empties the whole queue, messages of other kinds included, so the next call returns new
    // checks alone.
    queued.clear();
    return out;
  }
  // Collects every shown name panel, so comparing with a single name also proves that the others
  // are hidden.
  static std::vector<std::string> panels(CreateCharForm* window) {
    std::vector<std::string> out;
    for (const char* name : {"nameCensored", "nameWrong", "nameUsed", "nameFree"})
      if (shown(window->findChild(name, true))) out.push_back(name);
    return out;
  }
};

TEST_F(CreateCharTest, NameChecks) {
  CreateCharForm* window = openCreate();
  type(window, u"вася");
  frame(10, false);
  // The window capitalises the first letter in the edit box itself, and the check is sent with the
  // corrected name.
  EXPECT_EQ(window->getChild<EditBox>("name")->getText(), u"Вася");
  EXPECT_EQ(checks(), std::vector<std::u16string>{u"Вася"});
  EXPECT_EQ(window->nameState, CreateCharForm::kCheckPending);
  // A second name while the check is out waits for the answer and the spacing.
  type(window, u"Петя");
  frame(500, false);
  EXPECT_TRUE(checks().empty());
  // An answer of 1 means the name is free, 0 that it is refused.
  receive(SA_CHECK_NAME, Bytes().u32(1).b);
  frame(500, false);
  // The answer alone does not release the second check. By the frame lengths, 1000 have passed
  // here since the second name was typed and nothing is sent, and the check goes out in the frame
  // that brings the sum to 2000.
  EXPECT_TRUE(checks().empty());
  frame(1000, false);
  EXPECT_EQ(checks(), std::vector<std::u16string>{u"Петя"});
  receive(SA_CHECK_NAME, Bytes().u32(1).b);
  frame(10, false);
  EXPECT_EQ(panels(window), std::vector<std::string>{"nameFree"});
  // The same name again: no second check, and ok is enabled.
  type(window, u"Петя");
  // Five long frames exceed the spacing between checks, so the silence comes from the name being
  // already checked and not from waiting.
  for (int i = 0; i < 5; ++i) frame(1000, false);
  EXPECT_TRUE(checks().empty());
  EXPECT_FALSE(window->findChild("ok", true)->flags & Control::disabled);
}

// The server's refusal is a bare 0, so the window finds the reason itself: the word test first,
// then the patterns, and a name that passes both counts as used. "BadWrong" fails both and shows
// the censored panel, which fixes that order.
TEST_F(CreateCharTest, RefusedNamesAreExplainedByTheLocalTests) {
  const struct {
    const char16_t* name;
    const char* panel;
  } cases[] = {{u"Bad", "nameCensored"}, {u"Wrong", "nameWrong"}, {u"BadWrong", "nameCensored"}, {u"Taken", "nameUsed"}};
  CreateCharForm* window = openCreate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.panel);
    type(window, c.name);
    // Long enough to get past the spacing after the previous case's check.
    frame(3000, false);
    // The name is sent even when a local test would refuse it. Those tests explain a refusal and
    // do not hold the check back.
    EXPECT_EQ(checks(), std::vector<std::u16string>{c.name});
    receive(SA_CHECK_NAME, Bytes().u32(0).b);
    frame(10, false);
    EXPECT_EQ(panels(window), std::vector<std::string>{c.panel});
    EXPECT_TRUE(window->findChild("ok", true)->flags & Control::disabled);
  }
  EXPECT_TRUE(names.buffersGiven);
  // A failed creation: the name counts as used.
  type(window, u"Other");
  frame(10, false);
  receive(SA_CREATE_CHAR_FAIL, {});
  frame(10, false);
  EXPECT_EQ(window->lastCheckedName, u"Other");
  EXPECT_EQ(panels(window), std::vector<std::string>{"nameUsed"});
}

TEST_F(CreateCharTest, CreationRequest) {
  // The palettes are filled before the window opens, since the choosers take their number of
  // options from them. Three entries are needed for "slot3" to be a real choice.
  prm().hairColors.resize(3);
  prm().skinColors.resize(2);
  CreateCharForm* window = openCreate(2);
  type(window, u"Hero");
  frame(10, false);
  receive(SA_CHECK_NAME, Bytes().u32(1).b);
  frame(10, false);
  // No class button checked: class 5; female; the third hair colour.
  window->getChild<Control>("sex")->getChild<CheckButton>("female")->setChecked(true);
  window->getChild<Control>("hairColor")->getChild<CheckButton>("slot3")->setChecked(true);
  frame(10, false);
  EXPECT_EQ(window->classId, 5);
  EXPECT_EQ(window->sex, 1);
  click(window, "ok");
  frame(10, false);
  ASSERT_EQ(framesOf(CQ_CREATE_CHAR).size(), 1u);
  // Slot, name, class, sex, then the appearance choices as zero-based indices: "slot3" of the hair
  // chooser is sent as 2, and the untouched choices as 0.
  EXPECT_EQ(framesOf(CQ_CREATE_CHAR)[0].payload,
            Bytes().u32(2).str("Hero").u16(5).u8(1).u32(2).u32(0).u32(0).u32(0).b);
  // The window is still open after ok, because it waits for the server's answer. Its controls can
  // be changed until then.
  window->getChild<Control>("class")->getChild<CheckButton>("2")->setChecked(true);
  frame(10, false);
  EXPECT_EQ(window->classId, 2);
  SafePtr<Control> held(window);
  click(window, "cancel");
  frame(10, false);
  EXPECT_EQ(held.get(), nullptr);
  prm().hairColors.clear();
  prm().skinColors.clear();
}

TEST_F(CreateCharTest, ChooserWindowOverFewOptions) {
  prm().hairColors.resize(2);
  prm().skinColors.clear();
  CreateCharForm* window = openCreate();
  EXPECT_EQ(window->hairColor.options(), 2);
  // Swatch k shows option first + k, held at the last option. With two options and first 0 that
  // gives 0, 1, 1, 1, and with first 1 all four show option 1.
  const std::int32_t shownTwo[4] = {0, 1, 1, 1};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(window->hairColor.shownOption(k), shownTwo[k]) << k;
  window->hairColor.setFirst(1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(window->hairColor.shownOption(k), 1) << k;
  // Without options: empty swatches, the selection stays 0 whatever is checked.
  Control* skin = window->getChild<Control>("skin");
  for (int k = 1; k <= 4; ++k) EXPECT_FALSE(shown(skin->findChild("portrait" + std::to_string(k), true))) << k;
  skin->getChild<CheckButton>("slot4")->setChecked(true);
  frame(10, false);
  EXPECT_EQ(window->skinColor.selected, 0);
  // The second appearance value follows the skin chooser, so it has to stay 0 as well.
  EXPECT_EQ(window->appearance[1], 0u);
  // The swatches are coloured pictures with their entry's transform.
  auto* swatch = dynamic_cast<ColoredPicture*>(window->getChild<Control>("hairColor")->findChild("portrait1", true));
  ASSERT_NE(swatch, nullptr);
  prm().hairColors.clear();
}

// The swatch transform of a palette entry with the real hue and saturation matrices, each
// factor checked on its own against values worked out by hand.
TEST_F(CreateCharTest, SwatchTransformOfAPaletteEntry) {
  // Both guards put the shared values back when the test ends, also when an ASSERT leaves it
  // early.
  test_support::Restore keepMatrices(colorMatrixFunctions());
  test_support::Restore keepHair(prm().hairColors);
  // The hook returns its matrix, while MakeHueRotationMatrix fills an array, so the lambda joins
  // the two.
  colorMatrixFunctions().hueRotation = [](float h) {
    ColorMatrix4 m;
    MakeHueRotationMatrix(m.m, h);
    return m;
  };
  colorMatrixFunctions().saturation = &SaturationMatrix;
  constexpr float kThird = 1.0f / 3, kTwoThirds = 2.0f / 3;
  // A guard of 0.000001 on a range starting at 0.5 in 32-bit floats.
  const float guardK = 1.0f / ((0.5f + 1e-6f) - 0.5f);
  struct Case {
    const char* what;
    // The values run hue, saturation, brightness, input low and high, output low and high. With 0,
    // 1, 0, 0, 1, 0, 1 nothing changes, and each case departs from that in one factor.
    PrmColoringPars entry;
    // One row per output channel: the weights of red, green and blue, then a constant that is
    // added.
    float expected[3][4];
  };
  // In the last case the input range is empty and the guard is divided by instead. In 32-bit
  // floats 0.5 + 0.000001 lands 17 steps of 2^-24 above 0.5, so the factor is about 986895 and not
  // a million.
  const Case cases[] = {
      // A half turn about the grey axis: each channel becomes 2/3 of the sum minus itself.
      {"hue 1", {1, 1, 0, 0, 1, 0, 1, {}},
       {{-kThird, kTwoThirds, kTwoThirds, 0}, {kTwoThirds, -kThird, kTwoThirds, 0}, {kTwoThirds, kTwoThirds, -kThird, 0}}},
      {"saturation 0", {0, 0, 0, 0, 1, 0, 1, {}},
       {{0.3f, 0.59f, 0.11f, 0}, {0.3f, 0.59f, 0.11f, 0}, {0.3f, 0.59f, 0.11f, 0}}},
      {"brightness", {0, 1, 0.25f, 0, 1, 0, 1, {}}, {{1, 0, 0, 0.25f}, {0, 1, 0, 0.25f}, {0, 0, 1, 0.25f}}},
      // [0.2, 0.6] onto [0.1, 0.9]: k 2, offset 0.1 - 2 * 0.2.
      {"levels", {0, 1, 0, 0.2f, 0.6f, 0.1f, 0.9f, {}}, {{2, 0, 0, -0.3f}, {0, 2, 0, -0.3f}, {0, 0, 2, -0.3f}}},
      {"input high = input low", {0, 1, 0, 0.5f, 0.5f, 0, 1, {}},
       {{guardK, 0, 0, -0.5f * guardK}, {0, guardK, 0, -0.5f * guardK}, {0, 0, guardK, -0.5f * guardK}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The entry is replaced before the window opens, and each case uses a fresh window so that its
    // swatch is made from this entry.
    prm().hairColors.assign(1, c.entry);
    CreateCharForm* window = openCreate();
    auto* swatch = dynamic_cast<ColoredPicture*>(window->getChild<Control>("hairColor")->findChild("portrait1", true));
    ASSERT_NE(swatch, nullptr);
    // Rounding in the hue rotation grows with the row's scale (about 10^6 under the guard).
    for (int r = 0; r < 3; ++r) {
      float scale = 1;
      // The scale is at least 1, so ordinary rows are held to 0.00001. A guard row of about 986895
      // is allowed roughly 9.9.
      for (int k = 0; k < 4; ++k) scale = std::max(scale, std::fabs(c.expected[r][k]));
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(swatch->matrix[r][k], c.expected[r][k], 1e-5f * scale) << r << "," << k;
    }
    window->close();
    frame(10, false);
  }
}

// The swatch draws one quad whose draw carries its transform in the colour-matrix
// registers; the next plain picture puts the identity back.
TEST_F(CreateCharTest, SwatchDrawCarriesItsTransform) {
  plat::gfx::ReferenceDevice* ref = device->reference;
  ASSERT_NE(ref, nullptr);
  // These hooks bring the shader constants to the device at a draw, so they must be set before the
  // first renderSelf for the matrix to appear in the recorded draws.
  g_renderHooks.flushShaderConstants = &FlushShaderConstants;
  g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
  ASSERT_TRUE(render_test::loadShaderBytes(render_test::ShaderFile().bytes()));
  g_device->BeginScene();
  prm().hairColors.assign(1, PrmColoringPars{0, 0, 0.25f, 0, 1, 0, 1, {}});
  CreateCharForm* window = openCreate();
  auto* swatch = dynamic_cast<ColoredPicture*>(window->getChild<Control>("hairColor")->findChild("portrait1", true));
  ASSERT_NE(swatch, nullptr);
  plat::gfx::Texture* texture = nullptr;
  ASSERT_EQ(g_device->CreateTexture(4, 4, 1, 0, plat::gfx::fmt::A8R8G8B8, plat::gfx::pool::Managed, &texture), plat::gfx::kOk);
  SharedRef<SharedTexture> shared(SharedTexture::create());
  shared->texture = texture;
  swatch->texture = shared;
  // 128 / 255 comes back as the alpha byte 0x80 in the vertex colour checked below.
  swatch->alpha = 128.0f / 255.0f;
  PictureBox plain;
  plain.texture = shared;
  plain.size = {10, 10};

  // The colour-matrix rows a draw set, row by row (none when it set none).
  const auto matrixOf = [&](const plat::gfx::DrawRecord& d) {
    std::vector<float> rows;
    for (const plat::gfx::ConstWrite& w : ref->currentFrame().constWritesOf(d)) {
      if (w.file != plat::gfx::ConstFile::PixelF) continue;
      const auto words = ref->currentFrame().wordsOf(w);
      for (std::uint32_t reg = 0; reg < w.count; ++reg) {
        const std::uint32_t at = w.start + reg;
        // A single write may cover registers outside the matrix, so each register is tested by
        // itself and just the three matrix rows are kept.
        if (at < kColorMatrixRegister || at >= kColorMatrixRegister + 3) continue;
        // The recorded words are the raw bits of floats, four to a register. A numeric conversion
        // would give wrong values.
        for (int k = 0; k < 4; ++k) rows.push_back(std::bit_cast<float>(words[reg * 4 + k]));
      }
    }
    return rows;
  };
  // Other draws may already be in the frame, so the expected ones are counted from here.
  const std::size_t before = ref->currentFrame().draws.size();
  const ImmediateMode& im = GetImmediateMode();
  swatch->renderSelf({20, 30});
  // The quad's four vertices are the last ones added, so this has to be read before the plain
  // picture adds its own.
  EXPECT_EQ(im.vertices[im.count - 4].colour, 0x80FFFFFFu);  // white at the picture's alpha
  plain.renderSelf({0, 0});
  const auto& draws = ref->currentFrame().draws;
  // The two pictures share a texture and still need separate draws: merged into one, they would
  // both be drawn with the same matrix.
  ASSERT_EQ(draws.size(), before + 2);
  EXPECT_EQ(draws[before].textures[0], texture);
  EXPECT_EQ(draws[before].primitiveCount, 2u);  // one quad
  // No saturation or hue installed: the entry's transform is its brightness alone.
  const std::vector<float> bright{1, 0, 0, 0.25f, 0, 1, 0, 0.25f, 0, 0, 1, 0.25f};
  const std::vector<float> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(matrixOf(draws[before]), bright);
  EXPECT_EQ(matrixOf(draws[before + 1]), identity);

  // The window goes first, at the frame after close, and swatch is cleared because it pointed into
  // it. Shaders and hooks are released after that, while the scene is still open.
  window->close();
  frame(10, false);
  prm().hairColors.clear();
  swatch = nullptr;
  ReleaseCompiledShaders();
  g_renderHooks = RenderHooks{};
  g_device->EndScene();
}

TEST_F(CreateCharTest, ChooserScrollBarRangesOverTheOptions) {
  prm().hairColors.resize(6);
  prm().skinColors.clear();
  CreateCharForm* window = openCreate();
  auto* bar = window->getChild<Control>("hairColor")->getChild<ScrollBar>("scroll");
  EXPECT_FLOAT_EQ(bar->minimum, 0);
  // The range ends at the number of options, 6, not at the last index.
  EXPECT_FLOAT_EQ(bar->maximum, 6);
  EXPECT_FLOAT_EQ(bar->position, 0);
  // The link works both ways: setting the first option moves the bar, and moving the bar sets the
  // first option.
  window->hairColor.setFirst(2);
  EXPECT_FLOAT_EQ(bar->position, 2);
  // Moving the bar shows from its position on, the last option repeated.
  bar->setPosition(4, false);
  EXPECT_EQ(window->hairColor.first, 4);
  // From option 4 of six, the swatches show 4 and 5, and the last two repeat 5.
  const std::int32_t shown[4] = {4, 5, 5, 5};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(window->hairColor.shownOption(k), shown[k]) << k;
  // The skin chooser has no options, so its bar has an empty range.
  EXPECT_FLOAT_EQ(window->getChild<Control>("skin")->getChild<ScrollBar>("scroll")->maximum, 0);
  prm().hairColors.clear();
}

TEST_F(CreateCharTest, SaturationMatrix) {
  const ColorMatrix4 grey = SaturationMatrix(0);
  // All three rows are equal, so every output channel gets the same grey value. The weights add up
  // to 1, which keeps white white.
  for (int r = 0; r < 3; ++r) {
    EXPECT_FLOAT_EQ(grey.m[r][0], 0.3f);
    EXPECT_FLOAT_EQ(grey.m[r][1], 0.59f);
    EXPECT_FLOAT_EQ(grey.m[r][2], 0.11f);
    EXPECT_FLOAT_EQ(grey.m[r][3], 0.0f);
  }
  // Compared exactly and without a tolerance: full saturation must give the default matrix with no
  // rounding left over.
  EXPECT_EQ(SaturationMatrix(1), ColorMatrix4{});
}

}  // namespace
}  // namespace login_test
