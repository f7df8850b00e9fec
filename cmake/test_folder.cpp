// Linked into every test program: the program runs in a folder of its own below its
// working directory, named after its process id, so tests that ctest runs side by side
// (one process per test) never share the files they write. The folder goes at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec);
    folder_ = previous_ / ("run-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::create_directories(folder_, ec);
    std::filesystem::current_path(folder_, ec);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

::testing::Environment* const kPrivateFolder = ::testing::AddGlobalTestEnvironment(new PrivateFolder);

}  // namespace
