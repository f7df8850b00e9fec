// MD5 (RFC 1321) and the password digest the login servers check.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using Md5Digest = std::array<std::uint8_t, 16>;

// The running state of one digest.
struct Md5Context {
  std::uint32_t state[4];
  std::uint64_t bitCount;
  std::uint8_t buffer[64];
};

// One 64-byte block into the state.
void md5Transform(std::uint32_t state[4], const std::uint8_t block[64]);
void md5Init(Md5Context& context);
void md5Update(Md5Context& context, const void* data, std::size_t length);
// Pads, appends the length and writes the digest.
Md5Digest md5Final(Md5Context& context);

// The digest of length bytes.
Md5Digest md5Hex(const void* data, std::size_t length);
// 32 lower-case hexadecimal digits, first byte first, high nibble first.
std::string md5ToHex(const Md5Digest& digest);

// The digest of a password as the login servers store it: the text in Windows-1251
// (characters the code page lacks become '?'), MD5 of those bytes without a terminator,
// in hexadecimal.
std::string passwordDigest(std::u16string_view password);
