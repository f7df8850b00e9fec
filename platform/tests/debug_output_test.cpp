/*
 * Checks that debug text is written to standard error as UTF-8 until a sink is installed, which
 * then receives it instead.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DebugOutput, GoesToStandardErrorOrToTheInstalledSink) {
  testing::internal::CaptureStderr();
  plat::outputDebugString(u"caf\u00e9\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "caf\xc3\xa9\n");

  std::vector<std::u16string> seen;
  // The sink refers to the local vector, so it has to be removed before the test ends.
  plat::setDebugOutputSink([&](std::u16string_view t) { seen.emplace_back(t); });
  testing::internal::CaptureStderr();
  plat::outputDebugString(u"one");
  plat::outputDebugString(u"two");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"one", u"two"}));
  // Removing the sink gives the previous one back and restores standard error.
  EXPECT_TRUE(plat::setDebugOutputSink(nullptr));
  testing::internal::CaptureStderr();
  plat::outputDebugString(u"x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "x");
}

}  // namespace
