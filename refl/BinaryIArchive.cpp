/*
 * Reads back a stream of nested, size-prefixed blocks by looking values up by name and tag. open()
 * checks the magic and pushes the root block; a lookup then moves pos_ just past a matching
 * block's header and sets nodeStart_ and nodeEnd_ for the typed readers. Structures, containers
 * and pointers push a Block, let the caller's serializer look up values inside it, and
 * closeStruct() pops it. The first damage sets damaged_, after which lookups fail until the next
 * open().
 */
#include "refl/BinaryIArchive.h"

#include <cstring>

#include "refl/DamagedInput.h"

namespace refl {
namespace {

std::uint32_t getLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// size, tag and name length
constexpr std::size_t kHeaderBytes = 6;

}  // namespace

BinaryIArchive::BinaryIArchive(bool edit) : Archive(INPUT | (edit ? EDIT : 0u)) {}

BinaryIArchive::~BinaryIArchive() = default;

// Also resets the state of an earlier reading. On failure blocks_ stays empty, so later lookups
// return false without a warning. A buffer holding just the four magic bytes opens with an empty
// root block.
bool BinaryIArchive::open(const void* data, std::size_t size) {
  data_ = static_cast<const std::uint8_t*>(data);
  size_ = data_ ? size : 0;
  end_ = data_ ? data_ + size : nullptr;
  pos_ = data_;
  blocks_.clear();
  damaged_ = false;
  tooDeep_ = false;
  if (!data_ || size < 4 || getLe32(data_) != kBinaryMagic) return false;
  pos_ = data_ + 4;
  blocks_.push_back(Block{data_, data_ + 4, end_});
  return true;
}

// Leaves damaged_ as it was, so damaged() still answers for the finished reading; open() resets
// it.
void BinaryIArchive::close() {
  data_ = end_ = pos_ = nullptr;
  size_ = 0;
  blocks_.clear();
}

void BinaryIArchive::fail(const char* where, const char* what) {
  if (!damaged_) reportDamagedInput(where, what);
  damaged_ = true;
}

// Walks the sibling blocks from pos_, jumping by each stored size, until the name matches or the
// walk is back at its start. Values read in the order they were written are found at the first
// step. When nothing is found, pos_ is back where the search began.
BinaryIArchive::Found BinaryIArchive::scan(std::uint8_t tag, const char* name,
                                           std::size_t nameLength) {
  const Block& b = blocks_.back();
  if (b.begin == b.end) return Found::No;
  if (pos_ < b.begin || pos_ >= b.end) pos_ = b.begin;
  const std::uint8_t* start = pos_;
  bool wrapped = false;
  for (;;) {
    const std::uint8_t* node = pos_;
    if (b.end - node < 4) {
      fail("refl::BinaryIArchive::readNodeHeader", "0 && \"read(&blockSize)\"");
      return Found::Damaged;
    }
    std::uint32_t size = getLe32(node);
    // The minimum of six bytes keeps the tag and name length inside the block and makes the walk
    // move forward; a size of 0 could hold it on one node for ever.
    if (size < kHeaderBytes || size > std::size_t(b.end - node)) {
      fail("refl::BinaryIArchive::readNodeHeader",
           "blockSize >= 4 && blockSize <= (unsigned int)(lastBlockSize)");
      return Found::Damaged;
    }
    const std::uint8_t* nodeEnd = node + size;
    std::uint8_t storedTag = node[4];
    std::size_t storedLength = node[5];
    if (kHeaderBytes + storedLength > size) {
      fail("refl::BinaryIArchive::readNodeHeader", "0 && \"read(name)\"");
      return Found::Damaged;
    }
    if (storedLength == nameLength && std::memcmp(node + kHeaderBytes, name, nameLength) == 0) {
      // The first block with the name decides: a different tag counts as not found, without
      // searching on for a later block of the same name.
      if (storedTag != tag) {
        pos_ = start;
        return Found::No;
      }
      pos_ = node + kHeaderBytes + storedLength;
      nodeStart_ = node;
      nodeEnd_ = nodeEnd;
      return Found::Yes;
    }
    pos_ = nodeEnd == b.end ? b.begin : nodeEnd;
    if (pos_ == start) return Found::No;
    if (pos_ == b.begin) {
      // A second wrap: the search began off the chain of blocks.
      if (wrapped) {
        pos_ = start;
        return Found::No;
      }
      wrapped = true;
    }
  }
}

bool BinaryIArchive::findNode(std::uint8_t tag, const char* name) {
  if (!usable()) return false;
  const char* n = name ? name : "";
  return scan(tag, n, std::strlen(n)) == Found::Yes;
}

// Bounded by the found node, not the enclosing block, so a short payload cannot run into the next
// value. On failure pos_ stays put.
bool BinaryIArchive::read(void* out, std::size_t n) {
  if (pos_ > nodeEnd_ || std::size_t(nodeEnd_ - pos_) < n) return false;
  std::memcpy(out, pos_, n);
  pos_ += n;
  return true;
}

// A missing length byte is left for the caller to report; a length past the node is reported here,
// and the caller's own fail() then prints nothing.
bool BinaryIArchive::read(std::string& text) {
  std::uint8_t length;
  if (!read(&length, 1)) return false;
  if (std::size_t(nodeEnd_ - pos_) < length) {
    fail("refl::BinaryIArchive::read", "0 && \"pos_ + len <= end_\"");
    return false;
  }
  text.assign(reinterpret_cast<const char*>(pos_), length);
  pos_ += length;
  return true;
}

template <class T>
bool BinaryIArchive::readScalar(std::uint8_t tag, T& value, const char* name) {
  if (!findNode(tag, name)) return false;
  T tmp;
  if (!read(&tmp, sizeof(T))) {
    fail("refl::BinaryIArchive::operator ()", "0 && \"read(&value)\"");
    return false;
  }
  // Skips payload bytes beyond sizeof(T), so the next search starts on a block boundary.
  pos_ = nodeEnd_;
  value = tmp;
  return true;
}

bool BinaryIArchive::operator()(bool& v, const char* n, const char*) {
  if (!findNode(kTagBool, n)) return false;
  std::uint8_t byte;
  if (!read(&byte, 1)) {
    fail("refl::BinaryIArchive::operator ()", "0 && \"read(&byteValue)\"");
    return false;
  }
  pos_ = nodeEnd_;
  v = byte != 0;
  return true;
}
bool BinaryIArchive::operator()(unsigned char& v, const char* n, const char*) { return readScalar(kTagUChar, v, n); }
bool BinaryIArchive::operator()(char& v, const char* n, const char*) { return readScalar(kTagChar, v, n); }
bool BinaryIArchive::operator()(signed char& v, const char* n, const char*) { return readScalar(kTagChar, v, n); }
bool BinaryIArchive::operator()(short& v, const char* n, const char*) { return readScalar(kTagShort, v, n); }
bool BinaryIArchive::operator()(unsigned short& v, const char* n, const char*) { return readScalar(kTagUShort, v, n); }
bool BinaryIArchive::operator()(int& v, const char* n, const char*) { return readScalar(kTagInt, v, n); }
bool BinaryIArchive::operator()(unsigned int& v, const char* n, const char*) { return readScalar(kTagUInt, v, n); }
bool BinaryIArchive::operator()(long long& v, const char* n, const char*) { return readScalar(kTagLongLong, v, n); }
bool BinaryIArchive::operator()(unsigned long long& v, const char* n, const char*) { return readScalar(kTagULongLong, v, n); }
bool BinaryIArchive::operator()(float& v, const char* n, const char*) { return readScalar(kTagFloat, v, n); }
bool BinaryIArchive::operator()(double& v, const char* n, const char*) { return readScalar(kTagDouble, v, n); }

bool BinaryIArchive::operator()(std::string& value, const char* name, const char*) {
  if (!findNode(kTagString, name)) return false;
  // The text has no length of its own: it fills the rest of the node. A node of size 11 named "a"
  // has 6 + 1 header bytes, leaving 4 for the text.
  value.assign(reinterpret_cast<const char*>(pos_), std::size_t(nodeEnd_ - pos_));
  pos_ = nodeEnd_;
  return true;
}

bool BinaryIArchive::tooDeep(const char* where) {
  // blocks_ counts the root too, so a new level is refused once kArchiveMaxNesting levels are open
  // below it.
  if (blocks_.size() <= kArchiveMaxNesting) return false;
  fail(where, kArchiveTooDeep);
  tooDeep_ = true;
  return true;
}

void BinaryIArchive::closeStruct() {
  if (blocks_.empty()) return;
  // Copied because pop_back() destroys the original. Moving to the end skips whatever the
  // serializer did not read.
  Block block = blocks_.back();
  blocks_.pop_back();
  pos_ = block.end;
  if (getLe32(block.start) != std::uint32_t(block.end - block.start))
    fail("refl::BinaryIArchive::closeStruct",
         "*((unsigned int*)pullPosition_) == block.end - block.start");
}

bool BinaryIArchive::operator()(const Serializer& ser, const char* name, const char*) {
  if (!usable()) return false;
  if (!findNode(kTagStruct, name)) return false;
  if (tooDeep("refl::BinaryIArchive::openStruct")) return false;
  std::string typeName;
  if (!read(typeName)) {
    fail("refl::BinaryIArchive::openStruct", "0 && \"read(typeName)\"");
    return false;
  }
  // Saved in blocks_ because lookups inside the structure overwrite nodeStart_ and nodeEnd_. The
  // stored type name is read only to step over it.
  blocks_.push_back(Block{nodeStart_, pos_, nodeEnd_});
  ser(*this);
  closeStruct();
  return !damaged_;
}

bool BinaryIArchive::operator()(ContainerSerializationInterface& ser, const char* name, const char*) {
  if (!findNode(kTagContainer, name)) return false;
  if (tooDeep("refl::BinaryIArchive::openContainer")) return false;
  std::string elementType;
  if (!read(elementType)) {
    fail("refl::BinaryIArchive::openContainer", "0 && \"read(_typeName)\"");
    return false;
  }
  std::uint8_t countBytes[4];
  if (!read(countBytes, 4)) {
    fail("refl::BinaryIArchive::openContainer", "0 && \"read(_size)\"");
    return false;
  }
  std::uint32_t count = getLe32(countBytes);
  blocks_.push_back(Block{nodeStart_, pos_, nodeEnd_});
  if (count >= 1024u * 1024u) {
    // Refused, but the block itself is sound: it is skipped whole and the values after
    // it are still read.
    reportDamagedInput("refl::BinaryIArchive::operator ()", "0 && \"size < 1024 * 1024\"");
    closeStruct();
    return false;
  }
  // The count comes from the input: size the container only by the elements its bytes
  // can hold (every element is a block of six bytes at least), then let it grow as
  // elements are really read.
  std::size_t bound = std::size_t(blocks_.back().end - pos_) / kHeaderBytes;
  std::size_t index = 0;
  // With 600 bytes left and a count of 1000000, the container starts with 100 elements.
  ser.resize(count < bound ? count : bound);
  while (index < count && !damaged_) {
    // With two elements stored and a count of 3, the third call starts at the block's end, wraps
    // and reads the first element again; pos_ then lies before its old place and the loop stops
    // with index 2.
    const std::uint8_t* before = pos_;
    ser(*this, "", "");
    // No further element block: the search found nothing or wrapped back to the first.
    if (damaged_ || pos_ <= before) break;
    ++index;
    if (!ser.next() && ser.isFixedSize()) break;
  }
  if (!ser.isFixedSize() && ser.size() != index) ser.resize(index);
  closeStruct();
  return !damaged_;
}

bool BinaryIArchive::operator()(PointerSerializationInterface& ptr, const char* name, const char*) {
  if (!findNode(kTagPointer, name)) return false;
  if (tooDeep("refl::BinaryIArchive::openPointer")) return false;
  std::string baseName, typeName;
  if (!read(baseName)) {
    fail("refl::BinaryIArchive::openPointer", "0 && \"read(_baseType)\"");
    return false;
  }
  if (!read(typeName)) {
    fail("refl::BinaryIArchive::openPointer", "0 && \"read(_type)\"");
    return false;
  }
  blocks_.push_back(Block{nodeStart_, pos_, nodeEnd_});
  TypeID stored = typeName.empty() ? TypeID() : TypeID(typeName.c_str());
  if (!stored.isSet()) stored = TypeID();
  // An object of the stored type is kept and read in place; one of another type is dropped first,
  // as is any object when the stored type is empty.
  if (ptr.get() && (!stored.isSet() || stored != ptr.type())) ptr.create(TypeID());
  if (stored.isSet() && !ptr.get()) ptr.create(stored);
  // If no object could be created, closeStruct() passes over its fields.
  if (ptr.get()) ptr.serializer()(*this);
  // An object whose reading went too deep is dropped, as a list drops an element whose
  // reading failed: what was read then writes out as deep as it can be read back.
  if (tooDeep_) ptr.create(TypeID());
  closeStruct();
  return !damaged_;
}

}  // namespace refl
