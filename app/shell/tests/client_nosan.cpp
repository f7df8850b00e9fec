// The whole client in a child process on the default data folder: 100 frames with
// injected input, then the window closes; exit code 0 and no leak box; the start-up and
// shut-down steps in their order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/startup.h"

extern char** environ;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(WholeClient, RunsFramesWithInputAndEndsCleanly) {
  const std::string driver = std::string(ORV_BINARY_DIR) + "/app/orvessa_client_driver";
  const std::string out = "client.out", err = "client.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  setenv("ORV_DRIVER_FRAMES", "100", 1);
  char* argv[] = {const_cast<char*>(driver.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string stdoutText = readFile(out), stderrText = readFile(err);
  ASSERT_TRUE(WIFEXITED(status)) << stderrText;
  EXPECT_EQ(WEXITSTATUS(status), 0) << stderrText;
  EXPECT_NE(stdoutText.find("first frame"), std::string::npos) << stdoutText;
  EXPECT_NE(stdoutText.find("frames 100\n"), std::string::npos) << stdoutText;
  EXPECT_EQ(stderrText.find("Memory leak detected!"), std::string::npos) << stderrText;

  // The singletons in order, the seams, the init and exit lists, the seams' defaults,
  // the singletons in reverse.
  std::vector<std::string> expected;
  for (int i = 1; i <= kSingletonCount; ++i) expected.push_back(std::string("+") + SingletonName(i));
  expected.insert(expected.end(), {"+InstallSeams", "init list", "exit list", "-InstallSeams"});
  for (int i = kSingletonCount; i >= 1; --i) expected.push_back(std::string("-") + SingletonName(i));
  std::vector<std::string> steps;
  std::istringstream lines(stdoutText);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("trace ", 0) == 0) steps.push_back(line.substr(6));
  EXPECT_EQ(steps, expected) << stdoutText;
}

}  // namespace
