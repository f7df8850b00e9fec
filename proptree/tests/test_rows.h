// Small row kinds the property-tree tests build their trees from: a value row with a
// fixed text, and a container that records what its elements ask of it.
#pragma once
#include <string>
#include <vector>

#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/row_factory.h"
#include "refl/ClassFactory.h"
#include "widgets/signals.h"

namespace proptree_test {

// An object rows can be bound to.
struct Point {
  int x = 0;
  void serialize(refl::Archive& ar) { ar(x, "x", "X"); }
};

// A value row whose value text is given.
class TextRow : public ww::PropertyRow {
 public:
  TextRow() = default;
  TextRow(const char* name, const char* label, std::string value, const char* typeName = "int")
      : PropertyRow(name, label, typeName), value(std::move(value)) {}
  std::string valueText() const override { return value; }
  ww::PropertyRow* clone() const override {
    auto* copy = new TextRow(name, label, value, typeName);
    cloneChildrenInto(copy);
    return copy;
  }
  void serializeOwnValue(refl::Archive& ar) override { ar(value, "value", "value"); }

  std::string value;
};

class FakeContainer : public ww::PropertyRow, public ww::ContainerElementOps {
 public:
  FakeContainer(const char* name, const char* label, bool fixedSize = false)
      : PropertyRow(name, label, "container"), fixedSize(fixedSize) {}
  bool isContainer() const override { return true; }
  bool isFixedSize() const override { return fixedSize; }
  void onMenuChildInsertBefore(ww::PropertyRow* element, ww::PropertyTree* tree) override {
    calls.push_back("insert " + std::string(element->name));
    lastTree = tree;
  }
  void onMenuChildRemove(ww::PropertyRow* element, ww::PropertyTreeModel* model) override {
    calls.push_back("remove " + std::string(element->name));
    lastModel = model;
  }

  bool fixedSize;
  std::vector<std::string> calls;
  ww::PropertyTree* lastTree = nullptr;
  ww::PropertyTreeModel* lastModel = nullptr;
};

// A tree whose rows the test builds by hand: nothing is attached, so reading the
// objects back after a change would leave only the root.
class RowTree : public ww::PropertyTree {
 public:
  RowTree() { autoRevert = false; }
};

// The names of the row's children, in order.
inline std::vector<std::string> namesOf(const ww::PropertyRow& row) {
  std::vector<std::string> names;
  for (const auto& child : row.children) names.emplace_back(child->name);
  return names;
}

// Parses the labels of every row below the root again: rows added by hand after the
// last parse are not marked for one through their parents.
inline void refreshAllLabels(ww::PropertyRow* root) {
  root->walkChildren(
      [](ww::PropertyRow& r, ww::PropertyTree*) {
        r.markLabelDirty();
        return ww::VISIT_CHILDREN;
      },
      nullptr);
  root->refreshLabels();
}

// Counts the emissions of a signal it is connected to.
struct ChangeCounter : sig::has_slots {
  void count() { ++n; }
  int n = 0;
};

// A row added under parent, returned for further building.
template <class Row = ww::PropertyRow, class... Args>
Row* add(ww::PropertyRow* parent, Args&&... args) {
  auto* row = new Row(std::forward<Args>(args)...);
  parent->insertAfter(row);
  return row;
}

// The row classes the tests read back by name, registered once per run (as the row
// registration does at start-up).
inline void registerTestRows() {
  static bool done = [] {
    ww::registerPropertyRows();
    refl::registerClass<ww::PropertyRow, TextRow>("TestTextRow", "Text");
    return true;
  }();
  (void)done;
}

}  // namespace proptree_test
