// Runs every Squirrel program under programs/ and compares its printed output with the
// matching .out file. Each program groups the cases of one language feature.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "script/tests/script_harness.h"

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> ProgramNames() {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(ORV_TEST_DIR) / "programs"))
    if (e.path().extension() == ".nut") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ProgramTest : public testing::TestWithParam<std::string> {};

TEST_P(ProgramTest, PrintsExpectedOutput) {
  auto dir = std::filesystem::path(ORV_TEST_DIR) / "programs";
  std::string src = ReadFile(dir / (GetParam() + ".nut"));
  std::string expected = ReadFile(dir / (GetParam() + ".out"));
  sqtest::Vm vm;
  bool ok = vm.Run(src, GetParam() + ".nut");
  EXPECT_TRUE(ok) << vm.err;
  EXPECT_EQ(expected, vm.out) << vm.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, testing::ValuesIn(ProgramNames()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
