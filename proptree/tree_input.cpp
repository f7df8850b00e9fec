// What the property tree does with the user's input: the mouse on the rows, the context
// menu, the keyboard commands and navigation, copy and paste, undo and filter mode.
#include <climits>
#include <string>

#include "platform/window.h"
#include "proptree/editor_dialog.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/row_filter.h"
#include "proptree/row_paint.h"
#include "proptree/row_strings.h"
#include "proptree/tree_clipboard.h"
#include "proptree/tree_impl.h"
#include "proptree/tree_model.h"
#include "refl/Serializer.h"
#include "widgets/popup_menu.h"
#include "widgets/values/file_helpers.h"

namespace ww {
namespace {

constexpr int kKeyEnd = 0x23;
constexpr int kKeyHome = 0x24;
constexpr int kKeyApps = 0x5D;
constexpr int kKeyF2 = 0x71;
constexpr int kKeyEnter = int(plat::VK_RETURN);
constexpr int kKeyLeft = int(plat::VK_LEFT);
constexpr int kKeyRight = int(plat::VK_RIGHT);
constexpr int kKeyUp = int(plat::VK_UP);
constexpr int kKeyDown = int(plat::VK_DOWN);

// getKeyState returns a negative value while the key is held, because its top bit marks a pressed
// key.
bool controlDown() { return plat::getKeyState(plat::VK_CONTROL) < 0; }

// One clipboard operation over the tree's own string pool.
template <class Operation>
auto withClipboard(PropertyTree* tree, Operation operation) {
  // The pool and the clipboard live only for this call, so an operation must hand back a plain
  // result and keep no reference to either.
  RowStringPool pool(&tree->constStrings);
  TreeClipboard clipboard(tree, &pool, tree->model(), 0);
  return operation(clipboard);
}

}  // namespace

// ---- Mouse -------------------------------------------------------------------------------------

bool PropertyTree::onRowLMBDown(PropertyRow*, const Rect&, Vect2 point) {
  PropertyRow* root = model_->root();
  refl::SharedPtr<PropertyRow> hit = root->rowAtPoint(this, point);
  // A press on the expand sign ends here once toggleRow succeeds: the selection stays as it was
  // and the row never sees the press. If toggleRow returns false, the press goes on like one
  // elsewhere on the row.
  if (hit && hit.get() != root && holds(hit->expanderRect(), point) && impl()->toggleRow(hit.get())) return true;

  // Climb to the nearest ancestor that takes focus, so a press on a row that can't be focused
  // selects the row containing it. With no such ancestor the selection is left alone.
  PropertyRow* focusing = hit.get();
  while (focusing && !focusing->takesFocus()) focusing = focusing->parent();
  if (focusing) onRowSelected(focusing, attachedPropertyTree && controlDown(), true);

  // Everything the press changes reaches the tree as one update, when this handler ends.
  refl::SharedPtr<PropertyTreeModel::UpdateHold> hold = model_->holdUpdate();
  // Look the row up again instead of reusing the first hit, since onRowSelected has run in between
  // and may have altered the rows under the point.
  hit = model_->root()->rowAtPoint(this, point);
  if (!hit || hit.get() == model_->root()) return false;
  bool changed = false;
  const bool capture = hit->mousePressed(this, point, changed);
  // This test comes before the capture test: a press that changed a value, or that finds a widget
  // open, returns false even if the row asked for capture.
  if (changed || widget_) return false;
  if (capture) return true;
  // Only a press that the row neither captured nor used for a change can open its editor, and only
  // inside the widget's rectangle. A widget placed anywhere but before the text also stops the
  // pending drag first.
  if (holds(hit->widgetRect(), point)) {
    if (hit->widgetPlace() != PLACE_BEFORE_TEXT) interruptDrag();
    hit->activate(this, false);
  }
  return false;
}

// A null row is allowed. The capture is released all the same, but only if this tree's own window
// holds it.
void PropertyTree::onRowLMBUp(PropertyRow* row, const Rect&, Vect2 point) {
  if (row) row->mouseReleased(this, point);
  if (TreeImpl* view = impl())
    if (plat::captureWindow() == view->handle()) plat::releaseCapture();
}

void PropertyTree::onRowMouseMove(PropertyRow* row, const Rect&, Vect2 point) {
  if (row) row->mouseDragged(this, point);
}

void PropertyTree::onRowRMBDown(PropertyRow* row, const Rect&, Vect2) {
  if (!row) return;
  refl::SharedPtr<PropertyRow> hold(row);
  PropertyRow* target = row->takesFocus() ? row : nullptr;
  // Looks just one level up, unlike the left press, which climbs through all ancestors. If neither
  // the row nor its parent takes focus, no menu opens.
  if (!target && row->parent() && row->parent()->takesFocus()) target = row->parent();
  if (!target) return;
  refl::SharedPtr<PropertyRow> holdTarget(target);
  onRowSelected(target, false, true);
  refl::SharedPtr<PopupMenu> menu = new PopupMenu;
  if (onContextMenu(target, menu->root)) menu->trackAtCursor(this);
}

// ---- Context menu ------------------------------------------------------------------------------

bool PropertyTree::onContextMenu(PropertyRow* row, PopupMenuItem& menu) {
  // Loops over a copy of the child list, whose shared pointers keep the children alive even if
  // filling the menu alters the row's own list. Entries of inlined containers come before those of
  // the row itself.
  for (const refl::SharedPtr<PropertyRow>& child : std::vector(row->children))
    if (child && child->isContainer() && child->inlined) child->fillContextMenu(menu, this);
  row->fillContextMenu(menu, this);

  if (undoEnabled) {
    if (!menu.children.empty()) menu.addSeparator();
    PopupMenuItem0* undo = menu.add(u"Undo");
    // With undo enabled but nothing to undo, the entry still shows, greyed out.
    undo->setHotkey(KeyPress('Z', KEY_MOD_CONTROL))->enable(!model_->undoStack().empty());
    undo->connect(this, &PropertyTree::onUndo);
  }
  if (!menu.children.empty()) menu.addSeparator();
  auto* copy = menu.add<PropertyRow*>(u"Copy", row);
  copy->setHotkey(KeyPress('C', KEY_MOD_CONTROL));
  copy->connect(this, &PropertyTree::copyRow);
  // A read-only row gets no Paste entry at all, while a writable row whose clipboard content
  // doesn't fit gets a disabled one. Copy is offered for both.
  if (!row->readOnly) {
    auto* paste = menu.add<PropertyRow*>(u"Paste", row);
    paste->setHotkey(KeyPress('V', KEY_MOD_CONTROL))->enable(canBePasted(row));
    paste->connect(this, &PropertyTree::onMenuPaste);
  }

  menu.addSeparator();
  PopupMenuItem0* filterBy = menu.add(u"Filter by");
  const std::u16string quote = u"\"";
  // The filter texts differ by prefix: a row labelled Size with value 10 and type name int gives
  // "Size", ="10" and :"int". Each entry passes on just this text, without the caption before the
  // tab.
  const std::u16string name = quote + toWideString(row->visibleLabel) + quote;
  const std::u16string value = u"=" + quote + row->valueWText() + quote;
  const std::u16string type = u":" + quote + toWideString(row->shortTypeName()) + quote;
  filterBy->add<std::u16string>(u"Name:\t" + name, name)->connect(this, &PropertyTree::onFilterMenuItem);
  filterBy->add<std::u16string>(u"Value:\t" + value, value)->connect(this, &PropertyTree::onFilterMenuItem);
  filterBy->add<std::u16string>(u"Type:\t" + type, type)->connect(this, &PropertyTree::onFilterMenuItem);
  return true;
}

// ---- Clipboard and undo ------------------------------------------------------------------------

void PropertyTree::copyRow(PropertyRow* row) {
  withClipboard(this, [&](TreeClipboard& clipboard) { return clipboard.copy(row); });
}

bool PropertyTree::canBePasted(PropertyRow* row) {
  if (!row || row->readOnly) return false;
  // The true flag makes this a trial run of the paste; pasteRow passes false to carry it out.
  return withClipboard(this, [&](TreeClipboard& clipboard) { return clipboard.paste(row, true); });
}

bool PropertyTree::canBePasted(const char* typeName) {
  return withClipboard(this, [&](TreeClipboard& clipboard) { return clipboard.canBePastedOn(typeName); });
}

bool PropertyTree::pasteRow(PropertyRow* row) {
  if (!canBePasted(row)) return false;
  refl::SharedPtr<PropertyRow> hold(row);
  // Read the parent before pasting, while the row is surely still in place. The change is then
  // reported on the parent, or on the root for a row without one.
  PropertyRow* parent = row->parent();
  model_->beforeRowChange(row);
  const bool pasted = withClipboard(this, [&](TreeClipboard& clipboard) { return clipboard.paste(row, false); });
  if (pasted) model_->afterRowChange(parent ? parent : model_->root());
  return pasted;
}

void PropertyTree::onMenuPaste(PropertyRow* row) { pasteRow(row); }

void PropertyTree::onUndo() { model_->undo(); }

void PropertyTree::editRowInDialog(PropertyRow* row) {
  if (!row) return;
  // The editor shows the copy's own form: its value, name, type and children.
  refl::SharedPtr<PropertyRow> copy = row->clone();
  edit(refl::Serializer(*copy), nullptr, EDIT_LIVE, this);
}

// ---- Keyboard ----------------------------------------------------------------------------------

bool PropertyTree::onKeyDown(PropertyRow* row, KeyPress key) {
  // The row gets the key first, so a key it handles never reaches the commands below.
  if (row && row->handleKey(this, key)) return true;

  if (key == KeyPress(kKeyApps, 0)) {
    refl::SharedPtr<PopupMenu> menu = new PopupMenu;
    if (row && onContextMenu(row, menu->root)) {
      const Rect rect = row->rowRect();
      // The menu opens at the row's lower edge, indented by one row height: a row with minX 10,
      // minY 40 and maxY 60 gives the point (30, 60) before conversion to screen coordinates.
      const Vect2 at = toScreen(Vect2(rect.minX + rect.height(), rect.maxY));
      menu->track(at.x, at.y, this);
    }
    return true;
  }
  if (key == KeyPress(kKeyF2, 0)) {
    // Also for a row that is read-only but lets its editor open when asked.
    if (PropertyRow* selected = selectedRow()) selected->activate(this, true);
    return false;
  }
  if (key == KeyPress('C', KEY_MOD_CONTROL)) {
    copyRow(row);
    return true;
  }
  if (key == KeyPress('V', KEY_MOD_CONTROL)) {
    pasteRow(row);
    return true;
  }
  // With an empty undo stack the key falls through, matches no navigation branch and is reported
  // as unhandled.
  if (key == KeyPress('Z', KEY_MOD_CONTROL) && !model_->undoStack().empty()) {
    onUndo();
    return true;
  }

  PropertyRow* focused = model_->focusedRow();
  if (!focused) return false;
  refl::SharedPtr<PropertyRow> holdFocused(focused);
  PropertyRow* root = model_->root();
  PropertyRow* line = focused->lineOwner();
  const int x = line->inlineIndex(this, focused);
  const int y = root->lineIndex(this, line);
  // Uses the remembered cursorX, not the focused field's index x, so moving through lines with
  // fewer fields doesn't lose the column.
  auto fieldOfLine = [&](int index) -> PropertyRow* {
    PropertyRow* other = root->rowAtLineIndex(this, index);
    return other ? other->rowAtInlineIndex(this, cursorX) : nullptr;
  };

  PropertyRow* next = nullptr;
  if (key == KeyPress(kKeyHome, 0)) {
    // The extreme value relies on rowAtInlineIndex settling on the line's first field. It also
    // stays in cursorX, so later Up and Down moves keep to the first field.
    cursorX = INT_MIN;
    next = line->rowAtInlineIndex(this, cursorX);
  } else if (key == KeyPress(kKeyEnd, 0)) {
    cursorX = INT_MAX;
    next = line->rowAtInlineIndex(this, cursorX);
  } else if (key == KeyPress(kKeyLeft, 0)) {
    cursorX = x - 1;
    next = line->rowAtInlineIndex(this, cursorX);
    // Getting the same row back means there is no field further left, so Left collapses the line
    // instead. For example, x = 0 asks for index -1. The focused row is read again after the
    // update, as collapsing may have moved the focus.
    if (next == focused && line->canExpand(this) && line->expanded) {
      expandRow(line, false);
      model_->requestUpdate();
      next = model_->focusedRow();
    }
  } else if (key == KeyPress(kKeyRight, 0)) {
    cursorX = x + 1;
    next = line->rowAtInlineIndex(this, cursorX);
    // The mirror of Left: at the last field, Right expands a collapsed line.
    if (next == focused && line->canExpand(this) && !line->expanded) {
      expandRow(line, true);
      model_->requestUpdate();
      next = model_->focusedRow();
    }
  } else if (key == KeyPress(kKeyUp, 0)) {
    // From the top line, Up moves into the filter field. The mode is already on, so this call only
    // shows and focuses the field and sets its selection, without filtering again.
    if (filterMode && y == 0)
      setFilterMode(true);
    else
      next = fieldOfLine(y - 1);
  } else if (key == KeyPress(kKeyDown, 0)) {
    Win32::Window32* entryWindow = filterEntry_ ? filterEntry()->_window() : nullptr;
    // When the filter field has the keyboard focus, Down just returns it to the tree and leaves
    // the focused row unchanged.
    if (filterMode && entryWindow && plat::focusWindow() == entryWindow->handle())
      setFocus();
    else
      next = fieldOfLine(y + 1);
  } else if (key == KeyPress(kKeyHome, KEY_MOD_CONTROL)) {
    // Jumps to the first line but keeps the column in cursorX, whereas plain Home stays on the
    // line and changes the column.
    next = fieldOfLine(0);
  } else if (key == KeyPress(kKeyEnd, KEY_MOD_CONTROL)) {
    next = fieldOfLine(INT_MAX);
  } else if (key == KeyPress(kKeyEnter, 0)) {
    if (focused->canExpand(this))
      expandRow(focused, !focused->expanded);
    else
      focused->activate(this, false);
  }
  // Enter and the moves to and from the filter field leave next null, so they return false
  // although they have acted.
  if (!next) return false;
  onRowSelected(next, false, false);
  return true;
}

// ---- Filter mode -------------------------------------------------------------------------------

void PropertyTree::setFilterMode(bool on) {
  // Compare before the assignment below, or a change could never be seen. Showing and focusing the
  // field happens on every call with true, but refiltering and the new layout only on a real
  // switch.
  const bool changed = on != filterMode;
  filterMode = on;
  if (on) {
    filterEntry_->show();
    filterEntry_->setFocus();
    filterEntry_->setSelection(EntrySelection{0, -1});
  } else {
    filterEntry_->hide();
  }
  if (changed) {
    onFilterChanged();
    impl()->updateArea();
    needUpdate = true;
    redraw();
  }
}

void PropertyTree::onFilterMenuItem(std::u16string text) {
  setFilterMode(true);
  filterEntry_->setText(text.c_str());
  // Needed because setFilterMode skips the filter when the mode was already on. When it was off,
  // the filter runs twice: first with the field's old text, then with the new one.
  onFilterChanged();
}

}  // namespace ww
