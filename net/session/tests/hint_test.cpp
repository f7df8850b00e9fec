// The tooltip, frame by frame on the fake clocks with a recording hint port.
#include "app/config/prm.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/core/tests/device_scope.h"
#include "interface/text/fonts.h"
#include "interface/script/script_text.h"
#include "net/session/tests/session_fixture.h"
#include "platform/tests/scoped_restore.h"

namespace session_test {
namespace {

// A control that has no hint text of its own and a tag translator (as an item slot has):
// the nameless tag is answered with `answer`, and each answer is counted.
class Slot : public DControl {
 public:
  Slot() { tagTranslator = new TagTranslatorDelegate(this, &Slot::translate); }
  bool translate(const WideString& name, const WideString&, WideString& out, Control*) {
    if (name.length() != 0) return false;
    ++builds;
    out = WideString(std::u16string_view(answer));
    return true;
  }
  std::u16string answer = u"sword";
  int builds = 0;
};

// The port: every item-link tooltip build is recorded.
class RecordingHints : public HintPort {
 public:
  std::u16string itemTooltip(const ItemRecord&, std::uint32_t counter) override {
    counters.push_back(counter);
    return u"sword";
  }
  std::vector<std::uint32_t> counters;
};

class HintTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    setHintPort(&hints);
    prm().hintDelay = 0.5f;
    prm().hintTime = 1.0f;
    ui().root.size = Tvec<short, 2>(1000, 800);
    // window (at 100, 100, 300 x 200) > panel (at 10, 20) > button (at 5, 5, 40 x 20)
    window = addControl(&ui().root, "window", {100, 100}, {300, 200});
    panel = addControl(window, "panel", {10, 20}, {200, 100});
    button = addControl(panel, "button", {5, 5}, {40, 20});
    button->hint = WideString(u"press me");
  }
  void TearDown() override {
    setHintPort(nullptr);
    ui().hover = nullptr;
    ui().capture = nullptr;
    SessionTest::TearDown();
  }

  static Control* addControl(Control* parent, const char* name, Tvec<short, 2> pos, Tvec<short, 2> size,
                             Control* control = nullptr) {
    if (!control) control = new DControl;
    control->name = name;
    control->pos = pos;
    control->size = size;
    parent->appendChild(control);
    return control;
  }

  // One frame: the clock moves, the cursor rests on a control (or nothing) at a point.
  void frame(std::int64_t ms, Control* over, Tvec<short, 2> cursor) {
    advance(ms);
    ui().hover = over;
    ui().mousePos = cursor;
    client->updateHint();
  }
  Form* hint() { return client->heldForm(kHeldHint, true); }
  std::u16string hintText() {
    Form* h = hint();
    Control* text = h ? h->findChild("text", false) : nullptr;
    auto* t = dynamic_cast<Text*>(text);
    return t ? std::u16string(t->text.view()) : u"";
  }

  RecordingHints hints;
  Control* window = nullptr;
  Control* panel = nullptr;
  Control* button = nullptr;
};

TEST_F(HintTest, DelayKeepAndWhatShows) {
  const Tvec<short, 2> p{120, 130}, q{125, 130};
  struct Step {
    const char* what;
    std::int64_t ms;
    bool onButton;
    Tvec<short, 2> cursor;
    bool shown;
  };
  const Step steps[] = {
      {"the cursor arrives: the delay starts", 0, true, p, false},
      {"still waiting", 400, true, p, false},
      {"the delay has passed", 100, true, p, true},
      {"unchanged: kept", 300, true, p, true},
      {"moved on the same control: the same tooltip stays", 50, true, q, true},
      {"off every control: gone", 50, false, q, false},
      {"back within the keep time: shown at once", 100, true, p, true},
      {"off again", 50, false, p, false},
      {"back after the keep time: the delay again", 1500, true, q, false},
      {"and shown after it", 500, true, q, true},
  };
  Form* shownWindow = nullptr;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    frame(s.ms, s.onButton ? button : nullptr, s.cursor);
    EXPECT_EQ(hint() != nullptr, s.shown);
    if (s.shown) {
      EXPECT_EQ(hintText(), u"press me");
      if (shownWindow && std::string(s.what).find("same") != std::string::npos) { EXPECT_EQ(hint(), shownWindow); }
      shownWindow = hint();
    } else {
      shownWindow = nullptr;
    }
  }
}

TEST_F(HintTest, TheTooltipGoesWithTheSession) {
  frame(0, button, {120, 130});
  frame(600, button, {120, 130});
  ASSERT_NE(hint(), nullptr);
  client.reset();
  EXPECT_EQ(ui().root.findChild("hint", false), nullptr);
}

TEST_F(HintTest, TextsThatShowNothing) {
  struct Case {
    const char16_t* hintText;
    bool captureElsewhere;
    bool shown;
  };
  const Case cases[] = {
      {u"press me", false, true},
      {u"<>", false, false},
      {u"", false, false},
      {u"press me", true, false},
  };
  Control* other = addControl(window, "other", {200, 0}, {10, 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hintText, c.hintText + std::char_traits<char16_t>::length(c.hintText)));
    button->hint = WideString(std::u16string_view(c.hintText));
    ui().capture = c.captureElsewhere ? other : nullptr;
    frame(2000, nullptr, {0, 0});
    frame(0, button, {120, 130});
    frame(600, button, {120, 130});
    EXPECT_EQ(hint() != nullptr, c.shown);
  }
}

TEST_F(HintTest, ItemSlotsAndForcedHints) {
  auto* slot = static_cast<Slot*>(addControl(panel, "slot", {60, 5}, {32, 32}, new Slot));
  auto* edit = static_cast<EditBox*>(addControl(panel, "edit", {100, 5}, {50, 20}, new EditBox));
  edit->hint = WideString(u"type here");

  // The slot's text is "<>" expanded through its translator, each frame.
  frame(0, slot, {170, 130});
  frame(600, slot, {170, 130});
  Form* shown = hint();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(hintText(), u"sword");
  frame(16, slot, {170, 130});  // rebuilt each frame, the window kept
  EXPECT_EQ(hint(), shown);
  EXPECT_EQ(slot->builds, 3);
  EXPECT_TRUE(hints.counters.empty());  // the item-link template is for chat links only

  // A control with a hint text of its own shows it.
  frame(2000, edit, {210, 130});
  frame(600, edit, {210, 130});
  EXPECT_EQ(hintText(), u"type here");

  // A slot whose translator answers nothing shows nothing, not even its parent's hint.
  panel->hint = WideString(u"panel");
  slot->answer.clear();
  frame(2000, slot, {170, 130});
  frame(600, slot, {170, 130});
  EXPECT_EQ(hint(), nullptr);

  // The forced hint: shown at the cursor (after the delay) for its time, then cleared.
  client->forcedHintText = u"forced";
  client->forcedHintTime = 1.0f;
  frame(0, nullptr, {300, 300});
  frame(600, nullptr, {300, 300});
  EXPECT_EQ(hintText(), u"forced");
  ASSERT_NE(hint(), nullptr);
  EXPECT_EQ(hint()->pos, (Tvec<short, 2>{332, 332}));
  frame(450, nullptr, {300, 300});
  EXPECT_EQ(hint(), nullptr);
  EXPECT_TRUE(client->forcedHintText.empty());
  EXPECT_EQ(client->forcedHintTime, 0.0f);
  // The entities' cursor hint is a forced hint of 0.1 s.
  client->setCursorHint(u"too far");
  EXPECT_EQ(client->forcedHintText, u"too far");
  EXPECT_EQ(client->forcedHintTime, 0.1f);
}

TEST_F(HintTest, Placements) {
  auto* right = addControl(&ui().root, "right", {700, 100}, {200, 200});
  auto* rightPanel = addControl(right, "panel", {10, 20}, {100, 100});
  auto* rightButton = addControl(rightPanel, "button", {5, 5}, {40, 20});
  rightButton->hint = WideString(u"press me");
  struct Case {
    const char* what;
    Control* target;
    const char* layout;
    Tvec<short, 2> cursor;
    bool leftOfAnchor;  // else: the expected x is the anchor's right edge
    Control* anchor;
  };
  const Case cases[] = {
      {"n = 1 on the left half: right of the panel", button, "", {120, 130}, false, panel},
      {"n = 2 on the left half: right of the window", button, "2", {120, 130}, false, window},
      {"n = 9 stops at the top-level window", button, "9", {120, 130}, false, window},
      {"n = 1 on the right half: left of the panel", rightButton, "1", {720, 130}, true, rightPanel},
      {"n = 2 on the right half: left of the window", rightButton, "2", {720, 130}, true, right},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Control* target = c.target;
    target->hintLayout = AString(c.layout);
    frame(2000, nullptr, {0, 0});
    frame(0, target, c.cursor);
    frame(600, target, c.cursor);
    Form* h = hint();
    ASSERT_NE(h, nullptr);
    const Tvec<short, 2> at = c.anchor->getAbsolutePos();
    EXPECT_EQ(h->pos.x, c.leftOfAnchor ? at.x - h->size.x : at.x + c.anchor->size.x);
    EXPECT_EQ(h->pos.y, std::max<int>(at.y, 4));
  }

  // "-1": at the cursor, following it while the tooltip stays.
  button->hintLayout = AString("-1");
  frame(2000, nullptr, {0, 0});
  frame(0, button, {120, 130});
  frame(600, button, {120, 130});
  ASSERT_NE(hint(), nullptr);
  EXPECT_EQ(hint()->pos, (Tvec<short, 2>{152, 162}));
  frame(16, button, {130, 135});
  EXPECT_EQ(hint()->pos, (Tvec<short, 2>{162, 167}));

  // Kept 3 pixels from the bottom-right and 4 from the top-left.
  const Tvec<short, 2> size = hint()->size;
  frame(16, button, {999, 799});
  EXPECT_EQ(hint()->pos, (Tvec<short, 2>{static_cast<short>(1000 - 3 - size.x), static_cast<short>(800 - 3 - size.y)}));
  frame(16, button, {-100, -100});
  EXPECT_EQ(hint()->pos, (Tvec<short, 2>{4, 4}));
}

// Each tooltip's text is laid out in its own box: after a small one, a tooltip of four
// lines (laid out in the box before, it would keep one line, or wrap at that width) holds
// every line, the last one's baseline at the box's bottom, in a picture of the box's
// size; and a small one after it again.
TEST_F(HintTest, TheBoxHoldsEveryLineOfTheText) {
  ui_test::DeviceScope device(320, 240);  // the text's picture
  ASSERT_NE(device.reference, nullptr);
  // A hand-made font: every glyph used 10 wide, a first line 10 high, the others 14.
  SizedFont font(nullptr, FontSizeKey{10, 10, 0, 0, 0.2f, 0.0f});
  font.ascent = 10;
  font.lineHeight = 14;
  for (char16_t c : std::u16string_view(u"ab .")) {
    auto* g = static_cast<GlyphBitmap*>(::operator new(sizeof(GlyphBitmap)));
    *g = GlyphBitmap{10, 0, 0, 0, 0, 0, nullptr};
    font.setGlyph(c, g);
  }
  test_support::Restore keepFont(ui().defaultFont);
  test_support::Restore keepSizes(prm().hintSizes);
  // However the test ends, the window goes before the font its text was laid out in.
  test_support::AtExit closeHint([this] {
    button->hint = WideString();
    frame(2000, nullptr, {0, 0});
  });
  ui().defaultFont.font = &font;
  ui().defaultFont.stamp = FontGeneration();
  prm().hintSizes = {{60, 200}};
  const struct {
    const char16_t* text;
    Tvec<short, 2> box;
    int lastBaseline;
  } hints[] = {
      {u"a", {10, 10}, 10},
      {u"ab ab<br>ab<br>ab ab<br>a", {50, 52}, 52},
      {u"ab", {20, 10}, 10},
  };
  for (const auto& h : hints) {
    const std::string what(h.text, h.text + std::char_traits<char16_t>::length(h.text));
    SCOPED_TRACE(what);
    button->hint = WideString(std::u16string_view(h.text));
    frame(2000, nullptr, {0, 0});
    frame(0, button, {120, 130});
    frame(600, button, {120, 130});
    Form* window = hint();
    ASSERT_NE(window, nullptr);
    auto* text = dynamic_cast<Text*>(window->findChild("text", false));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(window->size, h.box);
    EXPECT_EQ(text->size, h.box);
    EXPECT_EQ(text->contentHeight, h.box.y) << "the text was laid out in another box";
    EXPECT_EQ(text->texture.width, h.box.x) << "its picture has another size";
    EXPECT_EQ(text->texture.height, h.box.y) << "its picture has another size";
    ASSERT_FALSE(text->glyphs.empty());
    EXPECT_EQ(text->glyphs.back().y, h.lastBaseline) << "the last line";
  }
  button->hint = WideString();
  frame(2000, nullptr, {0, 0});
  EXPECT_EQ(hint(), nullptr);
}

}  // namespace
}  // namespace session_test
