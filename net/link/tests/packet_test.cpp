/*
 * Pins down the wire format of messages byte by byte, without a socket. Frames built by
 * PacketWriter are compared with literal bytes, PacketReader is run over the writer's output and
 * over hand-made frames, and takeFrame cuts frames off a byte stream that may end in the middle of
 * one. A frame starts with a little-endian 16-bit length that counts its own 4-byte header, then a
 * 16-bit id; a string is a 16-bit count that includes the closing zero, then its bytes. The last
 * test checks the table from message ids to names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/link/message_ids.h"
#include "net/link/packet.h"

namespace {

std::vector<uint8_t> bytesOf(const PacketWriter& w) {
  return std::vector<uint8_t>(w.start(), w.start() + w.length());
}

TEST(PacketWriter, FrameExample) {
  PacketWriter w(0);
  // The length is 4 for the header, 2 + 2 for "a" and 2 + 3 for "bc", 13 or 0x0D in all. Each
  // count is one more than the text because the zero is counted.
  w.writeUtf8("a").writeUtf8("bc");
  const std::vector<uint8_t> expected = {0x0D, 0x00, 0x00, 0x00, 0x02, 0x00, 0x61,
                                         0x00, 0x03, 0x00, 0x62, 0x63, 0x00};
  EXPECT_EQ(bytesOf(w), expected);
  EXPECT_FALSE(w.failed());
}

TEST(PacketWriter, ValuesAreLittleEndianAndLengthFollows) {
  PacketWriter w(CQ_AUTH);
  // The payload takes 1 + 2 + 4 + 8 + 4 + 1 = 20 bytes with no padding between values, so the
  // header says 24.
  w.putU8(0xAB).putU16(0x1234).putU32(0xDEADBEEF).putI64(-2).putF32(1.0f).putFlag(true);
  const std::vector<uint8_t> expected = {
      24, 0, 5, 0,                                     // header
      0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE,        // u8, u16, u32
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // i64 -2
      0x00, 0x00, 0x80, 0x3F,                          // 1.0f
      0x01};
  EXPECT_EQ(bytesOf(w), expected);
  PacketWriter empty(SQ_CLOSE_NOW);
  EXPECT_EQ(bytesOf(empty), (std::vector<uint8_t>{4, 0, 34, 0}));
}

TEST(PacketWriter, NarrowTextEndsAtItsFirstZero) {
  PacketWriter w(1);
  // The explicit size 5 carries the inner zero and "cd" as far as the writer; built from the bare
  // literal, the view would already end at "ab" and the cut would go untested.
  w.writeUtf8(std::string_view("ab\0cd", 5)).writeNarrow(TString<char>("xyz")).writeUtf8("");
  const std::vector<uint8_t> expected = {18, 0, 1, 0, 3, 0, 'a', 'b', 0,
                                         4, 0, 'x', 'y', 'z', 0, 1, 0, 0};
  EXPECT_EQ(bytesOf(w), expected);
}

TEST(PacketWriter, OverflowFailsTheMessage) {
  PacketWriter w(7);
  // Together with the 4-byte header this leaves exactly one byte free. The putU16 below therefore
  // fails without writing half a value, and the later putU8 is refused although its byte would
  // still fit.
  std::vector<uint8_t> big(PacketWriter::kRoom - 4 - 1, 0x11);
  w.putBytes(big.data(), big.size());
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.length(), PacketWriter::kRoom - 1);
  w.putU16(1);  // one byte too many
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.length(), PacketWriter::kRoom - 1);
  w.putU8(1);  // a failed writer stays failed
  EXPECT_TRUE(w.failed());

  PacketWriter s(7);
  std::string text(3000, 'x');
  // A string that does not fit leaves nothing behind, not even its count: the length stays at the
  // bare header.
  s.writeUtf8(text);
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.length(), 4);
}

// UTF-16 text written by the writer and read back by the reader.
TEST(PacketStrings, Utf16RoundTrip) {
  struct Case {
    std::u16string in;
    std::vector<uint8_t> utf8;
    std::u16string back;
  } cases[] = {
      {u"", {}, u""},
      {u"Hi", {'H', 'i'}, u"Hi"},
      {u"\u041f\u0440\u0438", {0xD0, 0x9F, 0xD1, 0x80, 0xD0, 0xB8}, u"\u041f\u0440\u0438"},
      {u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},  // outside the BMP
      {std::u16string(1, char16_t(0xD800)), {0xEF, 0xBF, 0xBD}, u"\uFFFD"},  // lone high
      {std::u16string{u'a', char16_t(0xDC00), u'b'}, {'a', 0xEF, 0xBF, 0xBD, 'b'}, u"a\uFFFDb"},
  };
  for (const Case& c : cases) {
    PacketWriter w(2);
    w.writeWideString(c.in);
    // The high byte of the count can be a fixed 0 because these texts are short: "Hi" gives 3, 0,
    // 'H', 'i', 0. A lone surrogate is written as the three bytes of U+FFFD, so for those cases
    // the text read back differs from the input.
    std::vector<uint8_t> expected = {uint8_t(c.utf8.size() + 1), 0};
    expected.insert(expected.end(), c.utf8.begin(), c.utf8.end());
    expected.push_back(0);
    std::vector<uint8_t> got = bytesOf(w);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()), expected);
    PacketReader r(w.start(), w.length());
    EXPECT_EQ(r.readString(), c.back);
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.failed());
  }
  // writeString stops at the first 0 unit.
  PacketWriter w(2);
  w.writeString(u"ab\0cd");
  EXPECT_EQ(w.length(), 4 + 2 + 3);
}

// Builds a frame without PacketWriter, so the payload can hold strings the writer would not
// produce. A payload of 4 bytes with id 9 gets the header 8, 0, 9, 0. The total must stay within
// 16 bits.
std::vector<uint8_t> frameOf(uint16_t id, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {uint8_t(4 + payload.size()), uint8_t((4 + payload.size()) >> 8),
                            uint8_t(id), uint8_t(id >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

TEST(PacketReader, StringCountsAndBounds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    std::u16string text;
    size_t consumed;
    bool failed;
  } cases[] = {
      {"count 1 is the empty string", {1, 0, 0, 9}, u"", 3, false},
      {"count 0 moves past the count only", {0, 0, 9}, u"", 2, false},
      {"count beyond the frame", {200, 0, 'a', 'b'}, u"", 4, true},
      {"huge count", {0xFF, 0xFF, 'a'}, u"", 3, true},
      {"count cut in half", {5}, u"", 1, true},
      {"final byte not checked", {3, 0, 'o', 'k', 'X'}, u"ok", 5, false},
      {"bad UTF-8 gives U+FFFD", {3, 0, 0xC3, 'x', 0}, u"\uFFFDx", 5, false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> f = frameOf(9, c.payload);
    PacketReader r(f.data(), f.size());
    EXPECT_EQ(r.readString(), c.text) << c.what;
    // Consumed bytes are counted from behind the header. A string that fails uses up the rest of
    // the frame: count 200 with two bytes left ends at 4, and half a count ends at 1.
    EXPECT_EQ(size_t(r.cursor() - (r.begin() + 4)), c.consumed) << c.what;
    EXPECT_EQ(r.failed(), c.failed) << c.what;
    // The wide-text form reads the same bytes into a TString.
    PacketReader w(f.data(), f.size());
    // The old content shows that a read replaces the text even when it fails or finds an empty
    // string.
    TString<char16_t> wide(u"stale");
    w.readWString(wide);
    EXPECT_EQ(std::u16string(wide.c_str(), size_t(wide.length())), c.text) << c.what;
    EXPECT_EQ(w.cursor(), r.cursor()) << c.what;
    EXPECT_EQ(w.failed(), c.failed) << c.what;
  }
}

TEST(PacketReader, ReadsPastTheEndGiveZerosAndFail) {
  const std::vector<uint8_t> f = frameOf(77, {0x01, 0x02, 0x03, 0x04, 0x05});
  PacketReader r(f.data(), f.size());
  EXPECT_EQ(r.id(), 77);
  EXPECT_EQ(r.getU32(), 0x04030201u);
  EXPECT_FALSE(r.failed());
  // Too few bytes for the value: the read gives 0 and also drops the remaining byte, which is why
  // the reader is at its end afterwards.
  EXPECT_EQ(r.getU16(), 0);  // one byte left
  EXPECT_TRUE(r.failed());
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(r.getU8(), 0);
  EXPECT_EQ(r.getF32(), 0.0f);
  uint8_t out[3] = {9, 9, 9};
  // A failed block read clears the whole output, so the caller does not see the old nines.
  EXPECT_FALSE(r.getBytes(out, 3));
  EXPECT_EQ(out[0] | out[1] | out[2], 0);

  // Three bytes cannot hold a header, so the reader has failed before its first read.
  PacketReader tooShort(f.data(), 3);
  EXPECT_TRUE(tooShort.failed());
  EXPECT_EQ(tooShort.getU8(), 0);
}

TEST(FrameTaking, WholeFramesOnly) {
  PacketWriter a(SA_MESSAGE);
  a.writeUtf8("first");
  PacketWriter b(SA_WARNING);
  b.putU32(7);
  std::vector<uint8_t> stream = bytesOf(a);
  const std::vector<uint8_t> second = bytesOf(b);
  // These 3 bytes hold the complete length, 8, but only half of the id. takeFrame must leave them
  // where they are until the rest comes.
  stream.insert(stream.end(), second.begin(), second.begin() + 3);  // 3 bytes of the next

  const uint8_t* read = stream.data();
  const uint8_t* write = stream.data() + stream.size();
  PacketReader r;
  ASSERT_EQ(takeFrame(read, write, r), FrameStatus::Frame);
  EXPECT_EQ(r.id(), SA_MESSAGE);
  EXPECT_EQ(r.readUtf8(), "first");
  EXPECT_EQ(takeFrame(read, write, r), FrameStatus::Incomplete);
  EXPECT_EQ(write - read, 3);
  // The rest arrives.
  stream.insert(stream.end(), second.begin() + 3, second.end());
  // The insert may have moved the vector's storage, so both pointers are taken anew; the second
  // frame starts where the first one ended.
  read = stream.data() + a.length();
  write = stream.data() + stream.size();
  ASSERT_EQ(takeFrame(read, write, r), FrameStatus::Frame);
  EXPECT_EQ(r.getU32(), 7u);
  EXPECT_EQ(read, write);

  // A length beyond the data waits; a length below 4 is corrupt.
  const uint8_t longer[] = {0x00, 0x01, 1, 0, 0, 0};
  // The length bytes 0x00, 0x01 mean 256, while only 6 bytes are there.
  read = longer;
  EXPECT_EQ(takeFrame(read, longer + sizeof longer, r), FrameStatus::Incomplete);
  for (uint8_t len = 0; len < 4; ++len) {
    const uint8_t bad[] = {len, 0, 1, 0, 0, 0};
    read = bad;
    EXPECT_EQ(takeFrame(read, bad + sizeof bad, r), FrameStatus::Corrupt) << int(len);
    // A corrupt frame is not skipped: the read position stays on it.
    EXPECT_EQ(read, bad);
  }
}

TEST(MessageIds, TableAndDoubleNames) {
  const MessageNameTable& t = initMessageNames();
  EXPECT_EQ(t.size(), 341u);
  // There are 27 more assignments than entries because some ids have two names and the table keeps
  // one: 5 is both CQ_AUTH and SQ_AUTH, and is listed as SQ_AUTH.
  EXPECT_EQ(messageNameAssignments(), 368);
  struct Case {
    uint16_t id;
    const char* name;
  } cases[] = {
      {5, "SQ_AUTH"},          {16, "SQ_CH_LOADCHAR"}, {18, "SA_CH_LOADCHAR"},
      {37, "SQ_LOGIN_CLOSE"},  {1000, "LAST_PACKET_FROM_CLIENT_IN_GAME"},
      {10028, "SA_SET_MAX_ONLINE"}, {65535, "WC_LOCATIONINFO"}, {0, "CQ_PLACE_INFO"},
      {245, "CA_CONFIRM_TELEPORT"}, {20135, "LC_CAN_ADD_BET"}, {220, "CQ_TOTORO_UPDATE_BANNER"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(messageName(c.id), nullptr) << c.id;
    EXPECT_STREQ(messageName(c.id), c.name) << c.id;
  }
  // Ids without a name give null, even right beside a named one, as 246 after 245.
  for (uint16_t none : {10, 246, 999, 1017, 20131}) EXPECT_EQ(messageName(none), nullptr) << none;
  // Both names of a doubly assigned id are usable constants.
  static_assert(CQ_AUTH == 5 && SQ_AUTH == 5);
  static_assert(CQ_SELECT_CHAR == SQ_CH_LOADCHAR && SA_SELECT_CHAR == SQ_SELECT_CHAR);
  static_assert(END_CLIENT_GAME_RANGE_PROT == LAST_PACKET_FROM_CLIENT_IN_GAME);
  static_assert(kGameRangeFirst == 36 && kGameRangeLast == 1000);
  static_assert(BEGIN_PROTECT_GAME_RANGE_PROT == 33 && LAST_PACKET_TO_CLIENT_IN_GAME == 10000);
  // Building it again gives the same table.
  EXPECT_EQ(initMessageNames().size(), 341u);
}

}  // namespace
