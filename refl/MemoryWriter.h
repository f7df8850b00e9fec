// MemoryWriter: the growable byte buffer the archives write into, and the text builder
// whose number rendering is part of the text format.
//
// The allocation is always size() + 1 bytes and position() stays below size(), so the
// byte at the write position can always hold a terminator: after every string and
// number writer, buffer() is a zero-terminated text.
#pragma once
#include <cstdint>
#include <cstring>

#include "refl/SharedPtr.h"

namespace refl {

class MemoryWriter : public RefCounter {
 public:
  explicit MemoryWriter(std::uint32_t size = 128, bool reallocate = true);
  ~MemoryWriter();
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;

  std::uint32_t position() const { return std::uint32_t(position_ - memory_); }
  std::uint32_t size() const { return size_; }
  char* buffer() { return memory_; }
  const char* buffer() const { return memory_; }
  const char* c_str() const { return memory_ ? memory_ : ""; }

  // Appends n bytes; false (nothing written) when they do not fit and growing is off.
  bool write(const void* data, std::uint32_t n) {
    if (!fits(n)) return writeGrowing(data, n);
    if (n) std::memcpy(position_, data, n);
    position_ += n;
    return true;
  }
  // Appends one byte; reports and drops it when it does not fit and growing is off.
  void write(char c) {
    if (!fits(1)) return writeGrowing(c);
    *position_++ = c;
  }
  // Moves the write position back (never forwards).
  void setPosition(std::uint32_t pos);

  MemoryWriter& operator<<(const char* text);
  MemoryWriter& operator<<(const char16_t* text);  // raw UTF-16 units, one 0 byte after
  MemoryWriter& operator<<(int value);
  MemoryWriter& operator<<(unsigned int value);
  MemoryWriter& operator<<(long long value);
  MemoryWriter& operator<<(unsigned long long value);
  MemoryWriter& operator<<(char value);           // its signed value in decimal
  MemoryWriter& operator<<(signed char value);    // its signed value in decimal
  MemoryWriter& operator<<(unsigned char value);  // 0 to 255 in decimal
  MemoryWriter& operator<<(double value);
  MemoryWriter& operator<<(float value) { return *this << double(value); }

  // Fraction digits of the double form (5 after construction), held to 0..9.
  int digits() const { return digits_; }
  void setDigits(int digits) { digits_ = std::uint8_t(digits < 0 ? 0 : digits > 9 ? 9 : digits); }

 private:
  bool fits(std::uint32_t n) const { return n < size_ - position(); }
  // The writes that first make room (or find none).
  bool writeGrowing(const void* data, std::uint32_t n);
  void writeGrowing(char c);
  bool reserve(std::uint32_t n);
  void realloc(std::uint32_t newSize);
  void appendText(const char* text, std::uint32_t n);
  void terminate() {
    if (position_) *position_ = 0;
  }

  std::uint32_t size_;
  char* position_;
  char* memory_;
  bool reallocate_;
  std::uint8_t digits_;
};

// The fixed form of a double with `digits` (5) decimals, halves rounded away from
// zero, trailing zeros dropped, the point kept after whole numbers, no exponent.
// Infinities render as 1e999 and -1e999, NaN as -nan, which read back as such. Writes into out (at least 350 bytes) and returns the length.
int renderDouble(char* out, double value, int digits = 5);

}  // namespace refl
