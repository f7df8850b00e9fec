/*
 * Turns the server's guild message into a GuildInfo and writes a rank list back with the fields in
 * the same order. No field carries a tag or a length of its own, so one read with the wrong width
 * shifts everything after it.
 */
#include "windows/services/guild_payload.h"

#include "net/link/packet.h"

bool readGuildInfo(PacketReader& reader, GuildInfo& info) {
  info = {};
  reader.getU32();
  info.subjectId = reader.getU32();
  info.guildName = reader.readString();
  const std::uint16_t rankCount = reader.getU16();
  // The failed() test keeps a cut message from adding up to 65535 default entries. The entry being
  // read at the break stays in the list, so the return value decides.
  for (std::uint16_t i = 0; i < rankCount && !reader.failed(); ++i) {
    GuildRank& rank = info.ranks.emplace_back();
    rank.id = reader.getU32();
    rank.name = reader.readString();
    rank.rights = reader.getU64();
    rank.order = reader.getU32();
  }
  const std::uint16_t memberCount = reader.getU16();
  for (std::uint16_t i = 0; i < memberCount && !reader.failed(); ++i) {
    GuildMember& member = info.members.emplace_back();
    member.charId = reader.getU32();
    member.name = reader.readString();
    member.rankId = reader.getU32();
    member.unused = reader.getU8();
    member.classId = reader.getU16();
    member.level = reader.getU32();
    member.locationId = reader.getU32();
    member.lastSeen = reader.getI64();
  }
  info.maxMembers = reader.getU16();
  return !reader.failed();
}

void writeGuildRanks(PacketWriter& writer, const std::vector<GuildRank>& ranks) {
  writer.putU16(static_cast<std::uint16_t>(ranks.size()));
  for (const GuildRank& rank : ranks) {
    writer.putU32(rank.id);
    writer.writeWideString(rank.name);
    writer.putU64(rank.rights);
    writer.putU32(rank.order);
  }
}
