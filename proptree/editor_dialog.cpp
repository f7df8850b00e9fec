/*
 * Shows a property tree in a modal dialog and moves values between its rows and the object behind
 * a serializer. Both constructors run build, which fills the tree, then reads the state file and
 * adds the buttons; after that onResponse decides for each button whether rows are written, reread
 * or undone. EDIT_LIVE splits the two modes: with it build takes a snapshot and adds no Refresh
 * button, without it the rows are written here on Refresh or OK.
 */
#include "proptree/editor_dialog.h"

#include "platform/window.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/tree_model.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace ww {

EditorDialog::EditorDialog(const refl::Serializer& serializer, const char* stateFile, int flags,
                           Win32::HWND owner)
    : Dialog(owner, 12), serializer_(serializer), stateFileName_(stateFile ? stateFile : "") {
  build(flags);
}

EditorDialog::EditorDialog(const refl::Serializer& serializer, const char* stateFile, int flags, Widget* owner)
    : Dialog(owner, 12), serializer_(serializer), stateFileName_(stateFile ? stateFile : "") {
  build(flags);
}

EditorDialog::~EditorDialog() = default;

void EditorDialog::build(int flags) {
  std::string title = "Property Editor";
  if (!stateFileName_.empty()) title += ": " + stateFileName_;
  setTitle(title.c_str());
  setDefaultSize(450, 500);
  setPosition(1);
  setResizeable(true);

  tree_ = new PropertyTree(0);
  tree_->immediateUpdate = (flags & EDIT_LIVE) != 0;
  tree_->hideUnnamedRows = (flags & EDIT_HIDE_UNNAMED) != 0;
  tree_->compact = (flags & EDIT_COMPACT) != 0;
  tree_->redraw();
  tree_->attach(serializer_);
  if (flags & EDIT_EXPAND_ALL) tree_->expandAll(nullptr);
  add(tree_.get(), Box::PACK_FILL);

  // Read after attach and expandAll, so the stored state meets a tree that already has its rows.
  // When the file does not load, the size and position set above stay.
  if (!stateFileName_.empty()) {
    refl::TextIArchive state;
    if (state.load(stateFileName_.c_str())) {
      state.setFilter(2);
      state(*this, "window", "");
    }
  }

  if (flags & EDIT_LIVE) {
    tree_->signalChanged.connect(this, &EditorDialog::onTreeChanged);
    // Taken before the dialog is shown, so it holds the values from before the first edit. Outside
    // live mode snapshot_ stays null, which onResponse reads as nothing to restore.
    snapshot_ = new refl::BinaryOArchive(true);
    serializer_(*snapshot_);
  } else {
    addButton("Refresh", RESPONSE_REFRESH, false);
  }
  addButton("OK", RESPONSE_OK, true);
  addButton("Cancel", RESPONSE_CANCEL, true);
}

void EditorDialog::serialize(refl::Archive& ar) {
  Dialog::serialize(ar);
  ar(*tree_, "tree", "");
}

void EditorDialog::onResponse(int code) {
  if (code == RESPONSE_REFRESH) {
    // Applying first keeps pending edits: revert rereads the object, and rows not yet written
    // would be lost. The early return skips both the state file and the base class.
    tree_->apply();
    tree_->revert();
    return;
  }
  if (code == RESPONSE_OK && !tree_->immediateUpdate) tree_->apply();
  if (code == RESPONSE_CANCEL && snapshot_) {
    refl::BinaryIArchive restore(true);
    if (restore.open(snapshot_->buffer(), snapshot_->length())) serializer_(restore);
  }
  if (!stateFileName_.empty()) {
    refl::TextOArchive state(80);
    state.setFilter(2);
    state(*this, "window", "");
    state.save(stateFileName_.c_str());
  }
  Dialog::onResponse(code);
}

// The owner may be null or already destroyed, hence the isWindow test. The null rectangle marks
// its whole client area for a later repaint.
void EditorDialog::onTreeChanged() {
  if (plat::isWindow(owner())) plat::redrawWindow(owner(), nullptr, plat::RDW_INVALIDATE);
}

bool editInWindow(const refl::Serializer& serializer, const char* stateFile, int flags, Win32::HWND owner,
                  const char* title) {
  refl::SharedPtr<EditorDialog> dialog = new EditorDialog(serializer, stateFile, flags, owner);
  if (title) dialog->setTitle(title);
  return dialog->showModal() == Dialog::RESPONSE_OK;
}

bool edit(const refl::Serializer& serializer, const char* stateFile, int flags, Widget* parent, const char* title) {
  Win32::HWND owner = nullptr;
  if (parent)
    if (Win32::Window32* window = findWindow(parent)) owner = window->handle();
  return editInWindow(serializer, stateFile, flags, owner, title);
}

}  // namespace ww
