// The property tree widget as its rows and its model use it: its settings, its model,
// the in-place editor of one row, and the expansion handlers the rows' menus call. The
// widget's window, layout, attached objects and input build on this class.
#pragma once
#include <vector>

#include "proptree/tree_config.h"
#include "refl/SharedPtr.h"
#include "widgets/drawing.h"
#include "widgets/geometry.h"
#include "widgets/signals.h"

namespace ww {

class PropertyRow;
class PropertyRowWidget;
class PropertyTreeModel;

class PropertyTree : public TreeConfig, public sig::has_slots {
 public:
  // A new model, with the default settings.
  PropertyTree();
  ~PropertyTree() override;
  PropertyTree(const PropertyTree&) = delete;
  PropertyTree& operator=(const PropertyTree&) = delete;

  PropertyTreeModel* model() const { return model_.get(); }
  PropertyRowWidget* widget() const { return widget_.get(); }

  // Opens the row's editor, replacing (and committing) the current one; no editor for a
  // read-only row unless forced and activatable. False when none opened, and when the
  // row's editor is already open.
  bool spawnWidget(PropertyRow* row, bool force);
  // Commits the current editor and holds the new one (or none).
  void setWidget(PropertyRowWidget* editor);
  // Drops the current editor without committing it. An editor may call this from its
  // own text field's signal, so the editor (and its field) stays alive until the next
  // setWidget or the tree's end, when that signal has long returned.
  void releaseWidget();

  // Expands (collapses) the row and everything below it that can expand; a null row
  // means every row directly under the root. Collapsing the focused row or one of its
  // ancestors selects that row alone.
  void expandAll(PropertyRow* row);
  void collapseAll(PropertyRow* row);
  // The row and the rows inlined into it; a row left collapsed that holds the focus
  // (itself or below it) is selected alone. Lays out again before the next paint.
  void expandRow(PropertyRow* row, bool expanded);
  // The row of the first selected path; null without a selection.
  PropertyRow* selectedRow() const;
  // A point of the row area in screen coordinates. Without a window of its own the
  // tree's row area is the screen.
  virtual Vect2 toScreen(Vect2 point) const { return point; }

  // The texts of a row the filter tests.
  enum FilterPart { NAME = 0, VALUE = 1, TYPE = 2 };

  // Draws a row's name or value text on one line, centred vertically, cut with an
  // ellipsis (pathEllipsis asks for one in the middle, for paths).
  void drawFilteredString(Gdiplus::Graphics& graphics, const char16_t* text, FilterPart part,
                          const Gdiplus::Font* font, const Rect& rect, const Gdiplus::Color& color,
                          bool pathEllipsis, bool centered) const;
  // The keyboard focus is in the tree or its in-place editor. Without the tree's window
  // no focus can be there.
  virtual bool hasFocusOrInplaceInFocus() const { return false; }

  // Rows must be laid out again before the next paint.
  void update() { needUpdate = true; }
  bool needUpdate = true;

 private:
  // A row that hides the focused row (or is it) takes the focus and the selection.
  void selectIfHoldingFocus(PropertyRow* row);

  refl::SharedPtr<PropertyTreeModel> model_;
  refl::SharedPtr<PropertyRowWidget> widget_;
  std::vector<refl::SharedPtr<PropertyRowWidget>> released_;  // see releaseWidget
};

// The tree's settings; the defaults without a tree.
inline const TreeConfig& treeConfigOf(const PropertyTree* tree) {
  return tree ? static_cast<const TreeConfig&>(*tree) : TreeConfig::defaultConfig();
}

}  // namespace ww
