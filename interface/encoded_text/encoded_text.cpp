/*
 * Converts edit-box content, an array of tagged elements, to plain text and to and from the
 * encoded text. WriteEncodedText and ReadEncodedText mirror each other around the U+0001 marks,
 * EncodedLength sizes the result without building it, and FreeEditObjects releases the records
 * that reading allocates.
 */
#include "interface/encoded_text/encoded_text.h"

#include "interface/text/markup.h"

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void writeHexByte(std::uint8_t b, std::u16string& out) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

}  // namespace

// The elements keep the freed addresses, so the array must not be read as objects afterwards.
void FreeEditObjects(const EditElement* first, const EditElement* last) {
  for (const EditElement* e = first; e != last; ++e)
    if (!IsCharElement(*e)) delete ObjectOf(*e);
}

std::u16string EditElementsText(const EditElement* first, const EditElement* last) {
  std::u16string out;
  out.reserve(std::size_t(last - first));
  for (const EditElement* e = first; e != last; ++e) {
    if (IsCharElement(*e))
      out += CharOf(*e);
    else
      out += ObjectOf(*e)->text;
  }
  return out;
}

std::int64_t EncodedLength(const EditElement* first, const EditElement* last) {
  std::int64_t n = 0;
  for (const EditElement* e = first; e != last; ++e) {
    if (IsCharElement(*e)) {
      ++n;
    } else {
      const EditObject* o = ObjectOf(*e);
      // 11 is the three marks plus the value's 8 digits: text "sword" with 2 payload bytes gives 5
      // + 4 + 11 = 20.
      n += std::int64_t(o->text.size()) + 2 * std::int64_t(o->payload.size()) + 11;
    }
  }
  return n;
}

void WriteEncodedText(const EditElement* first, const EditElement* last, std::u16string& out) {
  for (const EditElement* e = first; e != last; ++e) {
    if (IsCharElement(*e)) {
      // A loose mark would be read back as the start of an object.
      if (CharOf(*e) != kObjectMark) out += CharOf(*e);
      continue;
    }
    const EditObject* o = ObjectOf(*e);
    out += kObjectMark;
    out += o->text;
    out += kObjectMark;
    const auto v = std::uint32_t(o->value);
    for (int shift = 0; shift < 32; shift += 8) writeHexByte(std::uint8_t(v >> shift), out);
    for (std::uint8_t b : o->payload) writeHexByte(b, out);
    out += kObjectMark;
  }
}

std::size_t ReadEncodedText(std::u16string_view text, std::vector<EditElement>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kObjectMark) {
      out.push_back(CharElement(text[i++]));
      continue;
    }
    const std::size_t textEnd = text.find(kObjectMark, i + 1);
    // Stopping leaves i on the opening mark, so the returned count ends just before the malformed
    // object.
    if (textEnd == std::u16string_view::npos) break;
    const std::size_t hexEnd = text.find(kObjectMark, textEnd + 1);
    if (hexEnd == std::u16string_view::npos) break;
    const std::size_t digits = hexEnd - textEnd - 1;
    // digits - 8 is unsigned below and would wrap for a shorter run; nothing is allocated yet, so
    // stopping here leaks no record.
    if (digits < 8) break;
    auto* o = new EditObject;
    o->text.assign(text.substr(i + 1, textEnd - i - 1));
    const char16_t* hex = text.data() + textEnd + 1;
    std::uint8_t value[4];
    HexToBytes(4, hex, value);
    o->value = std::int32_t(std::uint32_t(value[0]) | std::uint32_t(value[1]) << 8 | std::uint32_t(value[2]) << 16 |
                            std::uint32_t(value[3]) << 24);
    // 17 digits give (17 - 8) / 2 = 4 payload bytes.
    o->payload.resize((digits - 8) / 2);
    HexToBytes(int(o->payload.size()), hex + 8, o->payload.data());
    out.push_back(ObjectElement(o));
    i = hexEnd + 1;
  }
  return i;
}
