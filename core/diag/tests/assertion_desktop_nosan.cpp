// The assertion dialog as a real box on an X server of the test's own, answered with the
// mouse as a person would (xdotool): Retry carries on and the check asks again, Ignore
// silences the check, Abort stops at a breakpoint. Without sanitizers: the box is drawn
// by a child the display library forks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "core/diag/assertion.h"
#include "platform/msgbox.h"
#include "platform/tests/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& displayMissing() {
  return orv_test::startDisplayOnce([] {
    plat::setDesktopBoxes(true);
    return true;
  });
}

class AssertionBox : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(displayMissing(), "") << "no real display"; }
};

constexpr char kCaption[] = "Debug Assertion Triggered";

// Clicks one of the box's buttons once it shows (0: Abort, 1: Retry, 2: Ignore), again
// while the box stays (a click may come before the box takes the mouse). The three equal
// buttons stand in a row centred at the bottom of the box, one text height below the
// last line, a button's width plus a text height apart. A box that takes no click is
// closed at last, so that the test ends (and fails).
void clickButton(int button) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string id = orv_test::waitForCaption(kCaption, attempt == 0 ? 10 : 1);
    if (id.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const orv_test::WindowGeometry box = orv_test::windowGeometry(id);
    constexpr int kTextHeight = 14, kButtonWidth = 64 + kTextHeight;
    const int x = box.x + box.width / 2 + (button - 1) * (kButtonWidth + kTextHeight);
    const int y = box.y + box.height - 2 * kTextHeight;
    orv_test::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    orv_test::xdotool("click 1");
    if (orv_test::waitForCaption(kCaption, 0.1).empty()) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (attempt == 4) orv_test::xdotool("windowkill " + id);
  }
}

// Standard error of this process, kept in a file while it lives.
class StandardError {
 public:
  StandardError() : path_("stderr_" + std::to_string(getpid()) + ".txt") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StandardError() {
    restore();
    std::remove(path_.c_str());
  }
  // What was written, standard error given back.
  std::string text() {
    restore();
    std::string out;
    if (FILE* f = std::fopen(path_.c_str(), "r")) {
      char buffer[512];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) out.append(buffer, n);
      std::fclose(f);
    }
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// One failing check site, as ORV_ASSERT expands it, with its own silence flag.
void failingCheck(std::atomic<bool>& silenced) {
  servlib::assertion_failed(silenced, "count > 0", nullptr, "Inventory::take", "inventory.cpp", 42);
}

TEST_F(AssertionBox, RetryCarriesOnAndAsksAgainThenIgnoreSilencesTheCheck) {
  std::atomic<bool> silenced{false};
  struct Case {
    const char* what;
    int button;
    bool silencedAfter;
    const char* answer;
  };
  const Case cases[] = {
      {"Retry", 1, false, "-> Retry (answered on the display)"},
      {"the same check again, Ignore", 2, true, "-> Ignore (answered on the display)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandardError err;
    orv_test::whileUserActs(
        [&] {
          failingCheck(silenced);
          return 0;
        },
        [&] { clickButton(c.button); });
    const std::string said = err.text();
    EXPECT_NE(said.find("[message box] Debug Assertion Triggered: in Inventory::take():\n\n    count > 0\n\n"
                        "inventory.cpp: line 42\n [Abort/Retry/Ignore] " +
                        std::string(c.answer)),
              std::string::npos)
        << said;
    EXPECT_EQ(silenced.load(), c.silencedAfter);
  }
  // Silenced: the check fails again and no box comes.
  const auto start = Clock::now();
  failingCheck(silenced);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(orv_test::waitForCaption(kCaption, 1), "");
}

TEST_F(AssertionBox, AbortStopsAtABreakpoint) {
  const pid_t child = fork();
  if (child == 0) {
    std::atomic<bool> silenced{false};
    failingCheck(silenced);
    _exit(0);  // not reached: the break ends the process without a debugger
  }
  ASSERT_GT(child, 0);
  clickButton(0);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 200 && !(ended = waitpid(child, &status, WNOHANG) == child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the box was not answered";
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTRAP);
}

}  // namespace
