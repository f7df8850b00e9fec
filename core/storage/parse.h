// Number texts of the settings tree: integers in the radix forms its files use, the
// decimal float forms of its text leaves, and the tree's byte hash.
#pragma once
#include <cstdint>
#include <string_view>

namespace servlib {

// Integer texts. Signed forms accept one leading "-" (never "+"). "$" or "0x"/"0X"
// introduce hexadecimal digits. Otherwise digits with an optional last-letter radix
// suffix: "b" binary, "o" octal, "h" hexadecimal; without a suffix decimal, unless a
// letter a-f occurs, which makes the run hexadecimal. A "b" after a digit that is not
// binary is a hexadecimal digit. An empty text or any other character fails. Values
// wrap (no overflow check). On failure value is left unchanged.
bool parse_int(std::string_view text, std::int32_t& value);
bool parse_int(std::u16string_view text, std::int32_t& value);
bool parse_uint(std::string_view text, std::uint32_t& value);
bool parse_uint(std::u16string_view text, std::uint32_t& value);
bool parse_int64(std::string_view text, std::int64_t& value);
bool parse_int64(std::u16string_view text, std::int64_t& value);
bool parse_uint64(std::string_view text, std::uint64_t& value);
bool parse_uint64(std::u16string_view text, std::uint64_t& value);

// Strict decimal: only digits and "."; each digit after a "." is one more decimal place.
// Any other character gives 0. (A leading "-" is the caller's: see text_to_float.)
double parse_decimal(std::string_view text);
double parse_decimal(std::u16string_view text);

// A text leaf's float: a leading "-" negates the strict decimal of the rest.
float text_to_float(std::string_view text);
float text_to_float(std::u16string_view text);

// A text leaf's double, read leniently: digits before the first "." form the integer
// part, digits after it the fraction, every other character is skipped, and a "-"
// anywhere negates the result ("2.5e3" is 2.53, "1-2" is -12).
double text_to_double(std::string_view text);
double text_to_double(std::u16string_view text);

// The tree's byte hash: the CRC-32 table with the register shifted left,
// h = (h << 8) ^ T[(h & 0xFF) ^ b] from 0xFFFFFFFF, result inverted. Not the standard
// CRC-32. 0 for no bytes.
std::uint32_t storage_crc(const void* data, std::size_t n);

// Float to int as the processor converts: nearest, halves to even; NaN and values out of
// range give INT32_MIN. The 64-bit form truncates toward zero, INT64_MIN when out of range.
std::int32_t round_to_int32(double x);
std::int64_t trunc_to_int64(double x);

}  // namespace servlib
