#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace {

TEST(Clipboard, HoldsUtf16TextUntilReplacedOrCleared) {
  plat::clipboardClear();
  EXPECT_FALSE(plat::clipboardHasText());
  EXPECT_FALSE(plat::clipboardGetText().has_value());

  plat::clipboardSetText(u"line one\r\nПривет \U0001F600");
  EXPECT_TRUE(plat::clipboardHasText());
  EXPECT_EQ(plat::clipboardGetText(), u"line one\r\nПривет \U0001F600");  // kept as given

  plat::clipboardSetText(u"");  // empty text is still text
  EXPECT_EQ(plat::clipboardGetText(), u"");

  const std::u16string withNul(u"a\0b", 3);
  plat::clipboardSetText(withNul);
  EXPECT_EQ(plat::clipboardGetText(), withNul);

  plat::clipboardClear();
  EXPECT_FALSE(plat::clipboardGetText().has_value());
}

TEST(Clipboard, TextSetOnOneThreadIsReadOnAnother) {
  plat::Thread writer;
  writer.start([] { plat::clipboardSetText(u"from worker"); });
  writer.join();
  EXPECT_EQ(plat::clipboardGetText(), u"from worker");
  plat::clipboardClear();
}

}  // namespace
