// Golden text files beside the tests, and records written to text and read back. With
// ORV_WRITE_GOLDEN=1 in the environment the expected text is (re)written instead of
// compared. Shared by the tests of the settings and of what hooks into them (hints, shell).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace config_test {

template <class T>
std::string writeText(T& root) {
  refl::TextOArchive ar(80);
  root.serialize(ar);
  return ar.str();
}

// False, and a failure of the test, when the archive does not take the text.
template <class T>
bool readText(T& root, const std::string& text) {
  refl::TextIArchive ar;
  if (!ar.open(text.size(), text.c_str(), false)) {
    ADD_FAILURE() << "the text archive did not open the text";
    return false;
  }
  root.serialize(ar);
  return true;
}

inline void expectGolden(const std::string& text, const char* name) {
  const std::string path = std::string(ORV_TEST_DIR) + "/golden/" + name;
  if (const char* w = std::getenv("ORV_WRITE_GOLDEN"); w && std::string(w) == "1") {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(text, ss.str()) << "golden file " << name;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace config_test

#include <filesystem>

namespace config_test {

// Runs a test inside a folder of its own below the working directory, so tests of one
// program that run at the same time do not share their settings files.
class ScopedTestDir {
 public:
  ScopedTestDir() : previous_(std::filesystem::current_path()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = previous_ / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~ScopedTestDir() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  ScopedTestDir(const ScopedTestDir&) = delete;
  ScopedTestDir& operator=(const ScopedTestDir&) = delete;

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

}  // namespace config_test
