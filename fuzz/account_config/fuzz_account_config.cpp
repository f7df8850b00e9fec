// Arbitrary SQ_ACCONF payloads: the reader never leaves the message, and whatever list it
// takes ends sorted, so every name in it is found by the lookups.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/session/account_config.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t length = std::min<size_t>(4 + size, 0xffff);
  std::vector<uint8_t> frame(length);
  frame[0] = uint8_t(length);
  frame[1] = uint8_t(length >> 8);
  frame[2] = uint8_t(1002 & 0xff);
  frame[3] = uint8_t(1002 >> 8);
  std::copy_n(data, length - 4, frame.begin() + 4);
  PacketReader reader(frame.data(), frame.size());
  AccountConfig config;
  config.enemyFlag(u"kept");
  const bool read = ReadAccountConfig(reader, config);
  check(reader.cursor() <= reader.end());
  if (!read) check(config.enemies.size() == 1 && config.isIgnored(u"kept"));
  for (const auto& entry : config.enemies) check(config.isIgnored(entry.first));
  const size_t before = config.enemies.size();
  config.enemyFlag(u"probe");
  check(config.enemies.size() <= before + 1 && config.isIgnored(u"probe"));
  return 0;
}
