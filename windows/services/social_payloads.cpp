/*
 * Decodes the friends, statistics and castle messages. The lists share one counted loop,
 * readCounted, which takes a small reader for a single entry and reports how far it got; the
 * public functions translate that into their return value and complete flag. Fields are read in
 * wire order, so moving a read shifts everything after it.
 */
#include "windows/services/social_payloads.h"

#include "net/link/packet.h"
#include "windows/services/shop_payloads.h"

namespace {

// Three outcomes are needed because a missing count and a list cut short lead to different
// results: the first can fail the message, the second keeps the entries already read.
enum class Counted { noCount, cut, whole };

// u16 n, then entries until the count or the first entry cut short.
template <class T, class Read>
Counted readCounted(PacketReader& reader, std::vector<T>& out, Read read) {
  const std::uint16_t count = reader.getU16();
  if (reader.failed()) return Counted::noCount;
  for (std::uint16_t i = 0; i < count; ++i) {
    T entry;
    // The partly filled entry is local and is dropped here. With a count of 3 and the second entry
    // cut, out gains one entry; a count of 0 gives whole with nothing added.
    if (!read(entry)) return Counted::cut;
    out.push_back(std::move(entry));
  }
  return Counted::whole;
}

bool readPlayer(PacketReader& reader, StatsPlayer& player) {
  player.charId = reader.getU32();
  player.x = reader.getU32();
  player.y = reader.getU32();
  player.level = reader.getU16();
  player.flags = reader.getU32();
  player.guildId = reader.getU32();
  player.name = reader.readString();
  return !reader.failed();
}

bool readBet(PacketReader& reader, SiegeBet& bet) {
  bet.charId = reader.getU32();
  bet.guildId = reader.getU32();
  bet.guildName = reader.readString();
  bet.amount = reader.getU32();
  return !reader.failed();
}

bool readCastle(PacketReader& reader, CastleInfo& castle) {
  castle.castleId = reader.getU32();
  castle.name = reader.readString();
  castle.ownerGuildId = reader.getU32();
  castle.ownerName = reader.readString();
  // Kept as received: unlike a friend's lastSeen, no clock offset is applied.
  castle.siegeTime = reader.getI64();
  castle.unused[0] = reader.getU8();
  castle.unused[1] = reader.getU8();
  castle.category = reader.getU8();
  castle.minLevel = reader.getU8();
  castle.maxLevel = reader.getU8();
  castle.minMoneyBet = reader.getU32();
  castle.minRealBet = reader.getU32();
  castle.status = reader.getU32();
  return !reader.failed();
}

}  // namespace

bool readBuddyInfo(PacketReader& reader, BuddyInfo& info, std::int64_t serverTimeOffset) {
  // Reading into a local leaves the caller's info untouched when the entry is cut short.
  BuddyInfo read;
  read.charId = reader.getU32();
  read.locationId = reader.getU32();
  read.name = reader.readString();
  read.level = reader.getU8();
  read.classId = reader.getU16();
  read.lastSeen = LocalTimeOf(reader.getI64(), serverTimeOffset);
  if (reader.failed()) return false;
  info = std::move(read);
  return true;
}

bool readStats(PacketReader& reader, StatsMessage& message) {
  message = {};
  message.kind = reader.getU32();
  if (reader.failed()) return false;
  // Kinds without a group have no further fields read, so they count as complete at once.
  if (message.kind != StatsMessage::kGroup) {
    message.complete = true;
    return true;
  }
  message.group.locationId = reader.getU32();
  // Still has to be consumed, or the player count would be taken from these bytes.
  reader.getU32();  // not read by the window
  if (reader.failed()) return true;
  const Counted players = readCounted(reader, message.group.players, [&](StatsPlayer& player) {
    if (!readPlayer(reader, player)) return false;
    // Must come before the reset below, so that the pair keeps the guild id as sent even when it
    // equals the character id and the player ends up with 0.
    if (player.flags & StatsPlayer::kNamesGuild) message.guildNames.emplace_back(player.guildId, player.name);
    if (player.guildId == player.charId) player.guildId = 0;
    return true;
  });
  message.hasGroup = players != Counted::noCount;
  message.complete = players == Counted::whole;
  return true;
}

bool readCastleList(PacketReader& reader, std::vector<CastleInfo>& castles, bool* complete) {
  castles.clear();
  const Counted read = readCounted(reader, castles, [&](CastleInfo& castle) { return readCastle(reader, castle); });
  if (complete) *complete = read == Counted::whole;
  return read != Counted::noCount;
}

bool readCastleBets(PacketReader& reader, CastleBets& bets) {
  bets = {};
  bets.castleId = reader.getU32();
  bets.mostBets = reader.getU8();
  bets.status = reader.getU32();
  if (reader.failed()) return false;
  const auto bet = [&](SiegeBet& b) { return readBet(reader, b); };
  // The real-currency list starts where the money list ends, so the short circuit skips it once
  // the money list is cut.
  bets.complete = readCounted(reader, bets.money, bet) == Counted::whole &&
                  readCounted(reader, bets.real, bet) == Counted::whole;
  return true;
}
