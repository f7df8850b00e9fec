// The guild message's reader over arbitrary payload bytes. Nothing is read past the
// message; a message that reads whole keeps exactly the counted ranks and members; and a
// rank list written back as the client sends it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "windows/services/guild_payload.h"

namespace {

std::vector<std::uint8_t> framed(std::uint16_t id, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> frame = {0, 0, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
  frame.insert(frame.end(), data, data + size);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65531) return 0;
  const std::vector<std::uint8_t> frame = framed(SA_GUILD_INFO_EX, data, size);
  PacketReader reader(frame.data(), frame.size());
  GuildInfo info;
  const bool whole = readGuildInfo(reader, info);
  if (reader.cursor() > reader.end() || whole == reader.failed()) std::abort();
  if (!whole) return 0;
  // The smallest rank and member entries (empty names) bound what the bytes can hold.
  if (info.ranks.size() * 18 + info.members.size() * 29 + 16 > size) std::abort();

  // The ranks as sent back, inside a message of their own with no members: read back,
  // they keep every number; their texts settle after one pass through the wire's UTF-8
  // (a 0 unit ends a text, a lone surrogate becomes U+FFFD) and stay so.
  GuildInfo pass = info;
  for (int round = 0; round < 2; ++round) {
    PacketWriter writer(CQ_GUILD_PUSH_RANK_LIST);
    writer.putU32(0).putU32(pass.subjectId).writeWideString(pass.guildName);
    writeGuildRanks(writer, pass.ranks);
    writer.putU16(0).putU16(pass.maxMembers);
    if (writer.failed()) return 0;
    const std::vector<std::uint8_t> again = framed(SA_GUILD_INFO_EX, writer.start() + 4, writer.length() - 4u);
    PacketReader second(again.data(), again.size());
    GuildInfo back;
    if (!readGuildInfo(second, back) || !second.atEnd() || !back.members.empty()) std::abort();
    if (back.subjectId != info.subjectId || back.maxMembers != info.maxMembers || back.ranks.size() != info.ranks.size())
      std::abort();
    for (std::size_t i = 0; i < info.ranks.size(); ++i) {
      const GuildRank& a = info.ranks[i];
      const GuildRank& b = back.ranks[i];
      if (a.id != b.id || a.rights != b.rights || a.order != b.order) std::abort();
    }
    if (round == 1 && (back.guildName != pass.guildName || back.ranks != pass.ranks)) std::abort();
    pass = std::move(back);
  }
  return 0;
}
