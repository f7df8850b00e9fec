// The process-wide random generator of the key exchange: an RC4 state keyed once at
// start-up from timing noise of the processor's time-stamp counter, behind a lock.
#pragma once
#include <cstddef>
#include <cstdint>

// 256 bytes of timing noise: 2048 samples of the time-stamp counter's lowest bit, each
// after a yield, sample k in byte k / 8, bit k % 8.
void randomSeed(uint8_t out[256]);
// Keys the generator from randomSeed (start-up).
void randomInit();
// Keys the generator with the given bytes instead (reproducible runs).
void randomInitWithKey(const uint8_t key[256]);
// n bytes from the generator, then a keystream byte k and k further steps without
// output. Takes the generator's lock.
void randomBytes(uint8_t* out, size_t n);
