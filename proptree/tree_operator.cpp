/*
 * Archives undo records and the steps of their paths, and registers the names of the operator
 * types.
 */
#include "proptree/tree_operator.h"

#include "refl/Archive.h"

namespace ww {

void TreePathLeaf::serialize(refl::Archive& ar) { ar(index, "", nullptr); }

void PropertyTreeOperator::serialize(refl::Archive& ar) {
  ar(type, "type", "Type");
  ar(path, "path", "Path");
  ar(row, "row", "Row");
  ar(index, "index", "Index");
}

bool registerTreeOperatorTypes() {
  refl::EnumDescription& types = refl::enumDescription<PropertyTreeOperator::Type>();
  // REPLACE stands for all three, since they are added together. NONE gets no name here.
  if (types.indexOf(PropertyTreeOperator::REPLACE) < 0) {
    types.add(PropertyTreeOperator::REPLACE, "REPLACE", "Replace");
    types.add(PropertyTreeOperator::ADD, "ADD", "Add");
    types.add(PropertyTreeOperator::REMOVE, "REMOVE", "Remove");
  }
  return true;
}

}  // namespace ww
