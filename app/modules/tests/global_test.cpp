/*
 * Checks the paths global_c builds, using the real program folder of the test binary.
 */
#include "app/modules/global.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/path.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

std::string narrow(const servlib::wstring_c& s) { return plat::utf16ToUtf8(std::u16string(s.view())); }

TEST(GlobalPaths, ProgramFolderBecomesTheCurrentFolder) {
  const std::string before = plat::currentDirectory();
  const std::string program = plat::programDirectory();
  ASSERT_NE(before, program);  // tests run in a private working folder
  {
    global_c g;
    EXPECT_EQ(global_c::instance(), &g);
    EXPECT_EQ(plat::currentDirectory(), program);

    std::string folder = program;
    // The expected folder needs the library's backslash form: /opt/app becomes \opt\app, whose
    // parent below is \opt.
    for (char& c : folder)
      if (c == '/') c = '\\';
    EXPECT_EQ(narrow(g.data_folder()), folder + "\\data\\");

    const std::string parent = folder.substr(0, folder.rfind('\\'));
    EXPECT_EQ(narrow(g.second_root()), (parent.empty() ? std::string() : parent) + "\\sourcedata\\");
  }
  EXPECT_EQ(global_c::instance(), nullptr);
  // The current folder belongs to the whole process and ~global_c does not restore it, so later
  // tests would inherit the change.
  plat::setCurrentDirectory(before);
}

}  // namespace
