// The Bin archive: the compact binary form that travels in network messages and lives
// in data files (model and effect parameters, the colour chooser's state).
//
// Stream: the magic 0xB1A4C17F, then the root block. A value with a name is a node
// {u16 hash of the name, size (1, 3 or 5 bytes), payload}; a value without a name is its
// payload alone. Values carry no type tag: structures, containers and pointers hold their
// fields as nodes or bare values, containers start with their element count, and
// pointers with the class name and a zero byte. Named fields are found by hash with a
// wrap-around search, so they may come in any order.
//
// The reader faces hostile input: every read is bounds-checked, counts never size an
// allocation beyond what the remaining bytes can hold, and damaged input ends the
// reading with false results and one warning on standard error (DamagedInput.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "refl/Archive.h"
#include "refl/MemoryWriter.h"

namespace refl {

inline constexpr std::uint32_t kBinMagic = 0xB1A4C17Fu;

// XOR of the name's bytes taken in little-endian pairs (an odd length is completed
// with a zero byte).
std::uint16_t binNameHash(const char* name);

class BinOArchive : public Archive {
 public:
  BinOArchive();
  ~BinOArchive() override;

  // Drops everything written and starts again with the magic.
  void clear() override;
  bool save(const char* fileName);

  const char* buffer() const { return stream_.buffer(); }
  std::uint32_t length() const { return stream_.position(); }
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
  bool operator()(std::u16string& value, const char* name, const char* label) override;
  bool operator()(std::string& value, const char* name, const char* label) override;
  bool operator()(bool& value, const char* name, const char* label) override;

 private:
  bool openNode(const char* name, bool isLong);
  void closeNode();
  void writeSize(std::uint32_t n);
  template <class T>
  bool writeScalar(const T& value, const char* name);

  MemoryWriter stream_;
  // Offset of each open node's size field and the placeholder bytes it got.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blockSizeOffsets_;
};

class BinIArchive : public Archive {
 public:
  struct Block {
    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    const std::uint8_t* curr_ = nullptr;
    bool complex_ = false;
    // The last node found ended at the block's end and the position wrapped to the
    // start: reading in order has in fact reached the end.
    bool wrappedAtEnd_ = false;

    // Where reading in order stands: the end after such a wrap.
    const std::uint8_t* sequentialPosition() const { return wrappedAtEnd_ ? end_ : curr_; }
    bool validToClose() const { return complex_ || curr_ == end_; }
    enum class Found { No, Yes, Damaged };
    // Looks a node up by hash from the read position, wrapping once to the start;
    // header receives where the found node starts.
    Found get(std::uint16_t hash, Block& found, const std::uint8_t** header = nullptr);
  };

  BinIArchive();
  ~BinIArchive() override;

  // False, with nothing changed, unless the buffer begins with the magic. The buffer is
  // not copied and must outlive the reading.
  bool open(const void* data, std::size_t size);
  bool load(const char* fileName);
  void close() override;

  // Whether damaged input has ended the reading.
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
  bool operator()(std::u16string& value, const char* name, const char* label) override;
  bool operator()(std::string& value, const char* name, const char* label) override;
  bool operator()(bool& value, const char* name, const char* label) override;

 private:
  // One structure, container or pointer being read; past kArchiveMaxNesting of them it
  // fails the reading instead (entered() false).
  class Level {
   public:
    explicit Level(BinIArchive& ar);
    ~Level();
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    bool entered() const { return entered_; }

   private:
    BinIArchive& ar_;
    bool entered_ = false;
  };

  Block& currentBlock() { return blocks_.back(); }
  bool usable() const { return !damaged_ && !blocks_.empty(); }
  void fail(const char* where, const char* what);
  bool openNode(const char* name);
  bool closeNode(bool check);
  // Reads from the current block. A read that does not fit damages the input, except
  // inside a named value's own node (damaging false): there it means the node holds
  // another kind of value, which fails that one read and leaves the rest readable.
  bool readBytes(void* out, std::size_t n, bool damaging = true);
  bool readSize(std::uint32_t& n);
  bool readString(std::string& out, bool damaging = true);
  bool readWide(std::u16string& out, bool damaging = true);
  void readFailed(bool damaging, const char* where, const char* what);
  template <class T>
  bool readScalar(T& value, const char* name);

  std::vector<Block> blocks_;
  std::uint8_t* loadedData_ = nullptr;
  bool damaged_ = false;
  unsigned misses_ = 0;  // named lookups that found nothing
  std::size_t nesting_ = 0;  // structures, containers and pointers being read
  bool tooDeep_ = false;     // the damage was nesting past kArchiveMaxNesting
  // While a bare container reads an element: the block it lives in, where the element
  // began, and whether a lookup there went back before that point.
  std::size_t floorBlock_ = SIZE_MAX;
  const std::uint8_t* floor_ = nullptr;
  bool rewound_ = false;
};

}  // namespace refl
