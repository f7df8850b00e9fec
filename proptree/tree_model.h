// The row tree of one property tree: its root, the focused row and the selection (kept
// as paths, so they survive a rebuild of the rows), the undo stack, the default rows
// containers and pointers make new elements from, and the deferred change notification
// that tells the tree to lay out and repaint.
//
// Every edit of a row follows one order: beforeRowChange (an undo record), the change,
// afterRowChange (labels marked, an update requested).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "proptree/property_row.h"
#include "proptree/tree_operator.h"
#include "refl/SharedPtr.h"
#include "widgets/signals.h"

namespace refl {
class Archive;
}

namespace ww {

class PropertyTree;

class PropertyTreeModel : public refl::PolyRefCounter, public sig::has_slots {
 public:
  // Collects the update requests of several changes into one signalChanged: the model
  // emits when the last holder lets go, if a change was requested meanwhile.
  class UpdateHold : public refl::RefCounter {
   public:
    explicit UpdateHold(PropertyTreeModel* model) : model(model) {}
    ~UpdateHold();
    UpdateHold(const UpdateHold&) = delete;
    UpdateHold& operator=(const UpdateHold&) = delete;

    PropertyTreeModel* model;  // null once the model is gone
    bool changePending = false;
  };

  struct PolyDerived {
    std::string name;
    refl::SharedPtr<PropertyRow> row;
  };
  struct PolyBase {
    std::string name;
    std::vector<std::string> strings;  // one label per derived type, parallel to derived
    std::vector<PolyDerived> derived;
  };

  // A plain root and nothing else; undo on, whole-tree undo off.
  PropertyTreeModel();
  ~PropertyTreeModel() override;
  PropertyTreeModel(const PropertyTreeModel&) = delete;
  PropertyTreeModel& operator=(const PropertyTreeModel&) = delete;

  // Rows and paths.
  PropertyRow* root() const { return root_.get(); }
  void setRoot(PropertyRow* row) { root_ = row; }
  // A new root "root" without children and no selection; the focused path stays.
  void clear();
  // Empty for the root, a null row, or a row missing from its parent's list.
  TreePath pathOf(const PropertyRow* row) const;
  // The deepest row the path reaches (the root for the empty path).
  PropertyRow* rowAt(const TreePath& path) const;

  const TreePath& focusedPath() const { return focusedPath_; }
  PropertyRow* focusedRow() const { return rowAt(focusedPath_); }
  void setFocusedRow(const PropertyRow* row) { focusedPath_ = pathOf(row); }

  // Selection, in selection order. Selecting also focuses the row.
  const std::vector<TreePath>& selection() const { return selection_; }
  void selectRow(PropertyRow* row, bool select, bool exclusive);
  void clearSelection();
  void setSelection(const std::vector<TreePath>& paths);

  // Change notification and undo.
  void beforeRowChange(PropertyRow* row);
  // Offers the record to signalUndoOffered; when no slot took it and it carries a row,
  // it goes onto the undo stack.
  void offerUndo(PropertyTreeOperator& op);
  void afterRowChange(PropertyRow* row);
  // Puts the record's row back in place of the row at its path. A record is applied
  // once (it gives its row away); one whose path no longer leads to a row does nothing.
  void applyOperator(PropertyTreeOperator* op);
  void undo();
  bool undoEnabled() const { return undoEnabled_; }
  bool undoWholeTree() const { return undoWholeTree_; }
  void setUndoEnabled(bool enabled) { undoEnabled_ = enabled; }
  void setUndoWholeTree(bool whole) { undoWholeTree_ = whole; }
  const std::vector<PropertyTreeOperator>& undoStack() const { return undoStack_; }
  int expandLevels() const { return expandLevels_; }
  void setExpandLevels(int levels) { expandLevels_ = levels; }

  // Deferred update.
  refl::SharedPtr<UpdateHold> holdUpdate();
  void requestUpdate();
  void cancelUpdate();

  // Default rows for new elements.
  void setElementTemplate(const refl::SharedPtr<PropertyRow>& row, const char* typeName);
  PropertyRow* elementTemplate(const char* typeName) const;
  bool hasElementTemplate(const char* typeName) const;
  void addDerivedTemplate(const refl::SharedPtr<PropertyRow>& row, const char* baseTypeName,
                          const char* derivedTypeName, const char* derivedTypeLabel);
  // Null for an unknown base type or an index outside its derived types.
  PropertyRow* derivedTemplate(const char* baseTypeName, int index) const;
  // True for a null derived name when the base is known.
  bool hasDerivedTemplate(const char* baseTypeName, const char* derivedTypeName) const;
  const std::vector<std::string>& derivedLabels(const char* baseTypeName) const;

  // The view's state (focused row, selection, expanded rows by the tree's shape), under
  // filter bit 2 only.
  void serialize(refl::Archive& ar, PropertyTree* tree);

  sig::signal0 signalChanged;
  // Every undo record before the model stores it; a slot that sets the flag takes it.
  sig::signal2<PropertyTreeOperator*, bool*> signalUndoOffered;

 private:
  // The row at exactly that path, or null when some step does not exist.
  PropertyRow* rowAtExactly(const TreePath& path) const;
  // A copy of the row with the expansion and selection flags of its rows.
  static PropertyRow* copyOf(const PropertyRow* row);

  TreePath focusedPath_;
  std::vector<TreePath> selection_;
  refl::SharedPtr<PropertyRow> root_;
  UpdateHold* updateHold_ = nullptr;  // not counted
  std::map<std::string, refl::SharedPtr<PropertyRow>> elementTemplates_;
  std::map<std::string, PolyBase> derivedTemplates_;
  int expandLevels_ = 0;
  bool undoEnabled_ = true;
  bool undoWholeTree_ = false;
  std::vector<PropertyTreeOperator> undoStack_;
};

}  // namespace ww
