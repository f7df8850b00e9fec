#include "net/link/link_random.h"

#include <cstring>
#include <mutex>

#include "net/link/rc4.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

struct Generator {
  std::mutex lock;
  Rc4State state{};
  bool keyed = false;
};

Generator& generator() {
  static Generator g;
  return g;
}

}  // namespace

void randomSeed(uint8_t out[256]) {
  std::memset(out, 0, 256);
  plat::sleepMs(1);
  for (int k = 0; k < 2048; ++k) {
    plat::yieldThread();
    const uint64_t tsc = plat::timeStampCounter();
    out[k / 8] |= uint8_t((tsc & 1) << (k % 8));
  }
}

void randomInit() {
  uint8_t seed[256];
  randomSeed(seed);
  randomInitWithKey(seed);
}

void randomInitWithKey(const uint8_t key[256]) {
  Generator& g = generator();
  std::lock_guard<std::mutex> hold(g.lock);
  rc4SetKey(g.state, key);
  g.keyed = true;
}

void randomBytes(uint8_t* out, size_t n) {
  Generator& g = generator();
  std::lock_guard<std::mutex> hold(g.lock);
  if (!g.keyed) {
    // Nothing keyed it yet (a test or tool that skipped start-up): key it now rather
    // than hand out the bytes of the all-zero state.
    uint8_t seed[256];
    randomSeed(seed);
    rc4SetKey(g.state, seed);
    g.keyed = true;
  }
  rc4Keystream(g.state, out, n);
  uint8_t k;
  rc4Keystream(g.state, &k, 1);
  if (k) rc4Skip(g.state, k);
}
