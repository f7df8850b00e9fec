// The friends, players list and castles messages from arbitrary bytes. The first byte
// picks the message (0 a friend, 1 a statistics step, 2 the castle list, 3 a castle's
// bets), the second the server clock's offset; the rest is the payload. Nothing is read
// past the message, no more entries are kept than the count allows or the bytes can
// hold, and a list that reads complete holds its whole count.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/memory/pools.h"
#include "net/link/packet.h"
#include "windows/services/social_payloads.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

namespace {

// The smallest entries: a statistics player, a castle, a bet (strings of one byte).
constexpr std::size_t kSmallestPlayer = 4 + 4 + 4 + 2 + 4 + 4 + 1;
constexpr std::size_t kSmallestCastle = 4 + 1 + 4 + 1 + 8 + 5 + 12;
constexpr std::size_t kSmallestBet = 4 + 4 + 1 + 4;

std::size_t countAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
  return at + 1 < size ? static_cast<std::size_t>(data[at] | (data[at + 1] << 8)) : 0;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t which = data[0] % 4;
  const std::int64_t offset = data[1] & 1 ? INT64_MIN + data[1] : INT64_MAX - data[1];
  const std::uint8_t* payload = data + 2;
  const std::size_t length = size - 2;
  std::vector<std::uint8_t> frame(4 + length);
  frame[0] = static_cast<std::uint8_t>(frame.size());
  frame[1] = static_cast<std::uint8_t>(frame.size() >> 8);
  if (length) std::copy(payload, payload + length, frame.begin() + 4);
  PacketReader reader(frame.data(), frame.size());
  if (which == 0) {
    BuddyInfo info;
    info.name = u"kept";
    const bool read = readBuddyInfo(reader, info, offset);
    check(read || info.name == u"kept");
  } else if (which == 1) {
    StatsMessage message;
    const bool read = readStats(reader, message);
    check(read == (length >= 4));
    if (message.hasGroup) {
      const std::size_t count = countAt(payload, length, 12);
      check(message.group.players.size() <= count && message.group.players.size() <= length / kSmallestPlayer);
      check(message.complete == (message.group.players.size() == count));
      check(message.guildNames.size() <= message.group.players.size());
      for (const StatsPlayer& player : message.group.players) check(player.guildId == 0 || player.guildId != player.charId);
    }
  } else if (which == 2) {
    std::vector<CastleInfo> castles;
    bool complete = false;
    const bool read = readCastleList(reader, castles, &complete);
    check(read == (length >= 2));
    check(castles.size() <= countAt(payload, length, 0) && castles.size() <= length / kSmallestCastle);
    check(!complete || castles.size() == countAt(payload, length, 0));
  } else {
    CastleBets bets;
    const bool read = readCastleBets(reader, bets);
    check(read == (length >= 9));
    check(bets.money.size() + bets.real.size() <= length / kSmallestBet);
    check(!bets.complete || bets.money.size() == countAt(payload, length, 9));
  }
  check(reader.cursor() <= reader.end());
  return 0;
}
