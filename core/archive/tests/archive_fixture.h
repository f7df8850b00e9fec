// Builds archive sets for the tests with make_archive.py (beside this file) in the
// test's working directory.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace archive_fixture {

// The bytes make_archive.py writes for a file given by size.
inline std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 7 + (i >> 8)) & 0xFF);
  return v;
}

// Writes the spec and runs the builder into folder; true on success.
inline bool build(const std::string& specJson, const std::string& folder = ".") {
  if (!plat::writeWholeFile("spec.json", specJson.data(), specJson.size())) return false;
  const std::string cmd = "python3 " ORV_TEST_DIR "/make_archive.py spec.json " + folder;
  return std::system(cmd.c_str()) == 0;
}

inline std::vector<std::uint8_t> read(const std::string& path) {
  std::vector<std::uint8_t> v;
  plat::readWholeFile(path, v);
  return v;
}

inline void write(const std::string& path, const std::vector<std::uint8_t>& v) {
  ASSERT_TRUE(plat::writeWholeFile(path, v.data(), v.size()));
}

}  // namespace archive_fixture
