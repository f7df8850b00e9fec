// Reader of the Binary archive (see BinaryOArchive.h for the layout).
//
// Values are found by exact name and tag, searching from the read position and wrapping
// once to the start of the enclosing block. The buffer stays the caller's. Every read
// is bounds-checked against the block that holds it; damaged input ends the reading
// with false results and one warning on standard error (DamagedInput.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "refl/Archive.h"
#include "refl/BinaryOArchive.h"

namespace refl {

class BinaryIArchive : public Archive {
 public:
  struct Block {
    const std::uint8_t* start;  // the block's size field
    const std::uint8_t* begin;  // after its header and type information
    const std::uint8_t* end;    // start + the stored size
  };

  explicit BinaryIArchive(bool edit = false);
  ~BinaryIArchive() override;

  // False unless the buffer begins with the magic. The buffer must outlive the reading.
  bool open(const void* data, std::size_t size);
  // Forgets the buffer.
  void close() override;
  bool damaged() const { return damaged_; }

  using Archive::operator();
  bool operator()(PointerSerializationInterface& ptr, const char* name, const char* label) override;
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

 private:
  enum class Found { No, Yes, Damaged };
  bool usable() const { return !damaged_ && !blocks_.empty(); }
  void fail(const char* where, const char* what);
  // Looks the value up; on success pos_ is just after its header and nodeStart_ and
  // nodeEnd_ bound it.
  bool findNode(std::uint8_t tag, const char* name);
  Found scan(std::uint8_t tag, const char* name, std::size_t nameLength);
  // One length byte and that many bytes, within the found node.
  bool read(std::string& text);
  bool read(void* out, std::size_t n);
  void closeStruct();
  // True (the reading failed) when a value found now would open a level past
  // kArchiveMaxNesting.
  bool tooDeep(const char* where);
  template <class T>
  bool readScalar(std::uint8_t tag, T& value, const char* name);

  const std::uint8_t* data_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::size_t size_ = 0;
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* nodeStart_ = nullptr;
  const std::uint8_t* nodeEnd_ = nullptr;
  std::vector<Block> blocks_;
  bool damaged_ = false;
  bool tooDeep_ = false;  // the damage was nesting past kArchiveMaxNesting
};

}  // namespace refl
