/*
 * Checks how console attributes become ANSI escape sequences, first through the conversion alone
 * and then in captured standard output with colours forced off and on.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace {

TEST(Console, AttributesBecomeAnsiSequencesOnlyOnATerminal) {
  // The low four bits choose the foreground and the high four the background: 0x1E is 0xE (93) on
  // 1 (44).
  struct Case {
    uint16_t attribute;
    const char* sequence;
  } cases[] = {
      {0x01, "\x1b[34;40m"},  // blue
      {0x0C, "\x1b[91;40m"},  // bright red
      {0x0F, "\x1b[97;40m"},
      {0x1E, "\x1b[93;44m"},  // bright yellow on blue
      {0x86, "\x1b[33;100m"},
  };
  char buffer[24];
  for (const Case& c : cases) EXPECT_EQ(plat::consoleColourSequence(c.attribute, buffer), c.sequence) << c.attribute;

  for (bool colours : {false, true}) {
    plat::forceConsoleColours(colours);
    testing::internal::CaptureStdout();
    plat::setConsoleTextAttribute(0x0A);
    plat::consoleWrite("text\n");
    plat::setConsoleTextAttribute(plat::kConsoleDefaultAttribute);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), colours ? "\x1b[92;40mtext\n\x1b[0m" : "text\n");
    EXPECT_EQ(plat::consoleTextAttribute(), plat::kConsoleDefaultAttribute);
  }
  // The forced setting would otherwise outlast this test.
  plat::resetConsoleColours();
}

}  // namespace
