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

// Copies the text into buffer and parses it into doc; false (with status filled) when
// the parser rejects it.
inline bool parseXmlCopy(std::string_view text, std::vector<char>& buffer, rapidxml::xml_document<char>& doc,
                         XmlLoadStatus& status) {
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
