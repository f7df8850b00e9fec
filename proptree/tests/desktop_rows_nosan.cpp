// The property tree's rows on a real display: a row's context menu opens as a window of
// its own at the cursor and what the user picks there with the mouse or the keys reaches
// the tree; a file row's dialog lists its folder through the row's pattern and the file
// chosen there lands in the row. Without sanitizers for the desktop toolkit's sake (its
// caches live until the process ends).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/screen.h"
#include "platform/tests/x_server.h"
#include "platform/window.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/decorator_rows.h"
#include "proptree/tests/edited_object.h"
#include "proptree/tests/test_rows.h"
#include "proptree/tree_model.h"
#include "widgets/entry.h"
#include "widgets/tests/test_support.h"

namespace {

using ww::PropertyRow;

// Empty when the test's X server, the screen and the toolkit are there; else why not.
const std::string& displayMissing() {
  return orv_test::startDisplayOnce([] { return plat::openScreen("x11") && plat::desktopReady(); });
}

class RowMenuOnADisplay : public ww_test::HostedWidgetTest {
 protected:
  void SetUp() override {
    HostedWidgetTest::SetUp();
    ASSERT_EQ(displayMissing(), "") << "no real display";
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

// A file row whose folder is a fixture of the test's own.
struct Textured {
  std::string texture = "old.png";
  ww::FileSelector::Options options{"*.png", ""};
  void serialize(refl::Archive& ar) {
    ww::FileSelector file(texture, &options);
    ar(file, "texture", "Texture");
  }
};

class FileRowOnADisplay : public proptree_test::EditedObjectTest<Textured> {
 protected:
  void SetUp() override {
    ASSERT_EQ(displayMissing(), "") << "no real display";
    folder_ = std::filesystem::temp_directory_path() / ("orv_rows_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    for (const char* name : {"a.png", "b.PNG", "c.txt"}) plat::writeWholeFile((folder_ / name).string(), "x", 1);
    object.options = ww::FileSelector::Options("*.png", folder_.string().c_str());
    EditedObjectTest::SetUp();
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    if (tree) EditedObjectTest::TearDown();
  }
  std::filesystem::path folder_;
};

TEST_F(FileRowOnADisplay, TheFileChosenInTheDialogIsStoredInsideTheRowsFolder) {
  const bool chosen = orv_test::whileUserActs([&] { return row("texture")->activate(tree.get(), false); },
                                              [] {
                                                const std::string id = orv_test::waitForWindow("--name '^Open File$'");
                                                if (id.empty()) return;
                                                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                                                orv_test::xdotool("windowfocus --sync " + id);
                                                // a.png, b.PNG: the text file is not listed.
                                                orv_test::xdotool("key --delay 200 Home Down Return");
                                              });
  EXPECT_TRUE(chosen);
  EXPECT_EQ(object.texture, "b.PNG");
}

}  // namespace
