// Frames and the cursors over them.
//
// A frame is a u16 total length (header included, 4..65535), a u16 message id and the
// payload. Payload values are little-endian integers and floats, flags as one byte, and
// strings as a u16 count N followed by N bytes: the UTF-8 text and its terminating 0.
//
// PacketWriter builds one frame in its own 2048-byte room; a write that does not fit
// fails the whole message (the link refuses a failed writer). PacketReader reads one
// received frame and never looks past its end: a read that does not fit yields zeros
// (or an empty string) and marks the reader failed.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/strings/tstring.h"

static_assert(std::endian::native == std::endian::little,
              "the wire is little-endian and values are copied as they are");

constexpr int kFrameHeaderSize = 4;

class PacketWriter {
 public:
  static constexpr int kRoom = 2048;

  explicit PacketWriter(uint16_t id);
  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;

  // A fixed-width value (integer, enum or float) stored little-endian.
  template <class T>
  PacketWriter& put(T value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    return putBytes(&value, sizeof value);
  }
  PacketWriter& putU8(uint8_t v) { return put(v); }
  PacketWriter& putU16(uint16_t v) { return put(v); }
  PacketWriter& putU32(uint32_t v) { return put(v); }
  PacketWriter& putU64(uint64_t v) { return put(v); }
  PacketWriter& putI8(int8_t v) { return put(v); }
  PacketWriter& putI16(int16_t v) { return put(v); }
  PacketWriter& putI32(int32_t v) { return put(v); }
  PacketWriter& putI64(int64_t v) { return put(v); }
  PacketWriter& putF32(float v) { return put(v); }
  PacketWriter& putFlag(bool v) { return put(uint8_t(v ? 1 : 0)); }
  PacketWriter& putBytes(const void* data, size_t n);

  // Strings: the u16 count (bytes + 1), the bytes, a 0 byte. Narrow texts are taken
  // as UTF-8 and end at their first 0 byte.
  PacketWriter& writeUtf8(const char* text);
  PacketWriter& writeUtf8(std::string_view text);
  PacketWriter& writeNarrow(const TString<char>& text);
  // UTF-16 text up to its first 0 unit, converted to UTF-8; a lone surrogate becomes
  // U+FFFD.
  PacketWriter& writeString(const char16_t* text);
  PacketWriter& writeWString(const TString<char16_t>& text);
  PacketWriter& writeWideString(const std::u16string& text);

  const uint8_t* start() const { return m_room; }
  uint8_t* cursor() { return m_cursor; }
  uint16_t length() const { return uint16_t(m_cursor - m_room); }
  uint16_t id() const;
  // True once a write did not fit; the message must not be sent.
  bool failed() const { return m_failed; }

 private:
  bool reserve(size_t n);

  uint8_t* m_cursor;
  bool m_failed = false;
  alignas(8) uint8_t m_room[kRoom];
};

class PacketReader {
 public:
  PacketReader() = default;
  // A reader over one whole frame of `size` bytes (its length field is not consulted).
  // A size below the header makes a failed reader with nothing to read.
  PacketReader(const uint8_t* frame, size_t size);

  uint16_t id() const { return m_id; }
  const uint8_t* begin() const { return m_begin; }
  const uint8_t* cursor() const { return m_cursor; }
  const uint8_t* end() const { return m_end; }
  size_t size() const { return size_t(m_end - m_begin); }
  size_t remaining() const { return size_t(m_end - m_cursor); }
  bool atEnd() const { return m_cursor == m_end; }
  // True once a read ran past the end of the frame.
  bool failed() const { return m_failed; }

  template <class T>
  T get() {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    T v{};
    if (!take(sizeof v)) return T{};
    std::memcpy(&v, m_cursor - sizeof v, sizeof v);
    return v;
  }
  uint8_t getU8() { return get<uint8_t>(); }
  uint16_t getU16() { return get<uint16_t>(); }
  uint32_t getU32() { return get<uint32_t>(); }
  uint64_t getU64() { return get<uint64_t>(); }
  int8_t getI8() { return get<int8_t>(); }
  int16_t getI16() { return get<int16_t>(); }
  int32_t getI32() { return get<int32_t>(); }
  int64_t getI64() { return get<int64_t>(); }
  float getF32() { return get<float>(); }
  bool getFlag() { return get<uint8_t>() != 0; }
  // Copies n bytes out; zeros and failure when fewer remain.
  bool getBytes(void* out, size_t n);
  // Moves the cursor n bytes on; to the end and failure when fewer remain.
  bool skip(size_t n);

  // A string as UTF-16. Count 1 is the empty string. A count of 0 (there is always a
  // 0 byte) reads as the empty string and moves past the count only. A count beyond
  // the frame yields the empty string, moves to the end and fails the reader.
  std::u16string readString();
  // The same string's bytes without its 0 byte, as they came.
  std::string readUtf8();
  // The same string into a wide text (counts 0 and 1 give the empty text).
  void readWString(TString<char16_t>& out);

 private:
  bool take(size_t n);
  bool stringBytes(std::string_view& out);

  const uint8_t* m_begin = nullptr;
  const uint8_t* m_cursor = nullptr;
  const uint8_t* m_end = nullptr;
  uint16_t m_id = 0;
  bool m_failed = false;
};

// Cutting frames out of received bytes [read, write).
enum class FrameStatus {
  Frame,       // a whole frame was taken; read moved past it
  Incomplete,  // fewer bytes than the header or the frame's length: wait for more
  Corrupt,     // a length field below 4 cannot describe a frame
};
FrameStatus takeFrame(const uint8_t*& read, const uint8_t* write, PacketReader& out);
