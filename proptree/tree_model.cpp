/*
 * Keeps the rows of a property tree and finds them by index paths, so selection, focus and undo
 * records still have an address when the row objects are replaced. An edit is bracketed by
 * beforeRowChange, which copies the old row into an undo record, and afterRowChange, which asks
 * for an update. undo feeds the newest record back through applyOperator, which ends in the same
 * update request. Requests reach signalChanged at once, or when the current UpdateHold dies. The
 * root is expected to be non-null in beforeRowChange and serialize.
 */
#include "proptree/tree_model.h"

#include <algorithm>

#include "refl/Archive.h"

namespace ww {

PropertyTreeModel::UpdateHold::~UpdateHold() {
  if (!model) return;
  // Detached before emitting, so a slot that calls holdUpdate gets a new hold instead of this
  // dying one.
  model->updateHold_ = nullptr;
  if (changePending) model->signalChanged.emit();
}

PropertyTreeModel::PropertyTreeModel() { clear(); }

PropertyTreeModel::~PropertyTreeModel() {
  // A hold that outlives the model must not reach it.
  if (updateHold_) updateHold_->model = nullptr;
}

void PropertyTreeModel::clear() {
  // The old root may still be referenced elsewhere; emptying it here releases its rows regardless.
  if (root_) root_->children.clear();
  root_ = new PropertyRow("", "root", "");
  selection_.clear();
}

// Climbs to the root and puts each index in front of those found so far. For child 2 of the root's
// child 1 the path grows from {2} to {1, 2}.
TreePath PropertyTreeModel::pathOf(const PropertyRow* row) const {
  TreePath path;
  if (!row) return path;
  for (const PropertyRow* r = row; r->parent(); r = r->parent()) {
    int index = r->parent()->indexOfChild(r);
    if (index < 0) return TreePath();
    path.insert(path.begin(), TreePathLeaf(index));
  }
  return path;
}

PropertyRow* PropertyTreeModel::rowAt(const TreePath& path) const {
  PropertyRow* row = root_.get();
  if (!row) return nullptr;
  for (const TreePathLeaf& leaf : path) {
    PropertyRow* child = row->childAt(leaf.index);
    // A step without a child ends the search at the row reached so far: {1, 4} gives child 1 when
    // that row has no child 4. Callers that need the exact row use rowAtExactly.
    if (!child) break;
    row = child;
  }
  return row;
}

PropertyRow* PropertyTreeModel::rowAtExactly(const TreePath& path) const {
  PropertyRow* row = root_.get();
  for (const TreePathLeaf& leaf : path) {
    if (!row) break;
    row = row->childAt(leaf.index);
  }
  return row;
}

void PropertyTreeModel::selectRow(PropertyRow* row, bool select, bool exclusive) {
  // Runs before the null check, so an exclusive call with a null row simply clears the selection.
  if (exclusive) clearSelection();
  if (!row) return;
  row->selected = select;
  TreePath path = pathOf(row);
  auto it = std::find(selection_.begin(), selection_.end(), path);
  if (select) {
    // A path is listed once however often its row is selected. Deselecting leaves the focus where
    // it is.
    if (it == selection_.end()) selection_.push_back(path);
    focusedPath_ = path;
  } else if (it != selection_.end()) {
    selection_.erase(it);
  }
}

void PropertyTreeModel::clearSelection() {
  // The paths are the only way to the flagged rows, so the flags are reset before the list is
  // emptied.
  for (const TreePath& path : selection_) {
    if (PropertyRow* row = rowAt(path)) row->selected = false;
  }
  selection_.clear();
}

void PropertyTreeModel::setSelection(const std::vector<TreePath>& paths) {
  std::vector<TreePath> copy = paths;  // paths may be our own selection
  clearSelection();
  // Each selected row takes the focus, so the last path decides which row ends up focused.
  for (const TreePath& path : copy) selectRow(rowAt(path), true, false);
}

// The row must not be null. The caller owns the result; beforeRowChange hands it straight to an
// operator, whose SharedPtr keeps it.
PropertyRow* PropertyTreeModel::copyOf(const PropertyRow* row) {
  PropertyRow* copy = row->clone();
  copy->copyStateFrom(row, true);
  return copy;
}

void PropertyTreeModel::beforeRowChange(PropertyRow* row) {
  if (!row) return;
  PropertyTreeOperator op;
  // With undo disabled the record carries a null row: signalUndoOffered still sees it, but
  // offerUndo does not store it. In whole-tree mode the empty path addresses the root, so one
  // record restores everything.
  if (undoWholeTree_) op = PropertyTreeOperator(TreePath(), undoEnabled_ ? copyOf(root_.get()) : nullptr);
  else op = PropertyTreeOperator(pathOf(row), undoEnabled_ ? copyOf(row) : nullptr);
  offerUndo(op);
}

void PropertyTreeModel::offerUndo(PropertyTreeOperator& op) {
  bool handled = false;
  signalUndoOffered.emit(&op, &handled);
  if (!handled && op.row) undoStack_.push_back(op);
}

void PropertyTreeModel::afterRowChange(PropertyRow* row) {
  if (!row) return;
  // The change gave the row one definite value, so it no longer stands for differing ones.
  row->valuesDiffer = false;
  row->markLabelDirty();
  requestUpdate();
}

void PropertyTreeModel::applyOperator(PropertyTreeOperator* op) {
  if (!op || op->type == PropertyTreeOperator::NONE || !op->row) return;
  // Only the row the record was made for: a path that no longer leads to a row (an
  // element removed since) would otherwise land on an ancestor and replace it.
  PropertyRow* current = rowAtExactly(op->path);
  if (!current) return;
  // The local reference keeps the saved row alive while the record gives it up; a second call with
  // this record then stops at the null row check.
  refl::SharedPtr<PropertyRow> restored = op->row;
  op->row = nullptr;
  if (PropertyRow* parent = current->parent()) {
    parent->replaceChild(current, restored, false);
  } else {
    // The root has no parent to swap it in, so it takes over the old root's layout before that
    // root is released.
    restored->copyLayoutFrom(current);
    root_ = restored;
  }
  afterRowChange(restored);
}

void PropertyTreeModel::undo() {
  if (undoStack_.empty()) return;
  // Off the stack first: the update this causes may record new steps.
  PropertyTreeOperator op = undoStack_.back();
  undoStack_.pop_back();
  applyOperator(&op);
}

refl::SharedPtr<PropertyTreeModel::UpdateHold> PropertyTreeModel::holdUpdate() {
  // The model keeps a bare pointer, so only the callers' references keep the hold alive. Nested
  // calls share one hold, and the destructor resets the pointer.
  if (!updateHold_) updateHold_ = new UpdateHold(this);
  return refl::SharedPtr<UpdateHold>(updateHold_);
}

void PropertyTreeModel::requestUpdate() {
  if (updateHold_) updateHold_->changePending = true;
  else signalChanged.emit();
}

void PropertyTreeModel::cancelUpdate() {
  // Drops what has been requested so far by every holder. The hold stays, and a later request
  // marks it again.
  if (updateHold_) updateHold_->changePending = false;
}

void PropertyTreeModel::setElementTemplate(const refl::SharedPtr<PropertyRow>& row,
                                           const char* typeName) {
  if (!typeName) return;
  // A second template for the same type name replaces the first.
  elementTemplates_[typeName] = row;
}

PropertyRow* PropertyTreeModel::elementTemplate(const char* typeName) const {
  if (!typeName) return nullptr;
  auto it = elementTemplates_.find(typeName);
  return it == elementTemplates_.end() ? nullptr : it->second.get();
}

bool PropertyTreeModel::hasElementTemplate(const char* typeName) const {
  return typeName && elementTemplates_.count(typeName) != 0;
}

void PropertyTreeModel::addDerivedTemplate(const refl::SharedPtr<PropertyRow>& row,
                                           const char* baseTypeName,
                                           const char* derivedTypeName,
                                           const char* derivedTypeLabel) {
  // A null base name is filed under the empty string, as in the lookups below. The entry is
  // created on first use.
  PolyBase& base = derivedTemplates_[baseTypeName ? baseTypeName : ""];
  std::string name = derivedTypeName ? derivedTypeName : "";
  for (PolyDerived& derived : base.derived) {
    if (derived.name == name) {
      // A known derived type only gets its row replaced; its index and label stay, so indices
      // already handed out remain valid.
      derived.row = row;
      return;
    }
  }
  // Both lists grow together, so an index into derivedLabels also fits derivedTemplate.
  base.derived.push_back(PolyDerived{name, row});
  base.strings.emplace_back(derivedTypeLabel ? derivedTypeLabel : "");
}

PropertyRow* PropertyTreeModel::derivedTemplate(const char* baseTypeName, int index) const {
  auto it = derivedTemplates_.find(baseTypeName ? baseTypeName : "");
  if (it == derivedTemplates_.end()) return nullptr;
  const std::vector<PolyDerived>& derived = it->second.derived;
  if (index < 0 || std::size_t(index) >= derived.size()) return nullptr;
  return derived[std::size_t(index)].row.get();
}

bool PropertyTreeModel::hasDerivedTemplate(const char* baseTypeName,
                                           const char* derivedTypeName) const {
  auto it = derivedTemplates_.find(baseTypeName ? baseTypeName : "");
  if (it == derivedTemplates_.end()) return false;
  if (!derivedTypeName) return true;
  for (const PolyDerived& derived : it->second.derived) {
    if (derived.name == derivedTypeName) return true;
  }
  return false;
}

const std::vector<std::string>& PropertyTreeModel::derivedLabels(const char* baseTypeName) const {
  // Static, so the reference returned for an unknown base type stays valid after the call.
  static const std::vector<std::string> none;
  auto it = derivedTemplates_.find(baseTypeName ? baseTypeName : "");
  return it == derivedTemplates_.end() ? none : it->second.strings;
}

void PropertyTreeModel::serialize(refl::Archive& ar, PropertyTree* tree) {
  if (!ar.filter(2)) return;
  ar(focusedPath_, "focusedRow", "");
  ar(selection_, "selection", "");
  // Expanded rows by the shape of the tree: one value per row walked, and the walk
  // goes into expanded rows only.
  std::vector<unsigned char> expanded;
  if (ar.isOutput()) {
    root_->walkChildren(
        [&](PropertyRow& row, PropertyTree*) {
          expanded.push_back(row.expanded ? 1 : 0);
          return row.expanded ? VISIT_CHILDREN : VISIT_SKIP_CHILDREN;
        },
        tree);
  }
  ar(expanded, "expanded", "");
  if (ar.isInput()) {
    // The archive filled only the paths; this sets the selected flags on the rows they lead to.
    setSelection(selection_);
    std::size_t next = 0;
    root_->walkChildren(
        [&](PropertyRow& row, PropertyTree* tree) {
          // With fewer flags than rows, the remaining rows keep their present state.
          if (next >= expanded.size()) return VISIT_STOP;
          // A set flag leads into the children even when the row cannot expand, because saving
          // went into them too. Skipping them would pair the following flags with the wrong rows.
          if (expanded[next++]) {
            if (row.canExpand(tree)) row.setExpandedRecursive(true);
            return VISIT_CHILDREN;
          }
          row.setExpandedRecursive(false);
          return VISIT_SKIP_CHILDREN;
        },
        tree);
  }
}

}  // namespace ww
