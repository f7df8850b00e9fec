// The RC4 stream cipher: the link's two cipher streams and the random generator.
//
// The state is the 256-byte permutation and the indices i and j; only the low 8 bits
// of the indices count. On the wire a state is its 264 bytes: S, then i and j as
// little-endian 32-bit numbers.
#pragma once
#include <cstddef>
#include <cstdint>

struct Rc4State {
  uint8_t s[256];
  uint32_t i;
  uint32_t j;
};

constexpr size_t kRc4WireSize = 264;

// Key schedule with a 256-byte key, then 1000 keystream steps whose output is dropped.
void rc4SetKey(Rc4State& st, const uint8_t key[256]);
// XORs the keystream into n bytes (encryption and decryption alike).
void rc4Process(Rc4State& st, uint8_t* data, size_t n);
// Writes n keystream bytes.
void rc4Keystream(Rc4State& st, uint8_t* out, size_t n);
// Advances the state by n steps without output.
void rc4Skip(Rc4State& st, size_t n);

void rc4ToWire(const Rc4State& st, uint8_t out[kRc4WireSize]);
void rc4FromWire(Rc4State& st, const uint8_t in[kRc4WireSize]);
