// A fresh folder per test for what the chat tests write into the data folder.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace chat_test {

// A fresh folder named after the running test made the current folder while this lives,
// then removed.
class TestFolder {
 public:
  explicit TestFolder(const std::string& prefix) : previous_(std::filesystem::current_path()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = previous_ / (prefix + info->test_suite_name() + "." + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~TestFolder() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

}  // namespace chat_test
