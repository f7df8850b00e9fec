// XML texts of the logic (the schema, rule programs) parsed from a private copy that the
// parser may change; a malformed text reports the parser's message and position.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <rapidxml/rapidxml.hpp>

struct XmlLoadStatus {
  bool ok = true;
  std::string message;  // the XML parser's message
  size_t offset = 0;    // where in the text it stopped
};

// The deepest nesting of elements a logic text may hold. The schema nests three levels
// and a rule program two; the parser recurses once per level on the caller's stack, so a
// text nested deeper is damaged input, refused before it is parsed.
inline constexpr size_t kXmlMaxNesting = 256;

// Where the first element nested deeper than `limit` levels opens (its "<"), reading the
// text as the parser does (comments, CDATA, declarations, processing instructions, the
// document type and quoted attribute values hold no elements); npos when none does. The
// walk stops where the parser would stop with an error, so the levels it counts are
// those the parser would enter.
size_t xmlNestingPastLimit(std::string_view text, size_t limit = kXmlMaxNesting);

// Copies the text into buffer and parses it into doc; false (with status filled) when
// the text nests deeper than kXmlMaxNesting or the parser rejects it.
inline bool parseXmlCopy(std::string_view text, std::vector<char>& buffer, rapidxml::xml_document<char>& doc,
                         XmlLoadStatus& status) {
  if (const size_t deep = xmlNestingPastLimit(text); deep != std::string_view::npos) {
    status.ok = false;
    status.message = "elements nested deeper than " + std::to_string(kXmlMaxNesting) + " levels";
    status.offset = deep;
    return false;
  }
  buffer.assign(text.begin(), text.end());
  buffer.push_back('\0');
  try {
    doc.parse<rapidxml::parse_default>(buffer.data());
  } catch (const rapidxml::parse_error& e) {
    status.ok = false;
    status.message = e.what();
    const char* where = e.where<char>();
    status.offset = where ? size_t(where - buffer.data()) : 0;
    return false;
  }
  return true;
}
