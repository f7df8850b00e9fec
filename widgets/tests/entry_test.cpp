// The entry over the native text field, in a top-level window, driven by injected keys
// and characters through the real message path.
#include "widgets/entry.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/controls.h"
#include "platform/window.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/tests/test_support.h"
#include "widgets/values/file_helpers.h"

namespace {

using ww_test::pump;

// Counts the entry's signals; may drop the entry from a slot.
class Listener : public sig::has_slots {
 public:
  void changed() { ++changes; }
  // Counts first, then may let go of the entry whose signal is still being emitted.
  void edited() {
    ++edits;
    if (dropOnEdit) held.reset();
  }
  int changes = 0;
  int edits = 0;
  bool dropOnEdit = false;
  // Empty except in the test that makes this the last reference to the entry.
  refl::SharedPtr<ww::Entry> held;
};

class EntryTest : public ww_test::HostedWidgetTest {
 protected:
  // The slots are connected before the entry is hosted, so a signal emitted while it is being set
  // up would be counted as well.
  void make(const char* text, bool multiline = false) {
    entry = new ww::Entry(text, multiline, 0);
    entry->signalChanged.connect(&listener, &Listener::changed);
    entry->signalEdited.connect(&listener, &Listener::edited);
    host(entry.get());
  }
  plat::WindowHandle control() const { return entry->impl()->handle(); }
  // The characters go to whichever window has the focus, so a test sets the focus first. They take
  // effect only when pump dispatches them.
  void type(std::u16string_view text) {
    for (char16_t c : text) plat::injectChar(c);
    pump();
  }
  refl::SharedPtr<ww::Entry> entry;
  Listener listener;
};

TEST_F(EntryTest, SettingTheTextEmitsNothingAndKeepsBothCopies) {
  make("start");
  EXPECT_EQ(plat::windowText(control()), u"start");
  entry->setText(u"Привет");
  EXPECT_EQ(entry->textW(), u"Привет");
  // The narrow text has to be the converted form of the wide one, whichever of the two setText
  // overloads was used.
  EXPECT_EQ(entry->text(), ww::fromWideString(u"Привет"));
  EXPECT_EQ(plat::windowText(control()), u"Привет");
  entry->setText("plain");
  EXPECT_EQ(entry->textW(), u"plain");
  // A change notification that leaves the text as stored emits nothing either.
  plat::sendMessage(control(), plat::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"plain"));
  // The zero covers both setText calls and the notification caused by the message above.
  EXPECT_EQ(listener.changes, 0);
  EXPECT_EQ(listener.edits, 0);
  // The native field is created subclassed, in the font, and sized for one character.
  EXPECT_EQ(plat::windowClassName(control()), u"EDIT");
  EXPECT_EQ(static_cast<Win32::HFONT>(plat::sendMessage(control(), plat::WM_GETFONT, 0, 0)), Win32::defaultFont());
  // One character of 7 by 13, with 2 + 7 added in each direction, gives 16 by 22.
  EXPECT_EQ(entry->minimalSize(), ww::Vect2(7 + 2 + 7, 13 + 2 + 7));
}

TEST_F(EntryTest, DeletingAndRetypingACharacterEmitsTwoChangesAndFocusSelectsAll) {
  make("abc");
  plat::setFocus(control());
  pump();
  EXPECT_EQ(entry->selection(), (ww::EntrySelection{0, 3}));
  EXPECT_EQ(window->focusedWidget(), entry.get());
  // Focus has selected the whole text, and End reduces that to a caret after the c. Without it the
  // backspace would delete all three characters.
  ww_test::pressKey(plat::VK_END);
  // The backspace leaves "ab" and the c restores "abc". Each step is a change of its own, although
  // the text ends as it began.
  type(u"\bc");
  EXPECT_EQ(entry->textW(), u"abc");
  EXPECT_EQ(listener.changes, 2);
  EXPECT_EQ(listener.edits, 0);
  // Replaces the a only. Unlike setText, this counts as a change and emits the signal.
  entry->replace({0, 1}, u"X");
  EXPECT_EQ(entry->textW(), u"Xbc");
  EXPECT_EQ(listener.changes, 3);
}

TEST_F(EntryTest, EnterAndEscapeEndEditingAndAreEatenTabEndsEditingAndPassesOn) {
  make("line", true);
  plat::setFocus(control());
  ww_test::pressKey(plat::VK_END);
  type(u"\r");  // a multi-line field would break the line
  EXPECT_EQ(entry->textW(), u"line");
  EXPECT_EQ(listener.edits, 1);
  type(u"\x1b");
  EXPECT_EQ(listener.edits, 2);
  type(u"\t");
  EXPECT_EQ(listener.edits, 3);
  // None of the three control characters has reached the text, and so no change was signalled
  // either.
  EXPECT_EQ(entry->textW(), u"line");
  EXPECT_EQ(listener.changes, 0);
}

TEST_F(EntryTest, LosingTheFocusToAnotherWindowEndsEditingOnce) {
  refl::SharedPtr<ww::Window> other(new ww::Window(0));
  other->showAll();
  make("text");  // its window is the active one now
  plat::setFocus(control());
  pump();
  // A kill-focus notice while the field still has the focus is not an end of editing.
  plat::sendMessage(control(), plat::WM_COMMAND, plat::makeLParam(0, plat::EN_KILLFOCUS),
                    reinterpret_cast<intptr_t>(control()));
  // The notice alone is not believed: the entry still has the focus at this point, so editing goes
  // on.
  EXPECT_EQ(listener.edits, 0);
  // Now the focus really moves, and that must count as one end of editing, not two.
  plat::setFocus(other->handle());
  pump();
  EXPECT_EQ(listener.edits, 1);
  // An explicit commit signals the end of editing even though the field no longer has the focus.
  entry->commit();
  EXPECT_EQ(listener.edits, 2);
}

TEST_F(EntryTest, EscapeIsAlwaysTakenByTheKeyRuleEnterOnlyWhenSwallowed) {
  make("");
  struct Case {
    uint32_t key;
    bool swallowReturn;
    bool kept;
  };
  for (const Case& c : {Case{plat::VK_ESCAPE, false, true}, Case{plat::VK_ESCAPE, true, true},
                        Case{plat::VK_RETURN, false, false}, Case{plat::VK_RETURN, true, true},
                        Case{'A', true, false}}) {
    entry->setSwallowReturn(c.swallowReturn);
    // True means that the entry keeps the key. Escape is kept under both settings, Return follows
    // the swallow flag, and an ordinary letter is let through even with the flag set.
    EXPECT_EQ(entry->onKeyPress(ww::KeyPress(int(c.key), 0)), c.kept) << c.key << " " << c.swallowReturn;
  }
  // A key the entry keeps never reaches the window's hot keys; others do.
  int offered = 0;
  struct Offers : sig::has_slots {
    int* count;
    void key(ww::KeyPress, bool&) { ++*count; }
  } offers;
  offers.count = &offered;
  // Counts the keys offered to the window's hot keys, which happens only for those the entry has
  // not kept.
  window->mainWindowTarget()->signalKey.connect(&offers, &Offers::key);
  plat::setFocus(control());
  ww_test::pressKey(plat::VK_ESCAPE);
  ww_test::pressKey(plat::VK_LEFT);  // the caret keys go straight to the field
  EXPECT_EQ(offered, 0);
  // A letter is not kept by the entry, so it is the first key to be offered.
  ww_test::pressKey('Q');
  EXPECT_EQ(offered, 1);
}

TEST_F(EntryTest, TheDialogCodeTableForOneAndManyLinesAndTheSwallowBits) {
  make("");
  constexpr intptr_t ALL = plat::DLGC_WANTALLKEYS;
  struct Case {
    bool multiline, swallowReturn, swallowEscape, swallowArrows;
    uint32_t message, key;
    intptr_t code;
  };
  // ALL claims the key for the field and 0 leaves it to the dialog's own handling. With one line,
  // Up and Down are claimed only if arrows are swallowed, and Return only if it is swallowed,
  // while Left, Right and Escape are claimed either way. Many lines claim Up and Return without
  // any swallow bit. A Tab press is left to the dialog even with all three bits set.
  const Case cases[] = {
      {false, false, false, false, plat::WM_KEYUP, plat::VK_TAB, ALL},  // not a key press
      {false, false, false, false, plat::WM_KEYDOWN, plat::VK_UP, 0},
      {false, false, false, true, plat::WM_KEYDOWN, plat::VK_DOWN, ALL},
      {false, false, false, false, plat::WM_KEYDOWN, plat::VK_LEFT, ALL},
      {false, false, false, true, plat::WM_KEYDOWN, plat::VK_RIGHT, ALL},
      {false, false, true, false, plat::WM_KEYDOWN, plat::VK_ESCAPE, ALL},
      {false, false, false, false, plat::WM_KEYDOWN, plat::VK_ESCAPE, ALL},
      {false, false, false, false, plat::WM_KEYDOWN, plat::VK_RETURN, 0},
      {false, false, false, false, plat::WM_CHAR, plat::VK_RETURN, 0},
      {false, true, false, false, plat::WM_KEYDOWN, plat::VK_RETURN, ALL},
      {false, true, true, true, plat::WM_KEYDOWN, plat::VK_TAB, 0},
      {false, false, false, false, plat::WM_CHAR, 'x', ALL},
      {true, false, false, false, plat::WM_KEYDOWN, plat::VK_UP, ALL},
      {true, false, false, false, plat::WM_KEYDOWN, plat::VK_RETURN, ALL},
      {true, false, false, false, plat::WM_KEYDOWN, plat::VK_TAB, 0},
  };
  for (const Case& c : cases) {
    entry->setMultiline(c.multiline);
    entry->setSwallowReturn(c.swallowReturn).setSwallowEscape(c.swallowEscape).setSwallowArrows(c.swallowArrows);
    // As the dialog manager does, the query carries the pending message in its lParam. The answer
    // depends on the kind of message too: Tab gives ALL for a key release and 0 for a press.
    plat::Message m{control(), c.message, c.key, 0, 0, {}};
    EXPECT_EQ(plat::sendMessage(control(), plat::WM_GETDLGCODE, c.key, reinterpret_cast<intptr_t>(&m)), c.code)
        << c.multiline << c.swallowReturn << c.swallowEscape << c.swallowArrows << " " << c.message << " " << c.key;
  }
  // A query without a message asks in general, and the field then claims everything.
  EXPECT_EQ(plat::sendMessage(control(), plat::WM_GETDLGCODE, 0, 0), ALL);
}

TEST_F(EntryTest, FlatAndMultiLineSetExactlyTheComputedStyles) {
  make("x");
  entry->setFlat(true);
  const uint32_t base = plat::WS_CHILD | plat::WS_TABSTOP | plat::ES_AUTOHSCROLL | plat::ES_AUTOVSCROLL;
  // The window system keeps the show state apart from the style bits set.
  EXPECT_EQ(plat::windowStyle(control()) & ~plat::WS_VISIBLE, base | plat::WS_BORDER);
  // A flat field has a plain border and no sunken edge; the other look below swaps the two.
  EXPECT_EQ(plat::windowExStyle(control()), 0u);
  entry->setFlat(false);
  entry->setMultiline(true);
  // The comparison is exact, so the border bit left from the flat look must be gone, not merely
  // joined by the new bits.
  EXPECT_EQ(plat::windowStyle(control()) & ~plat::WS_VISIBLE, base | plat::ES_MULTILINE);
  EXPECT_EQ(plat::windowExStyle(control()), plat::WS_EX_CLIENTEDGE);
}

TEST_F(EntryTest, ASlotThatDropsTheLastReferenceDoesNotDestroyTheEntryUnderItsHandler) {
  make("bye");
  listener.held = entry;
  listener.dropOnEdit = true;
  // The focus is set while entry is still held, because control() goes through that pointer and
  // could not be used after the reset below.
  plat::setFocus(control());
  window->remove();
  entry.reset();  // the listener holds the last reference
  // Enter ends editing, and the slot then drops the last reference in the middle of the signal.
  // The entry has to stay alive until its handler has returned.
  type(u"\r");
  EXPECT_EQ(listener.edits, 1);
  EXPECT_FALSE(listener.held);
}

TEST_F(EntryTest, TheTextIsSerializedUnderTheDefinitionBitWithoutTouchingTheControl) {
  make("");
  entry->setText(u"Имя");
  refl::TextOArchive out(80, 0);
  // Writer and reader use the same filter bit; the text is stored under it.
  out.setFilter(1);
  out(*entry, "entry", "Entry");
  // Gives the entry a different text, so that reading has something to overwrite and the control
  // something to keep.
  entry->setText("other");
  refl::TextIArchive in;
  // A named string, so that the pointer given to open stays valid while the archive is read.
  const std::string text = out.str();
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  in.setFilter(1);
  in(*entry, "entry", "Entry");
  EXPECT_EQ(entry->textW(), u"Имя");
  EXPECT_EQ(entry->text(), ww::fromWideString(u"Имя"));
  // Reading replaces the stored text only. The control still shows what was set before, and no
  // change is signalled.
  EXPECT_EQ(plat::windowText(control()), u"other");
  EXPECT_EQ(listener.changes, 0);
}

}  // namespace
