// TextOArchive: writes objects as indented text.
//
// One entry per line, ended by CR LF; one TAB per enclosing block; "name = value" for
// named entries and the value alone for unnamed ones (container elements, the parts of
// a polymorphic pointer). Structures are "{ ... }", containers "[ ... ]"; a block
// whose text fits the width is folded onto one line. The whole text is built in memory
// and written to the file once by save().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "refl/Archive.h"
#include "refl/MemoryWriter.h"

namespace refl {

class TextOArchive : public Archive {
 public:
  struct Level {
    std::uint32_t startPosition;
    int indentCount;
  };

  explicit TextOArchive(int textWidth = 80, const char* header = nullptr);
  ~TextOArchive() override;

  using Archive::operator();
  bool operator()(ContainerSerializationInterface& ser, const char* name, const char* label) override;
  bool operator()(const Serializer& ser, const char* name, const char* label) override;
  bool operator()(char& value, const char* name, const char* label) override;
  bool operator()(signed char& value, const char* name, const char* label) override;
  bool operator()(unsigned char& value, const char* name, const char* label) override;
  bool operator()(short& value, const char* name, const char* label) override;
  bool operator()(unsigned short& value, const char* name, const char* label) override;
  bool operator()(unsigned long long& value, const char* name, const char* label) override;
  bool operator()(long long& value, const char* name, const char* label) override;
  bool operator()(unsigned int& value, const char* name, const char* label) override;
  bool operator()(int& value, const char* name, const char* label) override;
  bool operator()(double& value, const char* name, const char* label) override;
  bool operator()(float& value, const char* name, const char* label) override;
  bool operator()(std::string& value, const char* name, const char* label) override;
  bool operator()(bool& value, const char* name, const char* label) override;

  // Closes the root and writes the text to the file in one piece; once per archive.
  bool save(const char* fileName);

  // The text written so far (zero-terminated) and its length.
  const char* c_str() const { return buffer_ ? buffer_->c_str() : ""; }
  std::uint32_t length() const { return buffer_ ? buffer_->position() : 0; }
  std::string str() const { return std::string(c_str(), length()); }

 private:
  void writeIndent();
  void openEntry(const char* name);
  void writeName(const char* name);
  void writeEscaped(const char* data, std::size_t n);
  void endLine() { buffer_->write("\r\n", 2); }
  template <class T>
  bool writeNumber(T value, const char* name);
  template <class Body>
  void writeBlock(const char* name, bool container, Body&& body);
  bool joinLinesIfPossible();

  std::vector<Level> stack_;
  SharedPtr<MemoryWriter> buffer_;
  const char* header_;
  int textWidth_;
};

// Rewrites [start, end) in place dropping TAB and CR and turning LF into a space;
// returns the new end.
char* joinLines(char* start, char* end);

}  // namespace refl
