// The whole client in a child process on a copy of the default data folder whose
// config/schema.xml is malformed: the logic storage's fatal box names the file, the
// process ends with a non-zero exit code and leaves no Error.log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Builds a scratch folder under the temp directory, spoils one file in it, spawns the client there
// with its output sent to two files, and judges the run by its wait status and by that text. The
// order matters: the environment is set before the spawn, and the output is read only after the
// wait.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(WholeClient, MalformedSchemaEndsStartUpWithAFatalBox) {
  const fs::path program = fs::path(ORV_BINARY_DIR) / "app";
  const fs::path dir = fs::temp_directory_path() / ("orv_logic_fatal_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {".toc", "pack0.dat", "index1.dat", "index2.dat"}) {
    if (fs::exists(program / name)) fs::copy_file(program / name, dir / name);
  }
  fs::copy(program / "data", dir / "data", fs::copy_options::recursive);
  fs::create_directories(dir / "data/config");
  // Replaces the copied file with one whose two outer elements are never closed. The temporary
  // stream closes at the end of the statement, so the text is on disk before the spawn.
  std::ofstream(dir / "data/config/schema.xml") << "<SchemaDataSet><SchemaNode><id>1</id>";

  const std::string driver = (program / "orvessa_client_driver").string();
  const fs::path out = dir / "client.out", err = dir / "client.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Moves only the child, so a relative Error.log would land in the scratch folder.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  setenv("ORV_DRIVER_FRAMES", "5", 1);
  char* argv[] = {const_cast<char*>(driver.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string stdoutText = readFile(out), stderrText = readFile(err);
  // An exit code means something only after a normal exit, so death by a signal fails here first.
  ASSERT_TRUE(WIFEXITED(status)) << stderrText;
  EXPECT_NE(WEXITSTATUS(status), 0) << stdoutText << stderrText;
  const std::string both = stdoutText + stderrText;
  EXPECT_NE(both.find("Error"), std::string::npos) << both;
  EXPECT_NE(both.find("config/schema.xml"), std::string::npos) << both;
  EXPECT_EQ(both.find("first frame"), std::string::npos) << both;
  EXPECT_FALSE(fs::exists(dir / "Error.log"));
  EXPECT_FALSE(fs::exists(dir / "data/Error.log"));
  fs::remove_all(dir);
}

}  // namespace
