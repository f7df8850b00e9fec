/*
 * Checks how a message box gets its answer from each of three sources: the default for its button
 * set, a handler installed by the program, and the button id that a desktop box reports. A request
 * goes to the installed handler, or without one to standard error with the default answer returned
 * at once. The handler is shared by the whole process, so a test that installs one has to put the
 * default back before the next test runs.
 */
#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The handlers below capture locals of their test by reference. Resetting in a destructor removes
// them even when a failed ASSERT leaves the test early, so no later box can call into a dead
// frame.
struct HandlerReset {
  ~HandlerReset() { plat::setMessageBoxHandler(nullptr); }
};

TEST(MessageBox, DefaultAnswersPerButtonSet) {
  struct Case {
    plat::MsgButtons buttons;
    plat::MsgAnswer answer;
    const char* shown;
  };
  const Case cases[] = {
      {plat::MsgButtons::Ok, plat::MsgAnswer::Ok, "[OK] -> OK"},
      {plat::MsgButtons::OkCancel, plat::MsgAnswer::Ok, "[OK/Cancel] -> OK"},
      {plat::MsgButtons::AbortRetryIgnore, plat::MsgAnswer::Retry,
       "[Abort/Retry/Ignore] -> Retry"},
      {plat::MsgButtons::YesNo, plat::MsgAnswer::No, "[Yes/No] -> No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(plat::defaultAnswer(c.buttons), c.answer);
    // Without a handler the box goes to standard error and is answered at once.
    testing::internal::CaptureStderr();
    // The caption and text go in as UTF-16 and come out as UTF-8 in the form "caption: text",
    // which the Cyrillic caption checks.
    EXPECT_EQ(plat::showMessageBox(nullptr, u"Ошибка", u"text", c.buttons), c.answer);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Ошибка: text"), std::string::npos) << err;
    EXPECT_NE(err.find(c.shown), std::string::npos) << err;
  }
  // These values match the Windows ids IDOK and IDNO, so code that compares plain numbers keeps
  // working.
  EXPECT_EQ(static_cast<int>(plat::MsgAnswer::Ok), 1);
  EXPECT_EQ(static_cast<int>(plat::MsgAnswer::No), 7);
}

TEST(MessageBox, RecordingHandlerSeesEveryBoxAndChoosesAnswers) {
  HandlerReset reset;
  std::vector<plat::MessageBoxRequest> seen;
  auto previous = plat::setMessageBoxHandler([&](const plat::MessageBoxRequest& r) {
    seen.push_back(r);
    return r.buttons == plat::MsgButtons::AbortRetryIgnore ? plat::MsgAnswer::Ignore
                                                           : plat::MsgAnswer::Cancel;
  });
  EXPECT_FALSE(previous);  // the default was active
  // The test only compares this handle with the one the handler received, so it does not need a
  // real window.
  auto owner = reinterpret_cast<plat::WindowHandle>(uintptr_t{0x10010});
  EXPECT_EQ(plat::showMessageBox(owner, u"sux", u"report", plat::MsgButtons::AbortRetryIgnore,
                                 plat::MsgIcon::Warning),
            plat::MsgAnswer::Ignore);
  EXPECT_EQ(plat::showMessageBox(nullptr, u"confirm", u"sure?", plat::MsgButtons::OkCancel),
            plat::MsgAnswer::Cancel);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].owner, owner);
  EXPECT_EQ(seen[0].caption, u"sux");
  EXPECT_EQ(seen[0].text, u"report");
  EXPECT_EQ(seen[0].icon, plat::MsgIcon::Warning);
  EXPECT_EQ(seen[1].buttons, plat::MsgButtons::OkCancel);
  // The second call names no icon, so the handler sees the default, None.
  EXPECT_EQ(seen[1].icon, plat::MsgIcon::None);

  // An empty handler brings the default back; the replaced one is returned.
  EXPECT_TRUE(plat::setMessageBoxHandler(nullptr));
  // Captured only to keep the box's text out of the test output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(plat::showMessageBox(nullptr, u"c", u"t", plat::MsgButtons::OkCancel),
            plat::MsgAnswer::Ok);
  testing::internal::GetCapturedStderr();
  // Still two: the replaced handler did not see the last box.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(MessageBox, HandlerMayShowANestedBox) {
  HandlerReset reset;
  int depth = 0;
  plat::setMessageBoxHandler([&](const plat::MessageBoxRequest& r) {
    ++depth;
    if (r.caption == u"outer") {
      // This calls the same handler again before the outer call has returned. The inner caption
      // ends the recursion, and its Yes is passed up as the outer box's answer although that box
      // has only an OK button: a handler's answer is not limited to the buttons shown.
      return plat::showMessageBox(nullptr, u"inner", u"", plat::MsgButtons::YesNo);
    }
    return plat::MsgAnswer::Yes;
  });
  EXPECT_EQ(plat::showMessageBox(nullptr, u"outer", u"", plat::MsgButtons::Ok),
            plat::MsgAnswer::Yes);
  EXPECT_EQ(depth, 2);
}

// A real box's answer: the button pressed, or for a box closed without one the Cancel of a
// box that has it and the carry-on answer otherwise.
TEST(MessageBox, DesktopBoxAnswers) {
  using plat::MsgAnswer;
  using plat::MsgButtons;
  // The id is the number of the pressed button, or -1 for a box closed without one.
  struct Case {
    MsgButtons buttons;
    int id;
    MsgAnswer answer;
  };
  const Case cases[] = {
      {MsgButtons::Ok, 1, MsgAnswer::Ok},
      {MsgButtons::Ok, -1, MsgAnswer::Ok},
      {MsgButtons::OkCancel, 1, MsgAnswer::Ok},
      {MsgButtons::OkCancel, 2, MsgAnswer::Cancel},
      {MsgButtons::OkCancel, -1, MsgAnswer::Cancel},
      {MsgButtons::AbortRetryIgnore, 3, MsgAnswer::Abort},
      {MsgButtons::AbortRetryIgnore, 5, MsgAnswer::Ignore},
      {MsgButtons::AbortRetryIgnore, -1, MsgAnswer::Retry},
      {MsgButtons::YesNo, 6, MsgAnswer::Yes},
      {MsgButtons::YesNo, -1, MsgAnswer::No},
      {MsgButtons::YesNo, 1, MsgAnswer::No},  // not a button of the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.buttons) << " " << c.id);
    // An id the box does not have is treated like a close: 1 is OK elsewhere, but for Yes/No it
    // gives No, the same as -1.
    EXPECT_EQ(plat::answerOfDesktopBox(c.buttons, c.id), c.answer);
  }
  // Off until the client turns them on: tests and headless runs never block.
  EXPECT_FALSE(plat::desktopBoxes());
}

}  // namespace
