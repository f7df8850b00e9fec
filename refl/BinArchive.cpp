/*
 * Writes values to, and reads them from, a little-endian binary stream that opens with a four-byte
 * magic number. A named value becomes a node: a two-byte hash of its name, a size field of 1, 3 or
 * 5 bytes, then the payload; an unnamed value is its bare payload. The writer reserves the size
 * field on opening a node and settles it on closing, so nodes must close innermost first. The
 * reader keeps a stack of blocks, looks names up in the top one and pushes the payload it finds.
 * Damage recorded by fail() stays set until the next successful open().
 */
#include "refl/BinArchive.h"

#include <charconv>
#include <cstring>

#include "core/memory/heap.h"
#include "platform/fs.h"
#include "refl/Assert.h"
#include "refl/DamagedInput.h"

namespace refl {
namespace {

// Stores the least significant byte first: 300 in two bytes becomes 2C 01. Higher bytes of v are
// dropped, so the caller picks a width that fits.
void putLe(char* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = char(v >> (8 * i));
}

std::uint32_t getLe(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t(p[i]) << (8 * i);
  return v;
}

bool named(const char* name) { return name && *name; }

// The size field for a payload of n bytes: 1, 3 or 5 bytes.
int sizeFieldBytes(std::uint32_t n) { return n < 254 ? 1 : n < 65536 ? 3 : 5; }

// The first byte is the size itself, up to 253, or a marker for the width that follows: 253 is FD,
// 254 is FE FE 00, and 65536 is FF 00 00 01 00. There must be room for sizeFieldBytes(n) bytes at
// p.
void encodeSize(char* p, std::uint32_t n) {
  if (n < 254) {
    p[0] = char(n);
  } else if (n < 65536) {
    p[0] = char(0xFE);
    putLe(p + 1, n, 2);
  } else {
    p[0] = char(0xFF);
    putLe(p + 1, n, 4);
  }
}

}  // namespace

// XORs the name's bytes in pairs, low byte first, with an odd last byte on its own: "abc" gives
// 0x6261 ^ 0x0063 = 0x6202. Names made of the same pairs in another order, such as "abcd" and
// "cdab", share a hash, and lookups compare only the hash, so the fields of one structure need
// names that hash differently. The hash is part of the stored data: changing it makes existing
// data unreadable.
std::uint16_t binNameHash(const char* name) {
  std::uint16_t hash = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  while (p[0]) {
    std::uint16_t word = p[0];
    if (p[1]) {
      word |= std::uint16_t(p[1] << 8);
      hash ^= word;
      p += 2;
    } else {
      hash ^= word;
      break;
    }
  }
  return hash;
}

// ---------------------------------------------------------------- writer

BinOArchive::BinOArchive() : Archive(OUTPUT | BINARY), stream_(128, true) {
  char magic[4];
  putLe(magic, kBinMagic, 4);
  stream_.write(magic, 4);
}

BinOArchive::~BinOArchive() = default;

// Leaves just the magic number, as the constructor does. Nodes still open are forgotten, so this
// must not come between an openNode() and its closeNode().
void BinOArchive::clear() {
  stream_.setPosition(0);
  blockSizeOffsets_.clear();
  char magic[4];
  putLe(magic, kBinMagic, 4);
  stream_.write(magic, 4);
}

bool BinOArchive::save(const char* fileName) {
  if (!fileName || !*fileName) return false;
  return plat::writeWholeFile(fileName, stream_.buffer(), stream_.position());
}

// True means that a node was opened and the caller owes one closeNode(); a null or empty name
// writes nothing and returns false. The placeholder is a guess at the final size field: three
// bytes for structures, containers and pointers, one for plain values and strings. Its offset is
// kept rather than an address because later writes may move the buffer.
bool BinOArchive::openNode(const char* name, bool isLong) {
  if (!named(name)) return false;
  char hash[2];
  putLe(hash, binNameHash(name), 2);
  stream_.write(hash, 2);
  std::uint32_t placeholder = isLong ? 3 : 1;
  blockSizeOffsets_.emplace_back(stream_.position(), placeholder);
  static const char kZeros[3] = {0, 0, 0};
  stream_.write(kZeros, placeholder);
  return true;
}

// Stores the payload's size in the shortest form, moving the payload when the size
// field needs fewer or more bytes than its placeholder. A short value that outgrows the
// one-byte size (a long string) thereby becomes a long node, which readers understand.
void BinOArchive::closeNode() {
  // A structure with 10 payload bytes needs a one-byte size, so its payload moves back two bytes;
  // a string payload of 300 bytes needs three and moves forward two. The offsets of enclosing
  // nodes lie before this one and stay valid.
  auto [offset, placeholder] = blockSizeOffsets_.back();
  blockSizeOffsets_.pop_back();
  std::uint32_t end = stream_.position();
  std::uint32_t n = end - offset - placeholder;
  std::uint32_t need = std::uint32_t(sizeFieldBytes(n));
  if (need < placeholder) {
    char* base = stream_.buffer();
    std::memmove(base + offset + need, base + offset + placeholder, n);
    stream_.setPosition(end - (placeholder - need));
  } else if (need > placeholder) {
    static const char kPad[4] = {0, 0, 0, 0};
    stream_.write(kPad, need - placeholder);  // may move the buffer
    char* base = stream_.buffer();
    std::memmove(base + offset + need, base + offset + placeholder, n);
  }
  // Comes after the move, because a grown size field covers the first bytes of the payload's old
  // place.
  encodeSize(stream_.buffer() + offset, n);
}

void BinOArchive::writeSize(std::uint32_t n) {
  char field[5];
  encodeSize(field, n);
  stream_.write(field, std::uint32_t(sizeFieldBytes(n)));
}

// The payload is sizeof(T) raw bytes with no type tag, so giving a field a type of another width
// changes the format.
template <class T>
bool BinOArchive::writeScalar(const T& value, const char* name) {
  bool node = openNode(name, false);
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // little-endian host
  stream_.write(bytes, sizeof(T));
  if (node) closeNode();
  return true;
}

bool BinOArchive::operator()(char& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(signed char& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(unsigned char& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(short& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(unsigned short& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(unsigned long long& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(long long& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(unsigned int& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(int& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(double& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(float& v, const char* n, const char*) { return writeScalar(v, n); }
bool BinOArchive::operator()(bool& v, const char* n, const char*) {
  return writeScalar(static_cast<unsigned char>(v ? 1 : 0), n);
}

// Writes up to the first zero character, plus a terminator. Text after an embedded zero is left
// out because the reader ends the string at the first zero; in an unnamed string the rest would be
// taken for the next value.
bool BinOArchive::operator()(std::string& value, const char* name, const char*) {
  bool node = openNode(name, false);
  stream_.write(value.c_str(), std::uint32_t(std::strlen(value.c_str())) + 1);
  if (node) closeNode();
  return true;
}

bool BinOArchive::operator()(std::u16string& value, const char* name, const char*) {
  bool node = openNode(name, false);
  std::size_t units = 0;
  while (units < value.size() && value[units] != 0) ++units;
  // Runs one step past the last unit to write the zero terminator.
  for (std::size_t i = 0; i <= units; ++i) {
    char unit[2];
    putLe(unit, i < units ? value[i] : 0, 2);
    stream_.write(unit, 2);
  }
  if (node) closeNode();
  return true;
}

bool BinOArchive::operator()(const Serializer& ser, const char* name, const char*) {
  bool node = openNode(name, true);
  ser(*this);
  if (node) closeNode();
  return true;
}

// The payload is the count followed by the elements. In a named container each element is a node
// named by its decimal index, "0", "1" and so on; in an unnamed one the elements are bare. The
// reader makes the same choice from the name it is given, so both sides must pass a name or
// neither.
bool BinOArchive::operator()(ContainerSerializationInterface& ser, const char* name, const char*) {
  bool node = openNode(name, true);
  std::size_t count = ser.size();
  writeSize(std::uint32_t(count));
  // The serializer starts on the first element, so the loop transfers before it advances and must
  // not be entered for an empty container.
  if (count != 0) {
    int index = 0;
    do {
      char elementName[16] = "";
      if (node) *std::to_chars(elementName, elementName + 15, index++).ptr = 0;
      ser(*this, elementName, "");
    } while (ser.next());
  }
  if (node) closeNode();
  return true;
}

// An object is stored as its zero-terminated type name with its fields directly after it, and null
// as an empty type name, a single zero byte. The two checks only report; writing goes on after a
// failed one.
bool BinOArchive::operator()(PointerSerializationInterface& ptr, const char* name, const char*) {
  REFL_CHECK_TEXT("refl::BinOArchive::operator ()",
                  ptr.baseType().registered() && "Writing type with unregistered base",
                  ptr.baseType().name().c_str());
  REFL_CHECK_AS("refl::BinOArchive::operator ()", !ptr.get() || ptr.type().registered(),
                "!ptr.get() || ptr.type().registered() && \"Writing unregistered type\"",
                ptr.type().name().c_str());
  bool node = openNode(name, true);
  if (ptr.get()) {
    std::string typeName = ptr.type().name();
    stream_.write(typeName.c_str(), std::uint32_t(std::strlen(typeName.c_str())) + 1);
    ptr.serializer()(*this);
  } else {
    stream_.write('\0');
  }
  if (node) closeNode();
  return true;
}

// ---------------------------------------------------------------- reader

BinIArchive::Block::Found BinIArchive::Block::get(std::uint16_t hash, Block& found,
                                                  const std::uint8_t** header) {
  // Searches the nodes as a ring starting at curr_, and a hit leaves curr_ just past the found
  // node. Fields read in the order they were written thus match at the first node tried. With
  // nodes a, b, c, reading a and then c skips b and wraps to the start; reading b then passes a
  // and finds it. A miss goes round once and ends where the search started.
  if (begin_ == end_) return Found::No;
  complex_ = true;
  if (curr_ >= end_) {  // bare reads consumed the block before this lookup
    curr_ = begin_;
    wrappedAtEnd_ = true;
  }
  const std::uint8_t* start = curr_;
  const bool startWrapped = wrappedAtEnd_;
  bool wrapped = false;
  for (;;) {
    const std::uint8_t* p = curr_;
    const std::uint8_t* nodeStart = p;
    if (end_ - p < 3) return Found::Damaged;
    std::uint16_t stored = std::uint16_t(getLe(p, 2));
    std::uint8_t s = p[2];
    p += 3;
    std::uint32_t n = s;
    if (s == 0xFE) {
      if (end_ - p < 2) return Found::Damaged;
      n = getLe(p, 2);
      p += 2;
    } else if (s == 0xFF) {
      if (end_ - p < 4) return Found::Damaged;
      n = getLe(p, 4);
      p += 4;
    }
    // Compares the size with the bytes left instead of forming p + n first, which could point
    // outside the data. After this check curr_ cannot pass end_.
    if (n > std::size_t(end_ - p)) return Found::Damaged;
    const std::uint8_t* payload = p;
    curr_ = p + n;
    // The flag tells a position that went back to begin_ after the last node from one that never
    // left begin_; curr_ is the same in both cases.
    wrappedAtEnd_ = curr_ == end_;
    if (wrappedAtEnd_) curr_ = begin_;
    if (stored == hash) {
      found = Block{payload, payload + n, payload, false};
      if (header) *header = nodeStart;
      return Found::Yes;
    }
    if (curr_ == start) {
      wrappedAtEnd_ = startWrapped;
      return Found::No;
    }
    if (curr_ == begin_) {
      // A second wrap: the search began inside a node, off the chain of nodes.
      if (wrapped) {
        curr_ = start;
        wrappedAtEnd_ = startWrapped;
        return Found::No;
      }
      wrapped = true;
    }
  }
}

BinIArchive::BinIArchive() : Archive(INPUT | BINARY) {}

BinIArchive::~BinIArchive() { close(); }

// Borrows the bytes: the blocks point into data, which must outlive the reading. Null, short or
// wrongly marked input is refused before anything changes. The first block is everything after the
// magic number, and closeNode() never pops it.
bool BinIArchive::open(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (!bytes || size < 4 || getLe(bytes, 4) != kBinMagic) return false;
  blocks_.clear();
  damaged_ = false;
  nesting_ = 0;
  tooDeep_ = false;
  blocks_.push_back(Block{bytes + 4, bytes + size, bytes + 4, false});
  return true;
}

// Keeps its own copy of the file, which close() releases; bytes passed straight to open() stay the
// caller's. An empty file counts as a failure, just as an unreadable one does.
bool BinIArchive::load(const char* fileName) {
  close();
  std::vector<std::uint8_t> bytes;
  if (!fileName || !plat::readWholeFile(fileName, bytes) || bytes.empty()) return false;
  loadedData_ = static_cast<std::uint8_t*>(MemAlloc(bytes.size()));
  if (!loadedData_) return false;
  std::memcpy(loadedData_, bytes.data(), bytes.size());
  if (open(loadedData_, bytes.size())) return true;
  close();
  return false;
}

void BinIArchive::close() {
  if (!loadedData_) return;
  // The blocks point into the freed bytes: forget them too, so that a read after a
  // failed load finds nothing instead of freed memory.
  MemFree(loadedData_);
  loadedData_ = nullptr;
  blocks_.clear();
}

// Counts one nesting level for as long as the object lives. With nesting_ at 1023 the level is
// entered; at 1024 it is refused and recorded as damage, and the destructor then takes nothing
// back.
BinIArchive::Level::Level(BinIArchive& ar) : ar_(ar) {
  if (ar_.nesting_ >= kArchiveMaxNesting) {
    ar_.fail("refl::BinIArchive::operator ()", kArchiveTooDeep);
    ar_.tooDeep_ = true;
    return;
  }
  ++ar_.nesting_;
  entered_ = true;
}

BinIArchive::Level::~Level() {
  if (entered_) --ar_.nesting_;
}

void BinIArchive::fail(const char* where, const char* what) {
  if (!damaged_) reportDamagedInput(where, what);
  damaged_ = true;
}

// On a hit the payload becomes the current block and the caller must pop it with closeNode(). A
// missing name is no error: it is only counted in misses_, which the container reader uses to
// notice the end of bare elements.
bool BinIArchive::openNode(const char* name) {
  Block found;
  const std::uint8_t* header = nullptr;
  switch (currentBlock().get(binNameHash(name), found, &header)) {
    case Block::Found::Yes:
      // Only lookups in the block that holds the container's elements matter here, not those
      // inside nested nodes. A header before floor_ lies in bytes that precede the current
      // element.
      if (blocks_.size() - 1 == floorBlock_ && header < floor_) rewound_ = true;
      blocks_.push_back(found);
      return true;
    case Block::Found::Damaged:
      fail("refl::BinIArchive::Block::get", "curr_ < end_");
      return false;
    case Block::Found::No:
      break;
  }
  ++misses_;
  return false;
}

// Pops the block whatever the check finds, so that opens and closes stay paired. A failed check
// costs only this value: it is reported but does not set damaged_. Callers pass false after a
// failed read, to avoid a second report, and for structures, whose unread fields are skipped.
bool BinIArchive::closeNode(bool check) {
  bool ok = true;
  if (check && !currentBlock().validToClose()) {
    reportDamagedInput("refl::BinIArchive::closeNode", "!check || currentBlock().validToClose()");
    ok = false;
  }
  if (blocks_.size() > 1) blocks_.pop_back();
  return ok;
}

// A bare read that fails leaves no way to tell where the next value starts, so it damages the
// whole input. Inside a node the size field already gives the end, so one value is lost and
// reading goes on at the next node.
void BinIArchive::readFailed(bool damaging, const char* where, const char* what) {
  if (damaging) {
    fail(where, what);
  } else {
    reportDamagedInput(where, what);
  }
}

// Copies all n bytes or none: on failure both out and curr_ are as before.
bool BinIArchive::readBytes(void* out, std::size_t n, bool damaging) {
  Block& b = currentBlock();
  if (b.curr_ > b.end_ || std::size_t(b.end_ - b.curr_) < n) {
    readFailed(damaging, "refl::BinIArchive::Block::read", "curr_ + size <= end_");
    return false;
  }
  std::memcpy(out, b.curr_, n);
  b.curr_ += n;
  b.wrappedAtEnd_ = false;
  return true;
}

// Inverse of encodeSize(): 2C reads as 44, and FE 2C 01 as 300.
bool BinIArchive::readSize(std::uint32_t& n) {
  std::uint8_t first;
  if (!readBytes(&first, 1)) return false;
  if (first < 254) {
    n = first;
    return true;
  }
  std::uint8_t more[4] = {};
  int bytes = first == 0xFE ? 2 : 4;
  if (!readBytes(more, std::size_t(bytes))) return false;
  n = getLe(more, bytes);
  return true;
}

// The search for the terminator stops at the block's end, so a string cannot run on into the next
// node. The terminator is consumed too, so an empty string still takes one byte.
bool BinIArchive::readString(std::string& out, bool damaging) {
  Block& b = currentBlock();
  const void* nul = b.curr_ < b.end_ ? std::memchr(b.curr_, 0, std::size_t(b.end_ - b.curr_)) : nullptr;
  if (!nul) {
    readFailed(damaging, "refl::BinIArchive::Block::read", "curr_ + strlen(curr_) < end_");
    return false;
  }
  const auto* z = static_cast<const std::uint8_t*>(nul);
  out.assign(reinterpret_cast<const char*>(b.curr_), std::size_t(z - b.curr_));
  b.curr_ = z + 1;
  b.wrappedAtEnd_ = false;
  return true;
}

// Steps by whole units, so two zero bytes that straddle a unit boundary do not end the text: 61 00
// 00 61 is the units 0x0061 and 0x6100. Each unit is built from single bytes, so the data needs no
// alignment.
bool BinIArchive::readWide(std::u16string& out, bool damaging) {
  Block& b = currentBlock();
  for (const std::uint8_t* p = b.curr_; b.end_ - p >= 2; p += 2) {
    if (p[0] == 0 && p[1] == 0) {
      out.resize(std::size_t(p - b.curr_) / 2);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = char16_t(getLe(b.curr_ + 2 * i, 2));
      b.curr_ = p + 2;
      b.wrappedAtEnd_ = false;
      return true;
    }
  }
  readFailed(damaging, "refl::BinIArchive::Block::read",
             "curr_ + sizeof(wchar_t) * wcslen((wchar_t*)curr_) < end_");
  return false;
}

// Reads into a temporary and assigns last, so a failed read leaves value untouched. A four-byte
// int read from a two-byte node fails in readBytes() and yields false, while the fields after it
// can still be read.
template <class T>
bool BinIArchive::readScalar(T& value, const char* name) {
  if (!usable()) return false;
  const bool node = named(name);
  if (node && !openNode(name)) return false;
  T tmp;
  bool ok = readBytes(&tmp, sizeof(T), !node);
  // closeNode() stands first so that it runs even after a failed read; the other way round, the
  // block would stay on the stack and later names would be looked up in it.
  if (node) ok = closeNode(ok) && ok;
  if (ok) value = tmp;
  return ok;
}

bool BinIArchive::operator()(char& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(signed char& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(unsigned char& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(short& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(unsigned short& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(unsigned long long& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(long long& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(unsigned int& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(int& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(double& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(float& v, const char* n, const char*) { return readScalar(v, n); }
bool BinIArchive::operator()(bool& v, const char* n, const char*) {
  // A C++ bool holds only 0 or 1: any non-zero byte reads as true.
  unsigned char byte = v ? 1 : 0;
  if (!readScalar(byte, n)) return false;
  v = byte != 0;
  return true;
}

bool BinIArchive::operator()(std::string& value, const char* name, const char*) {
  if (!usable()) return false;
  const bool node = named(name);
  if (node && !openNode(name)) return false;
  std::string tmp;
  bool ok = readString(tmp, !node);
  if (node) ok = closeNode(ok) && ok;
  if (ok) value = std::move(tmp);
  return ok;
}

bool BinIArchive::operator()(std::u16string& value, const char* name, const char*) {
  if (!usable()) return false;
  const bool node = named(name);
  if (node && !openNode(name)) return false;
  std::u16string tmp;
  bool ok = readWide(tmp, !node);
  if (node) ok = closeNode(ok) && ok;
  if (ok) value = std::move(tmp);
  return ok;
}

// True means undamaged input, not that every field was found: the result of ser is not examined,
// and a field with no node keeps its value. The fields of an unnamed structure are looked up in
// the enclosing block.
bool BinIArchive::operator()(const Serializer& ser, const char* name, const char*) {
  if (!usable()) return false;
  const bool node = named(name);
  if (node && !openNode(name)) return false;
  const Level level(*this);
  if (!level.entered()) {
    if (node) closeNode(false);
    return false;
  }
  ser(*this);
  if (node) closeNode(false);
  return !damaged_;
}

bool BinIArchive::operator()(ContainerSerializationInterface& ser, const char* name, const char*) {
  if (!usable()) return false;
  const bool node = named(name);
  if (node && !openNode(name)) return false;
  const Level level(*this);
  if (!level.entered()) {
    if (node) closeNode(false);
    return false;
  }
  std::uint32_t count = 0;
  if (!readSize(count)) {
    if (node) closeNode(false);
    return false;
  }
  // The count comes from the input: size the container only by what the remaining
  // bytes can hold (a named element takes at least three), then let it grow as elements
  // are really read.
  const Block& b = currentBlock();
  std::size_t remaining = std::size_t(b.end_ - b.curr_);
  std::size_t bound = node ? remaining / 3 : remaining;
  std::size_t index = 0;
  // With 30 bytes left and a stored count of 1000000, a named container starts with 10 slots and
  // an unnamed one with 30.
  ser.resize(count < bound ? count : bound);
  // Elements may hold containers that set a floor of their own, so the outer values are saved here
  // and put back after the loop.
  const std::size_t savedFloorBlock = floorBlock_;
  const std::uint8_t* const savedFloor = floor_;
  const bool savedRewound = rewound_;
  while (index < count) {
    char elementName[16] = "";
    if (node) {
      *std::to_chars(elementName, elementName + 15, index).ptr = 0;
      // Looks the element up on a copy of the block, so the real cursor stays put and the
      // element's own lookup finds the node again. Stopping here keeps ser from being called for
      // an element that is not there.
      Block probe = currentBlock();
      Block found;
      if (probe.get(binNameHash(elementName), found) != Block::Found::Yes) break;
    }
    const std::uint8_t* before = currentBlock().curr_;
    const unsigned missesBefore = misses_;
    // Marks where this element starts; openNode() sets rewound_ when it finds a field before this
    // mark.
    floorBlock_ = blocks_.size() - 1;
    floor_ = currentBlock().sequentialPosition();
    rewound_ = false;
    ser(*this, elementName, "");
    if (damaged_) break;
    // A bare element is really there only when its fields lie ahead of it: one whose
    // lookups missed without taking any bytes, or went back to earlier bytes, means the
    // data has ended.
    if (!node && (rewound_ || (currentBlock().curr_ == before && misses_ != missesBefore))) break;
    // Reached only by elements that passed the checks above, so index is the number really read. A
    // fixed-size container stops at its last slot even when the stored count is larger.
    ++index;
    if (!ser.next() && ser.isFixedSize()) break;
  }
  floorBlock_ = savedFloorBlock;
  floor_ = savedFloor;
  rewound_ = savedRewound;
  // If the count says 5 but only elements 0 to 2 are found, index ends at 3 and a growable
  // container is cut to three.
  if (!ser.isFixedSize() && ser.size() != index) ser.resize(index);
  if (node) return closeNode(!damaged_) && !damaged_;
  return !damaged_;
}

bool BinIArchive::operator()(PointerSerializationInterface& ptr, const char* name, const char*) {
  if (!usable()) return false;
  const bool node = named(name);
  if (node && !openNode(name)) return false;
  const Level level(*this);
  if (!level.entered()) {
    if (node) closeNode(false);
    return false;
  }
  std::string typeName;
  if (!readString(typeName, !node)) {
    if (node) closeNode(false);
    return false;
  }
  TypeID stored = typeName.empty() ? TypeID() : TypeID(typeName.c_str());
  if (!stored.isSet()) stored = TypeID();
  // An object that already has the stored type is kept and read in place, so fields missing from
  // the data keep their values. Any other object is dropped first, and a new one is then created
  // from the stored type; an empty stored name leaves the pointer null.
  if (ptr.get() && (!stored.isSet() || stored != ptr.type())) ptr.create(TypeID());
  if (stored.isSet() && !ptr.get()) ptr.create(stored);
  if (ptr.get()) ptr.serializer()(*this);
  // An object whose reading went too deep is dropped, as a list drops an element whose
  // reading failed: what was read then writes out as deep as it can be read back. So is
  // one at the deepest level whose reading broke off before its members: written out, its
  // structures and containers would lie one level past what any reader takes.
  if (tooDeep_ || (damaged_ && nesting_ >= kArchiveMaxNesting)) ptr.create(TypeID());
  bool ok = !damaged_;
  if (node) ok = closeNode(!damaged_) && ok;
  return ok;
}

}  // namespace refl
