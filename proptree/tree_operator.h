// An undoable change of the row tree: the path of the row about to change and a saved
// copy of it to put back.
#pragma once
#include <vector>

#include "proptree/property_row.h"
#include "refl/SharedPtr.h"

namespace refl {
class Archive;
}

namespace ww {

// One step of a path: a child's position among its parent's children.
struct TreePathLeaf {
  TreePathLeaf() = default;
  explicit TreePathLeaf(int index) : index(index) {}
  void serialize(refl::Archive& ar);
  bool operator==(const TreePathLeaf&) const = default;

  int index = -1;
};

// A row's address as child indices from the root; the empty path is the root. Paths
// outlive the rows: a rebuild of the rows from the objects replaces every row object.
using TreePath = std::vector<TreePathLeaf>;

struct PropertyTreeOperator {
  enum Type : int {
    NONE = 0,
    REPLACE = 1,
    ADD = 2,
    REMOVE = 3,
  };

  PropertyTreeOperator() = default;
  // A replacement of the row at the path by `row` (which may be null).
  PropertyTreeOperator(const TreePath& path, PropertyRow* row)
      : type(REPLACE), path(path), row(row) {}

  // "type" by its enumeration name, "path", "row" as a registered row class, "index".
  void serialize(refl::Archive& ar);

  Type type = NONE;
  TreePath path;
  refl::SharedPtr<PropertyRow> row;
  int index = -1;
};

// Fills the description of the operator types ("REPLACE", "ADD", "REMOVE"); the row
// registration calls it at its place in the start-up order. A second call adds nothing.
bool registerTreeOperatorTypes();

}  // namespace ww
