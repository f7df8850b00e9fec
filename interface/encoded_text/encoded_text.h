// The content of an edit box: an ordered array of elements, each a character or an
// object (a link with its text, value and payload, or an invisible colour marker), and
// the encoded text, the wide-string exchange form of such a content that chat lines and
// the message panel carry:
//   characters as themselves (U+0001 dropped);
//   per object U+0001, its text, U+0001, its value's four bytes least significant first
//   and its payload bytes as upper-case hexadecimal pairs, U+0001.
// Main thread only; the functions are pure apart from allocating object records.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An object of a content. An object with empty text and no payload is a colour marker:
// invisible, it sets the colour of the text after it. Any other object is a link.
struct EditObject {
  int width = 0;  // pixels: the advances of its text in the box's font
  std::u16string text;
  std::int32_t value = 0;  // an ARGB colour, or 0
  std::vector<std::uint8_t> payload;

  bool isMarker() const { return text.empty() && payload.empty(); }
  bool operator==(const EditObject& o) const { return text == o.text && value == o.value && payload == o.payload; }
};

// One element: a character holds its code unit in bits 16..31 with bit 0 set; an object
// element is the address of its record (bit 0 clear). The owner of the content owns the
// records.
using EditElement = std::uintptr_t;

constexpr EditElement CharElement(char16_t c) { return (EditElement(c) << 16) | 1u; }
constexpr bool IsCharElement(EditElement e) { return (e & 1u) != 0; }
constexpr char16_t CharOf(EditElement e) { return char16_t(e >> 16); }
inline EditObject* ObjectOf(EditElement e) { return reinterpret_cast<EditObject*>(e); }
inline EditElement ObjectElement(EditObject* o) { return reinterpret_cast<EditElement>(o); }

inline constexpr char16_t kObjectMark = u'\x0001';

// Frees the records of the object elements in [first, last).
void FreeEditObjects(const EditElement* first, const EditElement* last);

// The text of the elements: characters as themselves, objects as their texts.
std::u16string EditElementsText(const EditElement* first, const EditElement* last);

// The encoded length of the elements: one per character, and per object its text length
// + 2 x payload size + 11 (what the encoding writes, U+0001 characters included).
std::int64_t EncodedLength(const EditElement* first, const EditElement* last);

// Appends the encoded text of the elements to out.
void WriteEncodedText(const EditElement* first, const EditElement* last, std::u16string& out);

// Reads encoded text from its start, appending elements to out (new records, owned by
// the caller). An object needs both closing marks and at least 8 hexadecimal digits;
// the first malformed object stops the reading and the rest is dropped. The digits are
// read as HexToBytes reads them (no digit is refused); the first 8 give the value, the
// rest the payload, an odd last digit dropped. Returns the number of units read.
std::size_t ReadEncodedText(std::u16string_view text, std::vector<EditElement>& out);
