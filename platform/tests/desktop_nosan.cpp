// Popup menus and file dialogs on a real display: an X server of the program's own, the
// screen opened on it, and xdotool as the user's hand. Here and not in the checked tree:
// the desktop toolkit keeps its caches and type tables until the process ends, which the
// leak checker would report as leaks of every test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/desktop.h"
#include "platform/filedialog.h"
#include "platform/fs.h"
#include "platform/menu.h"
#include "platform/screen.h"
#include "platform/tests/x_server.h"
#include "platform/text.h"
// Last: the display library's macros (None, Bool, Status) would clash with names above.
#include <X11/Xproto.h>
#include <gdk/gdkx.h>

namespace {

using namespace plat;
using orv_test::clickAt;
using orv_test::shownMenus;
using orv_test::waitForMenus;
using orv_test::whileUserActs;
using orv_test::xdotool;

// One X server for the whole program, the screen and the toolkit on it; empty when
// they are there, else why not.
const std::string& displayMissing() {
  return orv_test::startDisplayOnce([] { return openScreen("x11") && desktopReady(); });
}

class Desktop : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(displayMissing(), "") << "no real display"; }
};

// The client's X error handler logs an error and passes over it, on every display
// connection, also after the toolkit started (which installs a handler of its own); the
// toolkit's error traps still catch the errors they wait for, unlogged, and give the
// client's handler back.
TEST_F(Desktop, XErrorsAreLoggedOnceTheToolkitRunsAndItsTrapsStillCatchTheirs) {
  constexpr ::Window kNoSuchWindow = 0x7ffffff;
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  GdkDisplay* toolkit = gdk_display_get_default();
  ASSERT_NE(toolkit, nullptr);
  const std::string logged = "the display reported error " + std::to_string(BadWindow) + " on request " +
                             std::to_string(X_MapWindow) + " (passed over)";
  const std::string path = "xerrors_" + std::to_string(getpid()) + ".txt";
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, 2);
  close(file);

  XMapWindow(other, kNoSuchWindow);
  XSync(other, False);
  gdk_x11_display_error_trap_push(toolkit);
  XMapWindow(gdk_x11_display_get_xdisplay(toolkit), kNoSuchWindow);
  const int trapped = gdk_x11_display_error_trap_pop(toolkit);
  XMapWindow(other, kNoSuchWindow);
  XSync(other, False);

  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  XCloseDisplay(other);
  std::vector<uint8_t> bytes;
  readWholeFile(path, bytes);
  const std::string said(bytes.begin(), bytes.end());
  std::remove(path.c_str());
  EXPECT_EQ(trapped, BadWindow);
  size_t lines = 0;
  for (size_t at = said.find(logged); at != std::string::npos; at = said.find(logged, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << "the two errors outside the trap, each once:\n" << said;
}

constexpr int kMenuX = 100, kMenuY = 120;

// The menu the cases track: every kind of item, two levels of submenus.
HMENU sampleMenu() {
  const HMENU top = createPopupMenu();
  const HMENU more = createPopupMenu();
  const HMENU deep = createPopupMenu();
  appendMenu(top, MF_STRING, 1, u"&Open");
  appendMenu(top, MF_DEFAULT, 2, u"Sa&ve\tCtrl+S");
  appendMenu(top, MF_SEPARATOR, 0, u"");
  appendMenu(top, MF_GRAYED, 3, u"&Grey");
  appendMenu(top, MF_CHECKED, 4, u"&Checked");
  insertMenu(top, -1, MF_BYPOSITION | MF_POPUP, more, u"&More");
  appendMenu(more, MF_STRING, 5, u"&Inner");
  insertMenu(more, -1, MF_BYPOSITION | MF_POPUP, deep, u"&Deep");
  appendMenu(deep, MF_STRING, 6, u"&Bottom");
  appendMenu(top, MF_STRING, 7, u"&Last");
  return top;
}

TEST_F(Desktop, APopupMenuIsAWindowChosenFromByTheMouseAndTheKeys) {
  struct Case {
    const char* what;
    std::function<void()> hand;
    int expected;
  };
  auto keys = [](std::string k) {
    return [k] {
      waitForMenus(1);
      xdotool("key --delay 150 " + k);
    };
  };
  const Case cases[] = {
      {"a click on the last item",
       [] {
         const auto menu = waitForMenus(1);
         // A release too soon after the menu opened is the opening click's own.
         std::this_thread::sleep_for(std::chrono::milliseconds(600));
         clickAt(menu.x + menu.width / 2, menu.y + menu.height - 10);
       },
       7},
      {"arrows and Enter", keys("Down Down Return"), 2},
      {"arrows pass the separator and the grayed item", keys("Down Down Down Return"), 4},
      {"an underlined letter", keys("c"), 4},
      {"a grayed item's letter chooses nothing", keys("g Escape"), 0},
      {"submenus entered by their letters", keys("m d b"), 6},
      {"a submenu entered by the arrows", keys("Up Up Right Return"), 5},
      {"a click in a submenu",
       [] {
         waitForMenus(1);
         xdotool("key m");
         const auto sub = waitForMenus(2);
         std::this_thread::sleep_for(std::chrono::milliseconds(600));
         clickAt(sub.x + sub.width / 2, sub.y + 12);
       },
       5},
      {"Escape in a submenu closes only the submenu", keys("m Escape l"), 7},
      {"Escape cancels", keys("Escape"), 0},
      {"a click outside cancels",
       [] {
         waitForMenus(1);
         std::this_thread::sleep_for(std::chrono::milliseconds(600));
         clickAt(900, 900);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HMENU menu = sampleMenu();
    const int chosen =
        whileUserActs([&] { return trackPopupMenu(menu, TPM_RETURNCMD, kMenuX, kMenuY, nullptr); }, c.hand);
    EXPECT_EQ(chosen, c.expected);
    EXPECT_TRUE(shownMenus().empty()) << "the menu's windows are gone when it returns";
    destroyMenu(menu);
  }
}

TEST_F(Desktop, ThePopupOpensAtTheAskedPoint) {
  const HMENU menu = sampleMenu();
  orv_test::WindowGeometry shown;
  whileUserActs([&] { return trackPopupMenu(menu, TPM_RETURNCMD, 300, 240, nullptr); },
                [&] {
                  shown = waitForMenus(1);
                  xdotool("key Escape");
                });
  destroyMenu(menu);
  // The toolkit's shadow margin aside, the menu's corner is at the point.
  EXPECT_NEAR(shown.x, 300, 12);
  EXPECT_NEAR(shown.y, 240, 12);
}

// A folder of the test's own, with files the filters tell apart.
class DesktopFileDialog : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    if (HasFatalFailure()) return;
    folder_ = std::filesystem::temp_directory_path() / ("orv_dialog_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    for (const char* name : {"alpha.dat", "beta.TXT", "gamma.txt"}) writeWholeFile((folder_ / name).string(), "x", 1);
    folder16_ = utf8ToUtf16(folder_.string());
    record_.structSize = kOpenFileNameSize;
    record_.file = buffer_;
    record_.maxFile = 1024;
    record_.filter = u"Text files\0*.txt\0All files\0*.*\0";
    record_.filterIndex = 1;
    record_.initialDir = folder16_.c_str();
    record_.title = u"Open File";
    record_.flags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST;
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Waits for the dialog, gives it the keyboard and types the keys.
  static std::function<void()> typing(std::string keys, std::string text = "") {
    return [keys, text] {
      const std::string id = orv_test::waitForWindow("--name '^Open File$'");
      if (id.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the folder is read
      xdotool("windowfocus --sync " + id);
      if (!text.empty()) {
        xdotool("key ctrl+l");  // the location field
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        xdotool("type --delay 60 '" + text + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      xdotool("key --delay 200 " + keys);
    };
  }

  std::filesystem::path folder_;
  std::u16string folder16_;
  char16_t buffer_[1024] = {};
  OpenFileName record_;
};

TEST_F(DesktopFileDialog, ListsTheFolderFilteredByThePatternAndReturnsTheChoice) {
  const std::string cwd = currentDirectory();
  struct Case {
    const char* what;
    uint32_t filterIndex;
    uint32_t flags;
    std::string keys, text;
    bool ok;
    std::u16string answer;  // the buffer up to its final zeroes
  };
  // Answered as the callers build paths: with backslashes.
  std::u16string f = folder16_;
  std::replace(f.begin(), f.end(), u'/', u'\\');
  const Case cases[] = {
      {"the first file the text filter lists", 1, 0, "Home Return", "", true, f + u"\\beta.TXT"},
      {"the first file of all", 2, 0, "Home Return", "", true, f + u"\\alpha.dat"},
      {"the second file the text filter lists", 1, 0, "Home Down Return", "", true, f + u"\\gamma.txt"},
      {"a name typed", 2, 0, "Return", "gamma.txt", true, f + u"\\gamma.txt"},
      {"several files", 1, OFN_ALLOWMULTISELECT | OFN_EXPLORER, "Home ctrl+a Return", "", true,
       f + std::u16string(u"\0beta.TXT\0gamma.txt\0", 20)},
      {"cancelled", 1, 0, "Escape", "", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(std::begin(buffer_), std::end(buffer_), u'\0');
    record_.filterIndex = c.filterIndex;
    record_.flags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | c.flags;
    const bool ok = whileUserActs([&] { return getOpenFileName(&record_); }, typing(c.keys, c.text));
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(commDlgExtendedError(), 0u);
    EXPECT_EQ(std::u16string(buffer_, c.answer.size() + 1), c.answer + u'\0');
  }
  EXPECT_EQ(currentDirectory(), cwd) << "the process's folder never changes";
}

TEST_F(DesktopFileDialog, APathThatMustExistAndIsMissingIsNotAnswered) {
  bool warned = false;
  const bool ok = whileUserActs([&] { return getOpenFileName(&record_); },
                                [&] {
                                  typing("Return", "missing.txt")();
                                  // A warning box over the dialog, with the dialog's title.
                                  for (int i = 0; i < 100 && !warned; ++i) {
                                    std::string out;
                                    xdotool("search --onlyvisible --name '^Open File$'", &out);
                                    warned = std::count(out.begin(), out.end(), '\n') == 2;
                                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                  }
                                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                  xdotool("key Return");
                                  std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                  typing("Escape")();
                                });
  EXPECT_TRUE(warned);
  EXPECT_FALSE(ok);
  EXPECT_EQ(buffer_[0], u'\0');
}

}  // namespace
