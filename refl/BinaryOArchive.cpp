/*
 * Writes values as nested blocks into a memory stream that begins with the magic. A value goes
 * through openNode(), which leaves room for the size and writes tag and name, then its payload,
 * then closeNode(), which fills the size in. Structures, containers and pointers run the caller's
 * serializer between the two, so inner blocks land inside the outer one and blockSizeOffsets_
 * works as a stack of the open ones.
 */
#include "refl/BinaryOArchive.h"

#include <cstring>

#include "refl/Assert.h"

namespace refl {
namespace {

void putLe32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char(v >> (8 * i));
}

}  // namespace

BinaryOArchive::BinaryOArchive(bool edit) : Archive(OUTPUT | (edit ? EDIT : 0u)) { clear(); }

BinaryOArchive::~BinaryOArchive() = default;

// The constructor calls this too, so the stream exists before the first value is written. Pending
// size offsets are dropped because they refer to the old stream.
void BinaryOArchive::clear() {
  stream_ = new MemoryWriter(128, true);
  blockSizeOffsets_.clear();
  char magic[4];
  putLe32(magic, kBinaryMagic);
  stream_->write(magic, 4);
}

std::uint32_t BinaryOArchive::length() const {
  if (!stream_) {
    REFL_FAIL("refl::BinaryOArchive::length", "0 && \"stream_\"");
    return 0;
  }
  return stream_->position();
}

const char* BinaryOArchive::buffer() const {
  if (!stream_) {
    REFL_FAIL("refl::BinaryOArchive::buffer", "0 && \"stream_\"");
    return nullptr;
  }
  return stream_->buffer();
}

void BinaryOArchive::write(const char* text, std::size_t length) {
  REFL_CHECK_AS("refl::BinaryOArchive::write", length < 256,
                "length < 256 && \"Unable to write string longer than 255 chars\"", nullptr);
  // One byte holds the length, so longer text is cut: without this, 300 would be stored as 44 and
  // the bytes after those 44 would be misread.
  if (length > 255) length = 255;
  stream_->write(char(length));
  stream_->write(text, std::uint32_t(length));
}

// Every call needs a matching closeNode(). An offset is kept instead of an address, so it stays
// right if the buffer moves while the payload is written.
void BinaryOArchive::openNode(std::uint8_t tag, const char* name) {
  blockSizeOffsets_.push_back(stream_->position());
  static const char kZeros[4] = {0, 0, 0, 0};
  stream_->write(kZeros, 4);
  stream_->write(char(tag));
  write(name ? name : "", name ? std::strlen(name) : 0);
}

// The size counts the whole block, its own four bytes included: an int named "hp" at offset 4 ends
// at 4 + 4 + 1 + 1 + 2 + 4 = 16, so 12 is stored.
void BinaryOArchive::closeNode() {
  std::uint32_t offset = blockSizeOffsets_.back();
  blockSizeOffsets_.pop_back();
  putLe32(stream_->buffer() + offset, stream_->position() - offset);
}

template <class T>
bool BinaryOArchive::writeScalar(std::uint8_t tag, const T& value, const char* name) {
  openNode(tag, name);
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // little-endian host
  stream_->write(bytes, sizeof(T));
  closeNode();
  return true;
}

bool BinaryOArchive::operator()(bool& v, const char* n, const char*) {
  return writeScalar(kTagBool, static_cast<unsigned char>(v ? 1 : 0), n);
}
bool BinaryOArchive::operator()(unsigned char& v, const char* n, const char*) { return writeScalar(kTagUChar, v, n); }
bool BinaryOArchive::operator()(char& v, const char* n, const char*) { return writeScalar(kTagChar, v, n); }
bool BinaryOArchive::operator()(signed char& v, const char* n, const char*) { return writeScalar(kTagChar, v, n); }
bool BinaryOArchive::operator()(short& v, const char* n, const char*) { return writeScalar(kTagShort, v, n); }
bool BinaryOArchive::operator()(unsigned short& v, const char* n, const char*) { return writeScalar(kTagUShort, v, n); }
bool BinaryOArchive::operator()(int& v, const char* n, const char*) { return writeScalar(kTagInt, v, n); }
bool BinaryOArchive::operator()(unsigned int& v, const char* n, const char*) { return writeScalar(kTagUInt, v, n); }
bool BinaryOArchive::operator()(long long& v, const char* n, const char*) { return writeScalar(kTagLongLong, v, n); }
bool BinaryOArchive::operator()(unsigned long long& v, const char* n, const char*) { return writeScalar(kTagULongLong, v, n); }
bool BinaryOArchive::operator()(float& v, const char* n, const char*) { return writeScalar(kTagFloat, v, n); }
bool BinaryOArchive::operator()(double& v, const char* n, const char*) { return writeScalar(kTagDouble, v, n); }

// No length is written; the reader takes it from the block's size, so the text may exceed 255
// bytes.
bool BinaryOArchive::operator()(std::string& value, const char* name, const char*) {
  openNode(kTagString, name);
  stream_->write(value.data(), std::uint32_t(value.size()));
  closeNode();
  return true;
}

bool BinaryOArchive::operator()(const Serializer& ser, const char* name, const char*) {
  openNode(kTagStruct, name);
  write(ser.type().name());
  ser(*this);
  closeNode();
  return true;
}

bool BinaryOArchive::operator()(ContainerSerializationInterface& ser, const char* name, const char*) {
  std::size_t count = ser.size();
  std::string elementType = ser.elementType().name();
  openNode(kTagContainer, name);
  write(elementType);
  char countBytes[4];
  putLe32(countBytes, std::uint32_t(count));
  stream_->write(countBytes, 4);
  // The loop writes before it asks next(), so an empty container must be kept out or it would
  // write an element it does not have.
  if (count > 0) {
    do {
      ser(*this, "", "");
    } while (ser.next());
  }
  closeNode();
  return true;
}

bool BinaryOArchive::operator()(PointerSerializationInterface& ptr, const char* name, const char*) {
  openNode(kTagPointer, name);
  std::string baseName = ptr.baseType().name();
  REFL_CHECK_AS("refl::BinaryOArchive::operator ()", ptr.baseType().registered(),
                "_ptr.baseType().registered() && \"Writing type with unregistered base\"",
                baseName.c_str());
  // A null pointer is stored as an empty type name with no payload, which makes the reader drop
  // any object it holds.
  std::string typeName = ptr.get() ? ptr.type().name() : std::string();
  REFL_CHECK_AS("refl::BinaryOArchive::operator ()", !ptr.get() || ptr.type().registered(),
                "!_ptr.get() || _ptr.type().registered() && \"Writing unregistered type\"",
                typeName.c_str());
  write(baseName);
  write(typeName);
  // The fields go straight into the pointer's block, with no structure block around them.
  if (ptr.get()) ptr.serializer()(*this);
  closeNode();
  return true;
}

}  // namespace refl
