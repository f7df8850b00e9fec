// Hot-key and colour rows: the colour types' texts and packed forms, the swatch, and
// both modal dialogs answered from inside their own loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "proptree/color_rows.h"
#include "proptree/tests/edited_object.h"
#include "proptree/tests/row_drawing.h"
#include "widgets/color_chooser.h"
#include "widgets/entry.h"
#include "widgets/hotkey.h"
#include "widgets/popup_menu.h"

namespace {

using namespace proptree_test;
using ww::PropertyRowColor;

// Builds a row straight from the bytes of the value and returns its text, so each text is checked
// through the constructor that takes a pointer and a size.
template <class T>
std::string rowText(const T& value) {
  return PropertyRowColor<T>(&value, sizeof value, "c", "C").valueText();
}

// Goes the other way round: the packed number fills a value of type T, whose row then gives the
// text. 0x80C0FF10 holds alpha in its top byte, then red, green and blue, so a ww::Color reads
// (192 255 16 128).
template <class T>
std::string unpackedText(std::uint32_t packed) {
  T value;
  ww::unpackColor(packed, value);
  return rowText(value);
}

// Packing puts alpha first, though the texts put it last: 10, 20, 30, 40 become 0a, 14, 1e and 28,
// hence 280a141e. A type without alpha packs as ff and drops the alpha when unpacking. Float
// channels are cut down to bytes, not rounded: 0.5 is 127.5 and gives 7f, 0.25 is 63.75 and gives
// 3f.
TEST(ColorRowTest, TextsAndPackedFormsOfTheFourColourTypes) {
  struct Case {
    const char* what;
    std::string text;
    std::uint32_t packed;
    std::string fromPacked;  // of 0x80C0FF10
  } cases[] = {
      {"ww::Color", rowText(ww::Color(10, 20, 30, 40)), ww::packedColor(ww::Color(10, 20, 30, 40)),
       unpackedText<ww::Color>(0x80C0FF10)},
      {"Color4c", rowText(Color4c(10, 20, 30, 40)), ww::packedColor(Color4c(10, 20, 30, 40)),
       unpackedText<Color4c>(0x80C0FF10)},
      {"Color3c", rowText(Color3c(10, 20, 30)), ww::packedColor(Color3c(10, 20, 30)),
       unpackedText<Color3c>(0x80C0FF10)},
      {"Color4f", rowText(Color4f(1.0f, 0.5f, 0.0f, 0.25f)), ww::packedColor(Color4f(1.0f, 0.5f, 0.0f, 0.25f)),
       unpackedText<Color4f>(0x80C0FF10)},
  };
  // The columns are the row's text, the packed form in hex and the text after unpacking, in the
  // same type order as the cases; both tables are read with one index.
  const std::string want[][3] = {
      {"(10 20 30 40)", "280a141e", "(192 255 16 128)"},
      {"(10 20 30 40)", "280a141e", "(192 255 16 128)"},
      {"(10 20 30)", "ff0a141e", "(192 255 16)"},
      {"(1 0.5 0 0.25)", "3fff7f00", "(0.752941 1 0.0627451 0.501961)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", c.packed);
    EXPECT_EQ(c.text, want[i][0]);
    EXPECT_EQ(hex, want[i][1]);
    EXPECT_EQ(c.fromPacked, want[i][2]);
  }
  // A row made without a value still has a defined colour: opaque white for ww::Color, the type's
  // own default for Color3c.
  EXPECT_EQ(PropertyRowColor<ww::Color>().value, ww::Color(255, 255, 255, 255));
  EXPECT_EQ(PropertyRowColor<Color3c>().value, Color3c());
  EXPECT_TRUE(PropertyRowColor<Color4f>().openOnInsert());
}

class SwatchTest : public RowDrawingTest {
 protected:
  // The path fills of the swatch of a widget rectangle one pixel wider (the swatch
  // leaves out the left column and the bottom row): brush kind, hatch style, colours,
  // and the box of the path (a rounded rectangle's path spans one pixel less).
  std::vector<std::string> fills(const ww::PropertyRow& row, int width) {
    std::vector<std::string> out;
    for (const plat::DrawCall& c : draw(row, ww::Rect(100, 0, 101 + width, 22))) {
      if (c.op != plat::DrawOp::GpFillPath) continue;
      // The box of the rounded rectangle: its corner arcs' boxes.
      float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
      // The limits start inside out, so the first arc sets all four of them.
      for (const plat::PathElement& e : c.path) {
        if (e.kind != plat::PathElement::Arc) continue;
        left = std::min(left, e.x);
        top = std::min(top, e.y);
        right = std::max(right, e.x + e.w);
        bottom = std::max(bottom, e.y + e.h);
      }
      char text[128];
      // The style is printed for hatch brushes only and is 0 for solid ones, so a solid fill's
      // text does not depend on its mode.
      std::snprintf(text, sizeof text, "%s%d %08x/%08x %g,%g %gx%g", c.fill.kind == plat::Fill::Hatch ? "hatch" : "solid",
                    c.fill.kind == plat::Fill::Hatch ? c.fill.mode : 0, c.fill.color, c.fill.backColor, double(left),
                    double(top), double(right - left), double(bottom - top));
      out.push_back(text);
    }
    return out;
  }
};

// At 47 pixels the checkerboard and the translucent colour share one box from x 101. At 48 the
// swatch splits: the alpha part starts 24 pixels further right, at 125, and is drawn first, then
// the left part shows the same colour with its alpha forced to ff.
TEST_F(SwatchTest, BelowFortyEightPixelsOneRoundedRectangleElseAnOpaqueAndAnAlphaPart) {
  const Color4c translucent(10, 20, 30, 40);
  const PropertyRowColor<Color4c> row(&translucent, sizeof translucent, "c", "C");
  EXPECT_EQ(fills(row, 47), (std::vector<std::string>{
                                "hatch49 ff000000/ffffffff 101,0 46x20",
                                "solid0 280a141e/00000000 101,0 46x20",
                            }));
  EXPECT_EQ(fills(row, 48), (std::vector<std::string>{
                                "hatch49 ff000000/ffffffff 125,0 23x20",
                                "solid0 280a141e/00000000 125,0 23x20",
                                "solid0 ff0a141e/00000000 101,0 21x20",
                            }));
  // A colour without alpha covers its checkerboard.
  const Color3c opaque(10, 20, 30);
  EXPECT_EQ(fills(PropertyRowColor<Color3c>(&opaque, sizeof opaque, "c", "C"), 47)[1],
            "solid0 ff0a141e/00000000 101,0 46x20");

  // With differing values the row draws the dots as its text, and no colour is written out.
  PropertyRowColor<Color4c> mixed(&translucent, sizeof translucent, "c", "C");
  mixed.valuesDiffer = true;
  EXPECT_EQ(textsOf(draw(mixed)), (std::vector<std::u16string>{u" ... "}));
}

struct Keyed {
  ww::KeyPress key{'Z', 0};
  Color4c color{10, 20, 30, 40};
  Color4f real{1.0f, 0.5f, 0.0f, 1.0f};
  void serialize(refl::Archive& ar) {
    ar(key, "key", "Key");
    ar(color, "color", "Color");
    ar(real, "real", "Real");
  }
};

class DialogRowTest : public EditedObjectTest<Keyed> {
 protected:
  void SetUp() override {
    // The colour dialog keeps its position in a file under TEMP, read once.
    static const bool temp = [] {
      const std::string dir = testing::TempDir() + "color_rows_state";
      std::filesystem::create_directories(dir);
      setenv("TEMP", dir.c_str(), 1);
      return true;
    }();
    (void)temp;
    EditedObjectTest::SetUp();
    stepper = new ww_test::Stepper;
  }
  void TearDown() override {
    stepper = nullptr;
    EditedObjectTest::TearDown();
  }
  // Valid only while a modal dialog is open, since it takes the top of the modal stack. A dialog
  // of another class gives null.
  template <class Dialog>
  static Dialog* running() {
    return dynamic_cast<Dialog*>(ww::Dialog::modalStack().back());
  }
  // The user types the colour as RRGGBBAA and answers.
  void answerColor(const char16_t* hex, int response) {
    // Queued before the row is activated, because activate does not return until the dialog is
    // answered. The step keeps only the pointer to the text, so the text must live until then, as
    // the literals do.
    stepper->then([hex, response] {
      auto* dialog = running<ww::ColorChooserDialog>();
      ASSERT_NE(dialog, nullptr);
      ww::Entry* entry = dialog->chooser()->entryHex();
      // The text goes into the native window, so the entry has to read it before the response is
      // given; otherwise the answer would carry the old colour.
      plat::setWindowText(entry->impl()->handle(), hex);
      entry->_readText();
      dialog->onResponse(response);
    });
  }

  refl::SharedPtr<ww_test::Stepper> stepper;
};

TEST_F(DialogRowTest, TheHotkeyDialogsCaughtKeyBecomesTheValueAndCancelKeepsIt) {
  // The key is pressed while the dialog's button has the focus, and that press alone ends the
  // dialog with F as its answer.
  stepper->then([] {
    auto* dialog = running<ww::HotkeyDialog>();
    ASSERT_NE(dialog, nullptr);
    plat::setFocus(dialog->button()->impl()->handle());
    ww_test::injectPress('F');
  });
  EXPECT_TRUE(row("key")->activate(tree.get(), false));
  EXPECT_EQ(object.key, ww::KeyPress('F', 0));
  EXPECT_EQ(undoSteps(), 1u);

  // Closing the window counts as cancel: activate returns false and the undo count stays at 1.
  stepper->then([] { plat::sendMessage(running<ww::HotkeyDialog>()->handle(), plat::WM_CLOSE, 0, 0); });
  EXPECT_FALSE(row("key")->activate(tree.get(), false));
  EXPECT_EQ(object.key, ww::KeyPress('F', 0));
  EXPECT_EQ(undoSteps(), 1u);
}

TEST_F(DialogRowTest, ClearOnAHotkeyRowSetsTheEmptyKeyAndUndoRestoresIt) {
  ww::PopupMenu menu;
  EXPECT_TRUE(row("key")->fillContextMenu(menu.root, tree.get()));
  ASSERT_EQ(menu.root.children.size(), 1u);
  EXPECT_EQ(menu.root.children[0]->textAnsi(), "Clear");
  menu.root.children[0]->activate();
  EXPECT_EQ(object.key, ww::KeyPress());
  EXPECT_EQ(row("key")->valueText(), ww::KeyPress().toString(false));
  EXPECT_EQ(undoSteps(), 1u);
  // Undo has to reach both sides, so the object and the row's text are checked separately.
  model()->undo();
  EXPECT_EQ(object.key, ww::KeyPress('Z', 0));
  EXPECT_EQ(row("key")->valueText(), ww::KeyPress('Z', 0).toString(false));
}

TEST_F(DialogRowTest, TheColourDialogsChoiceBecomesTheValueAndCancelKeepsIt) {
  // The typed text has alpha last, unlike the packed form: C0FF1080 is red C0, green FF, blue 10,
  // alpha 80.
  answerColor(u"C0FF1080", ww::Dialog::RESPONSE_OK);
  EXPECT_TRUE(row("color")->activate(tree.get(), false));
  EXPECT_EQ(object.color, Color4c(0xC0, 0xFF, 0x10, 0x80));
  EXPECT_EQ(undoSteps(), 1u);

  // A different colour is typed before cancelling, so a value that slipped through would show.
  answerColor(u"00000000", ww::Dialog::RESPONSE_CANCEL);
  EXPECT_FALSE(row("color")->activate(tree.get(), false));
  EXPECT_EQ(object.color, Color4c(0xC0, 0xFF, 0x10, 0x80));
  EXPECT_EQ(undoSteps(), 1u);

  // The dialog starts from the row's colour, a float colour through its bytes.
  stepper->then([] {
    auto* dialog = running<ww::ColorChooserDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->color(), Color4c(255, 127, 0, 255));
    EXPECT_EQ(dialog->title(), "Choose Color");
    dialog->onResponse(ww::Dialog::RESPONSE_OK);
  });
  EXPECT_TRUE(row("real")->activate(tree.get(), false));
  // OK without an edit still writes the dialog's bytes back, so 0.5 went in as 127 and returns as
  // 127/255, about 0.498.
  EXPECT_EQ(object.real, Color4f(1.0f, 127 / 255.0f, 0.0f, 1.0f));
}

}  // namespace
