// The Binary archive: the self-describing binary form (the property tree's clipboard and
// the editor dialog's snapshot).
//
// Stream: the magic 0xB1A4C17E, then one block per value: {u32 size of the whole block,
// u8 tag, u8 name length, name, type information (structures, containers and pointers
// only), payload}. Tags 0-11 are the scalar kinds, 253 a polymorphic pointer, 254 a
// container, 255 a structure. A reader walks the blocks without knowing the types and
// finds values by exact name and tag.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "refl/Archive.h"
#include "refl/MemoryWriter.h"

namespace refl {

inline constexpr std::uint32_t kBinaryMagic = 0xB1A4C17Eu;

enum BinaryTag : std::uint8_t {
  kTagBool = 0,
  kTagString = 1,
  kTagUChar = 2,
  kTagChar = 3,
  kTagShort = 4,
  kTagUShort = 5,
  kTagInt = 6,
  kTagUInt = 7,
  kTagLongLong = 8,
  kTagULongLong = 9,
  kTagFloat = 10,
  kTagDouble = 11,
  kTagPointer = 253,
  kTagContainer = 254,
  kTagStruct = 255,
};

class BinaryOArchive : public Archive {
 public:
  explicit BinaryOArchive(bool edit = false);
  ~BinaryOArchive() override;

  // Starts a new stream with the magic; the old one is released.
  void clear() override;
  // Bytes written so far (magic included) and where they start.
  std::uint32_t length() const;
  const char* buffer() const;
  std::string bytes() const { return std::string(buffer(), length()); }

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
  void openNode(std::uint8_t tag, const char* name);
  void closeNode();
  // One length byte, then at most 255 bytes of the text.
  void write(const char* text, std::size_t length);
  void write(const std::string& text) { write(text.data(), text.size()); }
  template <class T>
  bool writeScalar(std::uint8_t tag, const T& value, const char* name);

  SharedPtr<MemoryWriter> stream_;
  std::vector<std::uint32_t> blockSizeOffsets_;
};

}  // namespace refl
