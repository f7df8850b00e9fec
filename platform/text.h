// Text conversions: UTF-8 and Windows-1251 ("ANSI") to and from UTF-16.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

constexpr uint32_t kCodePageAnsi = 1251;
constexpr uint32_t kCodePageUtf8 = 65001;

// UTF-8 -> UTF-16. Malformed input (a bad lead byte, a truncated or overlong sequence,
// an encoded surrogate, a value above U+10FFFF) becomes U+FFFD for each bad byte and
// makes the result false; the rest is still converted.
bool utf8ToUtf16(std::string_view in, std::u16string& out);
std::u16string utf8ToUtf16(std::string_view in);

// UTF-16 -> UTF-8. A lone surrogate becomes U+FFFD and makes the result false.
bool utf16ToUtf8(std::u16string_view in, std::string& out);
std::string utf16ToUtf8(std::u16string_view in);

// Windows-1251 -> UTF-16. Byte 0x98, the one unassigned byte, is invalid: it becomes
// U+FFFD and makes the result false.
bool cp1251ToUtf16(std::string_view in, std::u16string& out);

// UTF-16 -> Windows-1251. A unit the code page cannot hold becomes defaultChar and sets
// *usedDefault; the result is false then.
bool utf16ToCp1251(std::u16string_view in, std::string& out, char defaultChar = '?',
                   bool* usedDefault = nullptr);

// The two code pages by number (kCodePageAnsi, kCodePageUtf8); false for any other.
bool narrowToWide(uint32_t codePage, std::string_view in, std::u16string& out);
bool wideToNarrow(uint32_t codePage, std::u16string_view in, std::string& out,
                  bool* usedDefault = nullptr);

// One Windows-1251 byte to its UTF-16 unit (0xFFFD for 0x98), and back (-1 if none).
char16_t cp1251ToUnit(uint8_t byte);
int unitToCp1251(char16_t unit);

}  // namespace plat
