#include "proptree/property_tree.h"

#include "proptree/property_row.h"
#include "proptree/tree_model.h"

namespace ww {

PropertyTree::PropertyTree() : TreeConfig(TreeConfig::defaultConfig()), model_(new PropertyTreeModel) {
  model_->setExpandLevels(expandLevels);
  model_->setUndoEnabled(undoEnabled);
  model_->setUndoWholeTree(undoWholeTree);
}

PropertyTree::~PropertyTree() = default;

bool PropertyTree::spawnWidget(PropertyRow* row, bool force) {
  if (widget_ && widget_->row == row) return false;
  setWidget(nullptr);
  PropertyRowWidget* editor = nullptr;
  if (!row->readOnly || (force && row->activatableReadOnly)) editor = row->makeEditor(this);
  setWidget(editor);
  return editor != nullptr;
}

void PropertyTree::setWidget(PropertyRowWidget* editor) {
  // Editors released earlier are out of their own signals by now.
  std::vector<refl::SharedPtr<PropertyRowWidget>> released;
  released.swap(released_);
  if (widget_) {
    // Held until the commit is done: the commit may reach the tree again.
    refl::SharedPtr<PropertyRowWidget> old = widget_;
    widget_ = nullptr;
    old->commit();
  }
  widget_ = editor;
  model_->cancelUpdate();
}

void PropertyTree::releaseWidget() {
  if (!widget_) return;
  released_.push_back(widget_);
  widget_ = nullptr;
}

void PropertyTree::drawFilteredString(Gdiplus::Graphics& graphics, const char16_t* text, FilterPart,
                                      const Gdiplus::Font* font, const Rect& rect,
                                      const Gdiplus::Color& color, bool pathEllipsis,
                                      bool centered) const {
  Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
  format.SetAlignment(centered ? Gdiplus::StringAlignmentCenter : Gdiplus::StringAlignmentNear);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  // The drawing layer has no path ellipsis: a long path is cut at its end as well.
  (void)pathEllipsis;
  format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  Gdiplus::SolidBrush brush(color);
  graphics.DrawString(text, -1, font, toGdiplusRectF(rect), &format, &brush);
}

void PropertyTree::expandAll(PropertyRow* row) {
  if (row) {
    row->setExpandedDeep(this, true);
  } else {
    for (auto& child : std::vector(model_->root()->children)) child->setExpandedDeep(this, true);
  }
  update();
}

void PropertyTree::selectIfHoldingFocus(PropertyRow* row) {
  PropertyRow* focused = model_->focusedRow();
  if (focused == row || (focused && focused->isDescendantOf(row))) model_->selectRow(row, true, true);
}

void PropertyTree::expandRow(PropertyRow* row, bool expanded) {
  if (!row) return;
  row->setExpandedRecursive(expanded);
  if (!row->expanded) selectIfHoldingFocus(row);
  needUpdate = true;
}

PropertyRow* PropertyTree::selectedRow() const {
  const auto& selection = model_->selection();
  return selection.empty() ? nullptr : model_->rowAt(selection.front());
}

void PropertyTree::collapseAll(PropertyRow* row) {
  if (row) {
    row->setExpandedDeep(this, false);
    selectIfHoldingFocus(row);
  } else {
    for (auto& child : std::vector(model_->root()->children)) child->setExpandedDeep(this, false);
  }
  update();
}

}  // namespace ww
