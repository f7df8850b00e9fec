// Growable byte buffers: servlib::byte_buffer on the library's heap hooks, ByteBuffer on
// the program's allocator, and the unpacking of "slcb" records.
#pragma once
#include <cstdint>

namespace servlib {

struct byte_buffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;      // bytes in use
  std::uint32_t capacity = 0;  // bytes allocated

  // Uses the buffer as a bit set: grows it to (n + 8) / 8 bytes when shorter (capacity
  // that + 4, new bytes zero), then sets bit n % 8 of byte n / 8. Defined in core/file.
  static void set_bit(byte_buffer& b, std::uint32_t n);
};

// 1024 bytes from the allocate hook, size 0.
void byte_buffer_init(byte_buffer& b);
// Appends n bytes; when they do not fit, the capacity becomes size + n + 1024.
void byte_buffer_append(byte_buffer& b, const void* bytes, std::uint32_t n);
// Returns the storage through the free hook; the buffer is empty afterwards.
void byte_buffer_free(byte_buffer& b);

// Size of the "slcb" record header: tag, unpacked size U, packed size P.
constexpr std::uint32_t kSlcbHeaderSize = 12;
// Largest expansion of zlib data: U above this many bytes per packed byte is refused.
constexpr std::uint32_t kZlibMaxExpansion = 1032;

// Unpacks an "slcb" record ("slcb", u32 U, u32 P little-endian, then P bytes of zlib
// data) into out (size U). Refused, with out.size = 0 and false: a record shorter than
// its header, a wrong tag, P larger than the bytes that follow the header, U larger
// than P can expand to, damaged zlib data, and data that unpacks to other than U bytes.
bool unpack_slcb(const std::uint8_t* packed, std::uint32_t packedSize, byte_buffer& out);

}  // namespace servlib

// Byte buffer on the program's allocator; grows to max(2 x capacity, 1024, needed) and
// takes the block's real size as its capacity.
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  void append(const void* bytes, int n);
  std::uint8_t* data() noexcept { return m_data; }
  const std::uint8_t* data() const noexcept { return m_data; }
  int size() const noexcept { return m_used; }
  int capacity() const noexcept { return m_capacity; }
  void clear() noexcept { m_used = 0; }

 private:
  std::uint8_t* m_data = nullptr;
  std::int32_t m_used = 0;
  std::int32_t m_capacity = 0;
};
