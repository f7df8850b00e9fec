// A growable byte buffer: data, used bytes and capacity. Trees are written into it by
// appending; their nodes refer to each other by relative offsets, so growing (which may
// move the block) never invalidates them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteArena {
 public:
  ByteArena() = default;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;
  ~ByteArena();

  // Room for n more bytes at the end: when used + n exceeds the capacity, the block is
  // reallocated (contents kept) to max(2 x capacity, 1024, used + n) bytes and the
  // capacity becomes the usable size of the new block. Returns the old end; used grows
  // by n. The returned address is valid until the next alloc.
  std::uint8_t* alloc(std::size_t n);
  // Appends the bytes of a value.
  template <class T>
  std::size_t append(const T& value) {
    std::uint8_t* at = alloc(sizeof(T));
    std::memcpy(at, &value, sizeof(T));
    return std::size_t(at - m_data);
  }
  // Forgets the content; the block is kept.
  void clear() { m_used = 0; }
  // Frees the block.
  void release();

  std::uint8_t* data() { return m_data; }
  const std::uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_used; }
  std::size_t capacity() const { return m_capacity; }

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_used = 0;
  std::size_t m_capacity = 0;
};

// Unaligned-safe access to the 4-byte words of a tree buffer.
template <class T>
inline T ArenaRead(const std::uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}
template <class T>
inline void ArenaWrite(std::uint8_t* at, const T& v) {
  std::memcpy(at, &v, sizeof(T));
}
