/*
 * Checks the clipboard's two kinds of content, UTF-16 text and memory blocks under registered
 * formats. Text is set and read directly, while blocks can be set and read only between
 * openClipboard and closeClipboard. The content belongs to the process, not to a test or thread,
 * so the first test clears it before checking that it is empty.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>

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
  // This holds only if the optional has a value: "no text" would compare unequal to an empty
  // string.
  EXPECT_EQ(plat::clipboardGetText(), u"");

  // The length is given because a string built from the pointer alone would end at the NUL.
  const std::u16string withNul(u"a\0b", 3);
  plat::clipboardSetText(withNul);
  EXPECT_EQ(plat::clipboardGetText(), withNul);

  plat::clipboardClear();
  EXPECT_FALSE(plat::clipboardGetText().has_value());
}

TEST(Clipboard, TextSetOnOneThreadIsReadOnAnother) {
  plat::Thread writer;
  writer.start([] { plat::clipboardSetText(u"from worker"); });
  // The join makes sure the worker's text is set before it is read here.
  writer.join();
  EXPECT_EQ(plat::clipboardGetText(), u"from worker");
  plat::clipboardClear();
}

}  // namespace

namespace {

TEST(ClipboardFormats, RegisteredBlocksStayBesideOtherFormats) {
  const uint32_t format = plat::registerClipboardFormat(u"test.Format0");
  ASSERT_NE(format, 0u);
  EXPECT_EQ(plat::registerClipboardFormat(u"test.Format0"), format);  // same name, same id
  EXPECT_NE(plat::registerClipboardFormat(u"test.Format1"), format);
  EXPECT_EQ(plat::registerClipboardFormat(u""), 0u);

  plat::clipboardSetText(u"kept");
  // Without an open clipboard nothing is set or read, and the caller keeps the block.
  plat::GlobalHandle block = plat::globalAlloc(plat::GMEM_ZEROINIT, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(plat::globalSize(block), 4u);
  EXPECT_EQ(std::memcmp(plat::globalLock(block), "\0\0\0\0", 4), 0);  // zeroed
  std::memcpy(plat::globalLock(block), "abcd", 4);
  // One unlock for each of the two globalLock calls above.
  plat::globalUnlock(block);
  plat::globalUnlock(block);
  EXPECT_EQ(plat::setClipboardData(format, block), nullptr);
  EXPECT_EQ(plat::getClipboardData(format), nullptr);

  ASSERT_TRUE(plat::openClipboard(nullptr));
  EXPECT_FALSE(plat::openClipboard(nullptr));  // held until closed
  // Format 0 is what registering an empty name returns. The refusal leaves the block with the
  // caller, so it can be passed again on the next line.
  EXPECT_EQ(plat::setClipboardData(0, block), nullptr);
  // On success the block belongs to the clipboard, so the test never frees it; getClipboardData
  // hands back the same handle, not a copy.
  EXPECT_EQ(plat::setClipboardData(format, block), block);
  plat::GlobalHandle got = plat::getClipboardData(format);
  ASSERT_EQ(got, block);
  EXPECT_EQ(std::memcmp(plat::globalLock(got), "abcd", 4), 0);
  plat::globalUnlock(got);
  // A new block of the same format replaces the old one (which the clipboard frees).
  plat::GlobalHandle second = plat::globalAlloc(plat::GMEM_FIXED, 2);
  // From here on `block` must not be used.
  EXPECT_EQ(plat::setClipboardData(format, second), second);
  EXPECT_EQ(plat::getClipboardData(format), second);
  EXPECT_TRUE(plat::closeClipboard());
  EXPECT_FALSE(plat::closeClipboard());

  EXPECT_EQ(plat::getClipboardData(format), nullptr);  // closed
  EXPECT_EQ(plat::clipboardGetText(), u"kept");        // the text format stays
  ASSERT_TRUE(plat::openClipboard(nullptr));
  // Opening does not empty the clipboard: the block set before the close is still there.
  EXPECT_EQ(plat::getClipboardData(format), second);
  // A registered format with no block set gives null.
  EXPECT_EQ(plat::getClipboardData(plat::registerClipboardFormat(u"test.Format1")), nullptr);
  EXPECT_TRUE(plat::closeClipboard());

  // A null result from globalFree means success, here for a block of zero bytes.
  EXPECT_EQ(plat::globalFree(plat::globalAlloc(0, 0)), nullptr);
  EXPECT_EQ(plat::globalLock(nullptr), nullptr);
  EXPECT_EQ(plat::globalSize(nullptr), 0u);
}

}  // namespace
