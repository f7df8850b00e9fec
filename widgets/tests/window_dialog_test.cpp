// Top-level windows and modal dialogs on the headless window system: placement, styles,
// sizing, serialization, and modal runs driven by injected input through their own loop.
#include "widgets/window.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/message_loop.h"
#include "widgets/popup_menu.h"
#include "widgets/tests/test_support.h"

namespace {

using ww_test::pump;

// A hidden window whose posted WM_USER messages run the next step of a script: posted
// before a modal run starts, each step runs inside the run's own loop.
class Driver : public Win32::Window32 {
 public:
  Driver() { create(u"driver", plat::WS_POPUP, ww::Rect(0, 0, 10, 10), nullptr); }
  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override {
    // A WM_USER that arrives with no step waiting falls through to the base like any other
    // message.
    if (message == plat::WM_USER && !steps.empty()) {
      // The step leaves the queue before it runs. It may call then() or start a nested modal run
      // whose loop delivers the next message here, so a step still in the vector could run twice
      // or be moved while executing.
      std::function<void()> step = std::move(steps.front());
      steps.erase(steps.begin());
      step();
      return 0;
    }
    return Win32::Window32::onMessage(message, wParam, lParam);
  }
  // Queues a step and posts its message.
  void then(std::function<void()> step) {
    // One message goes with each step, and the step is stored first, so steps run in the order
    // they were queued.
    steps.push_back(std::move(step));
    plat::postMessage(handle(), plat::WM_USER, 0, 0);
  }
  std::vector<std::function<void()>> steps;
};

using ww_test::Counter;

// Gives screen coordinates, whereas a client rectangle starts at 0, 0. The tests therefore relate
// the two only by width and height.
plat::Rect windowRect(plat::WindowHandle w) {
  plat::Rect r;
  plat::getWindowRect(w, r);
  return r;
}

plat::Rect clientRect(plat::WindowHandle w) {
  plat::Rect r;
  plat::getClientRect(w, r);
  return r;
}

class WindowDialogTest : public ww_test::HostedWidgetTest {
 protected:
  // The base prepares its environment first and the display is reset before the driver's window is
  // created. TearDown goes the other way and drops the driver before the base cleans up.
  void SetUp() override {
    HostedWidgetTest::SetUp();
    plat::resetDisplay();
    driver = new Driver;
  }
  void TearDown() override {
    driver.reset();
    HostedWidgetTest::TearDown();
  }
  // A leaf that needs the given size.
  static ww::Widget* needing(int width, int height) {
    // The requested size raises the line's minimal size, so the result acts as content of known
    // needs. The caller gets a bare pointer and must hand it to an owner.
    auto* line = new ww::HLine(0);
    line->setRequestSize(width, height);
    return line;
  }
  refl::SharedPtr<Driver> driver;
};

TEST_F(WindowDialogTest, PlaceFollowsEveryPositionModeOnTheScreen) {
  // Mode 10 places the window at the cursor, so the cursor needs a known position before the loop.
  plat::setCursorPos({123, 456});
  // 300 x 200 wished: one border pixel each way, and the caption's height.
  const int w = 301, h = 200 + 1 + 23;
  // With a window of 301 by 224 on this screen, mode 1 centres it at ((1920 - 301) / 2, (1080 -
  // 224) / 2) = (809, 428), and mode 7 puts it at (1619, 856). The division drops the half pixel.
  const int sw = 1920, sh = 1080;
  const plat::Point expected[] = {{0, 0},
                                  {(sw - w) / 2, (sh - h) / 2},
                                  {0, 0},
                                  {0, (sh - h) / 2},
                                  {0, sh - h},
                                  {sw - w, 0},
                                  {sw - w, (sh - h) / 2},
                                  {sw - w, sh - h},
                                  {(sw - w) / 2, 0},
                                  {(sw - w) / 2, sh - h},
                                  {123, 456}};
  refl::SharedPtr<ww::Window> window(new ww::Window(0));
  window->setDefaultSize(300, 200);
  // One window goes through all the modes, so each setPosition has to move it at once, with no
  // show or relayout in between.
  for (int mode = 0; mode <= 10; ++mode) {
    window->setPosition(mode);
    const plat::Point at = expected[mode];
    EXPECT_EQ(windowRect(window->handle()), (plat::Rect{at.x, at.y, at.x + w, at.y + h})) << "mode " << mode;
    EXPECT_TRUE(window->placed());
  }
  EXPECT_FALSE(plat::isWindowVisible(window->handle()));  // placing a hidden window keeps it hidden
  // The narrowest window is the minimum spacing wide; without the flags nothing is added.
  window->setResizeable(false);
  // With the title bar and the sizing border both off, the height comes out as exactly the 10
  // asked for, while the width is raised to the system's minimum.
  window->setShowTitleBar(false);
  window->setDefaultSize(10, 10);
  EXPECT_EQ(windowRect(window->handle()).width(), plat::systemMetric(plat::SM_CXMINSPACING));
  EXPECT_EQ(windowRect(window->handle()).height(), 10);
}

TEST_F(WindowDialogTest, TheStyleComesFromTheThreeFlagsUnlessOneIsGiven) {
  struct Case {
    bool resizeable, minimizeable, titleBar;
    uint32_t style;
  };
  // The three flags give 2 x 2 x 2 = 8 rows, one for each combination. The first row, with all
  // flags on, is also the state of a new window.
  const Case cases[] = {
      {true, true, true, 0x02000000 | 0x00C80000 | 0x00050000 | 0x00020000},
      {true, false, true, 0x02000000 | 0x00C80000 | 0x00050000},
      {true, true, false, 0x02000000 | 0x00400000 | 0x00050000 | 0x00020000},
      {true, false, false, 0x02000000 | 0x00400000 | 0x00050000},
      {false, true, true, 0x02000000 | 0x00C80000 | 0x80000000 | 0x00020000},
      {false, false, true, 0x02000000 | 0x00C80000 | 0x80000000},
      {false, true, false, 0x02000000 | 0x80000000 | 0x00400000 | 0x00020000},
      {false, false, false, 0x02000000 | 0x80000000 | 0x00400000},
  };
  refl::SharedPtr<ww::Window> window(new ww::Window(0));
  EXPECT_EQ(plat::windowStyle(window->handle()), cases[0].style);
  // The setters run one after another, so the window passes through mixed states, and the style is
  // compared only after the third. Checking the native style as well shows that a setter reaches a
  // window that already exists.
  for (const Case& c : cases) {
    window->setResizeable(c.resizeable);
    window->setMinimizeable(c.minimizeable);
    window->setShowTitleBar(c.titleBar);
    EXPECT_EQ(window->computedStyle(), c.style) << c.resizeable << c.minimizeable << c.titleBar;
    EXPECT_EQ(plat::windowStyle(window->handle()), c.style);
  }
  // An explicit style replaces the computed one whole: none of the flag bits are added to it.
  window->setStyle(plat::WS_POPUP);
  EXPECT_EQ(window->computedStyle(), plat::WS_POPUP);
}

TEST_F(WindowDialogTest, SizingOnEveryEdgeStopsAtTheMinimalSize) {
  host(needing(300, 200));
  const plat::WindowHandle native = window->handle();
  const plat::Rect start = windowRect(native);
  const plat::Rect client = clientRect(native);
  // The frame is measured as the difference between window and client size, because the child's
  // needs apply to the client area while sizing works on the outer rectangle.
  const int frameX = start.width() - client.width(), frameY = start.height() - client.height();
  const int minW = 300 + frameX, minH = 200 + frameY;
  // The proposal shrinks the dragged sides to 10 pixels; the opposite sides stay.
  for (int edge = plat::WMSZ_LEFT; edge <= plat::WMSZ_BOTTOMRIGHT; ++edge) {
    window->setDefaultSize(0, 0);
    // Each edge starts from the same rectangle, 50 pixels above the minimum both ways, so a result
    // at the minimum can come only from this drag.
    plat::moveWindow(native, plat::Rect{100, 100, 100 + minW + 50, 100 + minH + 50});
    const plat::Rect before = windowRect(native);
    // A corner sets two of these flags: 4 is left and top, 5 right and top, 7 left and bottom, 8
    // right and bottom.
    const bool left = edge == 1 || edge == 4 || edge == 7, right = edge == 2 || edge == 5 || edge == 8;
    const bool top = edge == 3 || edge == 4 || edge == 5, bottom = edge == 6 || edge == 7 || edge == 8;
    plat::Rect proposed = before;
    if (left) proposed.left = proposed.right - 10;
    if (right) proposed.right = proposed.left + 10;
    if (top) proposed.top = proposed.bottom - 10;
    if (bottom) proposed.bottom = proposed.top + 10;
    ASSERT_TRUE(plat::injectSizing(native, edge, proposed));
    const plat::Rect after = windowRect(native);
    // Only the dragged sides move, and they stop at the minimum measured from the opposite side.
    // For the top left corner, before.right is 150 + minW, so the left side ends at 150 rather
    // than at the proposed position 10 pixels from the right.
    const plat::Rect want{left ? before.right - minW : before.left, top ? before.bottom - minH : before.top,
                          right ? before.left + minW : before.right, bottom ? before.top + minH : before.bottom};
    EXPECT_EQ(after, want) << "edge " << edge;
  }
  // The child was laid out again at each size.
  EXPECT_EQ(window->widget()->position(), ww::Rect(0, 0, 300, clientRect(native).height()));
}

TEST_F(WindowDialogTest, ADefaultSizeBelowTheNeedsGivesTheNeeds) {
  host(needing(300, 200));
  // Smaller than the content on both axes, so the relayout that follows has to take the size from
  // the child.
  window->setDefaultSize(50, 40);
  window->_queueRelayout();
  const plat::Rect client = clientRect(window->handle());
  EXPECT_GE(client.width(), 300);
  EXPECT_GE(client.height(), 200);
  // The minimal size is that of the content alone: neither the frame nor the smaller default size
  // enters into it.
  EXPECT_EQ(window->minimalSize(), ww::Vect2(300, 200));
}

TEST_F(WindowDialogTest, AShownWindowsClientHoldsItsWidgetsNeedsWithinTheFrame) {
  // One need is tiny and one is well above it, so the client must be large enough both when the
  // content is small and when it decides the size.
  for (const ww::Vect2 need : {ww::Vect2(40, 18), ww::Vect2(300, 200)}) {
    host(needing(need.x, need.y));
    const plat::Rect client = clientRect(window->handle());
    EXPECT_GE(client.width(), need.x) << need.x << "x" << need.y;
    EXPECT_GE(client.height(), need.y) << need.x << "x" << need.y;
    EXPECT_GE(window->widget()->position().height(), need.y) << need.x << "x" << need.y;
    // Released here so that each size gets its own window.
    window.reset();
  }
}

TEST_F(WindowDialogTest, CloseHidesAndSignalsMenusAndHotKeysReachTheirItems) {
  host(needing(10, 10));
  Counter closed, opened, hot;
  window->signalClose.connect(&closed, &Counter::count);
  // The message is only posted, so nothing happens until pump() delivers it.
  plat::postMessage(window->handle(), plat::WM_CLOSE, 0, 0);
  pump();
  EXPECT_EQ(closed.calls, 1);
  EXPECT_TRUE(plat::isWindow(window->handle()));  // hidden, not destroyed
  EXPECT_FALSE(plat::isWindowVisible(window->handle()));

  // The close above hid the window, so it has to be shown again before it can take the focus and
  // keys.
  window->showAll();
  refl::SharedPtr<ww::PopupMenu> menu(new ww::PopupMenu);
  ww::PopupMenuItem* file = menu->root.add(u"File");
  ww::PopupMenuItem0* open = file->add(u"Open");
  open->connect(&opened, &Counter::count);
  // The window gets a plain pointer; the local reference keeps the menu alive for the rest of the
  // test.
  window->setMenu(menu.get());
  ASSERT_NE(plat::getMenu(window->handle()), 0u);
  // Only the item's id travels with the command, and the window has to find the item again by that
  // id to raise its signal.
  ASSERT_TRUE(plat::injectMenuCommand(window->handle(), uint32_t(open->id)));
  EXPECT_EQ(opened.calls, 1);

  // Indexing creates the entry for H without modifiers, so connecting to it is all that
  // registering a hot key takes.
  window->mainWindowTarget()->hotkeys[ww::KeyPress('H', 0)].connect(&hot, &Counter::count);
  // Injected keys go to the window with the focus, so this must come before them.
  plat::setFocus(window->handle());
  plat::injectKey('H', 0, false, true);
  plat::injectKey('H', 0, false, true);  // a repeat is not a hot key
  plat::injectKey('H', 0, false, false);
  pump();
  EXPECT_EQ(hot.calls, 1);
}

TEST_F(WindowDialogTest, TheWindowSerializesItsDefinitionAndItsUserState) {
  refl::SharedPtr<ww::Window> window(new ww::Window(0));
  window->setTitle("Editor");
  window->setDefaultSize(320, 240);
  window->setMinimizeable(false);
  refl::TextOArchive out(80, 0);
  // The filter chooses what is written: 1 gives the definition, 2 the user state. The reader is
  // set to the same value as the writer each time.
  out.setFilter(1);
  out(*window, "window", "");
  const std::string definition = out.str();
  for (const char* key : {"title", "defaultSize", "resizeable", "minimizeable", "showTitleBar", "widget"})
    EXPECT_NE(definition.find(key), std::string::npos) << key;

  // Starts from the defaults, so the title, size and flag checked below can have come only from
  // the archive.
  refl::SharedPtr<ww::Window> copy(new ww::Window(0));
  refl::TextIArchive in;
  ASSERT_TRUE(in.open(definition.size(), definition.c_str(), false));
  in.setFilter(1);
  in(*copy, "window", "");
  EXPECT_EQ(copy->title(), "Editor");
  // The native caption must follow too, so reading the title has to reach the existing window and
  // not just the stored string.
  EXPECT_EQ(plat::windowText(copy->handle()), u"Editor");
  EXPECT_EQ(copy->defaultSize(), ww::Vect2(320, 240));
  EXPECT_FALSE(copy->minimizeable());

  window->showAll();
  // Set before maximizing, so the archive has to carry both the maximized state and the rectangle
  // to return to.
  window->setRestoredPosition(ww::Rect(40, 50, 400, 330));
  window->setMaximized(true);
  refl::TextOArchive stateOut(80, 0);
  stateOut.setFilter(2);
  stateOut(*window, "window", "");
  const std::string state = stateOut.str();
  // The title belongs to the definition, so a state archive must not carry it and cannot overwrite
  // it when read.
  EXPECT_EQ(state.find("title"), std::string::npos);
  copy->showAll();
  refl::TextIArchive stateIn;
  ASSERT_TRUE(stateIn.open(state.size(), state.c_str(), false));
  stateIn.setFilter(2);
  stateIn(*copy, "window", "");
  EXPECT_TRUE(copy->isMaximized());
  EXPECT_EQ(copy->restoredPosition(), ww::Rect(40, 50, 400, 330));
}

// Only what a definition archive lacking the title and the size holds.
struct Partial {
  // Differs from a new window's value of true, so the test can tell that the archive was read at
  // all.
  bool resizeable = false;
  void serialize(refl::Archive& ar) { ar(resizeable, "resizeable", "Resizeable"); }
};

TEST_F(WindowDialogTest, ADefinitionWithoutTitleOrSizeKeepsThemAndDoesNotPlaceAgain) {
  refl::SharedPtr<ww::Window> window(new ww::Window(0));
  window->setTitle("Keep");
  window->setDefaultSize(300, 200);
  // This rectangle is 400 by 300, unlike the default size, so placing the window again while
  // reading would show up in the last check.
  plat::moveWindow(window->handle(), plat::Rect{70, 80, 470, 380});  // moved by the user
  Partial partial;
  refl::TextOArchive out(80, 0);
  out(partial, "window", "");
  const std::string text = out.str();
  refl::TextIArchive in;
  ASSERT_TRUE(in.open(text.size(), text.c_str(), false));
  // The title and the size are part of the definition being read, yet their keys are missing, and
  // a missing key must leave the current value alone.
  in.setFilter(1);
  in(*window, "window", "");
  EXPECT_EQ(window->title(), "Keep");
  EXPECT_EQ(window->defaultSize(), ww::Vect2(300, 200));
  EXPECT_FALSE(window->resizeable());
  EXPECT_EQ(windowRect(window->handle()), (plat::Rect{70, 80, 470, 380}));
}

TEST_F(WindowDialogTest, ResponseButtonsStandRefreshLeftOkAndCancelRightInTheOrderAdded) {
  refl::SharedPtr<ww::Dialog> dialog(new ww::Dialog);
  // The false argument sends this button to the left end of the row; the other two leave it out
  // and gather at the right.
  ww::ButtonResponse* refresh = dialog->addButton("Refresh", 7, false);
  ww::ButtonResponse* ok = dialog->addButton("OK", 3);
  ww::ButtonResponse* cancel = dialog->addButton("Cancel", 2);
  // Content this wide stretches the row beyond what the buttons need, which leaves a gap between
  // Refresh and OK.
  dialog->add(needing(400, 100));
  dialog->showAll();
  pump();
  EXPECT_EQ(refresh->position().minX, dialog->buttonBox()->position().minX);
  EXPECT_LT(refresh->position().maxX, ok->position().minX);
  EXPECT_LT(ok->position().maxX, cancel->position().minX);
  EXPECT_EQ(cancel->position().maxX, dialog->buttonBox()->position().maxX);
  EXPECT_EQ(ok->_minimalSize(), ww::Vect2(68, 24));
  // The response number doubles as the id of the native control.
  EXPECT_EQ(plat::getWindowLong(ok->impl()->handle(), plat::GWL_ID), 3);
  // The default is neither the first button added nor the last, so the order of adding alone does
  // not decide it.
  EXPECT_EQ(dialog->defaultWidget(), ok);
  EXPECT_TRUE(ok->isDefault());
  // The content sits above the separator and the button row; the frame is 10 wide.
  const auto& elements = dialog->contentBox()->elements();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[2].widget.get(), dialog->buttonBox());
  EXPECT_EQ(dialog->border(), 10);
  EXPECT_EQ(dialog->positionMode(), 1);
  EXPECT_FALSE(dialog->resizeable());
  dialog->hide();
}

TEST_F(WindowDialogTest, ModalRunsAnswerWithTheResponseOfWhatEndedThem) {
  // How each run ends, and the answer it must give.
  struct Case {
    const char* how;
    bool buttons;
    int response;
  };
  // Closing and Escape both answer 2. A dialog without buttons gives 2 for every ending tried
  // here, respondDefault included, whereas Enter on the focused OK button answers with that
  // button's 3.
  const Case cases[] = {{"ok", true, 3},      {"cancel", true, 2},      {"close", true, 2},
                        {"escape", true, 2},  {"enter", true, 3},       {"default", false, 2},
                        {"cancelled", false, 2}, {"close", false, 2}};
  for (const Case& c : cases) {
    refl::SharedPtr<ww::Dialog> dialog(new ww::Dialog);
    ww::ButtonResponse* ok = nullptr;
    ww::ButtonResponse* cancel = nullptr;
    if (c.buttons) {
      ok = dialog->addButton("OK", 3);
      cancel = dialog->addButton("Cancel", 2);
    }
    const std::string how = c.how;
    // Queued before showModal because that call blocks until the dialog is answered. The step then
    // runs inside the modal loop, while the locals it captures by reference are still alive.
    driver->then([&] {
      EXPECT_TRUE(plat::isWindowVisible(dialog->handle()));
      ASSERT_EQ(ww::Dialog::modalStack().back(), dialog.get());
      if (how == "ok") ww_test::clickOn(ok->impl()->control);
      if (how == "cancel") ww_test::clickOn(cancel->impl()->control);
      if (how == "close") plat::postMessage(dialog->handle(), plat::WM_CLOSE, 0, 0);
      if (how == "escape") ww_test::injectPress(plat::VK_ESCAPE);
      if (how == "enter") {
        // Enter acts on the button that has the focus, so OK has to receive it first.
        plat::setFocus(ok->impl()->control);
        ww_test::injectPress(plat::VK_RETURN);
      }
      if (how == "default") dialog->respondDefault();
      if (how == "cancelled") dialog->respondCancel();
    });
    // Keys are left to the modal loop, which gives them to the dialog's navigation.
    EXPECT_EQ(dialog->showModal(), c.response) << c.how << " " << c.buttons;
    // By the time the answer is returned, the dialog is already hidden and off the stack, so the
    // next case starts with no modal run active.
    EXPECT_FALSE(plat::isWindowVisible(dialog->handle()));
    EXPECT_TRUE(ww::Dialog::modalStack().empty());
  }
}

TEST_F(WindowDialogTest, ANestedOwnerlessDialogIsOwnedByTheRunningOneAndGivesItTheFocusBack) {
  refl::SharedPtr<ww::Dialog> outer(new ww::Dialog);
  outer->addButton("OK", 3);
  int innerAnswer = -1;
  bool outerDisabledMeanwhile = false;
  plat::WindowHandle innerOwner = nullptr;
  driver->then([&] {
    // Made without an owner while the outer run is active, so it takes the running dialog as its
    // owner during construction, before it is shown.
    refl::SharedPtr<ww::Dialog> inner(new ww::Dialog);
    innerOwner = inner->owner();
    inner->addButton("Cancel", 2);
    // Queued from within a running step. Its message waits until inner->showModal() starts a loop,
    // so it runs with both dialogs on the stack.
    driver->then([&] {
      // Recorded during the inner run, because the outer dialog is enabled again before the inner
      // showModal returns.
      outerDisabledMeanwhile = !plat::isWindowEnabled(outer->handle());
      EXPECT_EQ(ww::Dialog::modalStack().size(), 2u);
      ww_test::injectPress(plat::VK_ESCAPE);
    });
    innerAnswer = inner->showModal();
    EXPECT_TRUE(plat::isWindowEnabled(outer->handle()));
    EXPECT_EQ(plat::activeWindow(), outer->handle());
    // The focus may return to the dialog's own window or to one of its controls, and both count as
    // given back.
    EXPECT_TRUE(plat::focusWindow() == outer->handle() || plat::isChild(outer->handle(), plat::focusWindow()));
    // Ends the outer run from within its own loop; its default is the OK button, hence the answer
    // 3.
    outer->respondDefault();
  });
  EXPECT_EQ(outer->showModal(), 3);
  EXPECT_EQ(innerOwner, outer->handle());
  EXPECT_TRUE(outerDisabledMeanwhile);
  EXPECT_EQ(innerAnswer, 2);
}

TEST_F(WindowDialogTest, OwnersThatAreGoneOrAlreadyDisabled) {
  refl::SharedPtr<ww::Window> main(new ww::Window(0));
  main->showAll();
  // A dead owner: 0 at once, nothing shown.
  {
    // An owner can be given as a window object, as here, or as a native handle, as further down.
    refl::SharedPtr<ww::Dialog> dialog(new ww::Dialog(main.get()));
    EXPECT_EQ(dialog->owner(), main->handle());
    refl::SharedPtr<Driver> scratch(new Driver);
    // The owner is alive when the dialog is made and destroyed before the run, so showModal has to
    // check it when it starts.
    refl::SharedPtr<ww::Dialog> orphan(new ww::Dialog(scratch->handle()));
    scratch->destroyWindow();
    EXPECT_EQ(orphan->showModal(), 0);
    EXPECT_FALSE(plat::isWindowVisible(orphan->handle()));
    EXPECT_TRUE(ww::Dialog::modalStack().empty());
  }
  // An owner disabled by someone else: the dialog is shown all the same and the owner
  // stays disabled afterwards.
  plat::enableWindow(main->handle(), false);
  refl::SharedPtr<ww::Dialog> dialog(new ww::Dialog(main->handle()));
  bool shown = false;
  // Posted before the run, so it is the modal loop that executes it, which shows that the disabled
  // owner did not keep the run from starting.
  driver->then([&] {
    shown = plat::isWindowVisible(dialog->handle());
    dialog->respondCancel();
  });
  EXPECT_EQ(dialog->showModal(), 2);
  EXPECT_TRUE(shown);
  // A run gives back only the enabling it took away itself, so an owner that was already disabled
  // is left as it was found.
  EXPECT_FALSE(plat::isWindowEnabled(main->handle()));
}

TEST_F(WindowDialogTest, TheApplicationLoopHoldsAWindowsFiltersWhileItLivesAndActivationIsSignalled) {
  ww::Application application;
  refl::SharedPtr<ww::Window> window(new ww::Window(&application, 0));
  // The hot-key filter of its dispatcher and the dialog navigation of its window.
  EXPECT_EQ(application.loop()->filterCount(), 2u);
  Counter activated;
  // Connected before the first show, because showing the window is what activates it.
  window->signalActivate.connect(&activated, &Counter::count);
  window->showAll();
  EXPECT_EQ(activated.calls, 1);
  // The window must take both its filters out of the loop when it dies, or the loop would go on
  // calling into a destroyed object.
  window.reset();
  EXPECT_EQ(application.loop()->filterCount(), 0u);
}

TEST_F(WindowDialogTest, TheClassIconComesFromAFileAndTheProgramHasNoIconResources) {
  refl::SharedPtr<ww::Window> window(new ww::Window(0));
  // The process id in the name keeps test runs going on at the same time from sharing a file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("ww_icon_" + std::to_string(::getpid()) + ".ico");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The length is passed explicitly because the data contains zero bytes. These 8 bytes are the
  // size expected of the loaded icon below.
  std::fwrite("\0\0\1\0icon", 1, 8, file);
  std::fclose(file);
  window->setIconFromFile(path.c_str());
  // The icon belongs to the window class, not to one window, so it is looked up by class name. The
  // handle is kept so that it can be destroyed after the class has let go of it.
  const uintptr_t icon = plat::classIcon(u"ww.Window");
  size_t size = 0;
  EXPECT_TRUE(plat::cursorExists(icon, &size));
  EXPECT_EQ(size, 8u);
  // A resource name that cannot be found clears the class icon instead of keeping the previous
  // one.
  window->setIcon("IDI_MAIN");
  EXPECT_EQ(plat::classIcon(u"ww.Window"), 0u);
  window->setIconFromFile("no such file.ico");
  EXPECT_EQ(plat::classIcon(u"ww.Window"), 0u);
  plat::destroyCursor(icon);
  std::filesystem::remove(path);
}

}  // namespace

namespace {

// Counts the key presses a dispatcher's signal is offered.
class KeyCounter : public sig::has_slots {
 public:
  // Never writes the bool, so counting a key does not change what happens to it afterwards.
  void onKey(ww::KeyPress, bool&) { ++offers; }
  int offers = 0;
};

TEST_F(WindowDialogTest, UnderTheApplicationLoopEveryKeyReachesOnlyItsOwnWindowsDispatcherOnce) {
  ww::Application application;
  refl::SharedPtr<ww::Window> main(new ww::Window(&application, 0));
  auto* button = new ww::Button("B", 0);
  main->add(button);
  main->showAll();
  // Made without the application, so its keys pass through a loop that holds filters only for the
  // main window.
  refl::SharedPtr<ww::Window> other(new ww::Window(0));
  other->showAll();
  pump();
  KeyCounter mainKeys, otherKeys;
  main->mainWindowTarget()->signalKey.connect(&mainKeys, &KeyCounter::onKey);
  other->mainWindowTarget()->signalKey.connect(&otherKeys, &KeyCounter::onKey);

  // A key on the main window itself, one on its button, and one on a window that has no
  // filter in the loop: each is offered exactly once, to its own window's dispatcher.
  const plat::WindowHandle targets[] = {main->_window()->handle(), button->impl()->handle(),
                                        other->_window()->handle()};
  // The focus moves before each press, so every key is addressed to a different window.
  for (plat::WindowHandle target : targets) {
    plat::setFocus(target);
    ww_test::injectPress('Q');
  }
  // Posted after the keys, so run() handles those first and then returns with the 0 given here.
  plat::postQuitMessage(0);
  EXPECT_EQ(application.run(), 0);
  // The two offers are the key on the window itself and the key on its button, which belongs to
  // the same dispatcher.
  EXPECT_EQ(mainKeys.offers, 2);
  EXPECT_EQ(otherKeys.offers, 1);
}

}  // namespace
