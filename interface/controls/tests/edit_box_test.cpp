/*
 * Edit boxes are given keys, characters, mouse events and pasted text, and the tests compare the
 * text, caret, selection anchor, scroll and lines they end with. Keys sent through ui() go to the
 * focused control, so a test sets the focus first. Shift, Ctrl and the clipboard are shared state
 * that the fixture clears around each test and the key table sets again for each row. Widths and
 * heights are reckoned from the font's own advances and line height. The drawing tests replace
 * some glyphs with solid blocks and read pixels back from the box's texture, or count untextured
 * draws to find the caret and the underline.
 */
#include "interface/controls/edit_box.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/events/input_services.h"
#include "core/memory/pools.h"
#include "core/strings/scratch_array.h"
#include "interface/controls/button.h"
#include "interface/controls/tests/controls_fixture.h"
#include "interface/core/control_load.h"
#include "interface/text/markup.h"
#include "platform/clipboard.h"
#include "platform/gfx/reference_device.h"

namespace {

using ui_test::ControlsTest;
using ui_test::FunctionListener;
using ui_test::addProbe;
using ui_test::eventLog;

// The key codes run() hands to the injected input, and the code the box's modifier query is
// compared with in the chord test.
constexpr int kShift = 0x10;
constexpr int kCtrl = 0x11;

// One step of a key sequence: a key down, a character, Shift or Ctrl pressed or
// released, a white link of that text inserted at the caret.
struct EditStep {
  enum Kind { Key, Char, ShiftDown, ShiftUp, CtrlDown, CtrlUp, Link } kind;
  // A virtual key for Key, a UTF-16 code unit for Char, unused by the other kinds; text matters to
  // Link alone.
  int code = 0;
  std::u16string text;
};
EditStep K(int code) { return {EditStep::Key, code, {}}; }
EditStep Ch(char16_t c) { return {EditStep::Char, c, {}}; }
EditStep Type(std::u16string_view s, std::vector<EditStep>& out) {
  // Appends all but the last character and returns that one, so the caller can write
  // out.push_back(Type(s, out)): the argument is evaluated before the outer push_back, which keeps
  // the order. s must not be empty, as size() - 1 would wrap round.
  for (char16_t c : s.substr(0, s.size() - 1)) out.push_back(Ch(c));
  return Ch(s.back());
}
const EditStep kShiftDown{EditStep::ShiftDown, 0, {}};
const EditStep kShiftUp{EditStep::ShiftUp, 0, {}};
const EditStep kCtrlDown{EditStep::CtrlDown, 0, {}};
const EditStep kCtrlUp{EditStep::CtrlUp, 0, {}};

class EditBoxTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    // The clipboard's text comes as a pooled string.
    if (!servlib::string_pool) servlib::initialize();
    // Held keys and clipboard text outlive a test, so both are cleared here and again in TearDown.
    injected_input().reset();
    plat::clipboardClear();
    // The hook is global; the Enter test needs it to see the default button clicked, and TearDown
    // takes it out again.
    g_clickDefaultButton = &ClickDefaultButton;
  }
  void TearDown() override {
    g_clickDefaultButton = nullptr;
    injected_input().reset();
    plat::clipboardClear();
    ControlsTest::TearDown();
  }
  // A box with a scroll bar width is multi-line in these tests, one with 0 is single-line. The
  // design values are set along with the actual ones, so that laying out keeps the rectangle.
  EditBox* addBox(Control* parent, const char* name, short x, short y, short w, short h, short scrollBar = 0) {
    auto* b = new EditBox;
    b->name = name;
    b->pos = b->designPos = {x, y};
    b->size = b->designSize = {w, h};
    b->scrollBarWidth = scrollBar;
    b->bar->smoothScrollSpeed = 0;  // scrolls land at once
    parent->appendChild(b);
    b->updateLayout();
    return b;
  }
  // Expected positions are built from this, so they hold for whatever metrics the test font has.
  int advance(char16_t c) { return ui().defaultFont.get()->glyph(c)->advance; }
  int lineHeight() { return ui().defaultFont.get()->lineHeight; }
  void run(const EditStep& s) {
    switch (s.kind) {
      case EditStep::Key:
        // The first argument tells the kinds apart: 0 is a key down, 2 a character.
        ui().keyEvent(0, s.code);
        break;
      case EditStep::Char:
        ui().keyEvent(2, s.code);
        break;
      case EditStep::ShiftDown:
      case EditStep::ShiftUp:
        // A modifier changes only the injected state and sends no key event; it stays down until
        // the matching Up step or a reset.
        injected_input().set_key_down(kShift, s.kind == EditStep::ShiftDown);
        break;
      case EditStep::CtrlDown:
      case EditStep::CtrlUp:
        injected_input().set_key_down(kCtrl, s.kind == EditStep::CtrlDown);
        break;
      case EditStep::Link:
        // A link cannot be typed, so it goes straight into the focused box at its caret, with no
        // payload.
        if (auto* box = dynamic_cast<EditBox*>(ui().focus.get())) box->replaceRange(box->caretIndex(), s.text, nullptr, 0);
        break;
    }
  }
  std::u16string clipboard() { return plat::clipboardGetText().value_or(u"<none>"); }
};

// Each row: a box (single-line unless it has lines; its width in advances of "x", or
// 300 pixels), its first text and settings, a sequence, and what the box holds after it.
// Horizontal scroll in advances of "x", vertical scroll in lines.
TEST_F(EditBoxTest, KeySequencesTable) {
  struct Case {
    const char* name;
    int widthX;  // 0: 300 pixels
    int lines;   // 0: single-line, 30 pixels high
    // 0 means no limit by count. A single-line box then refuses what does not fit its width,
    // whereas one with a limit takes characters up to it and scrolls sideways.
    short charsLimit;
    char16_t password;
    int encodedLimit;
    bool readonly;
    std::u16string start;
    std::u16string clipboardBefore;
    std::vector<EditStep> steps;
    std::u16string text;
    // Counted in elements, where a link is a single one; an anchor of -1 means there is no
    // selection.
    int caret, anchor, scrollX, scrollY;  // scrollY -1: not checked
    const char16_t* clipboardAfter;  // null: not checked
    // 0: not checked.
    int lineCount;
  };
  std::vector<EditStep> typed11;
  typed11.push_back(Type(u"xxxxxxxxxxx", typed11));
  std::vector<EditStep> typed6;
  typed6.push_back(Type(u"xxxxxx", typed6));
  std::vector<EditStep> fiveLines;
  fiveLines.push_back(Type(u"1\r2\r3\r4\r5", fiveLines));
  // An encoded link is its text, eight hex digits of colour and three separators: 5 + 8 + 3 = 16
  // for "abcde". 484 + 16 is exactly 500, so the "b" that follows is refused. The caret ends at
  // 485 because the link counts as one element.
  const std::u16string filler(484, u'a');
  // In the Ctrl+Left row the caret starts at 13; Shift+Left twice makes anchor 13 and caret 11,
  // and Ctrl+Left then jumps to the start of "three" at 8 with the anchor kept. In the charsLimit
  // row ten characters in a box five wide leave five scrolled off. In the five-line row the caret
  // stands on the fifth line of a three-line view, which makes scrollY two lines.
  const Case cases[] = {
      {"single-line box refuses a character that would not fit", 5, 0, 0, 0, 0, false, u"", u"", typed6, u"xxxxx",
       5, -1, 0, 0, nullptr, 1},
      {"charsLimit 10 refuses the 11th and scrolls sideways", 5, 0, 10, 0, 0, false, u"", u"", typed11,
       u"xxxxxxxxxx", 10, -1, 5, 0, nullptr, 1},
      {"Shift+Left twice, then Left",
       0, 0, 0, 0, 0, false, u"abcd", u"",
       {kShiftDown, K(vkey::left), K(vkey::left), kShiftUp, K(vkey::left)}, u"abcd", 2, -1, 0, 0, nullptr, 1},
      {"Ctrl+Left with a selection and without Shift keeps the anchor",
       0, 0, 0, 0, 0, false, u"one two three", u"",
       {kShiftDown, K(vkey::left), K(vkey::left), kShiftUp, kCtrlDown, K(vkey::left)}, u"one two three", 8, 13, 0,
       0, nullptr, 1},
      {"Delete with a selection removes exactly it",
       0, 0, 0, 0, 0, false, u"abcdef", u"",
       {K(vkey::home), kShiftDown, K(vkey::right), K(vkey::right), kShiftUp, K(vkey::del)}, u"cdef", 0, -1, 0, 0,
       nullptr, 1},
      {"Shift+Delete cuts",
       0, 0, 0, 0, 0, false, u"abcdef", u"",
       {K(vkey::home), kShiftDown, K(vkey::right), K(vkey::right), K(vkey::del)}, u"cdef", 0, -1, 0, 0, u"ab", 1},
      {"Shift+Insert pastes", 0, 0, 0, 0, 0, false, u"abc", u"XY", {kShiftDown, K(vkey::insert)}, u"abcXY", 5, -1, 0,
       0, u"XY", 1},
      {"Ctrl+Insert copies and keeps the selection",
       0, 0, 0, 0, 0, false, u"abcdef", u"",
       {K(vkey::home), kShiftDown, K(vkey::right), K(vkey::right), kShiftUp, kCtrlDown, K(vkey::insert)}, u"abcdef",
       2, 0, 0, 0, u"ab", 1},
      {"Backspace with Shift does nothing", 0, 0, 0, 0, 0, false, u"abc", u"", {kShiftDown, Ch(8)}, u"abc", 3, -1, 0,
       0, nullptr, 1},
      {"Backspace at the start and Delete at the end do nothing",
       0, 0, 0, 0, 0, false, u"ab", u"", {K(vkey::del), K(vkey::home), Ch(8)}, u"ab", 0, -1, 0, 0, nullptr, 1},
      {"Backspace deletes the element before the caret", 0, 0, 0, 0, 0, false, u"abc", u"",
       {K(vkey::left), Ch(8)}, u"ac", 1, -1, 0, 0, nullptr, 1},
      {"typing replaces the selection", 0, 0, 0, 0, 0, false, u"abc", u"",
       {kCtrlDown, K('A'), kCtrlUp, Ch(u'z')}, u"z", 1, -1, 0, 0, nullptr, 1},
      {"Right with a selection goes to its end", 0, 0, 0, 0, 0, false, u"abc", u"",
       {K(vkey::home), kShiftDown, K(vkey::right), kShiftUp, K(vkey::right)}, u"abc", 1, -1, 0, 0, nullptr, 1},
      {"Ctrl+Home with Shift selects to the start", 0, 0, 0, 0, 0, false, u"abc", u"",
       {kShiftDown, kCtrlDown, K(vkey::home)}, u"abc", 0, 3, 0, 0, nullptr, 1},
      {"a CR LF paste makes two lines in a multi-line box", 0, 4, 0, 0, 0, false, u"", u"one\r\ntwo",
       {kCtrlDown, K('V')}, u"one\ntwo", 7, -1, 0, 0, nullptr, 2},
      {"a CR LF paste is refused by a single-line box", 0, 0, 0, 0, 0, false, u"", u"one\r\ntwo",
       {kCtrlDown, K('V')}, u"", 0, -1, 0, 0, nullptr, 1},
      {"Enter in a multi-line box inserts a line feed; the view follows the caret", 0, 3, 0, 0, 0, false, u"", u"",
       fiveLines, u"1\n2\n3\n4\n5", 9, -1, 0, 2, nullptr, 5},
      {"Up and Down move by lines", 0, 3, 0, 0, 0, false, u"xx\nxx\nxx", u"",
       {K(vkey::up), K(vkey::up), K(vkey::down)}, u"xx\nxx\nxx", 5, -1, 0, 0, nullptr, 3},
      {"484 characters and a five-character link fill the encoded limit of 500", 0, 2, 0, 0, 500, false, filler,
       u"", {EditStep{EditStep::Link, 0, u"abcde"}, Ch(u'b')}, filler + u"abcde", 485, -1, 0, -1, nullptr, 0},
      {"a password box copies and cuts nothing", 0, 0, 0, u'*', 0, false, u"secret", u"keep",
       {kCtrlDown, K('A'), K('C'), K('X'), K(vkey::insert), kCtrlUp, kShiftDown, K(vkey::del)}, u"secret", 6, 0, 0,
       0, u"keep", 1},
      {"a password box still pastes", 0, 0, 0, u'*', 0, false, u"secret", u"keep",
       {kCtrlDown, K('A'), K('V')}, u"keep", 4, -1, 0, 0, u"keep", 1},
      {"a read-only box takes no characters and no deletion", 0, 0, 0, 0, 0, true, u"abc", u"xy",
       {Ch(u'z'), K(vkey::left), K(vkey::del), kShiftDown, K(vkey::insert), kShiftUp, kCtrlDown, K('V'), K('X')},
       u"abc", 2, -1, 0, 0, u"xy", 1},
  };
  const int x = advance(u'x');
  const int lh = lineHeight();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows end with Shift or Ctrl still down, which would otherwise turn the next row's
    // keys into commands.
    injected_input().reset();
    plat::clipboardSetText(c.clipboardBefore);
    const short w = short(c.widthX ? c.widthX * x : 300);
    // The extra pixel makes up for the default top margin of 1, so that exactly c.lines lines fit.
    const short h = short(c.lines ? c.lines * lh + 1 : 30);
    EditBox* box = addBox(window, "box", 10, 10, w, h, short(c.lines ? 20 : 0));
    // The scroll bar takes 20 pixels of the width; adding them leaves the text the same room as in
    // a single-line box.
    if (c.lines) box->size.x = box->designSize.x = short(w + 20);
    box->charsLimit = c.charsLimit;
    box->passwordChar = c.password;
    box->setText(c.start, true);
    box->encodedLengthLimit = c.encodedLimit;
    if (c.readonly) box->flags |= EditBox::readonly;
    // The size and settings were changed after addBox laid the box out, so it is laid out again
    // before any key.
    box->updateLayout();
    // Without the focus neither the keys nor a Link step would reach the box.
    ui().setFocus(box, false);
    for (const EditStep& s : c.steps) run(s);
    EXPECT_EQ(box->getText(), c.text);
    EXPECT_EQ(box->caretIndex(), c.caret);
    EXPECT_EQ(box->anchor, c.anchor);
    EXPECT_EQ(box->scrollX, c.scrollX * x);
    if (c.scrollY >= 0) {
      EXPECT_EQ(box->scrollY, c.scrollY * lh);
    }
    if (c.clipboardAfter) {
      EXPECT_EQ(clipboard(), c.clipboardAfter);
    }
    if (c.lineCount) {
      EXPECT_EQ(int(box->lines.size()), c.lineCount);
    }
    window->removeChild(box);
  }
}

TEST_F(EditBoxTest, EncodedLimitCountsLinksAndRefusesTheNextCharacter) {
  EditBox* box = addBox(window, "chat", 0, 0, 200, 60, 20);
  box->encodedLengthLimit = 500;
  box->setText(std::u16string(485, u'a'), true);
  // 485 + 16 would exceed the limit: the link is refused and its record freed.
  EXPECT_FALSE(box->replaceRange(0, u"abcde", nullptr, 0));
  box->setText(std::u16string(484, u'a'), true);
  // Each payload byte takes two hex digits, so this link needs 20 characters and 484 + 20 = 504 is
  // over the limit.
  const std::uint8_t payload[2] = {1, 2};
  EXPECT_FALSE(box->replaceRange(0, u"abcde", payload, 2));  // 4 more for the payload
  EXPECT_TRUE(box->replaceRange(0, u"abcde", nullptr, 0));
  // The limit itself may be reached; the next character would make 501.
  EXPECT_EQ(box->getEncodedText().size(), 500u);
  EXPECT_FALSE(box->insertText(u"b"));
  // 484 letters and one link.
  EXPECT_EQ(box->elementCount(), 485);
}

TEST_F(EditBoxTest, RefusalsComeInTheirOrderAndChangeNothing) {
  EditBox* box = addBox(window, "b", 0, 0, 300, 30);
  box->setText(u"ab", true);
  std::vector<std::u16string> asked;
  // The callback gets the whole text as it would be after the change, not just the inserted part.
  // Each text is recorded before the answer, so refused ones are in the list too.
  box->changeApproval = [&](const std::u16string& t) {
    asked.push_back(t);
    return t.find(u'd') == std::u16string::npos;
  };
  EXPECT_TRUE(box->insertText(u"c"));
  EXPECT_FALSE(box->insertText(u"de"));
  EXPECT_FALSE(box->insertText(u"\n"));  // approved, then refused for the line feed
  // The would-be text of a change after a link holds the link's text in place.
  box->replaceRange(0, u"L", nullptr, 0);
  // The link went in as element 0, so the caret is moved to the end for "!" to follow the c.
  box->setCaretIndex(box->elementCount());
  EXPECT_TRUE(box->insertText(u"!"));
  // The line feed attempt is in the list, which shows that approval is asked before the box checks
  // for line feeds; inserting a link asks as well.
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"abc", u"abcde", u"abc\n", u"Labc", u"Labc!"}));
  EXPECT_EQ(box->getText(), u"Labc!");
  // A refusal keeps caret and selection.
  box->anchor = 1;
  // Moving the caret this way leaves the anchor alone, so elements 1 and 2 are selected when the
  // insertion is refused.
  box->setCaretIndex(3);
  box->changeApproval = [](const std::u16string&) { return false; };
  EXPECT_FALSE(box->insertText(u"z"));
  EXPECT_EQ(box->anchor, 1);
  EXPECT_EQ(box->caretIndex(), 3);
}

TEST_F(EditBoxTest, EnterInASingleLineBox) {
  // Without a callback: the parent's default button is clicked and the box loses focus.
  auto* ok = new Button;
  ok->name = "ok";
  ok->flags |= Button::defaultButton;
  ok->size = ok->designSize = {50, 20};
  window->appendChild(ok);
  int clicks = 0;
  ok->listeners[int(MouseEventType::lbClick)] = new FunctionListener([&](MouseEventType, Control*) { ++clicks; });
  EditBox* box = addBox(window, "name", 0, 40, 200, 30);
  ui().setFocus(box, false);
  // 13 is the character Enter sends. The key counts as handled, and the focus is given up after
  // the click.
  EXPECT_TRUE(ui().keyEvent(2, 13));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(ui().focus.get(), nullptr);

  // A callback that closes the window and answers false: nothing is clicked, and the
  // box outlives its window for the rest of the key.
  int calls = 0;
  // A copy for the lambda to capture by value, since the member is cleared before the key is sent.
  Control* closing = window;
  box->onEnter = [&, closing](EditBox*) {
    ++calls;
    // Destroys the box's parent while the box is still handling the key, the hardest moment for it
    // to go.
    root().removeChild(closing);
    return false;
  };
  // The callback is about to destroy this window, so the fixture must not keep a pointer to it.
  window = nullptr;
  // The first Enter took the focus away, so the box needs it again for the second.
  ui().setFocus(box, false);
  ui().keyEvent(2, 13);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(root().firstChild(), nullptr);
  EXPECT_EQ(ui().focus.get(), nullptr);
}

TEST_F(EditBoxTest, TabCyclesThroughFocusableSiblingBoxes) {
  EditBox* first = addBox(window, "first", 0, 0, 200, 30);
  EditBox* middle = addBox(window, "middle", 0, 40, 200, 30);
  // Not an edit box, so Tab passes over it, as it does over middle with its noFocus flag.
  addProbe(window, "other", 0, 70, 10, 10);
  EditBox* third = addBox(window, "third", 0, 80, 200, 30);
  middle->flags |= EditBox::noFocus;
  third->setText(u"xyz", true);
  first->setText(u"abc", true);
  ui().setFocus(first, false);
  EXPECT_TRUE(ui().keyEvent(2, 9));
  EXPECT_EQ(ui().focus.get(), third);
  // Arriving by Tab selects the whole text, from anchor 0 to the caret at 3; leaving by Tab drops
  // the selection again, as the anchor of -1 further down shows.
  EXPECT_EQ(third->anchor, 0);
  EXPECT_EQ(third->caretIndex(), 3);
  EXPECT_TRUE(ui().keyEvent(2, 9));  // wraps around
  EXPECT_EQ(ui().focus.get(), first);
  EXPECT_EQ(third->anchor, -1);
  injected_input().set_key_down(kShift, true);
  EXPECT_TRUE(ui().keyEvent(2, 9));  // backwards, wrapping from the start
  EXPECT_EQ(ui().focus.get(), third);
  // A box alone among its siblings does not take Tab.
  third->flags |= EditBox::noFocus;
  ui().setFocus(first, false);
  injected_input().set_key_down(kShift, false);
  // Asked of the box directly, so that the answer is the box's own: with no other box to go to, it
  // leaves the key unhandled.
  EXPECT_FALSE(first->keyEvent(2, 9));
}

TEST_F(EditBoxTest, MultiLineWrapping) {
  const int x = advance(u'x'), space = advance(u' ');
  // The second row rests on this: its line must hold "xxx xxx" and the space after it, 6 x and 2
  // spaces, within 8 x.
  ASSERT_LT(space, x);
  struct Case {
    const char* name;
    int widthX;
    std::u16string text;
    // start is the first element and end the one past the last. In "xx\n\nx" the line feeds at 2
    // and 3 belong to no line, so the middle line is empty, {3, 3}.
    std::vector<EditBox::Line> lines;
  };
  const Case cases[] = {
      {"a line without spaces breaks at the last element that fits", 5, u"xxxxxxxx", {{0, 5}, {5, 8}}},
      {"a line with spaces breaks after the last space that fits; the space is on no line", 8, u"xxx xxx xxx",
       {{0, 7}, {8, 11}}},
      {"line feeds end lines", 20, u"xx\n\nx", {{0, 2}, {3, 3}, {4, 5}}},
      {"an empty box has one empty line", 5, u"", {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 20 pixels for the bar on top of the text's own width.
    EditBox* box = addBox(window, "m", 0, 0, short(c.widthX * x + 20), 100, 20);
    box->setText(c.text, true);
    // Stops the test on a different count, as the loop below indexes both lists together.
    ASSERT_EQ(box->lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(box->lines[i].start, c.lines[i].start) << i;
      EXPECT_EQ(box->lines[i].end, c.lines[i].end) << i;
    }
    // The bar's range is the height of the content: all lines and one pixel of margin.
    EXPECT_EQ(box->bar->maximum, float(1 + lineHeight() * int(c.lines.size())));
    window->removeChild(box);
  }
}

TEST_F(EditBoxTest, WordJumpsOverEverySeparator) {
  const std::u16string separators = u" \n\t:;\"',./?`~!@#$%^&*()-+=\\|{}";
  ASSERT_EQ(separators.size(), 30u);
  int count = 0;
  // Goes through every UTF-16 code unit, so together with the jumps below it shows that these 30
  // and no others separate words. c is an int because a char16_t would wrap to 0 before reaching
  // the bound.
  for (int c = 0; c < 0x10000; ++c) count += IsWordSeparator(char16_t(c));
  EXPECT_EQ(count, 30);
  // Multi-line, because the line feed is among the separators and a single-line box refuses it.
  EditBox* box = addBox(window, "w", 0, 0, 300, 60, 20);
  ui().setFocus(box, false);
  // Ctrl stays down for the rest of the test, so each arrow jumps by words.
  injected_input().set_key_down(kCtrl, true);
  for (char16_t sep : separators) {
    SCOPED_TRACE(int(sep));
    // "ab", two separators and "cd" make six elements with the caret at the end. Left goes to the
    // start of "cd" at 4, then over both separators and "ab" to 0; Right goes from 0 to 4, past
    // the whole run of separators.
    box->setText(std::u16string(u"ab") + sep + sep + u"cd", true);
    ui().keyEvent(0, vkey::left);
    EXPECT_EQ(box->caretIndex(), 4);
    ui().keyEvent(0, vkey::left);
    EXPECT_EQ(box->caretIndex(), 0);
    ui().keyEvent(0, vkey::right);
    EXPECT_EQ(box->caretIndex(), 4);
  }
  // Objects count as word characters.
  box->setText(u"a b", true);
  box->replaceRange(2, u"link", nullptr, 0);  // a, space, link, b
  box->setCaretIndex(0);
  ui().keyEvent(0, vkey::right);
  // The jump stops at the link as at the start of a word, and the next one takes link and "b"
  // together to the end at 4.
  EXPECT_EQ(box->caretIndex(), 2);
  ui().keyEvent(0, vkey::right);
  EXPECT_EQ(box->caretIndex(), 4);
  ui().keyEvent(0, vkey::left);
  EXPECT_EQ(box->caretIndex(), 2);
}

TEST_F(EditBoxTest, MouseSelectsDragsAndPicksWords) {
  EditBox* box = addBox(window, "m", 10, 10, 300, 30);
  box->setText(u"one two", true);
  const int x = advance(u'o');
  // A quarter into the first letter is nearer to its left edge, so a press there puts the caret at
  // 0 and not at 1.
  mouse(MouseEventType::mouseMove, short(10 + x / 4), 15);
  EXPECT_STREQ(ui().requestedCursor.c_str(), "beam");
  mouse(MouseEventType::lbDown, short(10 + x / 4), 15);
  EXPECT_EQ(box->caretIndex(), 0);
  EXPECT_EQ(ui().capture.get(), box);
  EXPECT_EQ(ui().focus.get(), box);
  // 300 is still inside the box but beyond the text, so the caret stops at its last position, 7.
  mouse(MouseEventType::mouseMove, 300, 15);  // dragged past the end
  EXPECT_EQ(box->anchor, 0);
  EXPECT_EQ(box->caretIndex(), 7);
  mouse(MouseEventType::lbUp, 300, 15);
  EXPECT_EQ(ui().capture.get(), nullptr);
  // Shift-click extends the selection from its anchor.
  injected_input().set_key_down(kShift, true);
  mouse(MouseEventType::lbDown, short(10 + x / 4), 15);
  // The click lands on the anchor itself, so the selection is empty, yet the anchor stays 0 and is
  // not reset to -1.
  EXPECT_EQ(box->anchor, 0);
  EXPECT_EQ(box->caretIndex(), 0);
  mouse(MouseEventType::lbUp, short(10 + x / 4), 15);
  injected_input().set_key_down(kShift, false);
  // A double click selects the word around the caret.
  mouse(MouseEventType::lbDown, 300, 15);
  // The press before it put the caret at 7, at the end of "two", so the word from 4 to 7 is taken.
  mouse(MouseEventType::lbDblClick, 300, 15);
  EXPECT_EQ(box->anchor, 4);
  EXPECT_EQ(box->caretIndex(), 7);
  // The press took the capture, and the double click gives it back without waiting for a button
  // up.
  EXPECT_EQ(ui().capture.get(), nullptr);
}

TEST_F(EditBoxTest, LinksTakeTheCursorAndTheirCallback) {
  EditBox* log = addBox(window, "log", 0, 0, 300, 100, 20);
  log->flags |= EditBox::displayOnly | EditBox::readonly;
  // A link is written as its text, then eight hex digits of colour with the payload's hex digits
  // right behind them, each part closed by \x0001. 0A0B is the two payload bytes 10 and 11, seen
  // as "1011" in the recorded calls.
  log->appendLine(u"see \x0001sword\x0001" u"FF00FF00" u"0A0B\x0001 now");
  std::vector<std::string> calls;
  log->onLink = [&](MouseEventType type, const std::u16string& text, const std::uint8_t* payload, int n) {
    calls.push_back(std::string(kMouseEventNames[int(type)]) + ":" + std::string(text.begin(), text.end()) + ":" +
                    std::to_string(n) + ":" + std::to_string(payload[0]) + std::to_string(payload[1]));
  };
  // The width of "see ", which is where the link begins.
  const int before = advance(u's') + advance(u'e') * 2 + advance(u' ');
  const short y = 5;
  mouse(MouseEventType::mouseMove, short(before + 3), y);
  EXPECT_STREQ(ui().requestedCursor.c_str(), "hand");
  EXPECT_EQ(ui().hover.get(), log);
  ASSERT_NE(log->hovered, nullptr);
  EXPECT_EQ(log->hoveredPos.x, before);
  mouse(MouseEventType::lbDown, short(before + 3), y);
  // Moving onto the link reports mouseOver and the press reports lbDown, each with the link's text
  // and payload.
  EXPECT_EQ(calls, (std::vector<std::string>{"mouseOver:sword:2:1011", "lbDown:sword:2:1011"}));
  EXPECT_EQ(ui().capture.get(), nullptr);  // a display-only box takes no caret by mouse
  // Off the link a display-only box lets the events through to what lies below.
  eventLog().clear();
  mouse(MouseEventType::mouseMove, 2, y);
  EXPECT_EQ(log->hovered, nullptr);
  EXPECT_STRNE(ui().requestedCursor.c_str(), "hand");
  EXPECT_STRNE(ui().requestedCursor.c_str(), "beam");
  EXPECT_NE(ui().hover.get(), log);
  // rfind with position 0 matches only at the start of the log, so the window was the first to get
  // the move.
  EXPECT_EQ(eventLog().rfind("window:mouseMove@2,5", 0), 0u);
}

TEST_F(EditBoxTest, ClickWithFontsOfNoHeight) {
  // The empty face: a sized font without a face, as the fonts make for a face that
  // cannot be had.
  SizedFont emptyFace(nullptr, FontSizeKey{12, 12, 0, 0, 0.2f, 0.0f});
  struct Case {
    const char* name;
    const char* spec;
    SizedFont* font;  // null: the spec's
    // The height the font is expected to report: 0 for a pixel height of 0, but 1 for the font
    // without a face.
    int lineHeight;
  };
  const Case cases[] = {{"pixel height 0", "default,0", nullptr, 0}, {"the empty face", "default", &emptyFace, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* box = new EditBox;
    box->font.setName(c.spec, false);
    box->pos = box->designPos = {0, 0};
    box->size = box->designSize = {200, 60};
    box->scrollBarWidth = 20;
    window->appendChild(box);
    box->updateLayout();
    // Put in by hand after the layout has settled the font from the spec.
    if (c.font) box->font.font = c.font;
    ASSERT_NE(box->currentFont(), nullptr);
    EXPECT_EQ(box->currentFont()->lineHeight, c.lineHeight);
    box->setText(u"ab\ncd", true);
    mouse(MouseEventType::lbDown, 50, 30);
    mouse(MouseEventType::lbUp, 50, 30);
    // With hardly any line height a click cannot say which line was meant, so any position within
    // the five elements will do; what counts is that the click and the drawing get through.
    EXPECT_GE(box->caretIndex(), 0);
    EXPECT_LE(box->caretIndex(), 5);
    box->renderSelf({0, 0});
    window->removeChild(box);
  }
}

TEST_F(EditBoxTest, AppendLineFollowsALogAtItsEnd) {
  // Room for two lines and the margin pixel, so five lines put the end three lines down.
  EditBox* log = addBox(window, "log", 0, 0, 200, short(2 * lineHeight() + 1), 20);
  log->flags |= EditBox::readonly;
  for (int i = 0; i < 5; ++i) log->appendLine(u"line");
  EXPECT_EQ(log->lines.size(), 5u);
  EXPECT_EQ(log->scrollY, 3 * lineHeight());
  // Each appended line takes the caret along to the end of the text.
  EXPECT_EQ(log->caretIndex(), log->elementCount());
  // Scrolled up, the log stays where the reader left it.
  log->bar->setPosition(0, false);
  log->appendLine(u"more");
  EXPECT_EQ(log->scrollY, 0);
  // Malformed objects stop the line; no limit applies.
  log->encodedLengthLimit = 1;
  // The colour needs eight hex digits and has three, so the line is cut where the link begins and
  // only "ok" is added. The limit of 1 is far exceeded by then, which shows that appending ignores
  // it.
  log->appendLine(u"ok\x0001x\x0001" u"123\x0001" u"dropped");
  EXPECT_EQ(log->getText().substr(log->getText().size() - 3), u"\nok");
  EXPECT_EQ(log->getEncodedText(), u"line\nline\nline\nline\nline\nmore\nok");
}

TEST_F(EditBoxTest, WheelScrollsMultiLineBoxesOnly) {
  EditBox* single = addBox(window, "s", 0, 0, 200, 30);
  EXPECT_FALSE(single->wheel(1));
  EditBox* multi = addBox(window, "m", 0, 40, 200, 40, 20);
  multi->setText(u"1\n2\n3\n4\n5\n6\n7\n8", true);
  // Starts from the top, so that scrollY below is the wheel's doing alone.
  multi->bar->setPosition(0, false);
  EXPECT_TRUE(multi->wheel(0.1f));
  EXPECT_EQ(multi->scrollY, 5);  // 0.1 x (50 x 100 + 50) / 100, truncated
}

// ---- drawing -----------------------------------------------------------------------------

// Glyphs made by hand: solid blocks, so every pixel's colour is known.
void SolidGlyph(SizedFont* f, char16_t c, int width, int rows, int advance) {
  // Header and pixels share one block, one coverage byte for each pixel behind the header, so the
  // allocation must cover both.
  auto* g = static_cast<GlyphBitmap*>(::operator new(sizeof(GlyphBitmap) + std::size_t(width * rows)));
  *g = GlyphBitmap{advance, rows, 0, width, rows, 0, nullptr};
  std::memset(g->pixels(), 255, std::size_t(width * rows));
  // The block is handed to the font; nothing here frees it.
  f->setGlyph(c, g);
}

class EditBoxDrawTest : public EditBoxTest {
 protected:
  void SetUp() override {
    EditBoxTest::SetUp();
    ASSERT_NE(device->reference, nullptr);
    // Opened here and closed in TearDown, so the tests themselves only draw.
    g_device->BeginScene();
    font = ui().defaultFont.get();
    // The letters are 4 wide and 6 high in a cell of 6, which leaves two blank columns for
    // checking backgrounds; the space has the same advance and no pixels.
    for (char16_t c : std::u16string_view(u"abK*")) SolidGlyph(font, c, 4, 6, 6);
    SolidGlyph(font, u' ', 0, 0, 6);
  }
  void TearDown() override {
    // TearDown runs even when the ASSERT in SetUp fails, and then no scene was begun.
    if (device && device->reference) {
      g_device->EndScene();
      EXPECT_EQ(device->reference->misuseCount(), 0u);
    }
    EditBoxTest::TearDown();
  }
  std::uint32_t pixel(EditBox* box, int x, int y) {
    plat::gfx::LockedRect locked{};
    // A value the tests do not expect as a pixel, so a failed lock fails the comparison.
    if (!box->texture.lock(0, &locked)) return 0xDEADBEEF;
    const std::uint32_t v =
        reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(locked.bits) + y * locked.pitch)[x];
    box->texture.unlock();
    return v;
  }
  // A glyph's pixel with the box's default margins: cell i of line l, within the glyph.
  int gx(int cell) { return cell * 6 + 1; }
  // Margin, line top and ascent lead to the baseline; 6 up is the top of the glyph and 2 down is a
  // row well inside it. Texture rows move with the scroll, hence scrollY.
  int gy(EditBox* box, int line) { return 1 + line * font->lineHeight + font->ascent - 6 + 2 - box->scrollY; }
  // Weight 254 is what a glyph pixel of full coverage is expected to get.
  static std::uint32_t over(std::uint32_t below, std::uint32_t colour) { return BlendPixel(below, colour, 254); }
  // Untextured draws (caret and underline) of the frame so far.
  int solidDraws() {
    int n = 0;
    // Counts all such draws since the frame began, so tests compare the count before and after a
    // call.
    for (const auto& d : device->reference->currentFrame().draws) n += d.textures[0] == nullptr;
    return n;
  }

  SizedFont* font = nullptr;
};

TEST_F(EditBoxDrawTest, SelectionColoursOnTheirBackground) {
  EditBox* box = addBox(window, "b", 0, 0, 100, 30);
  box->setText(u"ab", true);
  box->anchor = 0;
  box->setCaretIndex(1);
  // The anchor was written directly, so the texture is asked to be redrawn by hand.
  box->flags |= EditBox::redraw;
  box->renderSelf({0, 0});
  const int lineTop = 1;
  EXPECT_EQ(pixel(box, gx(0), gy(box, 0)), over(box->selectionBgColor, box->selectionColor));
  EXPECT_EQ(pixel(box, 5, lineTop), box->selectionBgColor);  // in a's cell, off its glyph
  EXPECT_EQ(pixel(box, gx(1), gy(box, 0)), over(0, box->color));
  // b's glyph covers columns 7 to 10, so 11 is a blank column of its cell; outside the selection
  // the texture stays transparent.
  EXPECT_EQ(pixel(box, 11, lineTop), 0u);
}

TEST_F(EditBoxDrawTest, MarkerColourCarriesAcrossWrapsAndResetsAfterLineFeeds) {
  const short h = short(2 * font->lineHeight + 1);
  EditBox* log = addBox(window, "log", 0, 0, short(5 * 6 + 20), h, 20);
  // A red marker, then a line wrapped into two; a green link and a plain "b" after a line feed.
  log->appendLine(u"\x0001\x0001" u"0000FFFF\x0001" u"aaaaaaa");
  // The colour digits are bytes in the order blue, green, red, alpha: 00FF00FF is 0xFF00FF00,
  // green, and the 0000FFFF above is 0xFFFF0000, red.
  log->appendLine(u"\x0001K\x0001" u"00FF00FF\x0001" u"b");
  ASSERT_EQ(log->lines.size(), 3u);
  // Scrolls the first line, which holds the red marker, out of view: the colour must be found from
  // text that is not drawn.
  log->bar->setPosition(float(font->lineHeight), false);
  ASSERT_EQ(log->scrollY, font->lineHeight);
  log->renderSelf({0, 0});
  EXPECT_EQ(pixel(log, gx(0), gy(log, 1)), over(0, 0xFFFF0000u));  // the wrapped part, still red
  EXPECT_EQ(pixel(log, gx(0), gy(log, 2)), over(0, 0xFF00FF00u));  // the link's own colour
  EXPECT_EQ(pixel(log, gx(1), gy(log, 2)), over(0, log->color));    // reset by the line feed
}

TEST_F(EditBoxDrawTest, PasswordGlyphsAndOutlineHalos) {
  EditBox* box = addBox(window, "p", 0, 0, 100, 30);
  box->passwordChar = u'*';
  box->setText(u"a b", true);
  // Column 3 of a cell is covered by a letter's glyph but not by this one, so a blank there proves
  // that the letters were not drawn. The space in "a b" gets the mask character too.
  SolidGlyph(font, u'*', 2, 6, 6);  // narrower than the letters: their pixels would show
  box->flags |= EditBox::redraw;
  box->renderSelf({0, 0});
  for (int cell = 0; cell < 3; ++cell) {
    EXPECT_EQ(pixel(box, gx(cell), gy(box, 0)), over(0, box->color)) << cell;
    EXPECT_EQ(pixel(box, gx(cell) + 3, gy(box, 0)), 0u) << cell;
  }
  box->outlineColor = 0xFF0000FFu;
  box->flags |= EditBox::redraw;
  box->renderSelf({0, 0});
  // The letter lies over its halo; alpha is masked off, so only the colours are compared.
  EXPECT_EQ(pixel(box, gx(0), gy(box, 0)) & 0x00FFFFFFu, over(pixel(box, gx(0), gy(box, 0)), box->color) & 0x00FFFFFFu);
  const std::uint32_t halo = pixel(box, gx(0) + 2, gy(box, 0));  // beside the glyph, inside its halo
  EXPECT_NE(halo, 0u);
  EXPECT_EQ(halo & 0x00FFFF00u, 0u);  // blue only
}

TEST_F(EditBoxDrawTest, CaretBlinkTimeline) {
  EditBox* box = addBox(window, "c", 0, 0, 100, 30);
  box->setText(u"ab", true);
  ui().setFocus(box, false);
  struct Frame {
    float dt;
    bool shown;
  };
  // 1.1 cycles a second, shown for 0.6 of each.
  const Frame frames[] = {{0, true}, {0.5f, true}, {0.05f, false}, {0.3f, false}, {0.1f, true}, {0.4f, true}, {0.15f, false}};
  int i = 0;
  // Position in the cycle after each frame, dt x 1.1 added up: 0, 0.55, 0.605, 0.935, 1.045 (0.045
  // of the next), 0.485, 0.65. The caret shows below 0.6. The clock runs on from frame to frame,
  // so their order matters.
  for (const Frame& f : frames) {
    SCOPED_TRACE(i++);
    g_renderDevice.frameDt = f.dt;
    const int before = solidDraws();
    box->renderSelf({0, 0});
    EXPECT_EQ(solidDraws() - before, f.shown ? 1 : 0);
  }
  // The last frame left the caret hidden, so a draw with no time passed can show it only if the
  // move restarted the cycle.
  ui().keyEvent(0, vkey::left);  // a caret move shows it again at once
  g_renderDevice.frameDt = 0;
  const int before = solidDraws();
  box->renderSelf({0, 0});
  EXPECT_EQ(solidDraws() - before, 1);
  ui().setFocus(nullptr, false);
  box->renderSelf({0, 0});
  // The count has not grown since the previous check: without the focus no caret is drawn.
  EXPECT_EQ(solidDraws() - before, 1);
}

TEST_F(EditBoxDrawTest, UnderlineOnlyUnderAHoveredLink) {
  EditBox* log = addBox(window, "log", 0, 0, 200, 60, 20);
  log->appendLine(u"ab\x0001K\x0001" u"FFFFFFFF\x0001");
  log->renderSelf({0, 0});
  // The base for the counts below; the box never gets the focus, so no caret adds to them.
  const int none = solidDraws();
  mouse(MouseEventType::mouseMove, 3, 5);  // over "a"
  log->renderSelf({0, 0});
  EXPECT_EQ(solidDraws(), none);
  // The two letters take columns 1 to 12, so 14 lies on the link.
  mouse(MouseEventType::mouseMove, 14, 5);  // over the link
  ASSERT_NE(log->hovered, nullptr);
  log->renderSelf({0, 0});
  EXPECT_EQ(solidDraws(), none + 1);
}

TEST_F(EditBoxDrawTest, RedrawsReuseThePooledArrays) {
  EditBox* log = addBox(window, "log", 0, 0, 200, 200, 20);
  log->outlineColor = 0xFF000000u;
  for (int i = 0; i < 20; ++i) log->appendLine(u"ab ab ab \x0001K\x0001" u"FFFFFFFF\x0001 ab");
  log->renderSelf({0, 0});
  // Takes two temporary arrays at once, as two of them are needed to see two pool entries, and
  // gives them back on return. Capacities are cast to pointers so that addresses and sizes fit one
  // vector.
  auto buffers = [] {
    TempArrayBuf<GlyphImage> a;
    TempArrayBuf<GlyphImage> b;
    return std::vector<const void*>{a.data(), b.data(), reinterpret_cast<const void*>(std::intptr_t(a.capacity())),
                                    reinterpret_cast<const void*>(std::intptr_t(b.capacity()))};
  };
  const std::vector<const void*> first = buffers();
  // A capacity above 0 shows that these arrays were already grown by the drawing and are not new
  // ones.
  EXPECT_GT(reinterpret_cast<std::intptr_t>(first[2]), 0);
  log->flags |= EditBox::redraw;
  log->renderSelf({0, 0});
  // The same addresses and capacities: the second redraw neither allocated nor enlarged anything.
  EXPECT_EQ(buffers(), first);
}

TEST_F(EditBoxTest, LoadKeysAndFactory) {
  const char* layout =
      "editbox=e,0,0 {\nsize=200,40\nscrollBarWidth=16\nleftScrollbar=1\nmargins=1,2,3,4\ncharsLimit=9\n"
      "passwordChar=42\ncolor=10,20,30\noutlineColor=1,2,3\noutlineColorAlpha=128\nnoFocus=1\n}\n";
  Control* c = CreateControl("editbox");
  ASSERT_NE(dynamic_cast<EditBox*>(c), nullptr);
  auto* box = static_cast<EditBox*>(c);
  window->appendChild(box);
  box->loadFromText(layout, int(std::strlen(layout)), 0, {0, 0}, true);
  EXPECT_EQ(box->scrollBarWidth, 16);
  EXPECT_TRUE(box->flags & EditBox::leftScrollbar);
  EXPECT_TRUE(box->flags & EditBox::noFocus);
  EXPECT_EQ(box->marginLeft, 1);
  EXPECT_EQ(box->marginTop, 2);
  EXPECT_EQ(box->marginRight, 3);
  EXPECT_EQ(box->marginBottom, 4);
  EXPECT_EQ(box->charsLimit, 9);
  // 42 is the character code of the asterisk; the layout gives the code as a number.
  EXPECT_EQ(box->passwordChar, u'*');
  EXPECT_EQ(box->color, 0xFF0A141Eu);
  // An alpha of 128 becomes the top byte, 0x80; the text colour above has no alpha key and comes
  // out opaque.
  EXPECT_EQ(box->outlineColor, 0x80010203u);
  EXPECT_EQ(box->caretColor, 0xFFC8FAFFu);
  // leftScrollbar puts the bar at the left edge, and the right anchor of 0 keeps it there when the
  // box is resized.
  EXPECT_EQ(box->bar->pos.x, 0);
  EXPECT_EQ(box->bar->size.x, 16);
  EXPECT_EQ(box->bar->anchors[2], 0);
  EXPECT_EQ(window->getChild<EditBox>("e"), box);
  // An outline alpha of 0 draws no outline at all.
  auto* plain = new EditBox;
  window->appendChild(plain);
  const char* plainLayout = "editbox=p,0,0 {\nsize=100,20\noutlineColor=1,2,3\n}\n";
  plain->loadFromText(plainLayout, int(std::strlen(plainLayout)), 0, {0, 0}, true);
  // The layout has no outlineColorAlpha, which counts as 0 and clears the red, green and blue as
  // well.
  EXPECT_EQ(plain->outlineColor, 0u);
  EXPECT_EQ(plain->marginTop, 1);
  EXPECT_EQ(plain->scrollBarWidth, 0);
}

// A chord typed quicker than its messages are handled: Ctrl and C are already up when
// the C's key message and its control character (3) come. The interface reads the
// modifiers as they were at the key's own message: the selection is copied, the control
// character is no text, and the box keeps its text. Read as they are now, the C would be
// a plain key and the character would replace the selection.
TEST_F(EditBoxTest, AQuickChordRunsItsCommandAndTypesNothing) {
  // Ctrl's state at the message and now, told apart.
  struct ChordInput final : input_services_c {
    bool ctrlAtMessage = false;
    // Now: every key is already up.
    bool key_down(int) override { return false; }
    // At the message: Ctrl may still have been down, and no other key was.
    bool key_held_at_message(int vk) override { return vk == kCtrl && ctrlAtMessage; }
    plat::WindowHandle window_from_point(plat::Point) override { return nullptr; }
    void minimize_window(plat::WindowHandle) override {}
    void toggle_desktop() override {}
  } input;
  // input is a local object, so the previous services must be put back before the test returns.
  input_services_c* const before = set_input_services(&input);
  EditBox* box = addBox(window, "box", 10, 10, 300, 30);
  box->setText(u"hello", true);
  box->selectAll();
  ui().setFocus(box, false);
  // Each a key with Ctrl held at its message, its character, and the box after it; End
  // (no Ctrl) ends the selection between them.
  struct Chord {
    int key;
    char16_t character;
    const char16_t* text;
    int anchor, caret;
  };
  // Ctrl+C keeps "hello" selected, 0 to 5. End must come before the paste, or Ctrl+V would replace
  // the selection and leave a single "hello"; instead the text doubles and the caret stands at 10.
  // Ctrl+A then selects 0 to 10.
  const Chord chords[] = {{'C', 3, u"hello", 0, 5}, {vkey::end, 0, u"hello", -1, 5}, {'V', 22, u"hellohello", -1, 10},
                          {'A', 1, u"hellohello", 0, 10}};
  for (const Chord& c : chords) {
    SCOPED_TRACE(c.key);
    // The End row has character 0, so it goes without Ctrl and sends no character message.
    input.ctrlAtMessage = c.character != 0;
    ui().processMessage(nullptr, plat::WM_KEYDOWN, std::uintptr_t(c.key), 0x002E0001);
    // The control character follows its key while Ctrl still counts as held at the message; taken
    // for text, it would show up in the comparison below.
    if (c.character) ui().processMessage(nullptr, plat::WM_CHAR, c.character, 0x002E0001);
    input.ctrlAtMessage = false;
    EXPECT_EQ(box->getText(), c.text);
    EXPECT_EQ(box->anchor, c.anchor);
    EXPECT_EQ(box->caretIndex(), c.caret);
  }
  EXPECT_EQ(clipboard(), u"hello");
  set_input_services(before);
  window->removeChild(box);
}

}  // namespace
