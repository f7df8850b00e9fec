// The decorator rows on the rows of a real object: the file selector with the file
// dialog's stand-in for the user, the flags and their drop-down, the button's press and
// release, the line, the not and radio marks and the bool, and rows read back from the
// clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/controls.h"
#include "platform/filedialog.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "proptree/decorator_rows.h"
#include "proptree/tests/edited_object.h"
#include "proptree/tests/row_drawing.h"
#include "proptree/tests/sample_object.h"
#include "proptree/tree_clipboard.h"
#include "refl/EnumDescription.h"
#include "widgets/combo_box.h"
#include "widgets/popup_menu.h"
#include "widgets/values/file_helpers.h"

namespace {

using namespace proptree_test;
using ww::PropertyRow;

// The members are plain values; serialize wraps them in decorators anew on each pass, so what a
// row needs beyond that pass has to live in the object.
struct Decorated {
  std::string texture = "old.png";
  int flags = FLAG_A;
  int presses = 0;
  bool hidden = false;
  bool first = false;
  bool second = false;
  bool enabled = false;
  ww::FileSelector::Options options{"*.png", "data"};

  void serialize(refl::Archive& ar) {
    // The selector gets a pointer to the options, which is why they are a member and not a local
    // of this method.
    ww::FileSelector file(texture, &options);
    ar(file, "texture", "Texture");
    // The wrapper refers to the member, so reading an archive through it changes flags directly.
    refl::BitVectorWrapper bits(&flags, &refl::enumDescription<Flags>());
    ar(bits, "flags", "Flags");
    ww::ButtonDecorator go;
    ar(go, "go", "Go");
    // The decorator starts unpressed and becomes true only if the archive read a pressed button
    // into it, so presses counts the passes that delivered a press.
    if (go) ++presses;
    ww::HLineDecorator line;
    ar(line, "line", "<");
    ww::NotDecorator notMark(hidden);
    ar(notMark, "hidden", "^Hidden");
    ww::RadioDecorator firstMark(first);
    ar(firstMark, "first", "First");
    ww::RadioDecorator secondMark(second);
    ar(secondMark, "second", "Second");
    ar(enabled, "enabled", "Enabled");
  }
};

// Lists the top level only; submenus are not followed.
std::vector<std::string> menuTexts(const ww::PopupMenuItem& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.children) out.push_back(item->textAnsi());
  return out;
}

class DecoratorRowTest : public EditedObjectTest<Decorated> {
 protected:
  void SetUp() override {
    registerSampleTypes();
    EditedObjectTest::SetUp();
    // Each request is kept, then duringDialog runs while the row still waits for the dialog, and
    // only then is the answer given.
    previous_ = plat::setFileDialogHandler([this](const plat::FileDialogRequest& r) {
      requests.push_back(r);
      if (duringDialog) duringDialog();
      return answer;
    });
  }
  void TearDown() override {
    // The handler refers to this fixture, so the previous one goes back before the fixture is
    // gone.
    plat::setFileDialogHandler(previous_);
    EditedObjectTest::TearDown();
  }
  static plat::FileDialogAnswer one(const std::string& path) {
    return {plat::FileDialogAnswer::OnePath, ww::toWideString(path.c_str()), {}};
  }
  // A new clipboard for each call, working on the shared tree, model and pool. The pool belongs to
  // the fixture, so the texts of pasted rows outlive the clipboard that made them.
  ww::TreeClipboard clipboard() { return ww::TreeClipboard(tree.get(), &pool, model(), 0); }

  ww::RowStringPool pool;  // the texts of pasted rows
  std::vector<plat::FileDialogRequest> requests;
  plat::FileDialogAnswer answer;
  std::function<void()> duringDialog;

 private:
  plat::FileDialogHandler previous_;
};

// ---- File selector ---------------------------------------------------------------------

TEST_F(DecoratorRowTest, TheFileDialogStartsInTheRootAndPathsInsideItAreStoredRelatively) {
  const std::string cwd = ww::currentDirectory();
  struct Case {
    const char* root;
    std::string stored;  // the row's path before
    std::string chosen;
    std::string wantFolder, wantFile, wantStored;
  };
  // With root data and a.png stored, the dialog opens in data with data\a.png; choosing b.png in
  // that folder stores b.png alone, as the current directory and the root are both cut off.
  // Slashes in a root become backslashes, and a root that ends in one does not get a second.
  const Case cases[] = {
      {".", "a.png", cwd + "\\sub\\b.png", cwd, cwd + "\\a.png", "sub\\b.png"},
      {"data", "a.png", cwd + "\\data\\b.png", "data", "data\\a.png", "b.png"},
      {"data\\", "a.png", cwd + "\\data\\b.png", "data\\", "data\\a.png", "b.png"},
      {"data/tex", "a.png", cwd + "\\data\\tex\\b.png", "data\\tex", "data\\tex\\a.png", "b.png"},
      {"data", "sub\\a.png", cwd + "\\data\\sub\\a.png", "data", "sub\\a.png", "sub\\a.png"},
      {"data", "", cwd + "\\data\\b.png", "data", "", "b.png"},
      // Outside the root the whole path is kept.
      {"data", "a.png", cwd + "\\other\\b.png", "data", "data\\a.png", cwd + "\\other\\b.png"},
      {"", "a.png", "C:\\x\\b.png", "", "a.png", "C:\\x\\b.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " / " + c.stored + " -> " + c.chosen);
    object.options = ww::FileSelector::Options("*.png", c.root);
    object.texture = c.stored;
    // The row learns of the new options and path only when the tree reads the object again.
    tree->revert();
    requests.clear();
    // The cases share one undo stack, so each compares with the count before it.
    const std::size_t undoBefore = undoSteps();
    answer = one(c.chosen);
    EXPECT_TRUE(row("texture")->activate(tree.get(), false));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].initialDir, ww::toWideString(c.wantFolder.c_str()));
    EXPECT_EQ(requests[0].initialFile, ww::toWideString(c.wantFile.c_str()));
    EXPECT_EQ(requests[0].filters, (std::vector<std::pair<std::u16string, std::u16string>>{{u"(*.png)", u"*.png"}}));
    EXPECT_FALSE(requests[0].save);
    EXPECT_EQ(object.texture, c.wantStored);
    EXPECT_EQ(undoSteps(), undoBefore + 1);
  }
}

TEST_F(DecoratorRowTest, ACancelledOrRepeatedDialogChangesNothing) {
  object.options.save = true;
  tree->revert();
  auto* texture = row<ww::PropertyRowFileSelector>("texture");
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(texture->openOnInsert());
  // Starts as true, so the false expected below can only come from the nested activation.
  bool second = true;
  // Runs inside the dialog handler, while the first activate has not returned. That only one
  // request is recorded shows the second never reached the dialog.
  duringDialog = [&] { second = texture->activate(tree.get(), false); };
  answer = plat::FileDialogAnswer{};  // cancel
  EXPECT_FALSE(texture->activate(tree.get(), false));
  EXPECT_FALSE(second) << "a second activation while the dialog is open";
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(object.texture, "old.png");
  EXPECT_EQ(undoSteps(), 0u);

  // The guard ends with the dialog.
  duringDialog = nullptr;
  answer = one(ww::currentDirectory() + "\\data\\new.png");
  // The chosen path lies in the root folder data, so only the file name is stored.
  EXPECT_TRUE(texture->activate(tree.get(), false));
  EXPECT_EQ(object.texture, "new.png");
}

TEST_F(DecoratorRowTest, ClearEmptiesThePathAsOneUndoStep) {
  // In an empty menu Clear stands alone; after other items it is set off by a separator, which
  // puts it at index 2 below.
  ww::PopupMenu empty;
  EXPECT_TRUE(row("texture")->fillContextMenu(empty.root, tree.get()));
  EXPECT_EQ(menuTexts(empty.root), (std::vector<std::string>{"Clear"}));

  ww::PopupMenu used;
  used.root.add("Copy");
  row("texture")->fillContextMenu(used.root, tree.get());
  EXPECT_EQ(menuTexts(used.root), (std::vector<std::string>{"Copy", "-", "Clear"}));

  used.root.children[2]->activate();
  EXPECT_EQ(object.texture, "");
  EXPECT_EQ(undoSteps(), 1u);
  model()->undo();
  EXPECT_EQ(object.texture, "old.png");
  // The row is looked up again after the undo and must show the old path, just as the object does.
  EXPECT_EQ(row<ww::PropertyRowFileSelector>("texture")->value.fileName, "old.png");
}

// ---- Bit vector ------------------------------------------------------------------------

TEST_F(DecoratorRowTest, TheFlagsBecomeExactlyTheOrOfTheCheckedLabels) {
  auto* flags = row<ww::PropertyRowBitVector>("flags");
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->valueText(), "A");
  EXPECT_EQ(flags->flags, FLAG_A);

  // The editor is created by the tree and reached through it; the row itself holds no control.
  ASSERT_TRUE(tree->spawnWidget(flags, false));
  auto* editor = dynamic_cast<ww::PropertyRowWidgetBitVector*>(tree->widget());
  ASSERT_NE(editor, nullptr);
  ww::AutoDropCheckComboBox& combo = *editor->comboBox;
  EXPECT_EQ(combo.items(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(combo.isChecked(0));
  EXPECT_FALSE(combo.isChecked(1));
  EXPECT_EQ(combo.dropDownHeight(), 50);

  // The user unchecks A and checks B and C in the dropped list.
  for (int item : {0, 1, 2}) plat::sendMessage(combo.impl()->handle(), plat::CB_SETITEMDATA, item, item == 0 ? 0 : 1);
  combo._finish();
  // A was set before and is gone now: the checked labels replace the old flags and are not added
  // to them.
  EXPECT_EQ(object.flags, FLAG_B | FLAG_C);
  EXPECT_EQ(row<ww::PropertyRowBitVector>("flags")->valueText(), "B|C");
  EXPECT_EQ(undoSteps(), 1u);

  ww::PropertyRowBitVector direct;
  direct.description = &refl::enumDescription<Flags>();
  // All low bits are set first, so a bit that is not named in the text would survive if the flags
  // were only added to. The empty part between the two bars is skipped, and the text is kept as it
  // was given.
  direct.flags = 0xFF;
  direct.setValueAlt("C||A");
  EXPECT_EQ(direct.flags, FLAG_A | FLAG_C);
  EXPECT_EQ(direct.valueAlt, "C||A");
}

TEST(BitVectorRowTest, OnlyAWrapperOfItsOwnSizeGivesADescription) {
  registerTestRows();
  registerSampleTypes();
  int bits = FLAG_B;
  const refl::BitVectorWrapper wrapper(&bits, &refl::enumDescription<Flags>());
  ww::PropertyRowBitVector made(&wrapper, sizeof wrapper, "f", "F");
  EXPECT_EQ(made.description, &refl::enumDescription<Flags>());
  EXPECT_EQ(made.valueAlt, "B");
  // The size is the check that the bytes are a wrapper at all. With any other size they are not
  // used, and the row stays empty, without flags, text or description.
  ww::PropertyRowBitVector wrongSize(&wrapper, 12, "f", "F");
  EXPECT_EQ(wrongSize.description, nullptr);
  EXPECT_EQ(wrongSize.flags, 0);
  EXPECT_EQ(wrongSize.valueAlt, "");

  refl::SharedPtr<PropertyRow> copy = made.clone();
  auto* cloned = dynamic_cast<ww::PropertyRowBitVector*>(copy.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->flags, FLAG_B);
  EXPECT_STREQ(cloned->typeName, made.typeName);
  const refl::BitVectorWrapper bare(&bits, nullptr);
  // Without a description there is no type to name, so the name is an empty string and not null.
  EXPECT_STREQ(ww::PropertyRowBitVector("f", "F", bare).typeName, "");
}

// A row read back from the clipboard was made by its class name: the file selector has
// no options and the flags no description, so activating them opens nothing; their
// values still reach the object.
TEST_F(DecoratorRowTest, PastedRowsWithoutOptionsOrDescriptionOpenNothingButWriteBack) {
  object.texture = "copied.png";
  object.flags = FLAG_C;
  tree->revert();
  ASSERT_TRUE(clipboard().copy(row("texture")));
  // The object gets another path before the paste, so the copied one can only come from the
  // clipboard.
  object.texture = "other.png";
  tree->revert();
  ASSERT_TRUE(clipboard().paste(row("texture"), false));
  ASSERT_TRUE(clipboard().copy(row("flags")));
  // The flags are pasted over themselves: the value stays, but the row is now one that was read
  // back.
  ASSERT_TRUE(clipboard().paste(row("flags"), false));
  tree->apply();
  EXPECT_EQ(object.texture, "copied.png");
  EXPECT_EQ(object.flags, FLAG_C);

  // Looked up after the paste, which may have put a new row in the old one's place.
  auto* texture = row<ww::PropertyRowFileSelector>("texture");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->value.options, nullptr);
  EXPECT_FALSE(texture->activate(tree.get(), false));
  EXPECT_TRUE(requests.empty());
  auto* flags = row<ww::PropertyRowBitVector>("flags");
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->description, nullptr);
  EXPECT_EQ(flags->valueText(), "C");
  EXPECT_FALSE(flags->activate(tree.get(), false));
  // No editor was left open by the refused activation.
  EXPECT_EQ(tree->widget(), nullptr);
}

// ---- Button ----------------------------------------------------------------------------

TEST_F(DecoratorRowTest, AButtonWritesPressedOnlyForAPressAndReleaseOnIt) {
  enum Where { INSIDE, OUTSIDE };
  struct Case {
    const char* what;
    Where press;
    std::vector<Where> drags;
    Where release;
    int presses;
    std::size_t undoSteps;
  } cases[] = {
      {"press and release inside", INSIDE, {}, INSIDE, 1, 0},
      {"dragged out and released outside", INSIDE, {OUTSIDE}, OUTSIDE, 0, 1},
      {"dragged out and back", INSIDE, {OUTSIDE, INSIDE}, INSIDE, 1, 0},
      {"pressed outside", OUTSIDE, {}, OUTSIDE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    object.presses = 0;
    tree->revert();
    // The rows were just read again, so they need a layout before the button's rectangle can be
    // asked for.
    tree->updateHeights();
    const std::size_t undoBefore = undoSteps();
    auto* button = row<ww::PropertyRowButton>("go");
    ASSERT_NE(button, nullptr);
    const ww::Rect rect = button->widgetRect();
    // Inside is the middle of the button, 10 pixels below its top; outside is 5 pixels past its
    // right edge at the same height.
    const auto at = [&](Where w) {
      return w == INSIDE ? ww::Vect2(rect.minX + rect.width() / 2, rect.minY + 10) : ww::Vect2(rect.maxX + 5, rect.minY + 10);
    };
    bool changed = false;
    const bool taken = button->mousePressed(tree.get(), at(c.press), changed);
    EXPECT_EQ(taken, c.press == INSIDE);
    // Drags and the release are sent only to a row that took the press.
    if (taken) {
      EXPECT_TRUE(button->value.pressed);
      for (Where w : c.drags) {
        button->mouseDragged(tree.get(), at(w));
        // The state follows each move, so coming back onto the button makes the release count
        // again.
        EXPECT_EQ(button->pointerInside, w == INSIDE);
      }
      button->mouseReleased(tree.get(), at(c.release));
    }
    EXPECT_EQ(object.presses, c.presses);
    EXPECT_EQ(undoSteps() - undoBefore, c.undoSteps);
    // The rows come from the object again: nothing is pressed any more.
    tree->apply();
    // A row that still held a press would deliver it on this pass and raise the count by one.
    EXPECT_EQ(object.presses, c.presses);
  }
  // Enter on the row presses it at once.
  object.presses = 0;
  EXPECT_TRUE(row("go")->activate(tree.get(), false));
  EXPECT_EQ(object.presses, 1);
}

// ---- Marks, line and bool --------------------------------------------------------------

TEST_F(DecoratorRowTest, MarksAndBoolsToggleOnEveryActivationAndRadiosStayIndependent) {
  // The first round switches all four on and the second off again, so both directions are covered.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    for (const char* name : {"hidden", "first", "second", "enabled"})
      EXPECT_TRUE(row(name)->activate(tree.get(), false)) << name;
    const bool on = round == 1;
    EXPECT_EQ(object.hidden, on);
    EXPECT_EQ(object.first, on);
    EXPECT_EQ(object.second, on) << "two radio rows can both be on";
    EXPECT_EQ(object.enabled, on);
    // A mark that is on gives its label as text, with the raw "^" in front; one that is off gives
    // an empty text.
    EXPECT_EQ(row("hidden")->valueText(), on ? "^Hidden" : "");
    EXPECT_EQ(row("second")->valueText(), on ? "Second" : "");
  }
  // Four rows in two rounds, one step for each activation.
  EXPECT_EQ(undoSteps(), 8u);
  EXPECT_FALSE(row("line")->takesFocus());
  EXPECT_TRUE(row("hidden")->takesFocus());
  // A line has no value, so writing succeeds even without a target.
  EXPECT_TRUE(row("line")->writeValueTo(nullptr, 0));
}

class DecoratorDrawingTest : public RowDrawingTest {};

TEST_F(DecoratorDrawingTest, AMixedBoolIsDrawnWithTheMixedPainterWhateverItsValue) {
  ww::PropertyRowBool on("b", "B", true), off("b", "B", false);
  // Drawn before the flag is set, to compare the same row in both states.
  const std::vector<plat::DrawCall> plainOn = draw(on);
  on.valuesDiffer = off.valuesDiffer = true;
  const std::vector<plat::DrawCall> mixedOn = draw(on);
  const auto gdiRoundRects = [](const std::vector<plat::DrawCall>& calls) {
    return std::count_if(calls.begin(), calls.end(), [](const plat::DrawCall& c) { return c.op == plat::DrawOp::RoundRect; });
  };
  // The GDI round rectangle appears only in the mixed drawing, so it tells the two painters apart.
  // Equal numbers of calls for on and off show that the value no longer matters.
  EXPECT_EQ(gdiRoundRects(mixedOn), 1);
  EXPECT_EQ(gdiRoundRects(plainOn), 0);
  EXPECT_EQ(draw(off).size(), mixedOn.size());
}

TEST_F(DecoratorDrawingTest, LineButtonAndPathDrawing) {
  const std::vector<plat::DrawCall> line = draw(ww::PropertyRowHLine());
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].op, plat::DrawOp::Edge);
  // The mask keeps the low byte, so other flags of the call do not disturb the comparison.
  EXPECT_EQ(line[0].flags & 0xFF, plat::BDR_SUNKENOUTER);
  // Two pixels high around the middle of 0..21, across the whole rectangle.
  EXPECT_EQ(line[0].y, 9);
  EXPECT_EQ(line[0].h, 2);
  EXPECT_EQ(line[0].w, 100);

  ww::PropertyRowButton button;
  // Both labels are set by hand because this row was made without one and nothing parses it here.
  button.label = button.visibleLabel = "Apply";
  EXPECT_EQ(textsOf(draw(button)), (std::vector<std::u16string>{u"Apply"}));
  // The decorator's own caption wins over the row's label Apply.
  ww::ButtonDecorator captioned("Run");
  ww::PropertyRowButton withText(&captioned, sizeof captioned, "b", "Apply");
  EXPECT_EQ(textsOf(draw(withText)), (std::vector<std::u16string>{u"Run"}));
  // The value text is empty until the button is pressed and then shows the caption.
  EXPECT_EQ(withText.valueText(), "");
  withText.value.pressed = true;
  EXPECT_EQ(withText.valueText(), "Run");
}

}  // namespace
