/*
 * Supplies the fallback behaviour of an archive and the conversion between UTF-16 and UTF-8. Most
 * value overloads end in notImplemented, which reports a failure and returns false. Pointers and
 * wide strings are instead passed on to the Serializer and std::string overloads, so an archive
 * that handles those two handles these as well. The converters work unit by unit and never reject
 * input.
 */
#include "refl/Archive.h"

#include "refl/Assert.h"

namespace refl {

void Archive::notePointerField(void**, std::ptrdiff_t) {}
void Archive::warning(const char*) {}
void Archive::close() {}
void Archive::clear() {}
void* Archive::reservedQuery() { return nullptr; }

bool Archive::notImplemented() {
  REFL_FAIL("refl::Archive::notImplemented", "0 && \"Not implemented!\"");
  return false;
}

bool Archive::operator()(PointerSerializationInterface& ptr, const char* name, const char* label) {
  // Wraps the pointer interface as an ordinary serializable object, so it takes the same route as
  // a struct.
  Serializer ser(TypeID::get<PointerSerializationInterface>(), &ptr, 4,
                 &PointerSerializationInterface::serialize);
  return (*this)(ser, name, label);
}

// Unlike the overloads below, this declines without reporting a failure.
bool Archive::operator()(ContainerSerializationInterface&, const char*, const char*) { return false; }
bool Archive::operator()(const Serializer&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(char&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(signed char&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(unsigned char&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(short&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(unsigned short&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(unsigned long long&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(long long&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(unsigned int&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(int&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(long double&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(double&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(float&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(std::u16string& value, const char* name, const char* label) {
  return serializeWideAsUtf8(*this, value, name, label);
}
bool Archive::operator()(std::string&, const char*, const char*) { return notImplemented(); }
bool Archive::operator()(bool&, const char*, const char*) { return notImplemented(); }
// Succeeds by default, so an archive without a notion of blocks needs no code for them.
bool Archive::openBlock(const char*, const char*) { return true; }
void Archive::closeBlock() {}

bool serializeWideAsUtf8(Archive& ar, std::u16string& value, const char* name, const char* label) {
  std::string tmp;
  if (ar.isOutput()) utf16ToUtf8(tmp, value.data(), value.size());
  // On failure the caller's string stays as it was, because only the temporary was handed to the
  // archive.
  if (!ar(tmp, name, label)) return false;
  // The conversion stops at the first zero character.
  if (ar.isInput()) utf8ToUtf16(value, tmp.c_str());
  return true;
}

void utf16ToUtf8(std::string& out, const char16_t* in, std::size_t n) {
  std::size_t bytes = 0;
  // Counts the bytes first so the output is allocated once. The limits must match those of the
  // encoding loop below.
  for (std::size_t i = 0; i < n; ++i) bytes += in[i] < 0x80 ? 1 : in[i] < 0x800 ? 2 : 3;
  out.clear();
  out.reserve(bytes);
  for (std::size_t i = 0; i < n; ++i) {
    // Every unit is encoded by itself, surrogates included: 0xD83D becomes ED A0 BD, and a
    // surrogate pair takes six bytes. utf8ToUtf16 turns each three-byte group back into its unit.
    unsigned u = in[i];
    if (u < 0x80) {
      out.push_back(char(u));
    } else if (u < 0x800) {
      // Upper bits go into the lead byte, the low six into the next: 0xE9 gives C3 A9.
      out.push_back(char(0xC0 | u >> 6));
      out.push_back(char(0x80 | (u & 0x3F)));
    } else {
      // Split into 4, 6 and 6 bits: 0x20AC gives E2 82 AC.
      out.push_back(char(0xE0 | u >> 12));
      out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(char(0x80 | (u & 0x3F)));
    }
  }
}

std::string utf16ToUtf8(const std::u16string& in) {
  std::string out;
  utf16ToUtf8(out, in.data(), in.size());
  return out;
}

// Needs a non-null, zero-terminated text. Each lead byte yields one unit together with the bytes
// it claims, and each stray byte yields a space.
void utf8ToUtf16(std::u16string& out, const char* in) {
  out.clear();
  std::size_t units = 0;
  // Counts lead bytes to size the buffer. For malformed text this is only an estimate, and the
  // string grows if needed.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; ++p)
    if (*p < 0x80 || (*p >= 0xC0 && *p <= 0xFB)) ++units;
  out.reserve(units);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p) {
    unsigned c = *p++;
    int follow;
    unsigned code;
    if (c < 0x80) {
      out.push_back(char16_t(c));
      continue;
    } else if (c >= 0xC0 && c <= 0xDF) {
      // The mask keeps the payload bits of the lead byte; follow is the number of six-bit groups
      // still to come.
      follow = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF7) {
      follow = 3, code = c & 0x07;
    } else if (c >= 0xF8 && c <= 0xFB) {
      follow = 4, code = c & 0x03;
    } else {
      out.push_back(u' ');  // a continuation byte or 0xFC..0xFF where a lead belongs
      continue;
    }
    // Following bytes are taken as they come; the terminator cuts the sequence short,
    // leaving the missing bits zero, and ends the text.
    bool cut = false;
    for (int i = 0; i < follow; ++i) {
      // Shifts even after the cut, so the bits already read keep their place: E2 82 at the end of
      // the text gives 0x2080.
      code <<= 6;
      if (!cut && *p) {
        code |= *p++ & 0x3Fu;
      } else {
        cut = true;
      }
    }
    out.push_back(char16_t(code & 0xFFFF));
    if (cut) break;
  }
}

std::u16string utf8ToUtf16(const char* in) {
  std::u16string out;
  utf8ToUtf16(out, in);
  return out;
}

}  // namespace refl
