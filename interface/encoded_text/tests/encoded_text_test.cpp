/*
 * Checks the encoded text both ways: each table row is read into elements, compared through
 * Describe's readable form, written again and measured with EncodedLength. A second test builds a
 * content by hand to cover a U+0001 character element, which ReadEncodedText never produces. Owned
 * frees the object records when its scope ends.
 */
#include "interface/encoded_text/encoded_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Characters as themselves (U+0001 as "^"), objects as "[text|value|payload]" in hex.
std::string Describe(const std::vector<EditElement>& elements) {
  std::string out;
  for (EditElement e : elements) {
    if (IsCharElement(e)) {
      const char16_t c = CharOf(e);
      out += c == kObjectMark ? '^' : char(c);
      continue;
    }
    const EditObject* o = ObjectOf(e);
    char value[12];
    // Prints the value as a number, most significant digit first, so the encoded 44332211 shows as
    // 11223344.
    std::snprintf(value, sizeof value, "%08X", unsigned(o->value));
    out += "[" + std::string(o->text.begin(), o->text.end()) + "|" + value + "|";
    for (std::uint8_t b : o->payload) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", b);
      out += hex;
    }
    out += "]";
  }
  return out;
}

// Not to be copied: a copy would hold the same record addresses, and the second destructor would
// delete them again.
struct Owned {
  std::vector<EditElement> elements;
  ~Owned() { FreeEditObjects(elements.data(), elements.data() + elements.size()); }
};

TEST(EncodedTextTest, ReadingAndWritingTable) {
  struct Case {
    const char* name;
    std::u16string encoded;
    const char* elements;
    std::u16string written;  // the encoding of what was read
  };
  // Literals are split after \x0001 where a hexadecimal digit follows, because the escape takes
  // every such digit it meets.
  const Case cases[] = {
      {"link, payload and marker come back unchanged",
       u"ab\x0001sword\x0001" u"4433221101FE\x0001" u"c\x0001\x0001" u"0000FFFF\x0001" u"d",
       "ab[sword|11223344|01FE]c[|FFFF0000|]d",
       u"ab\x0001sword\x0001" u"4433221101FE\x0001" u"c\x0001\x0001" u"0000FFFF\x0001" u"d"},
      {"a link of 7 digits keeps the text before it",
       u"before\x0001x\x0001" u"1234567\x0001" u"after", "before", u"before"},
      {"no closing mark of the text", u"ab\x0001link", "ab", u"ab"},
      {"no closing mark of the digits", u"ab\x0001link\x0001" u"00000000", "ab", u"ab"},
      {"GG reads as HexToBytes reads it", u"\x0001t\x0001" u"00000000GG\x0001", "[t|00000000|F0]",
       u"\x0001t\x0001" u"00000000F0\x0001"},
      {"lower-case digits", u"\x0001t\x0001" u"ff000000ab\x0001", "[t|000000FF|AB]",
       u"\x0001t\x0001" u"FF000000AB\x0001"},
      {"17 digits: the odd last digit is dropped", u"\x0001t\x0001" u"11223344AABBCCDDE\x0001" u"z",
       "[t|44332211|AABBCCDD]z", u"\x0001t\x0001" u"11223344AABBCCDD\x0001" u"z"},
      {"empty text with a payload is a link", u"\x0001\x0001" u"0000000001\x0001", "[|00000000|01]",
       u"\x0001\x0001" u"0000000001\x0001"},
      {"an object after a malformed one is dropped too",
       u"a\x0001x\x0001" u"12\x0001" u"b\x0001y\x0001" u"00000000\x0001", "a", u"a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop because ReadEncodedText appends: each row needs an empty list.
    Owned read;
    ReadEncodedText(c.encoded, read.elements);
    EXPECT_EQ(Describe(read.elements), c.elements);
    std::u16string written;
    WriteEncodedText(read.elements.data(), read.elements.data() + read.elements.size(), written);
    EXPECT_EQ(written, c.written);
    // Equality holds because the reader turns no mark into a character element; with one, the
    // length would exceed what is written.
    EXPECT_EQ(EncodedLength(read.elements.data(), read.elements.data() + read.elements.size()),
              std::int64_t(written.size()));
  }
}

TEST(EncodedTextTest, ObjectMarkCharacterIsDroppedOnWriting) {
  Owned content;
  content.elements = {CharElement(u'a'), CharElement(kObjectMark), CharElement(u'b')};
  auto* link = new EditObject{0, u"xy", -1, {0x7F}};
  content.elements.push_back(ObjectElement(link));
  const EditElement* first = content.elements.data();
  const EditElement* last = first + content.elements.size();
  std::u16string written;
  WriteEncodedText(first, last, written);
  // 17 units: 2 characters, then 3 marks, 2 of text, 8 digits for the value -1 and 2 of payload.
  EXPECT_EQ(written, u"ab\x0001xy\x0001" u"FFFFFFFF7F\x0001");
  // The length counts what a content holds, the mark character included.
  EXPECT_EQ(EncodedLength(first, last), 3 + 2 + 2 + 11);
  // Unlike the encoding, the plain text keeps the mark character, and it leaves out value and
  // payload.
  EXPECT_EQ(EditElementsText(first, last), std::u16string(u"a\x0001" u"bxy"));
}

}  // namespace
