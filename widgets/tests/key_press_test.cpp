// Key presses: the modifier rule, names, serialization; the dispatcher and the hot-key
// filter.
#include "widgets/key_press.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/window.h"
#include "refl/Archive.h"
#include "refl/EnumDescription.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/message_loop.h"

namespace {

using ww::KeyPress;

// Injected key state is shared by the whole process. It is cleared on both sides of a test,
// because a Shift left held would add its bit to whatever KeyPress::current() returns next.
class KeyPressTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ww::registerKeyEnums(); }
  void SetUp() override { plat::resetInputState(); }
  void TearDown() override { plat::resetInputState(); }
};

TEST_F(KeyPressTest, ModifierKeysCarryTheirOwnBitAndCurrentAddsHeldOnes) {
  // The low byte is the key and the bits above it are modifiers: 0x100 Control, 0x200 Shift, 0x400
  // Alt. A modifier key gets its own bit from the one-argument form, so 0x11 becomes 0x11 | 0x100
  // = 0x111.
  EXPECT_EQ(KeyPress(0x11).value, 0x111);
  EXPECT_EQ(KeyPress(0x10).value, 0x210);
  EXPECT_EQ(KeyPress(0x12).value, 0x412);
  EXPECT_EQ(KeyPress(0x11, 0).value, 0x11) << "the two-argument form adds nothing";
  EXPECT_EQ(KeyPress('Z', ww::KEY_MOD_CONTROL).value, 0x15A);

  const KeyPress control = KeyPress::current(0x11);
  EXPECT_EQ(control.value, 0x111);
  // The bit that a modifier key sets for itself is left out of the text, which would otherwise
  // name Control twice.
  EXPECT_EQ(control.toString(true), "Control");
  plat::injectKey(plat::VK_SHIFT, 0x2A, false, true);
  plat::injectKey(plat::VK_MENU, 0x38, false, true);
  // 0x41 for A, plus 0x200 and 0x400 for the two held keys, gives 0x641.
  EXPECT_EQ(KeyPress::current('A').value, 0x641);
  EXPECT_EQ(KeyPress::current('A').toString(false), "Shift + Alt + A");
  EXPECT_LT(KeyPress(0x41), KeyPress(0x141));
}

TEST_F(KeyPressTest, NamesIncludingTheTablesQuirks) {
  struct Case {
    int value;
    bool compact;
    const char* text;
  };
  // Modifiers are written in the order Ctrl, Shift, Alt, joined by "+" in the compact form and " +
  // " in the other. A key without a name is shown as two hex digits, as in 0x207. A key byte of 0
  // adds no text, so 0x700 gives the modifiers alone and 0 an empty string.
  const Case cases[] = {
      {0x15A, true, "Ctrl+Z"},
      {0x15A, false, "Ctrl + Z"},
      {0x207, false, "Shift + 0x07"},
      {0, false, ""},
      {0x700, true, "Ctrl+Shift+Alt"},
      {0x3A, true, "0"},  // the table names 0x3A like the digit 0
      {0x92, true, "LShift"},
      {0x93, true, "RShift"},
      {0x94, true, "LCtrl"},
      {0x95, true, "RCtrl"},
      {0x96, true, "LAlt"},
      {0x97, true, "RAlt"},
      {0xA7, true, "WheelUp"},
      {0xA8, true, "WheelDn"},
      {0xA0, true, "0xA0"},  // VK_LSHIFT has no display name
      {0xDC, true, "\\"},
      {0xDE, true, "\""},
      {0x6C, true, "0x6C"},
      {0xFF, true, "WakeUp"},
  };
  for (const Case& k : cases) {
    KeyPress key;
    // The raw value is stored directly, so that no constructor rule can change the bits under
    // test.
    key.value = k.value;
    EXPECT_EQ(key.toString(k.compact), k.text) << std::hex << k.value;
  }
}

TEST_F(KeyPressTest, SerializesTheKeyByNameAndTheModifiersAsFlags) {
  const refl::EnumDescription& keys = refl::enumDescription<ww::KeyCode>();
  // The wide name below stays registered for the rest of the process (a repeated run).
  const bool wideAdded = keys.indexOf(0x15A) >= 0;
  EXPECT_EQ(keys.names().size(), wideAdded ? 197u : 196u);
  EXPECT_STREQ(keys.label(0x0D), "Enter");

  KeyPress out('Z', ww::KEY_MOD_CONTROL | ww::KEY_MOD_SHIFT);
  refl::TextOArchive oa(80, 0);
  oa(out, "key", "Key");
  const std::string text = oa.str();
  // Key and modifiers are stored as two separate names. The modifier names are joined by "|" in
  // the order of their bits.
  EXPECT_NE(text.find("\"KEY_Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"KEY_MOD_CONTROL|KEY_MOD_SHIFT\""), std::string::npos) << text;
  refl::TextIArchive ia;
  ASSERT_TRUE(ia.open(text.size(), text.c_str(), false));
  KeyPress in;
  ia(in, "key", "Key");
  // The object read into starts out different from the one written, so equality shows that both
  // the key and the modifiers were restored.
  EXPECT_EQ(in, out);

  // A code above 255 (here a name that stands for one) comes back as its low byte.
  if (!wideAdded) refl::enumDescription<ww::KeyCode>().add(0x15A, "KEY_TEST_WIDE", "Wide");
  KeyPress altZ('Z', ww::KEY_MOD_ALT);
  refl::TextOArchive wo(80, 0);
  wo(altZ, "key", "Key");
  std::string wide = wo.str();
  // The 5 is the length of "KEY_Z". Swapping the name inside the finished text gives a file that
  // this KeyPress could not have written itself.
  wide.replace(wide.find("KEY_Z"), 5, "KEY_TEST_WIDE");
  refl::TextIArchive wa;
  ASSERT_TRUE(wa.open(wide.size(), wide.c_str(), false));
  KeyPress narrow;
  wa(narrow, "key", "Key");
  // The name stands for 0x15A, of which only the low byte 0x5A is kept. With the stored Alt bit
  // that makes 0x45A; the 0x100 of the wide code does not turn into Control.
  EXPECT_EQ(narrow.value, 0x45A);
}

// An editing archive sees the modifiers as a structure with one "value".
class EditArchive : public refl::Archive {
 public:
  // The EDIT flag is what makes KeyPress::serialize() offer the modifiers as a bit vector, where a
  // plain text archive gets flag names.
  EditArchive() : refl::Archive(OUTPUT | EDIT) {}
  using refl::Archive::operator();
  // Records each structure; opens only the modifiers' one.
  bool operator()(const refl::Serializer& ser, const char*, const char* label) override {
    // A null label is logged as an empty string, since std::string cannot be built from null.
    // Returning true without calling the serializer skips the contents of the other structures,
    // which keeps their integers out of the log.
    labels.push_back(label ? label : "");
    return labels.back() == "Modifiers" ? ser(*this) : true;
  }
  bool operator()(int& value, const char* name, const char*) override {
    ints.push_back(std::string(name) + "=" + std::to_string(value));
    return true;
  }
  bool operator()(std::string&, const char*, const char* label) override {
    labels.push_back(label ? label : "");
    return true;
  }
  std::vector<std::string> labels;
  std::vector<std::string> ints;
};

TEST_F(KeyPressTest, EditingArchivesGetTheModifiersAsABitVector) {
  KeyPress key('Q', ww::KEY_MOD_ALT);
  EditArchive ar;
  key.serialize(ar);
  // Alt is 0x400, which is 1024 in decimal.
  EXPECT_EQ(ar.ints, (std::vector<std::string>{"value=1024"}));
  EXPECT_NE(std::find(ar.labels.begin(), ar.labels.end(), "Modifiers"), ar.labels.end());
  // The archive changes none of the values it is shown, so the key must come out as it went in:
  // 0x51 | 0x400.
  EXPECT_EQ(key.value, 0x451);
}

TEST_F(KeyPressTest, DispatcherOffersTheSlotFirstThenTheHotkeyTable) {
  refl::SharedPtr<ww::KeyDispatcher> dispatcher(new ww::KeyDispatcher);
  EXPECT_FALSE(dispatcher->filterKey(KeyPress('A', 0))) << "nothing connected, nothing registered";

  struct Receiver : sig::has_slots {
    // The slot claims plain S alone. For other keys it sets consumed to false, which lets the
    // dispatcher go on to its table.
    void onKey(KeyPress key, bool& consumed) {
      log.push_back("slot " + key.toString(true));
      consumed = key == KeyPress('S', 0);
    }
    void onHotkey() { log.push_back("hotkey"); }
    std::vector<std::string> log;
  } receiver;
  dispatcher->signalKey.connect(&receiver, &Receiver::onKey);
  dispatcher->hotkeys[KeyPress('H', ww::KEY_MOD_CONTROL)].connect(&receiver, &Receiver::onHotkey);
  dispatcher->hotkeys[KeyPress('S', 0)].connect(&receiver, &Receiver::onHotkey);

  EXPECT_TRUE(dispatcher->filterKey(KeyPress('S', 0)));  // the slot consumes it: no hot key
  EXPECT_TRUE(dispatcher->filterKey(KeyPress('H', ww::KEY_MOD_CONTROL)));
  EXPECT_FALSE(dispatcher->filterKey(KeyPress('H', 0))) << "exact match only";
  // S has a table entry too, but the slot claimed it, so no "hotkey" follows. Ctrl+H is declined
  // by the slot and found in the table. H without Control passes the slot and matches no entry,
  // and filterKey() returns false.
  EXPECT_EQ(receiver.log,
            (std::vector<std::string>{"slot S", "slot Ctrl+H", "hotkey", "slot H"}));
}

TEST_F(KeyPressTest, HotkeyFilterTakesOnlyKeyDownsAndAttachesToTheLoop) {
  ww::Application app;
  refl::SharedPtr<ww::KeyDispatcher> dispatcher(new ww::KeyDispatcher);
  int fired = 0;
  struct Counter : sig::has_slots {
    explicit Counter(int& n) : n(n) {}
    void hit() { ++n; }
    int& n;
  } counter(fired);
  dispatcher->hotkeys[KeyPress('K', ww::KEY_MOD_CONTROL)].connect(&counter, &Counter::hit);

  // The application's loop may hold filters of its own, so the test compares with the count before
  // attaching and not with zero.
  const size_t before = app.loop()->filterCount();
  dispatcher->attach(app);
  ASSERT_NE(dispatcher->filter, nullptr);
  EXPECT_EQ(app.loop()->filterCount(), before + 1);

  // The message below carries only the key code. The Control bit comes from the keyboard state at
  // the time of filtering: 0x4B | 0x100 matches the registered Ctrl+K.
  plat::injectKey(plat::VK_CONTROL, 0x1D, false, true);
  Win32::MSG down{};
  down.message = plat::WM_KEYDOWN;
  down.wParam = 'K';
  Win32::MSG up = down;
  up.message = plat::WM_KEYUP;
  // The release differs from the press only in its message number. It is tried first, while the
  // counter is still 0, so a wrongly accepted release would show at once.
  EXPECT_FALSE(dispatcher->filter->filter(&up)) << "a key release is never consumed";
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(dispatcher->filter->filter(&down));
  EXPECT_EQ(fired, 1);

  dispatcher->detach(app);
  EXPECT_EQ(dispatcher->filter, nullptr);
  EXPECT_EQ(app.loop()->filterCount(), before);
  dispatcher->detach(app);  // twice: nothing
}

}  // namespace
