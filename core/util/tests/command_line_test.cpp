/*
 * Checks which argument GetCommandLineSwitch picks and what text it returns. The fixture saves the
 * command line and puts it back, because the tests replace it for the whole process.
 */
#include "core/util/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace {

class CommandLine : public testing::Test {
 protected:
  CommandLine() : saved_(plat::commandLine()) {}
  ~CommandLine() override { plat::setCommandLine(saved_); }
  std::u16string saved_;
};

// The value is the rest of the matching argument when there is any, as in -userbob; otherwise it
// is the next argument, even one that looks like a switch. With no argument left it is an empty
// string, while null means no match.
TEST_F(CommandLine, SwitchValues) {
  struct Case {
    const char16_t* line;
    const char* name;
    const char* value;  // null: no match
  } cases[] = {
      {u"game.exe -user bob", "user", "bob"},
      {u"game.exe /user bob", "user", "bob"},
      {u"game.exe -userbob", "user", "bob"},
      {u"game.exe -username", "user", "name"},
      {u"game.exe --user", "user", ""},
      {u"game.exe xuser bob", "user", nullptr},
      {u"game.exe user bob", "user", "bob"},  // a bare name matches too
      {u"game.exe -user -login host", "user", "-login"},
      {u"game.exe -a -login host -login other", "login", "host"},  // the first one counts
      {u"-user bob", "user", nullptr},  // the program name is never an argument
      {u"game.exe -x-user bob", "user", nullptr},
      {u"game.exe -user \"\u0418\u0432\"", "user", "\xC8\xE2"},  // ANSI text
      {u"game.exe", "user", nullptr},
  };
  for (const Case& c : cases) {
    plat::setCommandLine(c.line);
    const char* v = GetCommandLineSwitch(c.name);
    if (!c.value) {
      EXPECT_EQ(v, nullptr) << std::string(c.name);
    } else {
      ASSERT_NE(v, nullptr) << c.name;
      EXPECT_STREQ(v, c.value) << c.name;
    }
  }
}

// Both results are compared only after the second lookup, so a buffer shared between calls would
// fail here.
TEST_F(CommandLine, ValuesStayValidAfterTheLineChanges) {
  plat::setCommandLine(u"game.exe -user first");
  const char* first = GetCommandLineSwitch("user");
  plat::setCommandLine(u"game.exe -user second");
  const char* second = GetCommandLineSwitch("user");
  EXPECT_STREQ(first, "first");
  EXPECT_STREQ(second, "second");
}

}  // namespace
