// The common file dialogs' request and answer through the replaceable handler.
#include "platform/filedialog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the dialog calls without a window: a handler set by answerWith stores the request in seen
// and returns a prepared answer. The handler captures the fixture, so TearDown has to remove it
// before the fixture is destroyed.
class FileDialogRecord : public testing::Test {
 protected:
  void SetUp() override {
    record.structSize = plat::kOpenFileNameSize;
    record.file = buffer;
    record.maxFile = 32;
    // Name and pattern alternate, each ended by a zero. The literal's own terminator adds the
    // second zero that closes the list.
    record.filter = u"Text\0*.txt\0All\0*.*\0";
    // Copies nine units without a terminator; the zeroed buffer supplies it.
    std::u16string(u"start.txt").copy(buffer, 9);
  }
  void TearDown() override { plat::setFileDialogHandler(nullptr); }
  void answerWith(plat::FileDialogAnswer answer) {
    plat::setFileDialogHandler([this, answer](const plat::FileDialogRequest& r) {
      seen = r;
      return answer;
    });
  }
  // Eight units longer than the record's maxFile, so a write past the stated end can be seen.
  char16_t buffer[40] = {};
  plat::OpenFileName record;
  plat::FileDialogRequest seen;
};

TEST_F(FileDialogRecord, TheDefaultHandlerCancelsAndTheAnswerIsWrittenAsTheSystemDialogWritesIt) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(plat::getOpenFileName(&record));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("start.txt"), std::string::npos);
  EXPECT_EQ(plat::commDlgExtendedError(), 0u) << "a cancel is no failure";

  answerWith({plat::FileDialogAnswer::OnePath, u"C:\\a.txt", {}});
  ASSERT_TRUE(plat::getSaveFileName(&record));
  EXPECT_TRUE(seen.save);
  EXPECT_EQ(seen.initialFile, u"start.txt");
  ASSERT_EQ(seen.filters.size(), 2u);
  EXPECT_EQ(seen.filters[1].second, u"*.*");
  // Eight units and a zero. The zero has to be written, since it lands on the last letter of the
  // old "start.txt".
  EXPECT_EQ(std::u16string(buffer, 9), std::u16string(u"C:\\a.txt\0", 9));

  record.flags = plat::OFN_ALLOWMULTISELECT | plat::OFN_EXPLORER;
  answerWith({plat::FileDialogAnswer::Several, u"C:\\d", {u"x", u"yz"}});
  ASSERT_TRUE(plat::getOpenFileName(&record));
  // Folder, then names, each with its zero, then one more zero to end the list: 5 + 2 + 3 + 1 = 11
  // units.
  EXPECT_EQ(std::u16string(buffer, 11), std::u16string(u"C:\\d\0x\0yz\0\0", 11));
}

TEST_F(FileDialogRecord, OnePathFitsWhenItAndItsZeroFillTheBuffer) {
  // 31 units and the closing zero make exactly the 32 allowed.
  const std::u16string path(31, u'p');
  answerWith({plat::FileDialogAnswer::OnePath, path, {}});
  buffer[32] = u'#';  // just past the 32 units the record names
  ASSERT_TRUE(plat::getOpenFileName(&record));
  EXPECT_EQ(plat::commDlgExtendedError(), 0u);
  EXPECT_EQ(std::u16string(buffer, 32), path + u'\0');
  EXPECT_EQ(buffer[32], u'#') << "nothing written past the buffer";
}

TEST_F(FileDialogRecord, AnswersThatDoNotFitOrAreNotAllowedFailWithoutWriting) {
  // One unit more than the longest path that fits: with its zero it would need 33.
  answerWith({plat::FileDialogAnswer::OnePath, std::u16string(32, u'p'), {}});
  EXPECT_FALSE(plat::getOpenFileName(&record));
  EXPECT_EQ(plat::commDlgExtendedError(), plat::FNERR_BUFFERTOOSMALL);
  EXPECT_EQ(std::u16string(buffer), u"start.txt");
  answerWith({plat::FileDialogAnswer::Several, u"C:\\d", {u"x", u"y"}});
  EXPECT_FALSE(plat::getOpenFileName(&record)) << "several names without multi-selection";
  EXPECT_EQ(plat::commDlgExtendedError(), plat::FNERR_INVALIDFILENAME);
  record.structSize = 76;
  EXPECT_FALSE(plat::getOpenFileName(&record));
  EXPECT_EQ(plat::commDlgExtendedError(), plat::CDERR_STRUCTSIZE);
}

}  // namespace
