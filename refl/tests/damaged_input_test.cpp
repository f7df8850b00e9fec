#include "refl/DamagedInput.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The reports that reach the sink, as "<where>|<what>".
class DamagedInputTest : public testing::Test {
 protected:
  void SetUp() override {
    refl::forgetNamedDamagedFiles();
    previous_ = refl::setDamagedInputSink(
        [this](const char* where, const char* what) { reports.push_back(std::string(where) + "|" + what); });
  }
  void TearDown() override {
    refl::setDamagedInputSink(std::move(previous_));
    refl::forgetNamedDamagedFiles();
  }
  std::vector<std::string> reports;

 private:
  refl::DamagedInputSink previous_;
};

// A file read again and again is named at its first damaged reading only; a file named
// on its own (missing) is never taken for damage of another file being read, and a scope
// of the other file stays clean.
TEST_F(DamagedInputTest, FilesReadAgainAreNamedOnce) {
  for (int reading = 0; reading < 3; ++reading) {
    refl::DamagedFileScope damage("ui/forms/a.form", refl::DamagedFileScope::Naming::Once);
    refl::reportDamagedInput("layout", "first");
    refl::reportDamagedInput("layout", "second");
    EXPECT_TRUE(damage.damaged());
  }
  {
    refl::DamagedFileScope outer("ui/forms/b.form", refl::DamagedFileScope::Naming::Once);
    EXPECT_TRUE(refl::reportDamagedFileOnce("ui/forms/inner.form", "missing"));
    EXPECT_FALSE(refl::reportDamagedFileOnce("ui/forms/inner.form", "missing"));
    EXPECT_FALSE(outer.damaged());
  }
  // A scope that names each reading (a parameter file read once) is unchanged.
  for (int reading = 0; reading < 2; ++reading) {
    refl::DamagedFileScope damage("config/prm");
    refl::reportDamagedInput("refl::", "bad");
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"ui/forms/a.form|layout: first (and 1 more)",
                                               "ui/forms/inner.form|missing", "config/prm|refl::: bad",
                                               "config/prm|refl::: bad"}));
  refl::forgetNamedDamagedFiles();
  EXPECT_TRUE(refl::reportDamagedFileOnce("ui/forms/inner.form", "missing"));
}

}  // namespace
