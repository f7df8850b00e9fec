// The messages of the friends, players list and castles windows as the server sends them:
// one friend, one series step of the online statistics, the castle list and the bets on
// one castle. Kept apart from the windows so that the readers can be exercised alone.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class PacketReader;

// One friend: the location 0 means not in the game; lastSeen is on the local clock
// (seconds since 1970).
struct BuddyInfo {
  std::uint32_t charId = 0;
  std::uint32_t locationId = 0;
  std::u16string name;
  std::uint8_t level = 0;
  std::uint16_t classId = 0;
  std::int64_t lastSeen = 0;

  bool operator==(const BuddyInfo&) const = default;
};

// u32 charId, u32 locationId, string name, byte level, u16 classId, s64 lastSeen in server
// seconds (made local with the offset of the server's clock to ours, held at the ends of
// the range). False when the entry does not read whole.
bool readBuddyInfo(PacketReader& reader, BuddyInfo& info, std::int64_t serverTimeOffset);

// One online player of the statistics. flags: 0x1 game master, 0x2 developer, 0x40 game
// assistant, 0x80000000 the entry names its guild. x and y are kept as received.
struct StatsPlayer {
  static constexpr std::uint32_t kGameMaster = 0x1;
  static constexpr std::uint32_t kDeveloper = 0x2;
  static constexpr std::uint32_t kAssistant = 0x40;
  static constexpr std::uint32_t kNamesGuild = 0x80000000u;

  std::uint32_t charId = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint16_t level = 0;
  std::uint32_t flags = 0;
  std::uint32_t guildId = 0;  // 0: no guild (also when the server sent the character id)
  std::u16string name;

  bool operator==(const StatsPlayer&) const = default;
};

// The players of one location.
struct LocationGroup {
  std::uint32_t locationId = 0;
  std::vector<StatsPlayer> players;
};

// One statistics message. Kind 0 ends a series; kind 2 carries a location's group and the
// guild names its flagged entries give (guild id as sent, name), in order.
struct StatsMessage {
  static constexpr std::uint32_t kEnd = 0;
  static constexpr std::uint32_t kGroup = 2;

  std::uint32_t kind = 0;
  bool hasGroup = false;  // kind 2 with its header read
  LocationGroup group;
  std::vector<std::pair<std::uint32_t, std::u16string>> guildNames;
  bool complete = false;  // every counted player read whole
};

// u32 kind; kind 2: u32 location, u32 (unused), u16 n, n players of u32 charId, u32 x,
// u32 y, u16 level, u32 flags, u32 guildId, string name. False when the kind does not
// read. A kind-2 header cut short gives no group; a player cut short ends the group after
// the players read whole.
bool readStats(PacketReader& reader, StatsMessage& message);

// One castle of the list. Two bytes of each entry carry nothing the window reads.
struct CastleInfo {
  std::uint32_t castleId = 0;
  std::u16string name;
  std::uint32_t ownerGuildId = 0;
  std::u16string ownerName;
  std::int64_t siegeTime = 0;  // seconds since 1970
  std::uint8_t unused[2] = {0, 0};
  std::uint8_t category = 0;  // 2, 4 or 8
  std::uint8_t minLevel = 0;
  std::uint8_t maxLevel = 0;
  std::uint32_t minMoneyBet = 0;
  std::uint32_t minRealBet = 0;
  std::uint32_t status = 0;  // 0x1 "H", 0x2 "M", 0x4 "R"
};

// u16 n, n castles. False when the count does not read; a castle cut short ends the list
// after the castles read whole (complete stays false).
bool readCastleList(PacketReader& reader, std::vector<CastleInfo>& castles, bool* complete = nullptr);

// One bet on a castle's siege.
struct SiegeBet {
  std::uint32_t charId = 0;
  std::uint32_t guildId = 0;
  std::u16string guildName;
  std::uint32_t amount = 0;
};

// The bets on one castle: the most bets a guild may place, the castle's status, the bets
// in game money and in real currency.
struct CastleBets {
  std::uint32_t castleId = 0;
  std::uint8_t mostBets = 0;
  std::uint32_t status = 0;
  std::vector<SiegeBet> money;
  std::vector<SiegeBet> real;
  bool complete = false;  // both lists read whole
};

// u32 castle id, byte most bets, u32 status, then the money and the real-currency bets,
// each u16 n and n bets of u32 charId, u32 guildId, string guildName, u32 amount. False
// when the header does not read; a list cut short keeps the bets read whole.
bool readCastleBets(PacketReader& reader, CastleBets& bets);
