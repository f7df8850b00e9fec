// The modal property editor driven from inside its own loop: the title, the flags'
// effects, the responses and the state file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "platform/window.h"
#include "proptree/editor_dialog.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_tree.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "widgets/tests/test_support.h"

namespace {

// Each test hands run() a step that plays the user. The step is queued before ww::edit enters its
// modal loop, runs inside that loop on the dialog at the top of the modal stack, and has to end
// the dialog with a response or onClose, or run() would not return. Steps read the dialog while it
// is open and copy what they see into locals, which the test checks afterwards together with the
// edited object and the state file. The object offers a plain value to edit, a nested structure to
// expand and a member with an empty label.
struct Knobs {
  int level = 1;
  struct Inner {
    int depth = 2;
    void serialize(refl::Archive& ar) { ar(depth, "depth", "Depth"); }
  } inner;
  int unnamed = 3;
  void serialize(refl::Archive& ar) {
    ar(level, "level", "Level");
    ar(inner, "inner", "Inner");
    ar(unnamed, "unnamed", "");
  }
};

class EditorDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::resetInputState();
    proptree_test::registerTestRows();
    // The path is the same for every test of the fixture, so it is cleared both before and after
    // each one; otherwise a file left by an earlier run would restore its state here.
    stateFile = testing::TempDir() + "editor_dialog_test.state";
    std::remove(stateFile.c_str());
  }
  void TearDown() override {
    std::remove(stateFile.c_str());
    ww_test::dropQueue();
    plat::resetInputState();
  }

  // Valid only while a modal loop runs: back() needs a non-empty stack, and the cast is unchecked,
  // so the topmost dialog must be the editor.
  static ww::EditorDialog* running() { return static_cast<ww::EditorDialog*>(ww::Dialog::modalStack().back()); }
  // Looks only among the rows directly under the root, so "depth", which sits under "inner", is
  // not reachable through it.
  static ww::PropertyRow* rowOf(ww::EditorDialog* dialog, const char* name) {
    return dialog->tree()->model()->root()->childNamed(name);
  }
  // The user types a new level into the tree.
  static void setLevel(ww::EditorDialog* dialog, int value) {
    auto* row = dynamic_cast<ww::PropertyRowNumeric<int>*>(rowOf(dialog, "level"));
    // A failed ASSERT leaves only this helper. The calling step goes on to its response, so the
    // modal loop still ends.
    ASSERT_NE(row, nullptr);
    ww::PropertyTreeModel* model = dialog->tree()->model();
    // The write is bracketed by the two model calls, as a row's own edit would be; assigning value
    // alone would tell the model nothing, and live mode could not pass the edit on.
    model->beforeRowChange(row);
    row->value = value;
    model->afterRowChange(row);
  }
  static bool hasButton(ww::EditorDialog* dialog, const char* text) {
    for (const auto& element : dialog->buttonBox()->elements())
      if (auto* button = dynamic_cast<ww::Button*>(element.widget.get()); button && button->text() == text)
        return true;
    return false;
  }
  // Opening for reading is the test, so an empty file counts as existing too.
  bool stateFileExists() const { return std::ifstream(stateFile).good(); }

  // Runs ww::edit with the step run inside its modal loop.
  bool run(int flags, const char* state, std::function<void(ww::EditorDialog*)> step,
           const char* title = nullptr) {
    // Queued first because ww::edit blocks until the dialog ends. The step is captured by value,
    // and running() is called only when the step fires, when the dialog is already on the stack.
    stepper.then([step] { step(running()); });
    // The result is true after OK and false after Cancel or the close box.
    return ww::edit(refl::Serializer(knobs), state, flags, nullptr, title);
  }

  plat::FixedTextMeasurerScope measurer;
  ww_test::Stepper stepper;
  Knobs knobs;
  std::string stateFile;
};

TEST_F(EditorDialogTest, TheTitleNamesTheStateFileUnlessATitleIsGiven) {
  std::string title;
  EXPECT_FALSE(run(0, nullptr, [&](ww::EditorDialog* d) {
    title = d->title();
    d->onResponse(ww::Dialog::RESPONSE_CANCEL);
  }));
  EXPECT_EQ(title, "Property Editor");
  // Without a state path there is nowhere to save, so no file may appear.
  EXPECT_FALSE(stateFileExists());

  run(0, stateFile.c_str(), [&](ww::EditorDialog* d) {
    title = d->title();
    d->onResponse(ww::Dialog::RESPONSE_CANCEL);
  });
  EXPECT_EQ(title, "Property Editor: " + stateFile);
  run(0, stateFile.c_str(), [&](ww::EditorDialog* d) {
    title = d->title();
    d->onResponse(ww::Dialog::RESPONSE_CANCEL);
  }, "Mine");
  EXPECT_EQ(title, "Mine");
}

TEST_F(EditorDialogTest, WithoutLiveModeEditsReachTheObjectOnlyOnOkOrRefresh) {
  // Starts at the value the check below rejects, so the check passes only if the step ran and
  // found the button.
  bool refreshShown = false;
  EXPECT_FALSE(run(0, stateFile.c_str(), [&](ww::EditorDialog* d) {
    refreshShown = hasButton(d, "Refresh");
    EXPECT_TRUE(hasButton(d, "OK") && hasButton(d, "Cancel"));
    EXPECT_FALSE(d->tree()->hideUnnamedRows);
    setLevel(d, 5);
    // The row holds 5 by now while the object keeps 1: without live mode the edit stays in the
    // tree.
    EXPECT_EQ(knobs.level, 1);
    d->onResponse(ww::Dialog::RESPONSE_CANCEL);
  }));
  EXPECT_TRUE(refreshShown);
  EXPECT_EQ(knobs.level, 1) << "Cancel changed nothing";

  // Removed so that the existence checks below see only what the next run writes.
  std::remove(stateFile.c_str());
  EXPECT_FALSE(run(0, stateFile.c_str(), [&](ww::EditorDialog* d) {
    setLevel(d, 6);
    // Refresh copies the rows into the object but does not end the loop, which is why this step
    // still needs onClose. That close returns false, yet the 6 already applied stays in the
    // object.
    d->onResponse(ww::Dialog::RESPONSE_REFRESH);
    EXPECT_EQ(knobs.level, 6) << "applied";
    EXPECT_EQ(ww::Dialog::modalStack().size(), 1u) << "still open";
    EXPECT_FALSE(stateFileExists()) << "Refresh saves nothing";
    d->onClose();
  }));
  EXPECT_TRUE(stateFileExists()) << "the close box saves the state";

  EXPECT_TRUE(run(0, stateFile.c_str(), [&](ww::EditorDialog* d) {
    setLevel(d, 7);
    d->onResponse(ww::Dialog::RESPONSE_OK);
  }));
  EXPECT_EQ(knobs.level, 7);
}

TEST_F(EditorDialogTest, LiveModeWritesEveryEditAtOnceAndCancelRestoresTheSnapshot) {
  // Starts true for the same reason as its counterpart above: only a step that looked and found no
  // button can make it false.
  bool refreshShown = true;
  EXPECT_FALSE(run(ww::EDIT_LIVE | ww::EDIT_HIDE_UNNAMED, nullptr, [&](ww::EditorDialog* d) {
    refreshShown = hasButton(d, "Refresh");
    EXPECT_TRUE(d->tree()->immediateUpdate);
    EXPECT_TRUE(d->tree()->hideUnnamedRows);
    setLevel(d, 8);
    EXPECT_EQ(knobs.level, 8) << "at once";
    d->onResponse(ww::Dialog::RESPONSE_CANCEL);
  }));
  EXPECT_FALSE(refreshShown);
  // The level went 1, 8 and back to 1: the edit had already reached the object, so Cancel has to
  // undo it rather than just drop the rows.
  EXPECT_EQ(knobs.level, 1) << "restored";

  EXPECT_TRUE(run(ww::EDIT_LIVE, nullptr, [&](ww::EditorDialog* d) {
    setLevel(d, 9);
    knobs.level = 10;  // the object moved on since: OK does not write the rows again
    d->onResponse(ww::Dialog::RESPONSE_OK);
  }));
  // Had OK applied the rows once more, the 9 typed into the tree would have replaced the 10.
  EXPECT_EQ(knobs.level, 10);
}

TEST_F(EditorDialogTest, CompactAndExpandAllFlagsShapeTheTree) {
  const struct {
    int flags;
    bool compact;
    bool expanded;
  } cases[] = {
      {0, false, false},
      {ww::EDIT_COMPACT, true, true},  // rows under the root never close in a compact tree
      {ww::EDIT_EXPAND_ALL, false, true},
  };
  for (const auto& c : cases) {
    bool compact = false;
    bool expanded = false;
    run(c.flags, nullptr, [&](ww::EditorDialog* d) {
      compact = d->tree()->compact;
      // Read inside the step, while the tree exists. "inner" is used because it has a child row
      // and so can be open or closed.
      expanded = rowOf(d, "inner")->expanded;
      d->onResponse(ww::Dialog::RESPONSE_CANCEL);
    });
    EXPECT_EQ(compact, c.compact) << c.flags;
    EXPECT_EQ(expanded, c.expanded) << c.flags;
  }
}

// The first run changes the expansion, the selection and the window's place, then leaves with OK;
// the second only reads them back from a new dialog and cancels.
TEST_F(EditorDialogTest, TheStateFileBringsBackThePlaceAndTheTreesState) {
  ww::Rect placed;
  run(0, stateFile.c_str(), [&](ww::EditorDialog* d) {
    // No file exists yet, so this is the width of a first opening.
    EXPECT_EQ(d->restoredPosition().width(), 450);
    d->tree()->expandRow(rowOf(d, "inner"), true);
    d->tree()->onRowSelected(rowOf(d, "inner"), false, true);
    plat::moveWindow(d->handle(), plat::Rect{30, 40, 530, 600});
    // Taken from the dialog after the move, not from the rectangle passed in, so the later
    // comparison sets one restoredPosition() against another.
    placed = d->restoredPosition();
    d->onResponse(ww::Dialog::RESPONSE_OK);
  });
  // Without the file the second run would show only defaults and its checks would mean nothing, so
  // the test stops here.
  ASSERT_TRUE(stateFileExists());
  ww::Rect restored;
  bool expanded = false;
  ww::PropertyRow* selected = nullptr;
  ww::PropertyRow* inner = nullptr;
  run(0, stateFile.c_str(), [&](ww::EditorDialog* d) {
    restored = d->restoredPosition();
    inner = rowOf(d, "inner");
    expanded = inner->expanded;
    selected = d->tree()->selectedRow();
    d->onResponse(ww::Dialog::RESPONSE_CANCEL);
  });
  EXPECT_EQ(restored, placed);
  EXPECT_TRUE(expanded);
  // Both pointers come from the second run's tree. They are only compared, not dereferenced, since
  // that dialog has already ended.
  EXPECT_EQ(selected, inner);

  // A missing or unreadable file is ignored.
  { std::ofstream(stateFile) << ""; }
  // The stream above is closed at the end of its block, so the dialog finds an empty file and
  // falls back to the width of a first opening.
  run(0, stateFile.c_str(), [&](ww::EditorDialog* d) {
    EXPECT_EQ(d->restoredPosition().width(), 450);
    d->onResponse(ww::Dialog::RESPONSE_CANCEL);
  });
}

}  // namespace
