#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Args = std::vector<std::u16string>;

TEST(CommandLine, SplitsWithQuotesAndBackslashes) {
  struct Case {
    const char16_t* line;
    Args args;
  };
  const Case cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"orvessa", {u"orvessa"}},
      {u"orvessa -user bob", {u"orvessa", u"-user", u"bob"}},
      {u"  orvessa\t-a   -b  ", {u"orvessa", u"-a", u"-b"}},
      {u"\"C:\\Program Files\\orvessa.exe\" /bylauncher",
       {u"C:\\Program Files\\orvessa.exe", u"/bylauncher"}},
      {u"p \"two words\" x", {u"p", u"two words", u"x"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p \\\"quoted\\\"", {u"p", u"\"quoted\""}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},         // 2 backslashes + quote
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},           // 3 backslashes + quote
      {u"p C:\\dir\\ x", {u"p", u"C:\\dir\\", u"x"}},  // no quote: backslashes stay
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},               // doubled quote inside quotes
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      {u"\"dir\\\"prog x", {u"dir\\", u"prog", u"x"}},  // program name: no escapes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line)));
    EXPECT_EQ(plat::splitCommandLine(c.line), c.args);
  }
}

TEST(CommandLine, JoinsArgvAndSplitsItBack) {
  std::vector<std::string> argv = {"/opt/orvessa/orvessa", "-user", "bob", "two words", "",
                                   "say \"hi\"", "back\\slash\\", "end\\\\\"q", "Привет"};
  std::vector<char*> ptrs;
  for (std::string& a : argv) ptrs.push_back(a.data());
  plat::initProcess(static_cast<int>(ptrs.size()), ptrs.data());
  EXPECT_EQ(plat::commandLine(),
            u"/opt/orvessa/orvessa -user bob \"two words\" \"\" \"say \\\"hi\\\"\" back\\slash\\ "
            u"\"end\\\\\\\\\\\"q\" Привет");
  const Args expected = {u"/opt/orvessa/orvessa", u"-user", u"bob", u"two words", u"",
                         u"say \"hi\"", u"back\\slash\\", u"end\\\\\"q", u"Привет"};
  EXPECT_EQ(plat::commandLineArgs(), expected);
  // The launcher's mark is found as a substring with its leading blank.
  std::vector<std::string> launched = {"orvessa", "/bylauncher"};
  std::vector<char*> lp = {launched[0].data(), launched[1].data()};
  plat::initProcess(2, lp.data());
  EXPECT_NE(plat::commandLine().find(u" /bylauncher"), std::u16string::npos);
}

TEST(CommandLine, ProgramPathWithBlankIsQuoted) {
  std::vector<std::string> argv = {"/games/my game/orvessa", "x y"};
  std::vector<char*> ptrs = {argv[0].data(), argv[1].data()};
  plat::initProcess(2, ptrs.data());
  EXPECT_EQ(plat::commandLine(), u"\"/games/my game/orvessa\" \"x y\"");
  EXPECT_EQ(plat::commandLineArgs(), (Args{u"/games/my game/orvessa", u"x y"}));
  plat::setCommandLine(u"prog -ver");
  EXPECT_EQ(plat::commandLine(), u"prog -ver");
}

TEST(Environment, SetGetAndRejectBadNames) {
  EXPECT_FALSE(plat::getEnv("ORV_PLATFORM_TEST_UNSET").has_value());
  EXPECT_TRUE(plat::setEnv("ORV_PLATFORM_TEST", "value one"));
  EXPECT_EQ(plat::getEnv("ORV_PLATFORM_TEST"), "value one");
  EXPECT_TRUE(plat::setEnv("ORV_PLATFORM_TEST", ""));
  EXPECT_EQ(plat::getEnv("ORV_PLATFORM_TEST"), "");
  EXPECT_FALSE(plat::setEnv("", "x"));
  EXPECT_FALSE(plat::setEnv("A=B", "x"));
}

// A child that asks its parent to trace it sees a debugger; this process normally does
// not run under one. Where the system forbids tracing (a security module's setting) or has
// none (an emulated processor, a filter on the call), no debugger can attach either and
// there is nothing to detect: the one skip.
TEST(Debugger, DetectsATracer) {
  constexpr int kRefused = 10;  // plus the error number
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kRefused + errno);
    _exit(plat::debuggerAttached() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == kRefused + EPERM) GTEST_SKIP() << "tracing is not permitted here: " << std::strerror(EPERM);
  if (code == kRefused + ENOSYS) GTEST_SKIP() << "this system has no tracing: " << std::strerror(ENOSYS);
  ASSERT_LT(code, kRefused) << "PTRACE_TRACEME failed: " << std::strerror(code - kRefused);
  EXPECT_EQ(code, 1);
}

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

bool waitForFile(const std::filesystem::path& p) {
  for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(p);
}

// The program gets its arguments split as the command line groups them (a quoted name
// with a blank stays one argument), runs on its own, and this process keeps no child
// and no descriptor of it.
TEST(StartProcess, RunsTheProgramWithItsArgumentsAndKeepsNothing) {
  const auto dir = std::filesystem::temp_directory_path() / ("orv_start_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "source") << "payload"; }
  const int before = openDescriptors();
  const std::string line = "cp \"" + (dir / "source").string() + "\" \"" + (dir / "copy with blank").string() + "\"";
  ASSERT_TRUE(plat::startProcess(std::u16string(line.begin(), line.end())));
  ASSERT_TRUE(waitForFile(dir / "copy with blank"));
  EXPECT_EQ(openDescriptors(), before);
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::filesystem::remove_all(dir);
}

TEST(StartProcess, RefusesWhatCannotRun) {
  const int before = openDescriptors();
  for (const char16_t* line : {u"", u"  ", u"/nonexistent/orv-program -x", u"orv-no-such-program-anywhere"}) {
    SCOPED_TRACE(std::string(line, line + std::char_traits<char16_t>::length(line)));
    EXPECT_FALSE(plat::startProcess(line));
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
