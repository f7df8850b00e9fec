/*
 * Checks the message boxes without showing one: a BoxRecorder takes the place of the platform's
 * handler, keeps each request and gives back a chosen answer. The OwnerWindow fixture adds a
 * window as the library's owner, so that a test can read the close message an answer leads to. The
 * handler, the owner, the silenced flag and the owner provider are process-wide, so one test's
 * setting would reach the next if it were not reset.
 */
#include "core/util/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

class BoxRecorder {
 public:
  // The handler keeps a pointer to this recorder and reads answer_ at each box, so answer() takes
  // effect from the next box on. The recorder must stay at the same address until its destructor
  // puts the previous handler back.
  explicit BoxRecorder(plat::MsgAnswer answer) : answer_(answer) {
    previous_ = plat::setMessageBoxHandler([this](const plat::MessageBoxRequest& r) {
      boxes.push_back(r);
      return answer_;
    });
  }
  ~BoxRecorder() { plat::setMessageBoxHandler(previous_); }
  void answer(plat::MsgAnswer a) { answer_ = a; }
  std::string text(size_t i) const { return plat::utf16ToUtf8(boxes.at(i).text); }

  std::vector<plat::MessageBoxRequest> boxes;

 private:
  plat::MsgAnswer answer_;
  plat::MessageBoxHandler previous_;
};

// A window of the test thread as the library's owner window.
class OwnerWindow : public testing::Test {
 protected:
  OwnerWindow() {
    plat::WindowCreateParams p;
    p.rect = {0, 0, 100, 100};
    window_ = plat::createWindow(p);
    servlib::owner_window = window_;
    // An earlier Ignore answer would still silence reports, so the flag is cleared both before and
    // after each test.
    servlib::set_reports_silenced(false);
  }
  ~OwnerWindow() override {
    servlib::owner_window = nullptr;
    servlib::set_reports_silenced(false);
    plat::destroyWindow(window_);
  }
  // Messages waiting for the owner window.
  std::vector<uint32_t> drain() {
    // Reading empties the queue, so each call sees just the messages that arrived since the last
    // one.
    std::vector<uint32_t> out;
    plat::Message m;
    while (plat::peekMessage(m, window_)) out.push_back(m.message);
    return out;
  }
  plat::WindowHandle window_ = nullptr;
};

TEST_F(OwnerWindow, ReportMessageBoxAndAnswers) {
  // Retry is the neutral answer: it neither closes the owner nor silences later reports.
  BoxRecorder rec(plat::MsgAnswer::Retry);
  servlib::report_message("value %d of %s", 7, "\xCF\xF0\xE8");
  ASSERT_EQ(rec.boxes.size(), 1u);
  const plat::MessageBoxRequest& box = rec.boxes[0];
  EXPECT_EQ(box.owner, window_);
  EXPECT_EQ(box.caption, u"sux");
  EXPECT_EQ(box.buttons, plat::MsgButtons::AbortRetryIgnore);
  EXPECT_EQ(box.icon, plat::MsgIcon::Warning);
  EXPECT_EQ(box.text, u"value 7 of \u041F\u0440\u0438");
  EXPECT_TRUE(drain().empty());

  // Abort (no debugger here) asks the owner window to close.
  rec.answer(plat::MsgAnswer::Abort);
  servlib::report_message("second");
  EXPECT_EQ(drain(), std::vector<uint32_t>{plat::WM_CLOSE});

  // Ignore silences every later report.
  rec.answer(plat::MsgAnswer::Ignore);
  servlib::report_message("third");
  EXPECT_TRUE(servlib::reports_silenced());
  // If the fourth or fifth report still showed a box, Abort would leave a WM_CLOSE in the queue
  // and the count would pass 3.
  rec.answer(plat::MsgAnswer::Abort);
  servlib::report_message("fourth");
  servlib::report_message("fifth");
  EXPECT_EQ(rec.boxes.size(), 3u);
  EXPECT_TRUE(drain().empty());
}

TEST_F(OwnerWindow, ConfirmCancelClosesTheOwner) {
  BoxRecorder rec(plat::MsgAnswer::Ok);
  servlib::confirm("sure? %i", 1);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].caption, u"confirm");
  EXPECT_EQ(rec.boxes[0].buttons, plat::MsgButtons::OkCancel);
  EXPECT_EQ(rec.boxes[0].owner, window_);
  EXPECT_EQ(rec.text(0), "sure? 1");
  EXPECT_TRUE(drain().empty());

  rec.answer(plat::MsgAnswer::Cancel);
  servlib::confirm("again");
  EXPECT_EQ(drain(), std::vector<uint32_t>{plat::WM_CLOSE});
  // Confirmations are never silenced.
  servlib::set_reports_silenced(true);
  servlib::confirm("still shown");
  EXPECT_EQ(rec.boxes.size(), 3u);
}

TEST(LibraryMessages, LongTextsAreCutAtTheirBuffers) {
  BoxRecorder rec(plat::MsgAnswer::Ok);
  const std::string longText(10000, 'x');
  servlib::set_reports_silenced(false);
  // Retry keeps the report from changing any state before the two calls that follow.
  rec.answer(plat::MsgAnswer::Retry);
  servlib::report_message("%s", longText.c_str());
  rec.answer(plat::MsgAnswer::Ok);
  servlib::confirm("%s", longText.c_str());
  ErrorMessage("%s", longText.c_str());
  ASSERT_EQ(rec.boxes.size(), 3u);
  // The limits of 1023 and 3999 units leave room for a terminating NUL in buffers of 1024 and
  // 4000.
  EXPECT_EQ(rec.boxes[0].text.size(), 1023u);
  EXPECT_EQ(rec.boxes[1].text.size(), 1023u);
  EXPECT_EQ(rec.boxes[2].text.size(), 3999u);
}

// At namespace scope, so that the provider lambda below can read it without a capture.
plat::WindowHandle g_deviceWindow = nullptr;

TEST(ErrorMessageBox, CaptionButtonsOwnerAndAnswer) {
  BoxRecorder rec(plat::MsgAnswer::Ok);
  EXPECT_EQ(ErrorMessage("Can't %s", "choose"), IDOK);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].caption, u"Error");
  EXPECT_EQ(rec.boxes[0].buttons, plat::MsgButtons::Ok);  // no debugger attached
  EXPECT_EQ(rec.boxes[0].owner, nullptr);
  EXPECT_EQ(rec.text(0), "Can't choose");

  // The owner comes from the installed provider.
  plat::WindowCreateParams p;
  g_deviceWindow = plat::createWindow(p);
  SetMessageBoxOwnerProvider([] { return g_deviceWindow; });
  ErrorMessage("x");
  EXPECT_EQ(rec.boxes.back().owner, g_deviceWindow);
  // The provider is removed before its window is destroyed, so no later box gets a dead handle as
  // its owner.
  SetMessageBoxOwnerProvider(nullptr);
  plat::destroyWindow(g_deviceWindow);
}

// The low flags choose the buttons and the icon; MB_TOPMOST and MB_TASKMODAL change neither. No
// icon flag gives MsgIcon::None, and zero gives a plain Ok box.
TEST(ShowMessageBoxCall, JoinsTextsAndMapsFlags) {
  struct Case {
    uint32_t flags;
    plat::MsgButtons buttons;
    plat::MsgIcon icon;
  } cases[] = {
      {0, plat::MsgButtons::Ok, plat::MsgIcon::None},
      {MB_OKCANCEL | MB_ICONERROR, plat::MsgButtons::OkCancel, plat::MsgIcon::Error},
      {MB_YESNO | MB_ICONQUESTION, plat::MsgButtons::YesNo, plat::MsgIcon::Question},
      {MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION | MB_TOPMOST, plat::MsgButtons::AbortRetryIgnore,
       plat::MsgIcon::Warning},
      {MB_ICONINFORMATION | MB_TASKMODAL, plat::MsgButtons::Ok, plat::MsgIcon::Information},
  };
  for (const Case& c : cases) {
    // A new recorder for each case starts with an empty list. It answers Yes whatever the buttons
    // are, which shows that the answer is passed on as IDYES without a check against them.
    BoxRecorder rec(plat::MsgAnswer::Yes);
    EXPECT_EQ(ShowMessageBox("Memory leak detected!", "", "MB Allocator", c.flags), IDYES);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, u"MB Allocator");
    EXPECT_EQ(rec.text(0), "Memory leak detected!");
    EXPECT_EQ(rec.boxes[0].buttons, c.buttons) << c.flags;
    EXPECT_EQ(rec.boxes[0].icon, c.icon) << c.flags;
  }
  BoxRecorder rec(plat::MsgAnswer::Ok);
  // The two texts are joined with nothing between them, so the space has to be in the first one.
  // Null texts count as empty.
  ShowMessageBox("first ", "second", nullptr, 0);
  ShowMessageBox(nullptr, nullptr, "c", 0);
  EXPECT_EQ(rec.text(0), "first second");
  EXPECT_EQ(rec.text(1), "");
}

}  // namespace
