// A row's context menu of the property tree on a real display: the menu opens as a
// window of its own at the cursor, and what the user picks there with the mouse or the
// keys reaches the tree. Without sanitizers for the desktop toolkit's sake (its caches
// live until the process ends).
#include <gtest/gtest.h>

#include <string>

#include "platform/desktop.h"
#include "platform/screen.h"
#include "platform/tests/x_server.h"
#include "platform/window.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "widgets/entry.h"
#include "widgets/tests/test_support.h"

namespace {

using ww::PropertyRow;

class RowMenuOnADisplay : public ww_test::HostedWidgetTest {
 protected:
  void SetUp() override {
    HostedWidgetTest::SetUp();
    const std::string& skip =
        orv_test::startDisplayOnce(93, [] { return plat::openScreen("x11") && plat::desktopReady(); });
    if (!skip.empty()) GTEST_SKIP() << "no real display: " << skip;
    proptree_test::registerTestRows();
  }
};

TEST_F(RowMenuOnADisplay, TheChosenFilterReachesTheTreeAndEscapeChangesNothing) {
  using orv_test::xdotool;
  struct Case {
    const char* what;
    void (*hand)();
    const char16_t* filter;  // null: the menu was cancelled
  };
  const Case cases[] = {
      {"the keys: up to the submenu, into it, Enter",
       [] {
         orv_test::waitForMenus(1);
         xdotool("key --delay 150 Up Right Return");
       },
       u"\"Speed\""},
      {"the mouse: the submenu opened, its last item clicked",
       [] {
         const auto menu = orv_test::waitForMenus(1);
         std::this_thread::sleep_for(std::chrono::milliseconds(600));
         xdotool("mousemove --sync " + std::to_string(menu.x + menu.width / 2) + " " +
                 std::to_string(menu.y + menu.height - 10));
         const auto sub = orv_test::waitForMenus(2);
         orv_test::clickAt(sub.x + sub.width / 2, sub.y + sub.height - 10);
       },
       u":\"float\""},
      {"Escape",
       [] {
         orv_test::waitForMenus(1);
         xdotool("key Escape");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refl::SharedPtr<proptree_test::RowTree> tree = new proptree_test::RowTree;
    tree->setRequestSize(300, 200);
    host(tree.get());
    PropertyRow* top = tree->model()->root();
    PropertyRow* speed = proptree_test::add<proptree_test::TextRow>(top, "speed", "Speed", "12", "float");
    PropertyRow* last = proptree_test::add<proptree_test::TextRow>(top, "last", "Last", "9", "int");
    proptree_test::refreshAllLabels(top);
    plat::setCursorPos(plat::Point{200, 150});
    orv_test::whileUserActs(
        [&] {
          tree->onRowRMBDown(speed, speed->rowRect(), ww::Vect2());
          return 0;
        },
        c.hand);
    EXPECT_TRUE(orv_test::shownMenus().empty());
    EXPECT_EQ(tree->filterMode, c.filter != nullptr);
    if (c.filter) {
      EXPECT_EQ(tree->filterEntry()->textW(), c.filter);
      EXPECT_FALSE(last->isShown(tree.get()));
    }
    window.reset();
  }
}

}  // namespace
