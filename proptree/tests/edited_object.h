// A property tree shown in a window and editing one object of the test: every change of
// a row is applied to the object and the rows are rebuilt from it, as for the user.
#pragma once
#include <gtest/gtest.h>

#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "refl/Serializer.h"
#include "widgets/tests/test_support.h"

namespace proptree_test {

template <class Object>
class EditedObjectTest : public ww_test::HostedWidgetTest {
 protected:
  void SetUp() override {
    HostedWidgetTest::SetUp();
    registerTestRows();
    tree = new ww::PropertyTree;
    tree->setRequestSize(300, 400);
    tree->setUndoEnabled(true, false);
    host(tree.get());
    tree->attach(refl::Serializer(object));
    tree->updateHeights();
  }
  void TearDown() override {
    tree = nullptr;
    HostedWidgetTest::TearDown();
  }

  // The row of that name directly under the root, of that class (checked).
  template <class Row = ww::PropertyRow>
  Row* row(const char* name) const {
    Row* found = dynamic_cast<Row*>(tree->model()->root()->childNamed(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  ww::PropertyTreeModel* model() const { return tree->model(); }
  std::size_t undoSteps() const { return model()->undoStack().size(); }

  Object object;
  refl::SharedPtr<ww::PropertyTree> tree;
};

}  // namespace proptree_test
