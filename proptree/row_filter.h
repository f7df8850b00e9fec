// The row filter of the property tree: the text field above the rows that takes the
// filter text, and the test that marks which rows the filter keeps.
#pragma once
#include "proptree/property_tree.h"
#include "widgets/entry.h"

namespace ww {

class PropertyRow;

// The filter text field. It keeps Return, Escape and the arrows from the dialog: Up,
// Down, Escape and Return go to the tree as the tree's own keys, and Backspace on an
// empty text ends filter mode.
class FilterEntry : public Entry {
 public:
  explicit FilterEntry(PropertyTree* tree);
  bool onKeyPress(const KeyPress& key) override;

  PropertyTree* tree;  // the owner
};

// Marks one row against the tree's filter; the rows below a row must have been marked
// before it. A matching row shows everything below it; a row with a match below it is
// shown and expanded, any other is collapsed.
class FilterMatcher {
 public:
  explicit FilterMatcher(PropertyTree* tree) : tree_(tree) {}
  void operator()(PropertyRow& row) const;
  // Every row below the root, children before their parent.
  void markBelow(PropertyRow& root) const;

 private:
  bool matches(PropertyRow& row) const;

  PropertyTree* tree_;
};

}  // namespace ww
