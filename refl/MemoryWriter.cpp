/*
 * Appends raw bytes and rendered text to one heap block that doubles when it runs out of room. The
 * inline write() calls in the header come here only when the data does not fit; the text operators
 * all go through appendText(), which also sets the terminator. Raw writes set none, so a buffer
 * filled by them has to be read by position(). renderDouble() does the number formatting in
 * integer arithmetic and needs no writer.
 */
#include "refl/MemoryWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory/heap.h"
#include "refl/Assert.h"

namespace refl {

MemoryWriter::MemoryWriter(std::uint32_t size, bool reallocate)
    : size_(size), reallocate_(reallocate), digits_(5) {
  memory_ = static_cast<char*>(MemAlloc(std::size_t(size) + 1));
  position_ = memory_;
  terminate();
}

MemoryWriter::~MemoryWriter() {
  position_ = nullptr;
  MemFree(memory_);
}

void MemoryWriter::realloc(std::uint32_t newSize) {
  REFL_CHECK("refl::MemoryWriter::realloc", newSize > size_);
  if (newSize <= size_) return;
  // Kept as an offset, because the block may move and position_ would then point into the old one.
  std::uint32_t pos = position();
  char* grown = static_cast<char*>(MemRealloc(memory_, std::size_t(newSize) + 1));
  REFL_CHECK("refl::MemoryWriter::realloc", grown);
  if (!grown) return;  // the old block stays valid and keeps its size
  memory_ = grown;
  position_ = memory_ + pos;
  size_ = newSize;
}

// Makes room for n bytes by doubling; false when they cannot fit.
bool MemoryWriter::reserve(std::uint32_t n) {
  // fits() is strict, so one byte below size_ stays free: at size 128 and position 120, 7 bytes
  // fit, but 8 make the block grow to 256.
  while (!fits(n)) {
    if (!reallocate_ || !memory_) return false;
    std::uint64_t doubled = std::uint64_t(size_) * 2;
    // Doubling 0 would stay 0 and never make room.
    if (size_ == 0) doubled = 1;
    // The 64-bit product shows the overflow that 32 bits would hide: doubling 0x80000000 is
    // refused here instead of wrapping to 0.
    if (doubled > 0xFFFFFFFEu) return false;
    std::uint32_t before = size_;
    realloc(std::uint32_t(doubled));
    // realloc() returns nothing, so an unchanged size is the only sign of failure; without this
    // test the loop would not end.
    if (size_ == before) return false;  // the reallocation failed
  }
  return true;
}

bool MemoryWriter::writeGrowing(const void* data, std::uint32_t n) {
  REFL_CHECK("refl::MemoryWriter::write", memory_ <= position_);
  REFL_CHECK("refl::MemoryWriter::write", position() < this->size());
  if (!reserve(n)) return false;
  // An empty write may come with a null pointer, which memcpy must not be given.
  if (n) std::memcpy(position_, data, n);
  position_ += n;
  REFL_CHECK("refl::MemoryWriter::write", position() < this->size());
  return true;
}

void MemoryWriter::writeGrowing(char c) {
  if (!fits(1) && !reallocate_) {
    REFL_FAIL("refl::MemoryWriter::write", "0 && \"reallocate_\"");
    return;
  }
  if (!reserve(1)) return;
  *position_++ = c;
  REFL_CHECK("refl::MemoryWriter::write", position() < this->size());
}

void MemoryWriter::setPosition(std::uint32_t pos) {
  REFL_CHECK("refl::MemoryWriter::setPosition", pos < size_);
  REFL_CHECK("refl::MemoryWriter::setPosition", memory_ + pos <= position_);
  // A position out of range leaves the writer unchanged. Moving back erases nothing and sets no
  // terminator, so the old bytes stay until later writes cover them.
  if (pos < size_ && memory_ + pos <= position_) position_ = memory_ + pos;
}

// Appends what fits (everything when growing is on), then the terminator.
void MemoryWriter::appendText(const char* text, std::uint32_t n) {
  if (!memory_) return;
  if (!reserve(n)) {
    std::uint32_t room = size_ - position() - 1;
    if (n > room) n = room;
  }
  std::memcpy(position_, text, n);
  position_ += n;
  REFL_CHECK("refl::MemoryWriter::operator <<", position() < size());
  terminate();
}

MemoryWriter& MemoryWriter::operator<<(const char* text) {
  appendText(text, std::uint32_t(std::strlen(text)));
  return *this;
}

MemoryWriter& MemoryWriter::operator<<(const char16_t* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  appendText(reinterpret_cast<const char*>(text), std::uint32_t(n * 2));
  return *this;
}


MemoryWriter& MemoryWriter::operator<<(int value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  appendText(buf, std::uint32_t(r.ptr - buf));
  return *this;
}
MemoryWriter& MemoryWriter::operator<<(unsigned int value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  appendText(buf, std::uint32_t(r.ptr - buf));
  return *this;
}
MemoryWriter& MemoryWriter::operator<<(long long value) {
  char buf[24];
  // 24 bytes are enough for the longest 64-bit value, 20 characters with its sign. to_chars adds
  // no terminator, so the length comes from r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  appendText(buf, std::uint32_t(r.ptr - buf));
  return *this;
}
MemoryWriter& MemoryWriter::operator<<(unsigned long long value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  appendText(buf, std::uint32_t(r.ptr - buf));
  return *this;
}
// Going through signed char gives the same text where plain char is unsigned: byte 0xFF renders as
// -1.
MemoryWriter& MemoryWriter::operator<<(char value) { return *this << int(static_cast<signed char>(value)); }
MemoryWriter& MemoryWriter::operator<<(signed char value) { return *this << int(value); }
MemoryWriter& MemoryWriter::operator<<(unsigned char value) { return *this << int(value); }

MemoryWriter& MemoryWriter::operator<<(double value) {
  if (std::isnan(value)) REFL_FAIL("refl::MemoryWriter::operator <<", "!isnan(value)");
  // The longest result is a sign, 309 digits and the point, for doubles near the negative limit.
  char buf[400];
  int n = renderDouble(buf, value, digits_);
  appendText(buf, std::uint32_t(n));
  return *this;
}

int renderDouble(char* out, double value, int digits) {
  // Infinities and NaN are written in forms the text reader reads back as numbers (a
  // bare "inf" or "nan" would be taken for a field name there).
  if (std::isnan(value)) {
    std::memcpy(out, "-nan", 4);
    return 4;
  }
  if (std::isinf(value)) {
    const char* text = value < 0 ? "-1e999" : "1e999";
    std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return int(n);
  }
  char* p = out;
  // The sign bit is tested rather than value < 0, so negative zero renders as "-0".
  if (std::signbit(value)) *p++ = '-';
  double mag = std::fabs(value);
  if (digits < 0) digits = 0;
  // With at most 9 digits, scale stays below 2^30 and m * scale below 2^83, well inside 128 bits.
  if (digits > 9) digits = 9;
  unsigned long long scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;

  // mag = m / 2^shift with m a 53-bit integer: from the bits of a normal double, through
  // frexp for the subnormal ones.
  unsigned long long m;
  int shift;
  std::uint64_t bits;
  std::memcpy(&bits, &mag, sizeof bits);
  // fabs cleared the sign, so the bits above the 52 of the fraction are the exponent alone.
  const int biased = int(bits >> 52);
  if (mag == 0) {
    m = 0;
    shift = 1;  // zero takes the fraction path and renders "0"
  } else if (biased != 0) {
    m = (bits & ((std::uint64_t(1) << 52) - 1)) | std::uint64_t(1) << 52;
    // 1075 is the exponent bias 1023 plus the 52 fraction bits: 1.5 has biased 1023, so shift is
    // 52 and m is 1.5 * 2^52.
    shift = 1075 - biased;
  } else {
    int exp = 0;
    const double frac = std::frexp(mag, &exp);  // mag = frac * 2^exp, frac in [0.5, 1)
    m = static_cast<unsigned long long>(std::ldexp(frac, 53));
    shift = 53 - exp;
  }
  if (shift <= 0) {
    // A whole number: its exact decimal digits and the point.
    int n = std::snprintf(p, 340, "%.0f", mag);
    // The point then replaces the zero that snprintf wrote, so the text is unterminated and
    // callers need the returned length.
    p += n;
    *p++ = '.';
    return int(p - out);
  }
  // q = mag x 10^digits rounded, halves away from zero, computed exactly.
  unsigned long long whole;
  unsigned long long fraction;
  unsigned __int128 scaled = static_cast<unsigned __int128>(m) * scale;
  unsigned __int128 q;
  // Shifting a 128-bit value by 128 or more is undefined; scaled is below 2^83, so from 127 on the
  // result rounds to 0 anyway.
  if (shift >= 127) {
    q = 0;
  } else {
    q = scaled >> shift;
    unsigned __int128 rest = scaled - (q << shift);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    // 0.125 with 2 digits is 12.5 before rounding and becomes 13, giving "0.13". Rounding before
    // the split lets a carry reach the whole part: 0.999999 with 5 digits becomes 100000, giving
    // "1.".
    if (rest >= half) ++q;
  }
  if (q >> 64 == 0) {  // the common case, without a 128-bit division
    whole = static_cast<unsigned long long>(q) / scale;
    fraction = static_cast<unsigned long long>(q) % scale;
  } else {
    whole = static_cast<unsigned long long>(q / scale);
    fraction = static_cast<unsigned long long>(q % scale);
  }

  char fracDigits[12];
  // Filling from the right keeps leading zeros: 2.05 with 5 digits has fraction 5000, stored as
  // "05000" and then trimmed to "05".
  for (int i = digits - 1; i >= 0; --i) {
    fracDigits[i] = char('0' + fraction % 10);
    fraction /= 10;
  }
  int fracLen = digits;
  while (fracLen > 0 && fracDigits[fracLen - 1] == '0') --fracLen;

  // A whole part keeps its point even without decimals, so 3 gives "3.", while a result of zero
  // gives a bare "0".
  if (whole > 0) {
    auto r = std::to_chars(p, p + 24, whole);
    p = r.ptr;
    *p++ = '.';
    std::memcpy(p, fracDigits, std::size_t(fracLen));
    p += fracLen;
  } else if (fracLen == 0) {
    *p++ = '0';
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memcpy(p, fracDigits, std::size_t(fracLen));
    p += fracLen;
  }
  return int(p - out);
}

}  // namespace refl
