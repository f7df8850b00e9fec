// The guild's records as the server sends them (the guild's ranks and members with the
// guild's name and member limit) and the rank list as the client sends it back. Kept
// apart from the guild window so that the reader can be exercised alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class PacketReader;
class PacketWriter;

// Rights of a guild rank (only the low 32 bits carry rights).
constexpr std::uint64_t kGuildLeadership = 0x1;
constexpr std::uint64_t kGuildInvite = 0x2;
constexpr std::uint64_t kGuildRemove = 0x4;
constexpr std::uint64_t kGuildWarehouseView = 0x10;
constexpr std::uint64_t kGuildWarehouseIn = 0x20;
constexpr std::uint64_t kGuildWarehouseOut = 0x40;
constexpr std::uint64_t kGuildReadChat = 0x100;
constexpr std::uint64_t kGuildWriteChat = 0x200;
constexpr std::uint64_t kGuildRankUp = 0x400;
constexpr std::uint64_t kGuildRankDown = 0x800;

// The rights a rank's check buttons edit, by the buttons' names.
struct GuildRightCheck {
  const char* name;
  std::uint64_t bit;
};
inline constexpr GuildRightCheck kGuildRightChecks[] = {
    {"readChat", kGuildReadChat},   {"writeChat", kGuildWriteChat},         {"invite", kGuildInvite},
    {"remove", kGuildRemove},       {"rankUp", kGuildRankUp},               {"rankDown", kGuildRankDown},
    {"warehouseView", kGuildWarehouseView}, {"warehouseIn", kGuildWarehouseIn}, {"warehouseOut", kGuildWarehouseOut},
};

// One rank; order is its place in the hierarchy, 0 the leader's. A rank added locally and
// not yet saved has id 0.
struct GuildRank {
  std::uint32_t id = 0;
  std::u16string name;
  std::uint64_t rights = 0;
  std::uint32_t order = 0;
  bool operator==(const GuildRank&) const = default;
};

// One member; locationId 0 means not in the game, lastSeen is wall-clock seconds.
struct GuildMember {
  std::uint32_t charId = 0;
  std::u16string name;
  std::uint32_t rankId = 0;
  std::uint8_t unused = 0;  // sent with the entry, meaning unknown
  std::uint16_t classId = 0;
  std::uint32_t level = 0;
  std::uint32_t locationId = 0;
  std::int64_t lastSeen = 0;
  bool operator==(const GuildMember&) const = default;
};

// SA_GUILD_INFO_EX: whose guild (0 the player's own), its name, ranks top first, members,
// member limit.
struct GuildInfo {
  std::uint32_t subjectId = 0;
  std::u16string guildName;
  std::vector<GuildRank> ranks;
  std::vector<GuildMember> members;
  std::uint16_t maxMembers = 0;
};

// u32 (unused), u32 subject, string name, u16 n + n ranks {u32 id, string name, u64
// rights, u32 order}, u16 n + n members {u32 charId, string name, u32 rankId, byte, u16
// class, u32 level, u32 location, s64 lastSeen}, u16 limit. False when the message is cut
// short; info then holds what was read so far and must not be used.
bool readGuildInfo(PacketReader& reader, GuildInfo& info);

// CQ_GUILD_PUSH_RANK_LIST's payload: u16 n, then n ranks as they are read above.
void writeGuildRanks(PacketWriter& writer, const std::vector<GuildRank>& ranks);
